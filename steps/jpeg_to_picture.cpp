#include "steps/jpeg_to_picture.h"

#include <cstring>

#include "codec/codec_call.h"
#include "codec/difference_map.h"
#include "codec/picture_memory.h"
#include "codec/progress.h"
#include "steps/bmp_row_sink.h"
#include "steps/png_writer.h"
#include "steps/step_texts.h"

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
  PictureRect part;    // what is written: the whole picture, or the region widened
  bool whole;          // part is the whole picture
  JSAMPARRAY decoded;  // a region's row as the decoder delivers it, the whole width
};

// Decoding starts, and the rows above a region are passed by: the library
// decodes their coefficients but makes no pixel of them, and the region's
// rows come out as a whole decode gives them.
void start_decoding(JpegToPicture* d)
{
  jpeg_decompress_struct& cinfo = d->cinfo;
  jpeg_start_decompress(&cinfo);
  if (d->whole)
    return;
  d->decoded = (*cinfo.mem->alloc_sarray)(common(&cinfo), JPOOL_IMAGE, cinfo.output_width * 3, 1);
  if (d->part.y > 0)
    jpeg_skip_scanlines(&cinfo, d->part.y);
}

// The next row of the part into out, part.width pixels.
void decode_row(JpegToPicture* d, JSAMPARRAY out)
{
  if (d->whole) {
    jpeg_read_scanlines(&d->cinfo, out, 1);
    return;
  }
  jpeg_read_scanlines(&d->cinfo, d->decoded, 1);
  std::memcpy(out[0], d->decoded[0] + std::size_t(d->part.x) * 3, std::size_t(d->part.width) * 3);
}

// The decoded rows straight into a PNG, as they come: a failure of the
// writer ends the call as the library's own would.
void write_png(JpegToPicture* d)
{
  jpeg_decompress_struct& cinfo = d->cinfo;
  start_decoding(d);
  if (const char* failure = start_png_file(d->picture, d->part.width, d->part.height, cinfo.density_unit,
                                           cinfo.X_density, cinfo.Y_density, &d->png))
    fail_codec_call(common(&cinfo), failure);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(common(&cinfo), JPOOL_IMAGE, d->part.width * 3, 1);
  for (JDIMENSION y = 0; y < d->part.height; ++y) {
    decode_row(d, row);
    if (const char* failure = write_png_row(d->png, row[0]))
      fail_codec_call(common(&cinfo), failure);
  }
  if (const char* failure = finish_png_file(d->png))
    fail_codec_call(common(&cinfo), failure);
}

void write_bmp(JpegToPicture* d)
{
  jpeg_decompress_struct& cinfo = d->cinfo;
  BmpRowSink* sink = new_bmp_row_sink(&cinfo, d->picture, d->part.width, d->part.height);
  start_decoding(d);
  write_bmp_header(&cinfo, sink);
  for (JDIMENSION y = 0; y < d->part.height; ++y) {
    decode_row(d, next_bmp_row(&cinfo, sink));
    store_bmp_row(&cinfo, sink);
  }
  finish_bmp_file(&cinfo, sink);
}

// The part to write: the whole picture, or the region asked for, which must
// lie in it, widened.
bool choose_part(JpegToPicture* d, const PictureRect* region)
{
  const jpeg_decompress_struct& cinfo = d->cinfo;
  d->whole = !region;
  if (d->whole) {
    d->part = {0, 0, cinfo.output_width, cinfo.output_height};
    return true;
  }
  if (!rect_within(*region, cinfo.output_width, cinfo.output_height))
    return false;
  d->part = widen_to_units(*region, region_unit_of(&d->cinfo), cinfo.output_width, cinfo.output_height);
  return true;
}

int run_decode(JpegToPicture* d, int* mcu_width, int* mcu_height, DecodedFormat format, PictureRect* region)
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
  jpeg_calc_output_dimensions(&cinfo);
  if (!choose_part(d, region))
    fail_codec_call(&d->call, messages::region_outside_picture);
  if (format == decoded_png)
    write_png(d);
  else
    write_bmp(d);

  // What lies below a region is never read, nor checked.
  if (d->whole)
    jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  close_png_writer(d->png);
  if (region)
    *region = d->part;
  return 1;
}

}  // namespace

int decode_jpeg_to_picture(std::FILE* jpeg_file, std::FILE* picture_file, const ProgressChannel& progress, char* text,
                           int* mcu_width, int* mcu_height, DecodedFormat format, PictureRect* region)
{
  JpegToPicture decode;
  std::memset(&decode, 0, sizeof decode);
  begin_codec_call(&decode.call, &progress);
  decode.jpeg = jpeg_file;
  decode.picture = picture_file;
  const int done = run_decode(&decode, mcu_width, mcu_height, format, region);
  copy_step_text(text, decode.call.text);
  return done;
}
