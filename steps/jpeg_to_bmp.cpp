#include "steps/jpeg_to_bmp.h"

#include <cstring>

#include "jobs/job_context.h"
#include "jobs/map_grid.h"
#include "jobs/messages.h"
#include "jobs/picture_memory.h"
#include "steps/bmp_row_sink.h"

// Library errors longjmp back into this frame: it holds no object with a
// destructor, and what it reads after the jump is volatile or static.
int decode_jpeg_to_bmp(std::FILE* jpeg_file, std::FILE* bmp_file, char** error_text, int* mcu_width, int* mcu_height)
{
  static jpeg_decompress_struct cinfo;
  static jpeg_error_mgr error_manager;
  static CodecProgress progress;

  *error_text = StepErrorText;
  if (!jpeg_file || !bmp_file) {
    close_open_files({jpeg_file, bmp_file});
    set_step_error_text(messages::step_file_open_error);
    return 0;
  }

  StepErrorText[0] = '\0';
  std::memset(&cinfo, 0, sizeof cinfo);
  std::memset(&progress, 0, sizeof progress);
  std::FILE* volatile jpeg = jpeg_file;
  std::FILE* volatile bmp = bmp_file;
  if (setjmp(RecoveryPoint)) {
    jpeg_destroy_decompress(&cinfo);
    std::fclose(jpeg);
    std::fclose(bmp);
    return 0;
  }

  cinfo.err = init_codec_error_manager(&error_manager);
  jpeg_create_decompress(&cinfo);
  attach_codec_progress(reinterpret_cast<j_common_ptr>(&cinfo), &progress);

  jpeg_stdio_src(&cinfo, jpeg);
  jpeg_read_header(&cinfo, TRUE);

  // The MCU as the compare step sees it (a cell of the difference map),
  // reported even if decoding fails later.
  const MapGrid grid = map_grid_of(&cinfo);
  if (mcu_width)
    *mcu_width = static_cast<int>(grid.cell_width);
  if (mcu_height)
    *mcu_height = static_cast<int>(grid.cell_height);
  refuse_oversized_picture(&cinfo);

  cinfo.out_color_space = bmp_color_space;
  BmpRowSink* sink = new_bmp_row_sink(&cinfo, bmp);

  jpeg_start_decompress(&cinfo);
  write_bmp_header(&cinfo, sink);
  while (cinfo.output_scanline < cinfo.output_height) {
    jpeg_read_scanlines(&cinfo, next_bmp_row(&cinfo, sink), 1);
    store_bmp_row(&cinfo, sink);
  }
  finish_bmp_file(&cinfo, sink);

  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(jpeg);
  std::fclose(bmp);
  return 1;
}
