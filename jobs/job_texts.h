// The jobs' texts: a job's results and refusals, what a merge says it
// kept, and the label each step shows while it runs, defined once, in
// UTF-8. A step's own failures come from the layers below.
#pragma once

namespace messages {

// Job results.
inline const char* const ok = "OK";
// "diffrenet" is how users have always seen it, and scripts may match it.
inline const char* const source_is_output = "Source and Destination JPEG files must be diffrenet";
inline const char* const bmp_is_source = "The BMP file must not be the source JPEG file";
inline const char* const output_is_bmp = "The retouched BMP and Destination JPEG files must be different";
inline const char* const path_too_long = "A file path is too long";
inline const char* const output_move_error = "Cannot move the finished file into place";
inline const char* const source_changed = "The source JPEG changed during the merge";
// Also for a retouched PNG: the text stays, as scripts may match it.
inline const char* const retouched_changed = "The retouched BMP changed during the merge";
// A decode writes a BMP or a PNG, and never over a file of another kind: a
// slip of the fingers (a globbed "*.jpg") must not turn a photo into a BMP.
// On the line after each, the file and what it is.
inline const char* const decode_named_as_jpeg =
  "The decoded picture cannot be named .jpg or .jpeg: name it .bmp or .png";
inline const char* const decode_over_other_file =
  "The decoded picture would replace a file that is neither a BMP nor a PNG: name it .bmp or .png";
inline const char* const named_as_jpeg = "named as a JPEG";
// What a file is, by its first bytes, after its name: on the line after a
// refusal of the retouched picture, with the advice, or after a decode's
// refusal to replace it.
inline constexpr char file_is_picture[] = "is a %s picture";
inline const char* const file_kind_names[] = {"BMP", "PNG", "GIF", "TIFF", "JPEG", "WebP"};
inline const char* const file_is_unknown = "is neither a BMP nor a PNG";
inline const char* const save_as_bmp_or_png = ": save it as a BMP or a PNG";
// A merge that would replace more than the share of MCUs allowed: the MCUs
// it would replace, the MCUs in all, that share and the share allowed, in
// percent.
inline constexpr char replaced_more_than_allowed[] =
  "Not merged: it would replace %s of %s MCUs (%.1f %%), more than the %g %% allowed; nothing was written";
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
// On the line after the count, when the tolerant comparison chose the MCUs
// to replace.
inline const char* const tolerant_comparison_used =
  "The comparison was tolerant: only MCUs clearly edited were replaced, and the other differences, which another "
  "decoder or a JPEG save makes, were left out. It may also have left out a global shift of a few levels, a light "
  "tint or blur, soft edges, or a pixel changed slightly. To keep every change, decode with Kestrin and retouch "
  "that picture, or merge with -exact (in the dialog: \"Keep every change\").";
// After those lines, when nearly every MCU was replaced.
inline const char* const replaced_almost_everywhere =
  "The retouched picture differs from the decoded one almost everywhere: the editor may have converted its "
  "colours, dithered, shifted or resized it, or decoded the JPEG its own way. The output is in effect a full "
  "re-encode.";
// After those, when the source's Huffman tables lacked a code the replaced
// MCUs need and the scan was coded with tables made anew.
inline const char* const new_huffman_tables =
  "The source's Huffman tables could not code the replaced MCUs: the scan was coded again with new tables, the rest of "
  "the source's coding kept.";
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
  {"one that would cost more to make again than the file justifies",
   "ones that would cost more to make again than the file justifies"},
};
// A decode's result: "OK", then the MCU width and height.
inline constexpr char decode_result[] = "OK\nMCU Size = %d,%d";
// After a decode of a region, the rectangle written: x, y, width, height.
inline constexpr char region_written[] =
  "Wrote the region %u,%u,%u,%u (widened to whole MCUs); merge the retouched part back with --at %u,%u";
// Put before the first warning of the library, on a line after the result.
inline const char* const warning_prefix = "Warning: ";

}  // namespace messages

// Where a job ended: a successful decode ends at 0, a successful merge at 5.
// One number a step: it picks the step's failure caption and the label shown
// while the step runs.
enum StepCode {
  step_decode = 0,
  step_check_file_names = 1,
  step_merge_decode = 2,
  step_merge_compare = 3,
  step_merge_encode = 4,
  step_merge_collage = 5,
};
constexpr int step_code_count = 6;
// The label of the check of file names is never shown: it runs before any
// step and takes no time.
inline const char* const step_labels[step_code_count] = {
  "Step 1/1", "", "Step 1/4", "Step 2/4", "Step 3/4", "Step 4/4",
};
