// Every text Kestrin itself shows, defined once, in UTF-8: results, step
// captions and labels, the usage lines, the tint names, the dialog's boxes.
// A front end widens them where the platform wants wide text (the Windows
// console and dialog); nothing below the front ends does. Library texts come
// from the JPEG library's own table. The dialog's control captions are in
// its resource script, and its file choosers' filters and titles in the
// dialog, which alone knows their form.
#pragma once

#include "kestrin_version.h"

namespace messages {

// Job results.
inline const char* const ok = "OK";
inline const char* const file_open_error = "File open error";
// "diffrenet" is how users have always seen it, and scripts may match it.
inline const char* const source_is_output = "Source and Destination JPEG files must be diffrenet";
inline const char* const bmp_is_source = "The BMP file must not be the source JPEG file";
inline const char* const output_is_bmp = "The retouched BMP and Destination JPEG files must be different";
inline const char* const path_too_long = "A file path is too long";
inline const char* const output_move_error = "Cannot move the finished file into place";
inline const char* const source_changed = "The source JPEG changed during the merge";
inline const char* const retouched_bmp_changed = "The retouched BMP changed during the merge";
// What a merge kept, on the line after its "OK", counted in the units it
// keeps or replaces whole (the source's iMCUs, called MCUs here): the MCUs
// replaced, the MCUs in all (with thousands separators), a note on their
// size when they are not the MCUs the decode reported (else empty), then
// the MCUs kept and what they keep.
inline constexpr char mcus_replaced[] = "Replaced %s of %s MCUs%s; the other %s %s.";
inline constexpr char all_replaced[] = "Replaced all %s MCUs%s: none keeps the original's exact coefficients.";
inline constexpr char nothing_replaced[] = "Nothing was replaced: every MCU %s.";
// The same when a damaged source's values were clamped in some kept MCUs:
// how many of them keep the original's.
inline constexpr char mcus_replaced_some_kept[] = "Replaced %s of %s MCUs%s; %s of the other %s %s.";
inline constexpr char nothing_replaced_some_kept[] = "Nothing was replaced: %s of %s MCUs%s %s.";
// The note: the MCU width and height, then the decode's MCU width and height.
inline constexpr char mcu_size_differs[] = " (%ux%u pixels each, where the decode reported %u,%u)";
// What kept MCUs keep, said of one and of several: the exact coefficients,
// or, where rescaling to the output's tables clamped a value, the exact
// values within the old table's step.
inline const char* const keeps_exact_coefficients = "keeps the original's exact coefficients";
inline const char* const keep_exact_coefficients = "keep the original's exact coefficients";
inline const char* const keeps_exact_values_within_step =
    "keeps the original's exact values within the old table's step";
inline const char* const keep_exact_values_within_step = "keep the original's exact values within the old table's step";
// After the line above, when a damaged source's values were clamped in
// kept MCUs: how many.
inline const char* const one_damaged_mcu_clamped = "1 MCU of the damaged source was clamped to what JPEG can carry.";
inline constexpr char damaged_mcus_clamped[] = "%s MCUs of the damaged source were clamped to what JPEG can carry.";
// After those lines, when nearly every MCU was replaced.
inline const char* const replaced_almost_everywhere =
    "The retouched picture differs from the decoded one almost everywhere: the editor may have converted its "
    "colours, dithered, shifted or resized it, or decoded the JPEG its own way. The output is in effect a full "
    "re-encode.";
// After those, when the retouched picture was saved turned as the source's
// Exif orientation shows it.
inline const char* const retouched_turned_back =
    "The retouched picture was turned as the Exif orientation shows; it was turned back before the comparison.";
// After a merge that replaced anything, a line for each kind of stored
// picture (a thumbnail, a preview, another view) left as it was: how many
// of that kind, and the kind, in the order of KeptPictureKind.
inline constexpr char kept_one_picture[] =
    "The file also holds 1 picture Kestrin kept as it was, %s; it may still show what you removed.";
inline constexpr char kept_pictures[] =
    "The file also holds %s pictures Kestrin kept as they were, %s; they may still show what you removed.";
struct KeptPictureWords {
  const char* one;
  const char* many;
};
inline const KeptPictureWords kept_picture_kinds[] = {
  {"a stereo view", "stereo views"},
  {"a picture the multi-picture index lists that is not a preview (another view, a gain map)",
   "pictures the multi-picture index lists that are not previews (other views, gain maps)"},
  {"one that does not look like the main picture", "ones that do not look like the main picture"},
  {"one that could not be compared with the damaged main picture",
   "ones that could not be compared with the damaged main picture"},
  {"one Kestrin cannot decode", "ones Kestrin cannot decode"},
  {"one larger than any preview (more than a 4K frame)", "ones larger than any preview (more than a 4K frame)"},
  {"one Kestrin cannot encode again as it was", "ones Kestrin cannot encode again as they were"},
  {"an Exif thumbnail split over several segments", "Exif thumbnails split over several segments"},
};
// A decode's result: "OK", then the MCU width and height.
inline constexpr char decode_result[] = "OK\nMCU Size = %d,%d";
// Put before the first warning of the library, on a line after the result.
inline const char* const warning_prefix = "Warning: ";

// Step texts, handed back through a step's text buffer.
inline const char* const modified_bmp_header_error = "Fail to read modified BMP header error";
inline const char* const picture_size_differs = "Picture size is different";
inline const char* const memory_allocation_fail = "Memory allocation fail";
inline const char* const read_modified_bmp_error = "Read modified BMP error";
inline const char* const job_cancelled = "The job was cancelled";
inline const char* const illegal_map = "Illegal differential map";
// A retouched PNG the comparison cannot take pixel for pixel.
inline const char* const png_sixteen_bits = "The retouched PNG has 16 bits a sample: save it with 8";
inline const char* const png_transparent = "The retouched PNG has transparent pixels: every pixel must be opaque";
inline const char* const png_truncated = "The retouched PNG is truncated";
inline const char* const png_bad_crc = "The retouched PNG is damaged: a chunk's checksum is wrong";
inline const char* const png_damaged = "The retouched PNG is damaged and cannot be read";
// Width, height, megabytes needed, megabytes available.
inline constexpr char picture_too_large[] =
    "Picture too large: %ux%u pixels need %llu MB of memory, more than the %llu MB available";
// The most scans a source may have (codec/progress.h).
inline constexpr char too_many_scans[] = "The JPEG file has more than %d scans, more than any real progressive file uses";

// The dialog's boxes.
inline const char* const result_caption = "Result";
inline const char* const about_caption = "About Kestrin";
inline const char* const about_text =
    "Kestrin V" KESTRIN_VERSION_TEXT "\nRetouch a JPEG without recompressing what you did not touch.";

// The usage lines, the first of which is also the version line.
inline const char* const usage_lines[] = {
  "Kestrin V" KESTRIN_VERSION_TEXT "\n",
  " Usage\n",
  "  kestrin -decode original.jpg output.bmp\n",
  "  kestrin -merge original.jpg retouched.bmp output.jpg [Debugmode]\n",
  "  kestrin -merge100 original.jpg retouched.bmp output.jpg [Debugmode]\n",
  "   Debugmode:Invert|Light|Dark|R|G|B\n",
};

}  // namespace messages

// Where a job ended: a successful decode ends at 0, a successful merge at 5.
// One number a step: it picks the step's failure caption and the label shown
// while the step runs.
enum StepCode {
  STEP_DECODE = 0,
  STEP_CHECK_FILE_NAMES = 1,
  STEP_MERGE_DECODE = 2,
  STEP_MERGE_COMPARE = 3,
  STEP_MERGE_ENCODE = 4,
  STEP_MERGE_COLLAGE = 5,
};
constexpr int step_code_count = 6;
inline const char* const ErrorCaptions[step_code_count] = {
  "Error:Source JPEG Decode",
  "Error:Step.0 Check file name",
  "Error:Step.1 Source JPEG Decode",
  "Error:Step.2 Compare",
  "Error:Step.3 Encode modified BMP",
  "Error:Step.4 Collage",
};
// The label of the check of file names is never shown: it runs before any
// step and takes no time.
inline const char* const StepLabels[step_code_count] = {
  "Step 1/1", "", "Step 1/4", "Step 2/4", "Step 3/4", "Step 4/4",
};

// The debug tint's names, by TintMode.
inline const char* const TintModeNames[] = {"None", "Invert", "Light", "Dark", "R", "G", "B"};
