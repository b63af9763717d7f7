#include "steps/decode_and_compare.h"

#include <cstring>

#include "codec/codec_call.h"
#include "codec/progress.h"
#include "codec/map_grid.h"
#include "codec/messages.h"
#include "codec/picture_memory.h"
#include "steps/bmp_row_sink.h"
#include "steps/difference_map.h"

namespace {

// What one pass holds, in decode_and_compare's frame: library errors
// longjmp back into run_pass's frame, which owns no object and reads after
// the jump only what lies here. Nothing here has a destructor.
struct DecodeAndCompare {
  CodecCall call;
  CodecErrorManager errors;
  jpeg_decompress_struct cinfo;
  BandComparison comparison;
  std::FILE* jpeg;
  std::FILE* retouched;
  DifferenceMap* map;
};

DecodeAndCompareResult comparison_failed(const char* failure, char* compare_text)
{
  std::strncpy(compare_text, failure, compare_error_text_size - 1);
  compare_text[compare_error_text_size - 1] = '\0';
  return COMPARE_FAILED;
}

DecodeAndCompareResult run_pass(DecodeAndCompare* p, char* compare_text)
{
  jpeg_decompress_struct& cinfo = p->cinfo;
  BandComparison& comparison = p->comparison;
  if (setjmp(p->call.recovery_point)) {
    jpeg_destroy_decompress(&cinfo);
    free_comparison(comparison);
    return DECODE_FAILED;
  }

  cinfo.err = init_codec_error_manager(&p->errors, &p->call);
  jpeg_create_decompress(&cinfo);
  attach_codec_progress(reinterpret_cast<j_common_ptr>(&cinfo));
  jpeg_stdio_src(&cinfo, p->jpeg);
  jpeg_read_header(&cinfo, TRUE);
  const MapGrid grid = map_grid_of(&cinfo);
  p->map->grid = grid;
  refuse_oversized_picture(&cinfo);
  cinfo.out_color_space = bmp_color_space;
  jpeg_calc_output_dimensions(&cinfo);

  // Both headers give the pictures' sizes: a retouched BMP that cannot be
  // compared is refused before any decoding, which can take long.
  const char* compare_failure =
    p->retouched ? start_comparison(comparison, static_cast<std::int32_t>(cinfo.output_width),
                                    static_cast<std::int32_t>(cinfo.output_height), p->retouched, grid, p->map)
                 : messages::file_open_error;
  if (compare_failure) {
    jpeg_destroy_decompress(&cinfo);
    free_comparison(comparison);
    return comparison_failed(compare_failure, compare_text);
  }
  jpeg_start_decompress(&cinfo);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.output_width * 3, 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    jpeg_read_scanlines(&cinfo, row, 1);
    if (!compare_failure && comparison.grid.rows > 0)
      compare_failure = compare_source_row(comparison, row[0]);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  free_comparison(comparison);
  if (!compare_failure)
    return BOTH_DONE;
  return comparison_failed(compare_failure, compare_text);
}

}  // namespace

DecodeAndCompareResult decode_and_compare(std::FILE* source_jpeg, std::FILE* retouched_bmp, DifferenceMap* map,
                                          const ProgressChannel& progress, char* decode_text, char* compare_text)
{
  compare_text[0] = '\0';
  DecodeAndCompare pass;
  std::memset(&pass, 0, sizeof pass);
  begin_codec_call(&pass.call, &progress);
  pass.jpeg = source_jpeg;
  pass.retouched = retouched_bmp;
  pass.map = map;
  const DecodeAndCompareResult result = run_pass(&pass, compare_text);
  copy_step_text(decode_text, pass.call.text);
  return result;
}
