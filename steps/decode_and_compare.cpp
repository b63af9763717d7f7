// The pass of steps 1 and 2: one decompressor delivering the source's rows
// to the band comparison, the source's Exif orientation and coding read for
// it first, and the two steps' failures kept apart.
#include "steps/decode_and_compare.h"

#include <algorithm>
#include <cstring>

#include "codec/codec_call.h"
#include "codec/codec_texts.h"
#include "codec/difference_map.h"
#include "codec/exif_orientation.h"
#include "codec/orientation.h"
#include "codec/picture_memory.h"
#include "codec/progress.h"
#include "codec/source_reader.h"
#include "steps/band_comparison.h"
#include "steps/bmp_row_sink.h"
#include "steps/comparison_thread.h"

namespace {

// What one pass holds, in decode_and_compare's frame: library errors
// longjmp back into run_pass's frame, which owns no object and reads after
// the jump only what lies here. Nothing here has a destructor.
struct DecodeAndCompare {
  CodecCall call;
  KeptSource* kept;  // the caller's: the decompressor lives there
  BandComparison comparison;
  std::FILE* jpeg;
  std::FILE* retouched;
  DifferenceMap* map;
  ExifOrientationReading exif;  // the source's Exif orientation, read with its header
  int source_orientation;
  ComparisonRule rule;
  SourceReader* reader;         // while a second thread reads the source
  ComparisonThread* comparing;  // while a second thread compares the source's rows
  const PatchPlace* patch_at;   // a patch's place, else null
  PatchCanvas* canvas;          // and its canvas
  bool scan_copy_wanted;        // the caller copies the source's scan where it can
};

// The source's components as the merge's encoder codes them: the tables the
// header gives, as the encoder takes them. A component without a table yet
// gets steps of 1, the finest, which weighs its changes the most.
SourceCoding source_coding_of(j_decompress_ptr cinfo)
{
  SourceCoding coding;
  std::memset(&coding, 0, sizeof coding);
  coding.rgb_components = cinfo->jpeg_color_space == JCS_RGB;
  coding.components = std::min(cinfo->num_components, coded_components_max);
  coding.max_h_factor = cinfo->max_h_samp_factor;
  coding.max_v_factor = cinfo->max_v_samp_factor;
  for (int c = 0; c < coding.components; ++c) {
    const jpeg_component_info& in = cinfo->comp_info[c];
    ComponentCoding& out = coding.component[c];
    out.h_factor = in.h_samp_factor;
    out.v_factor = in.v_samp_factor;
    const JQUANT_TBL* table = in.quant_tbl_no < NUM_QUANT_TBLS ? cinfo->quant_tbl_ptrs[in.quant_tbl_no] : nullptr;
    for (int k = 0; k < coefficients_per_block; ++k)
      out.table[k] = table ? table->quantval[k] : 1;
  }
  return coding;
}

DecodeAndCompareResult comparison_failed(const char* failure, char* compare_text)
{
  copy_step_text(compare_text, failure);
  return compare_step_failed;
}

// Reads the whole source into the coefficient arrays, with the progress
// the library itself reports while it absorbs a file of several scans.
void absorb_whole_source(j_decompress_ptr cinfo)
{
  for (;;) {
    if (cinfo->progress)
      (*cinfo->progress->progress_monitor)(common(cinfo));
    const int read = jpeg_consume_input(cinfo);
    if (read == JPEG_REACHED_EOI || read == JPEG_SUSPENDED)
      return;
    if (cinfo->progress && (read == JPEG_ROW_COMPLETED || read == JPEG_REACHED_SOS) &&
        ++cinfo->progress->pass_counter >= cinfo->progress->pass_limit)
      cinfo->progress->pass_limit += static_cast<long>(cinfo->total_iMCU_rows);
  }
}

// What follows a source's last scan, markers only, to the end of the file.
void read_to_end(j_decompress_ptr cinfo)
{
  for (;;) {
    const int read = jpeg_consume_input(cinfo);
    if (read == JPEG_REACHED_EOI || read == JPEG_SUSPENDED)
      return;
  }
}

DecodeAndCompareResult run_pass(DecodeAndCompare* p, char* compare_text)
{
  jpeg_decompress_struct& cinfo = p->kept->cinfo;
  BandComparison& comparison = p->comparison;
  // A failure keeps nothing.
  if (setjmp(p->call.recovery_point)) {
    abandon_source_reader(p->reader, &cinfo);
    p->reader = nullptr;
    abandon_comparison_thread(p->comparing);
    p->comparing = nullptr;
    release_kept_source(p->kept);
    free_comparison(comparison);
    return decode_step_failed;
  }

  cinfo.err = init_codec_error_manager(&p->kept->errors, &p->call);
  jpeg_create_decompress(&cinfo);
  attach_codec_progress(common(&cinfo));
  jpeg_stdio_src(&cinfo, p->jpeg);
  read_exif_orientation_with_header(&cinfo, &p->exif);
  jpeg_read_header(&cinfo, TRUE);
  p->source_orientation = orientation_read(&cinfo, &p->exif);
  const MapGrid grid = map_grid_of(&cinfo);
  p->map->grid = grid;
  refuse_cmyk_source(&cinfo);
  refuse_oversized_picture(&cinfo, picture_working_memory(&cinfo));
  cinfo.out_color_space = bmp_color_space;
  jpeg_calc_output_dimensions(&cinfo);

  // Both headers give the pictures' sizes: a retouched picture that cannot
  // be compared is refused before any decoding, which can take long.
  PatchRequest patch;
  if (p->patch_at)
    patch = {*p->patch_at, region_unit_of(&cinfo), p->canvas};
  const char* compare_failure = p->retouched
    ? start_comparison(comparison, static_cast<std::int32_t>(cinfo.output_width),
                       static_cast<std::int32_t>(cinfo.output_height), p->retouched, p->source_orientation, grid,
                       p->map, p->rule, source_coding_of(&cinfo), p->patch_at ? &patch : nullptr)
    : messages::file_open_error;
  if (compare_failure) {
    release_kept_source(p->kept);
    free_comparison(comparison);
    return comparison_failed(compare_failure, compare_text);
  }
  // The pixels are made from the coefficient arrays. A source of one scan
  // is read on a second thread while its rows already read become pixels;
  // one of several scans is read whole first, as the library itself does,
  // since a row is whole only after the last scan. The pixels are the same.
  // A source whose scan the splice can follow in the file needs no arrays:
  // it is decoded as it streams in, and its decompressor kept without them.
  const bool streamed = p->scan_copy_wanted && one_followable_scan(&cinfo);
  cinfo.buffered_image = streamed ? FALSE : TRUE;
  jpeg_start_decompress(&cinfo);
  const CoefficientMemory memory = streamed ? CoefficientMemory{} : prepare_coefficient_memory(&cinfo);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(common(&cinfo), JPOOL_IMAGE, cinfo.output_width * 3, 1);
  // A streamed source learns where each MCU row starts as it is read,
  // rows passed by included; what follows its scan is read after them.
  if (streamed)
    learn_scan_row_starts(&cinfo, p->jpeg, &p->kept->row_starts, !p->patch_at);
  if (p->patch_at) {
    // The rows under the patch only become pixels: those above are passed
    // by as coefficients, and so are those below for a streamed source,
    // which learns their starts (its last row is read, as passing by to the
    // end would not read the rows at all); the others need none below.
    if (!streamed) {
      absorb_whole_source(&cinfo);
      jpeg_start_output(&cinfo, cinfo.input_scan_number);
    }
    const JDIMENSION first_row = JDIMENSION(first_source_row(comparison));
    if (first_row > 0)
      jpeg_skip_scanlines(&cinfo, first_row);
    const JDIMENSION end = first_row + p->canvas->rect.height;
    while (!compare_failure && cinfo.output_scanline < end) {
      jpeg_read_scanlines(&cinfo, row, 1);
      compare_failure = compare_source_row(comparison, row[0]);
    }
    if (streamed && cinfo.output_scanline + 1 < cinfo.output_height)
      jpeg_skip_scanlines(&cinfo, cinfo.output_height - 1 - cinfo.output_scanline);
    while (streamed && cinfo.output_scanline < cinfo.output_height)
      jpeg_read_scanlines(&cinfo, row, 1);
  } else if (streamed) {
    // Read below with the rows.
  } else if (!jpeg_has_multiple_scans(&cinfo)) {
    jpeg_start_output(&cinfo, 1);
    p->reader = start_source_reader(&cinfo, p->call.channel);
    if (p->reader)
      fault_in_coefficient_memory(memory);
    else
      absorb_whole_source(&cinfo);
  } else {
    absorb_whole_source(&cinfo);
    jpeg_start_output(&cinfo, cinfo.input_scan_number);
  }
  // A source decoded as it streams in has one thread to itself: its rows
  // are compared on a second one, where one can be started (but for a
  // patch's few rows, compared above).
  if (streamed && !p->patch_at && comparison.grid.rows > 0)
    p->comparing = start_comparison_thread(&comparison, std::size_t{cinfo.output_width} * 3);
  while (!p->patch_at && cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW target = p->comparing ? next_row_to_make(p->comparing) : row[0];
    jpeg_read_scanlines(&cinfo, &target, 1);
    if (p->comparing)
      hand_over_row(p->comparing);
    else if (!compare_failure && comparison.grid.rows > 0)
      compare_failure = compare_source_row(comparison, row[0]);
  }
  if (p->comparing) {
    ComparisonThread* comparing = p->comparing;
    p->comparing = nullptr;
    compare_failure = finish_comparison_thread(comparing);
  }
  if (streamed) {
    stop_learning_scan_row_starts(&cinfo, &p->kept->row_starts);
    read_to_end(&cinfo);
  }
  if (p->reader) {
    // A failure of the reading comes first, as it would have come before
    // any pixel had the source been read whole first; so does one in what
    // follows the scan, read now.
    SourceReader* reader = p->reader;
    p->reader = nullptr;
    if (!finish_source_reader(reader, &cinfo))
      fail_codec_call(&p->call, p->call.text);
    read_to_end(&cinfo);
  }
  if (compare_failure) {
    // The whole source is read already: there is nothing left to finish.
    release_kept_source(p->kept);
  } else if (streamed) {
    end_kept_source_call(p->kept);
  } else {
    jpeg_finish_output(&cinfo);
    p->kept->arrays = jpeg_read_coefficients(&cinfo);
    define_every_coefficient_row(&cinfo, p->kept->arrays);
    end_kept_source_call(p->kept);
  }
  free_comparison(comparison);
  if (!compare_failure)
    return both_steps_done;
  return comparison_failed(compare_failure, compare_text);
}

}  // namespace

DecodeAndCompareResult decode_and_compare(std::FILE* source_jpeg, std::FILE* retouched, DifferenceMap* map,
                                          ComparisonRule rule, const ProgressChannel& progress, char* decode_text,
                                          char* compare_text, KeptSource* kept, ComparisonFindings* findings,
                                          const PatchPlace* patch_at, PatchCanvas* canvas, bool scan_copy_wanted)
{
  compare_text[0] = '\0';
  *findings = {unturned, false};
  DecodeAndCompare pass;
  std::memset(&pass, 0, sizeof pass);
  begin_codec_call(&pass.call, &progress);
  pass.jpeg = source_jpeg;
  pass.retouched = retouched;
  pass.map = map;
  pass.kept = kept;
  pass.rule = rule;
  pass.patch_at = patch_at;
  pass.canvas = canvas;
  pass.scan_copy_wanted = scan_copy_wanted;
  const DecodeAndCompareResult result = run_pass(&pass, compare_text);
  copy_step_text(decode_text, pass.call.text);
  if (result == both_steps_done)
    *findings = {pass.comparison.retouched_orientation, pass.comparison.tolerant_rule_used};
  return result;
}
