// What a front end hands a job, and what the job hands back. A job is a
// function of its request and of the channel it reports progress to; it
// keeps nothing once it returns, so that jobs in one process never share
// state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "codec/difference_map.h"
#include "codec/picture_region.h"
#include "codec/progress.h"
#include "extras/kept_pictures.h"
#include "jobs/job_texts.h"
#include "platform/platform.h"
#include "steps/tint.h"
#include "steps/tolerant_comparison.h"

struct JobRequest {
  PathString source_jpeg_path;
  PathString picture_path;         // decode: the BMP or PNG to write; merge: the retouched picture
  PathString output_jpeg_path;     // merge only
  TintMode tint_mode = tint_none;  // merge only
  bool quality100 = false;         // merge only
  bool optimize = false;           // merge only: one sequential scan with optimized tables, not the source's coding
  ComparisonRule comparison_rule = ComparisonRule::automatic;  // merge only
  double max_replaced_percent = 100;  // merge only: replacing more of the iMCUs fails it, nothing written
  // decode: only this rectangle is written, widened to whole MCUs;
  std::optional<PictureRect> region;
  // merge: the retouched picture is a patch put at this place (x, y; its
  // size is the patch's own), the source's pixels everywhere else.
  std::optional<PatchPlace> patch_at;
};

struct JobOutcome {
  bool success = false;
  int step_code = step_decode;  // where the job ended
  std::string text;             // UTF-8: the result or the failure's reason, then any warning
  // The same as plain figures, for a front end that hands them to a program.
  unsigned mcu_width = 0, mcu_height = 0;    // the MCU the decode reports; 0 until the source's header is read
  unsigned imcu_width = 0, imcu_height = 0;  // a merge's: the blocks it counts, once counted
  std::size_t replaced_imcus = 0, total_imcus = 0;
  std::string warning;  // the library's first warning, if any
  KeptPictures kept_pictures;
  std::optional<PictureRect> region;  // a decode's of a region: the rectangle written
};

// A failure to open, make or read a file: the job's text, then a line with
// the file and the system's reason ("/home/u/r.bmp: No such file or directory").
std::string file_failure(const char* text, const PathString& path, const std::string& reason);

// A merge that would replace more than max_percent of its iMCUs fails, and
// says how many it would have replaced.
bool replaces_too_many(const SplicedImcus& spliced, double max_percent);
std::string too_many_replaced(const SplicedImcus& spliced, double max_percent);

// A merge says what it kept, on the lines after its "OK": how many MCUs it
// replaced of how many, counted in the iMCUs the splice keeps apart (with
// their size when the decode reported another, its map's cells), and how
// many of the others keep the original's exact coefficients, or values
// within the old table's step; when the tolerant rule chose them, that it
// did, what it may have left out and how to keep every change; then how many
// kept MCUs of a damaged source were clamped, and when nearly all were
// replaced, that the output is in effect a full re-encode and what may have
// caused that.
void append_replaced_mcus(JobOutcome& outcome, const MapGrid& cells, const SplicedImcus& spliced,
                          bool tolerant_rule_used);

// A merge whose output codes with Huffman tables made anew, where the
// source's lacked a code the replaced MCUs need, says so on its own line.
void append_new_tables(JobOutcome& outcome, bool new_tables);

// A merge whose retouched picture was turned by the source's Exif
// orientation (and turned back before the comparison) says so, on its own
// line. Nothing for 1, a picture as stored.
void append_turned_back(JobOutcome& outcome, int retouched_orientation);

// After a merge that replaced anything: a line for each kind of stored
// picture left as it was, which may still show what the retouch removed.
void append_kept_pictures(JobOutcome& outcome, const KeptPictures& kept);

// A job that succeeded despite damaged data says so: a line "Warning: "
// and the library's first warning after the result. Nothing when empty.
void append_warning(JobOutcome& outcome, const char* warning);
