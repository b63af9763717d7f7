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

// A chunk of stored rows is read with one seek and one read.
constexpr std::size_t chunk_bytes = 1 << 20;

// Reads the chunk of stored rows just below next_stored_row: the band is
// delivered top row first, and a BMP stores its rows bottom row first.
void load_chunk_below(j_compress_ptr cinfo, BmpRowSource* source)
{
  const std::size_t row_bytes = static_cast<std::size_t>(source->layout.row_bytes);
  const JDIMENSION count = source->next_stored_row < source->chunk_rows ? source->next_stored_row : source->chunk_rows;
  source->chunk_first = source->next_stored_row - count;
  if (!seek_file(source->bmp_file, source->band_offset + std::int64_t{source->chunk_first} * source->layout.row_bytes))
    ERREXIT(cinfo, JERR_FILE_READ);
  if (std::fread(source->chunk, row_bytes, count, source->bmp_file) != count)
    ERREXIT(cinfo, JERR_INPUT_EOF);
}

}  // namespace

BmpRowSource* start_bmp_rows(j_compress_ptr cinfo, std::FILE* bmp, const BmpLayout& layout, JDIMENSION first_row,
                             JDIMENSION row_count, int tint_mode)
{
  auto* source = static_cast<BmpRowSource*>((*cinfo->mem->alloc_small)(common(cinfo), JPOOL_IMAGE, sizeof(BmpRowSource)));
  source->bmp_file = bmp;
  source->layout = layout;
  source->tint_mode = tint_mode;

  // The stored rows below the ones asked for are passed by.
  const std::int64_t rows_below = std::int64_t{layout.height} - first_row - row_count;
  source->band_offset = layout.pixel_offset + rows_below * layout.row_bytes;
  if (!seek_file(bmp, source->band_offset))
    ERREXIT(cinfo, JERR_FILE_READ);
  const std::size_t row_bytes = static_cast<std::size_t>(layout.row_bytes);
  const std::size_t fitting = chunk_bytes / row_bytes;
  source->chunk_rows = static_cast<JDIMENSION>(fitting < 1 ? 1 : fitting < row_count ? fitting : row_count);
  source->chunk = static_cast<JSAMPLE*>(
    (*cinfo->mem->alloc_large)(common(cinfo), JPOOL_IMAGE, std::size_t{source->chunk_rows} * row_bytes));
  source->next_stored_row = row_count;
  source->chunk_first = row_count;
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
  if (source->next_stored_row == source->chunk_first)
    load_chunk_below(cinfo, source);
  source->next_stored_row--;
  const JSAMPLE* stored = source->chunk + std::size_t{source->next_stored_row - source->chunk_first} *
                                            static_cast<std::size_t>(source->layout.row_bytes);
  convert_row(stored, source->rgb_row[0], cinfo->image_width, source->layout.bit_count / 8, source->tint_mode);
}
