/*
 * Feeds the compressor the rows of a retouched picture. start_bmp_rows declares the input as 8-bit
 * RGB, the picture's width by row_count rows. Each read_bmp_row call reads the next row as blue,
 * green, red, reorders it to red, green, blue and applies the tint.
 */
#include "steps/bmp_row_source.h"

#include <cstdint>

#include "codec/codec_call.h"
#include "steps/tint.h"

namespace {


// Blue, green, red to red, green, blue. The tint is chosen once per row;
// "None" is a plain copy.
inline void convert_row(const JSAMPLE* in, JSAMPLE* out, JDIMENSION width, int tint_mode)
{
  // Pixels that the tint leaves alone are only reordered. Otherwise each channel goes through its
  // own table, indexed by the source byte.
  if (tint_leaves_pixels(tint_mode)) {
    for (JDIMENSION x = 0; x < width; ++x, in += 3, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
    return;
  }
  const TintMaps& maps = tint_maps(tint_mode);
  for (JDIMENSION x = 0; x < width; ++x, in += 3, out += 3) {
    out[0] = maps.red[in[2]];
    out[1] = maps.green[in[1]];
    out[2] = maps.blue[in[0]];
  }
}

}  // namespace

BmpRowSource* start_bmp_rows(j_compress_ptr cinfo, RetouchedPicture* picture, JDIMENSION first_row,
                             JDIMENSION row_count, int tint_mode)
{
  auto* source = static_cast<BmpRowSource*>((*cinfo->mem->alloc_small)(common(cinfo), JPOOL_IMAGE, sizeof(BmpRowSource)));
  source->picture = picture;
  source->tint_mode = tint_mode;
  source->first_row = first_row;
  source->started = false;
  const JDIMENSION width = static_cast<JDIMENSION>(picture->width);
  source->rgb_row = (*cinfo->mem->alloc_sarray)(common(cinfo), JPOOL_IMAGE, width * 3, 1);
  source->bgr_row = (*cinfo->mem->alloc_sarray)(common(cinfo), JPOOL_IMAGE, width * 3, 1);

  cinfo->in_color_space = JCS_RGB;
  cinfo->image_width = width;
  cinfo->input_components = 3;
  cinfo->data_precision = 8;
  // The band's row count, not the picture's height.
  cinfo->image_height = row_count;
  return source;
}

void read_bmp_row(j_compress_ptr cinfo, BmpRowSource* source)
{
  // On the first call only, the rows above first_row are skipped, using bgr_row as scratch, so the
  // first row delivered is first_row.
  if (!source->started) {
    source->started = true;
    if (const char* failure = skip_retouched_rows(source->picture, static_cast<std::int32_t>(source->first_row),
                                                  source->bgr_row[0]))
      fail_codec_call(common(cinfo), failure);
  }
  // Failures leave through the compressor's error manager rather than returning.
  if (const char* failure = read_retouched_row(source->picture, source->bgr_row[0]))
    fail_codec_call(common(cinfo), failure);
  convert_row(source->bgr_row[0], source->rgb_row[0], cinfo->image_width, source->tint_mode);
}
