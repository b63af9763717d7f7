#include "steps/bmp_row_source.h"

#include <cstdint>

#include "platform/platform.h"
#include "steps/tint.h"

namespace {

j_common_ptr common(j_compress_ptr cinfo) { return reinterpret_cast<j_common_ptr>(cinfo); }

// Blue, green, red (and a dropped fourth byte) to red, green, blue. The tint
// is chosen once per row; "None" is a plain copy.
inline void convert_row(const JSAMPLE* in, JSAMPLE* out, JDIMENSION width, int pixel_bytes, int tint_mode)
{
  if (tint_leaves_pixels(tint_mode)) {
    for (JDIMENSION x = 0; x < width; ++x, in += pixel_bytes, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
    return;
  }
  const TintMaps& maps = tint_maps(tint_mode);
  for (JDIMENSION x = 0; x < width; ++x, in += pixel_bytes, out += 3) {
    out[0] = maps.red[in[2]];
    out[1] = maps.green[in[1]];
    out[2] = maps.blue[in[0]];
  }
}

// Reads the rows asked for, bottom one first, from where the file stands.
void load_stored_rows(j_compress_ptr cinfo, BmpRowSource* source)
{
  const JDIMENSION height = cinfo->image_height;
  const std::size_t row_bytes = static_cast<std::size_t>(source->layout.row_bytes);
  for (JDIMENSION row = 0; row < height; ++row) {
    if (cinfo->progress) {
      cinfo->progress->pass_counter = static_cast<long>(row);
      cinfo->progress->pass_limit = static_cast<long>(height);
      (*cinfo->progress->progress_monitor)(common(cinfo));
    }
    JSAMPARRAY stored = (*cinfo->mem->access_virt_sarray)(common(cinfo), source->stored_rows, row, 1, TRUE);
    if (std::fread(stored[0], 1, row_bytes, source->bmp_file) != row_bytes)
      ERREXIT(cinfo, JERR_INPUT_EOF);
  }
  source->next_stored_row = height;
  source->loaded = true;
}

}  // namespace

BmpRowSource* start_bmp_rows(j_compress_ptr cinfo, std::FILE* bmp, const BmpLayout& layout, JDIMENSION first_row,
                             JDIMENSION row_count, int tint_mode)
{
  auto* source = static_cast<BmpRowSource*>((*cinfo->mem->alloc_small)(common(cinfo), JPOOL_IMAGE, sizeof(BmpRowSource)));
  source->bmp_file = bmp;
  source->layout = layout;
  source->tint_mode = tint_mode;
  source->loaded = false;
  source->next_stored_row = 0;

  // The stored rows below the ones asked for are passed by.
  const std::int64_t rows_below = std::int64_t{layout.height} - first_row - row_count;
  if (!seek_file(bmp, layout.pixel_offset + rows_below * layout.row_bytes))
    ERREXIT(cinfo, JERR_FILE_READ);
  source->stored_rows = (*cinfo->mem->request_virt_sarray)(common(cinfo), JPOOL_IMAGE, FALSE,
                                                           static_cast<JDIMENSION>(layout.row_bytes), row_count, 1);
  source->rgb_row =
    (*cinfo->mem->alloc_sarray)(common(cinfo), JPOOL_IMAGE, static_cast<JDIMENSION>(layout.width) * 3, 1);

  cinfo->in_color_space = JCS_RGB;
  cinfo->image_width = static_cast<JDIMENSION>(layout.width);
  cinfo->input_components = 3;
  cinfo->data_precision = 8;
  cinfo->image_height = row_count;
  return source;
}

void read_bmp_row(j_compress_ptr cinfo, BmpRowSource* source)
{
  if (!source->loaded)
    load_stored_rows(cinfo, source);
  source->next_stored_row--;
  JSAMPARRAY rows =
    (*cinfo->mem->access_virt_sarray)(common(cinfo), source->stored_rows, source->next_stored_row, 1, FALSE);
  convert_row(rows[0], source->rgb_row[0], cinfo->image_width, source->layout.bit_count / 8, source->tint_mode);
}
