/*
 * Builds a job's result text. Counts are written with thousands commas, and a merge's line about
 * replaced MCUs is picked from five messages by which of its counts are zero. Optional lines are
 * then appended: tolerant rule, clamped damaged MCUs, near-total replacement, new tables, turned
 * back, kept pictures and warning. Each append puts a newline before its line, so every line
 * follows the text already there.
 */
#include "jobs/job.h"

#include <cstdio>
#include <iterator>

#include "codec/codec_texts.h"
#include "codec/orientation.h"

namespace {

// 93750 as "93,750", as the result line shows counts.
std::string with_thousands(std::size_t count)
{
  const std::string digits = std::to_string(count);
  std::string text;
  // A comma goes before digit i when the digits from i to the end number a multiple of three:
  // "93750" has five digits, so at i = 2 three remain and the result is "93,750".
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0)
      text += ',';
    text += digits[i];
  }
  return text;
}

// A retouch of part of the picture leaves more than one MCU in twenty as it
// was; an editor that converts colours, dithers, shifts, resizes or decodes
// the JPEG its own way changes practically every one (a one-pixel shift of a
// photo: all of them). A change made on purpose to the whole picture is a
// full re-encode too, and the line says no more than that.
bool almost_everywhere(std::size_t replaced, std::size_t total) { return replaced * 20 >= total * 19; }

// The iMCUs' size, when it is not the MCU size the decode reported.
std::string mcu_size_note(const MapGrid& cells, const ImcuGrid& imcus)
{
  // When the iMCUs match the decode's cells the note is empty, and the message's slot for it
  // prints nothing.
  if (imcus.width == cells.cell_width && imcus.height == cells.cell_height)
    return "";
  char note[128];
  std::snprintf(note, sizeof note, messages::mcu_size_differs, imcus.width, imcus.height, cells.cell_width,
                cells.cell_height);
  return note;
}

// What the kept MCUs keep, with the verb for count of them.
const char* kept_phrase(std::size_t count, bool within_step)
{
  if (within_step)
    return count == 1 ? messages::keeps_exact_values_within_step : messages::keep_exact_values_within_step;
  return count == 1 ? messages::keeps_exact_coefficients : messages::keep_exact_coefficients;
}

std::string kept_line(const SplicedImcus& spliced, const std::string& note)
{
  // Kept MCUs are all those not replaced; exact ones are kept minus clamped damaged ones, so
  // clamped must not exceed kept or the unsigned subtraction wraps.
  const std::size_t total = imcu_count(spliced.grid);
  const std::size_t kept = total - spliced.replaced;
  const std::size_t clamped = spliced.kept_clamped_damaged;
  const std::size_t exact = kept - clamped;
  // The wording follows whether any kept MCU was clamped within the table's step, not how many are
  // exact.
  const bool within_step = spliced.kept_clamped_within_step > 0;
  const char* keep = kept_phrase(exact, within_step);
  const std::string replaced_text = with_thousands(spliced.replaced), total_text = with_thousands(total);
  const std::string kept_text = with_thousands(kept), exact_text = with_thousands(exact);
  char line[512];
  // With 100 iMCUs: 0 replaced and 0 clamped says nothing replaced; 0 replaced and 3 clamped gives
  // 97 exact of 100; 100 replaced gives all; 40 replaced and 0 clamped gives 40 of 100 with 60
  // kept; 40 replaced and 3 clamped gives 57 exact of 60 kept.
  if (spliced.replaced == 0 && clamped == 0)
    std::snprintf(line, sizeof line, messages::nothing_replaced, kept_phrase(1, within_step));
  else if (spliced.replaced == 0)
    std::snprintf(line, sizeof line, messages::nothing_replaced_some_kept, exact_text.c_str(), total_text.c_str(),
                  note.c_str(), keep);
  else if (kept == 0)
    std::snprintf(line, sizeof line, messages::all_replaced, total_text.c_str(), note.c_str());
  else if (clamped == 0)
    std::snprintf(line, sizeof line, messages::mcus_replaced, replaced_text.c_str(), total_text.c_str(), note.c_str(),
                  kept_text.c_str(), keep);
  else
    std::snprintf(line, sizeof line, messages::mcus_replaced_some_kept, replaced_text.c_str(), total_text.c_str(),
                  note.c_str(), exact_text.c_str(), kept_text.c_str(), keep);
  return line;
}

}  // namespace

std::string file_failure(const char* text, const PathString& path, const std::string& reason)
{
  return std::string(text) + "\n" + path_text(path) + ": " + reason;
}

bool replaces_too_many(const SplicedImcus& spliced, double max_percent)
{
  // Multiplying instead of dividing works for an empty grid too: 6 of 100 at a 5 percent limit
  // fails (600 > 500), while exactly 5 passes.
  return static_cast<double>(spliced.replaced) * 100 > max_percent * static_cast<double>(imcu_count(spliced.grid));
}

std::string too_many_replaced(const SplicedImcus& spliced, double max_percent)
{
  const std::size_t total = imcu_count(spliced.grid);
  // An empty grid reports a share of 0 rather than dividing by zero.
  const double share = total ? static_cast<double>(spliced.replaced) * 100 / static_cast<double>(total) : 0;
  char text[256];
  std::snprintf(text, sizeof text, messages::replaced_more_than_allowed, with_thousands(spliced.replaced).c_str(),
                with_thousands(total).c_str(), share, max_percent);
  return text;
}

void append_replaced_mcus(JobOutcome& outcome, const MapGrid& cells, const SplicedImcus& spliced,
                          bool tolerant_rule_used)
{
  // The plain figures are set before the text, for a front end that reads them directly.
  outcome.imcu_width = spliced.grid.width;
  outcome.imcu_height = spliced.grid.height;
  outcome.replaced_imcus = spliced.replaced;
  outcome.total_imcus = imcu_count(spliced.grid);
  outcome.text += "\n";
  outcome.text += kept_line(spliced, mcu_size_note(cells, spliced.grid));
  if (tolerant_rule_used) {
    outcome.text += "\n";
    outcome.text += messages::tolerant_comparison_used;
  }
  const std::size_t clamped = spliced.kept_clamped_damaged;
  if (clamped > 0) {
    char line[256];
    std::snprintf(line, sizeof line, messages::damaged_mcus_clamped, with_thousands(clamped).c_str());
    outcome.text += "\n";
    // A single clamped MCU uses its own singular message; the formatted count is used only for
    // more than one.
    outcome.text += clamped == 1 ? messages::one_damaged_mcu_clamped : line;
  }
  // Nineteen in twenty or more counts as nearly all: 95 of 100 gives 1900 >= 1900.
  if (almost_everywhere(spliced.replaced, imcu_count(spliced.grid))) {
    outcome.text += "\n";
    outcome.text += messages::replaced_almost_everywhere;
  }
}

void append_new_tables(JobOutcome& outcome, bool new_tables)
{
  if (!new_tables)
    return;
  outcome.text += "\n";
  outcome.text += messages::new_huffman_tables;
}

void append_turned_back(JobOutcome& outcome, int retouched_orientation)
{
  // Orientation 1 is the picture as stored, so nothing was turned back.
  if (retouched_orientation == unturned)
    return;
  outcome.text += "\n";
  outcome.text += messages::retouched_turned_back;
}

void append_kept_pictures(JobOutcome& outcome, const KeptPictures& kept)
{
  // Ties the word table's length to the kind count, so every index the loop uses has its words.
  static_assert(std::size(messages::kept_picture_kinds) == kept_picture_kind_count);
  outcome.kept_pictures = kept;
  // Lines follow the order of the kinds, and kinds with no kept picture add none.
  for (int kind = 0; kind < kept_picture_kind_count; ++kind) {
    const std::size_t count = kept.count[kind];
    if (count == 0)
      continue;
    const messages::KeptPictureWords& words = messages::kept_picture_kinds[kind];
    char line[512];
    if (count == 1)
      std::snprintf(line, sizeof line, messages::kept_one_picture, words.one);
    else
      std::snprintf(line, sizeof line, messages::kept_pictures, with_thousands(count).c_str(), words.many);
    outcome.text += "\n";
    outcome.text += line;
  }
}

void append_warning(JobOutcome& outcome, const char* warning)
{
  // A null or empty warning leaves both the text and the warning field untouched.
  if (!warning || !*warning)
    return;
  outcome.warning = warning;
  outcome.text += "\n";
  outcome.text += messages::warning_prefix;
  outcome.text += warning;
}
