#include "steps/decode_and_compare.h"

#include <cstring>

#include "jobs/job_context.h"
#include "jobs/map_grid.h"
#include "jobs/messages.h"
#include "jobs/picture_memory.h"
#include "steps/bmp_row_sink.h"
#include "steps/difference_map.h"

namespace {

DecodeAndCompareResult comparison_failed(const char* failure)
{
  std::strncpy(CompareErrorText, failure, compare_error_text_size - 1);
  CompareErrorText[compare_error_text_size - 1] = '\0';
  return COMPARE_FAILED;
}

}  // namespace

// Library errors longjmp back into this frame: it holds no object with a
// destructor, and what it reads after the jump is volatile or static.
DecodeAndCompareResult decode_and_compare(std::FILE* source_jpeg, std::FILE* retouched_bmp, std::FILE* map_file,
                                          int* mcu_width, int* mcu_height, char** decode_error_text,
                                          char** compare_error_text)
{
  static jpeg_decompress_struct cinfo;
  static jpeg_error_mgr error_manager;
  static CodecProgress progress;
  static BandComparison comparison;
  static const char* compare_failure;

  *decode_error_text = StepErrorText;
  *compare_error_text = CompareErrorText;
  StepErrorText[0] = '\0';
  CompareErrorText[0] = '\0';
  if (!source_jpeg || !map_file) {
    close_open_files({source_jpeg, retouched_bmp, map_file});
    set_step_error_text(messages::step_file_open_error);
    return DECODE_FAILED;
  }

  std::memset(&cinfo, 0, sizeof cinfo);
  std::memset(&progress, 0, sizeof progress);
  std::memset(&comparison, 0, sizeof comparison);
  compare_failure = nullptr;
  std::FILE* volatile jpeg = source_jpeg;
  std::FILE* volatile retouched = retouched_bmp;
  std::FILE* volatile map = map_file;
  if (setjmp(RecoveryPoint)) {
    jpeg_destroy_decompress(&cinfo);
    free_comparison(comparison);
    close_open_files({jpeg, retouched, map});
    return DECODE_FAILED;
  }

  cinfo.err = init_codec_error_manager(&error_manager);
  jpeg_create_decompress(&cinfo);
  attach_codec_progress(reinterpret_cast<j_common_ptr>(&cinfo), &progress);
  jpeg_stdio_src(&cinfo, jpeg);
  jpeg_read_header(&cinfo, TRUE);
  const MapGrid grid = map_grid_of(&cinfo);
  *mcu_width = static_cast<int>(grid.cell_width);
  *mcu_height = static_cast<int>(grid.cell_height);
  refuse_oversized_picture(&cinfo);
  cinfo.out_color_space = bmp_color_space;
  jpeg_calc_output_dimensions(&cinfo);

  // Both headers give the pictures' sizes: a retouched BMP that cannot be
  // compared is refused before any decoding, which can take long.
  compare_failure = retouched ? start_comparison(comparison, static_cast<std::int32_t>(cinfo.output_width),
                                                 static_cast<std::int32_t>(cinfo.output_height), retouched, map,
                                                 *mcu_width, *mcu_height)
                              : messages::step_file_open_error;
  if (compare_failure) {
    jpeg_destroy_decompress(&cinfo);
    free_comparison(comparison);
    close_open_files({jpeg, retouched, map});
    return comparison_failed(compare_failure);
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

  if (!compare_failure)
    compare_failure = finish_comparison(comparison);
  free_comparison(comparison);
  close_open_files({jpeg, retouched, map});
  if (!compare_failure)
    return BOTH_DONE;
  return comparison_failed(compare_failure);
}
