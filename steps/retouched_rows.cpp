/*
 * Feeds the compressor the retouched picture's rows. start_retouched_rows allocates the state and
 * its two one-row buffers in the compressor's image pool and sets the input fields. Each
 * read_retouched_row_rgb call then reads the next row as blue, green, red and writes it to rgb_row
 * as tinted red, green, blue. Reader failures are raised through fail_codec_call.
 */
#include "steps/retouched_rows.h"

#include <cstdint>

#include "codec/codec_call.h"
#include "steps/tint.h"

namespace {

// Blue, green, red to red, green, blue. The tint is chosen once per row;
// "None" is a plain copy.
inline void convert_row(const JSAMPLE* in, JSAMPLE* out, JDIMENSION width, int tint_mode)
{
  // Also taken for a mode out of range, so the table lookup below only ever runs for a known tint.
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
    // Each table is indexed by the channel's own source byte: red comes from in[2], blue from
    // in[0].
    out[0] = maps.red[in[2]];
    out[1] = maps.green[in[1]];
    out[2] = maps.blue[in[0]];
  }
}

}  // namespace

RetouchedRows* start_retouched_rows(j_compress_ptr cinfo, RetouchedPicture* picture, JDIMENSION first_row,
                                    JDIMENSION row_count, TintMode tint_mode)
{
  auto* rows =
    static_cast<RetouchedRows*>((*cinfo->mem->alloc_small)(common(cinfo), JPOOL_IMAGE, sizeof(RetouchedRows)));
  rows->picture = picture;
  rows->tint_mode = tint_mode;
  rows->first_row = first_row;
  rows->started = false;
  const JDIMENSION width = static_cast<JDIMENSION>(picture->width);
  // Each array is width * 3 bytes and is freed with the image pool, not by the caller.
  rows->rgb_row = (*cinfo->mem->alloc_sarray)(common(cinfo), JPOOL_IMAGE, width * 3, 1);
  rows->bgr_row = (*cinfo->mem->alloc_sarray)(common(cinfo), JPOOL_IMAGE, width * 3, 1);

  cinfo->in_color_space = JCS_RGB;
  cinfo->image_width = width;
  cinfo->input_components = 3;
  cinfo->data_precision = 8;
  // The compressor takes exactly row_count rows. For example, first_row 16 and row_count 8 encode
  // picture rows 16 to 23.
  cinfo->image_height = row_count;
  return rows;
}

void read_retouched_row_rgb(j_compress_ptr cinfo, RetouchedRows* rows)
{
  if (!rows->started) {
    rows->started = true;
    // Passing by the rows above first_row waits for the first row asked for, and bgr_row serves as
    // scratch space while a PNG's rows are read and dropped.
    if (const char* failure =
          skip_retouched_rows(rows->picture, static_cast<std::int32_t>(rows->first_row), rows->bgr_row[0]))
      fail_codec_call(common(cinfo), failure);
  }
  if (const char* failure = read_retouched_row(rows->picture, rows->bgr_row[0]))
    fail_codec_call(common(cinfo), failure);
  convert_row(rows->bgr_row[0], rows->rgb_row[0], cinfo->image_width, rows->tint_mode);
}
