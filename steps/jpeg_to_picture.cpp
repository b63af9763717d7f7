#include "steps/jpeg_to_picture.h"

#include <cstring>

#include "codec/codec_call.h"
#include "codec/difference_map.h"
#include "codec/picture_memory.h"
#include "codec/progress.h"
#include "steps/bmp_row_sink.h"
#include "steps/png_writer.h"

namespace {

// What one decode holds, in decode_jpeg_to_picture's frame: library errors
// longjmp back into run_decode's frame, which owns no object and reads after
// the jump only what lies here. Nothing here has a destructor.
struct JpegToPicture {
  CodecCall call;
  CodecErrorManager errors;
  jpeg_decompress_struct cinfo;
  std::FILE* jpeg;
  std::FILE* picture;  // the BMP or the PNG written
  PngWriter* png;      // a PNG's writer, once made
};

// The decoded rows straight into a PNG, as they come: a failure of the
// writer ends the call as the library's own would.
void write_png(JpegToPicture* d)
{
  jpeg_decompress_struct& cinfo = d->cinfo;
  jpeg_start_decompress(&cinfo);
  if (const char* failure = start_png_file(d->picture, cinfo.output_width, cinfo.output_height, cinfo.density_unit,
                                           cinfo.X_density, cinfo.Y_density, &d->png))
    fail_codec_call(common(&cinfo), failure);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(common(&cinfo), JPOOL_IMAGE, cinfo.output_width * 3, 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    jpeg_read_scanlines(&cinfo, row, 1);
    if (const char* failure = write_png_row(d->png, row[0]))
      fail_codec_call(common(&cinfo), failure);
  }
  if (const char* failure = finish_png_file(d->png))
    fail_codec_call(common(&cinfo), failure);
}

int run_decode(JpegToPicture* d, int* mcu_width, int* mcu_height, DecodedFormat format)
{
  jpeg_decompress_struct& cinfo = d->cinfo;
  if (setjmp(d->call.recovery_point)) {
    jpeg_destroy_decompress(&cinfo);
    close_png_writer(d->png);
    return 0;
  }

  cinfo.err = init_codec_error_manager(&d->errors, &d->call);
  jpeg_create_decompress(&cinfo);
  attach_codec_progress(common(&cinfo));

  jpeg_stdio_src(&cinfo, d->jpeg);
  jpeg_read_header(&cinfo, TRUE);

  // The MCU as the compare step sees it (a cell of the difference map),
  // reported even if decoding fails later.
  const MapGrid grid = map_grid_of(&cinfo);
  if (mcu_width)
    *mcu_width = static_cast<int>(grid.cell_width);
  if (mcu_height)
    *mcu_height = static_cast<int>(grid.cell_height);
  refuse_cmyk_source(&cinfo);
  refuse_oversized_picture(&cinfo, streamed_decode_memory(&cinfo));

  cinfo.out_color_space = bmp_color_space;
  if (format == decoded_png) {
    write_png(d);
  } else {
    BmpRowSink* sink = new_bmp_row_sink(&cinfo, d->picture);
    jpeg_start_decompress(&cinfo);
    write_bmp_header(&cinfo, sink);
    while (cinfo.output_scanline < cinfo.output_height) {
      jpeg_read_scanlines(&cinfo, next_bmp_row(&cinfo, sink), 1);
      store_bmp_row(&cinfo, sink);
    }
    finish_bmp_file(&cinfo, sink);
  }

  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  close_png_writer(d->png);
  return 1;
}

}  // namespace

int decode_jpeg_to_picture(std::FILE* jpeg_file, std::FILE* picture_file, const ProgressChannel& progress, char* text,
                           int* mcu_width, int* mcu_height, DecodedFormat format)
{
  JpegToPicture decode;
  std::memset(&decode, 0, sizeof decode);
  begin_codec_call(&decode.call, &progress);
  decode.jpeg = jpeg_file;
  decode.picture = picture_file;
  const int done = run_decode(&decode, mcu_width, mcu_height, format);
  copy_step_text(text, decode.call.text);
  return done;
}
