#include "steps/bmp_row_source.h"

#include <algorithm>
#include <cstdint>

#include "jobs/job_context.h"
#include "platform/platform.h"
#include "steps/bmp_messages.h"
#include "steps/little_endian.h"
#include "steps/tint.h"

namespace {

constexpr int file_header_size = 14;
constexpr int core_header_size = 12;
constexpr int largest_header_size = 124;
constexpr int largest_palette = 256;
constexpr std::int64_t dimension_limit = std::int64_t{1} << 24;

j_common_ptr common(j_compress_ptr cinfo) { return reinterpret_cast<j_common_ptr>(cinfo); }

void read_or_fail(j_compress_ptr cinfo, std::FILE* file, void* bytes, std::size_t count)
{
  if (std::fread(bytes, 1, count, file) != count)
    ERREXIT(cinfo, JERR_INPUT_EOF);
}

void skip_or_fail(j_compress_ptr cinfo, std::FILE* file, std::int64_t count)
{
  unsigned char dropped[4096];
  while (count > 0) {
    std::size_t chunk = count < static_cast<std::int64_t>(sizeof dropped) ? static_cast<std::size_t>(count) : sizeof dropped;
    read_or_fail(cinfo, file, dropped, chunk);
    count -= static_cast<std::int64_t>(chunk);
  }
}

bool accepted_info_header_size(std::uint32_t size)
{
  static const std::uint32_t sizes[] = {40, 52, 56, 60, 64, 96, 108, 112, 120, 124};
  for (std::uint32_t accepted : sizes)
    if (size == accepted)
      return true;
  return false;
}

const JSAMPLE* take_next_stored_row(j_compress_ptr cinfo, BmpRowSource* source)
{
  source->next_stored_row--;
  JSAMPARRAY rows = (*cinfo->mem->access_virt_sarray)(common(cinfo), source->stored_rows, source->next_stored_row, 1, FALSE);
  return rows[0];
}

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

}  // namespace

BmpRowSource* new_bmp_row_source(j_compress_ptr cinfo)
{
  auto* source = static_cast<BmpRowSource*>((*cinfo->mem->alloc_small)(common(cinfo), JPOOL_IMAGE, sizeof(BmpRowSource)));
  source->begin = begin_bmp_rows;
  source->read_row = load_stored_rows;
  source->end = end_bmp_rows;
  source->bmp_file = nullptr;
  source->rgb_row = nullptr;
  source->rgb_row_count = 0;
  source->compressor = cinfo;
  source->palette = nullptr;
  source->stored_rows = nullptr;
  source->next_stored_row = 0;
  source->stored_row_bytes = 0;
  source->pixel_bits = 0;
  source->palette_length = 0;
  source->first_row = 0;
  source->row_count = 0;
  return source;
}

void begin_bmp_rows(j_compress_ptr cinfo, BmpRowSource* source)
{
  std::FILE* file = source->bmp_file;
  unsigned char file_header[file_header_size];
  unsigned char info[largest_header_size];

  read_or_fail(cinfo, file, file_header, file_header_size);
  if (get_u16(file_header) != 0x4D42)
    ERREXIT(cinfo, JERR_BMP_NOT);
  const std::uint32_t pixel_offset = get_u32(file_header + 10);

  read_or_fail(cinfo, file, info, 4);
  const std::uint32_t header_size = get_u32(info);
  if (header_size < core_header_size || header_size > largest_header_size)
    ERREXIT(cinfo, JERR_BMP_BADHEADER);
  read_or_fail(cinfo, file, info + 4, header_size - 4);

  std::int64_t width = 0, height = 0;
  unsigned planes = 0, bits = 0;
  std::int64_t colors_used = 0;
  int entry_size = 0;
  if (header_size == core_header_size) {
    width = get_u16(info + 4);
    height = get_u16(info + 6);
    planes = get_u16(info + 8);
    bits = get_u16(info + 10);
    if (bits == 8)
      entry_size = 3;
    else if (bits != 24 && bits != 32)
      ERREXIT(cinfo, JERR_BMP_BADDEPTH);
    if (bits == 8)
      TRACEMS2(cinfo, 1, JTRC_BMP_OS2_MAPPED, static_cast<int>(width), static_cast<int>(height));
    else
      TRACEMS3(cinfo, 1, JTRC_BMP_OS2, static_cast<int>(width), static_cast<int>(height), static_cast<int>(bits));
  } else if (accepted_info_header_size(header_size)) {
    width = get_s32(info + 4);
    height = get_s32(info + 8);
    planes = get_u16(info + 12);
    bits = get_u16(info + 14);
    const std::uint32_t compression = get_u32(info + 16);
    const std::int32_t x_per_metre = get_s32(info + 24);
    const std::int32_t y_per_metre = get_s32(info + 28);
    colors_used = get_s32(info + 32);
    if (bits == 8)
      entry_size = 4;
    else if (bits != 24 && bits != 32)
      ERREXIT(cinfo, JERR_BMP_BADDEPTH);
    if (bits == 8)
      TRACEMS2(cinfo, 1, JTRC_BMP_MAPPED, static_cast<int>(width), static_cast<int>(height));
    else
      TRACEMS3(cinfo, 1, JTRC_BMP, static_cast<int>(width), static_cast<int>(height), static_cast<int>(bits));
    // With BI_BITFIELDS the masks are not read: the bytes are taken as blue, green, red.
    if (compression != 0 && compression != 3)
      ERREXIT(cinfo, JERR_BMP_COMPRESSED);
    if (x_per_metre > 0 && y_per_metre > 0) {
      cinfo->density_unit = 2;  // dots per centimetre
      cinfo->X_density = static_cast<UINT16>(x_per_metre / 100);
      cinfo->Y_density = static_cast<UINT16>(y_per_metre / 100);
    }
  } else {
    ERREXIT(cinfo, JERR_BMP_BADHEADER);
  }

  if (planes != 1)
    ERREXIT(cinfo, JERR_BMP_BADPLANES);
  // A top-down BMP (negative height) ends here too.
  if (width <= 0 || height <= 0 || width >= dimension_limit || height >= dimension_limit)
    ERREXIT(cinfo, JERR_BMP_OUTOFRANGE);

  std::int64_t gap = static_cast<std::int64_t>(pixel_offset) - (header_size + file_header_size);
  if (bits == 8) {
    const std::int64_t count = colors_used <= 0 ? largest_palette : colors_used;
    if (count > largest_palette)
      ERREXIT(cinfo, JERR_BMP_COLORMAP);
    source->palette = (*cinfo->mem->alloc_sarray)(common(cinfo), JPOOL_IMAGE, static_cast<JDIMENSION>(count), 3);
    source->palette_length = static_cast<int>(count);
    unsigned char entries[largest_palette * 4];
    read_or_fail(cinfo, file, entries, static_cast<std::size_t>(count * entry_size));
    for (int i = 0; i < source->palette_length; ++i) {
      const unsigned char* entry = entries + i * entry_size;
      source->palette[2][i] = entry[0];
      source->palette[1][i] = entry[1];
      source->palette[0][i] = entry[2];
    }
    gap -= entry_size * count;
  }
  if (gap < 0)
    ERREXIT(cinfo, JERR_BMP_BADHEADER);
  skip_or_fail(cinfo, file, gap);

  const std::int64_t data_bytes = width * (bits / 8);
  source->stored_row_bytes = static_cast<JDIMENSION>((data_bytes + 3) & ~std::int64_t{3});
  source->pixel_bits = static_cast<int>(bits);

  // The file now stands at pixel_offset. Pixel rows that the file cannot
  // hold would fail at the first row call anyway; failing here keeps a
  // hostile header from making the picture array allocate memory first.
  const long long total_bytes = file_size(file);
  const std::int64_t pixel_bytes = static_cast<std::int64_t>(source->stored_row_bytes) * height;
  if (total_bytes >= 0 && total_bytes - static_cast<std::int64_t>(pixel_offset) < pixel_bytes)
    ERREXIT(cinfo, JERR_INPUT_EOF);

  // The rows asked for, top-down: the stored rows below them are passed by.
  const std::int64_t first = std::min<std::int64_t>(source->first_row, height);
  const std::int64_t rows = source->row_count ? std::min<std::int64_t>(source->row_count, height - first) : height - first;
  if (rows <= 0)
    ERREXIT(cinfo, JERR_BMP_OUTOFRANGE);
  const std::int64_t rows_below = height - first - rows;
  if (rows_below > 0 && !seek_file(file, pixel_offset + rows_below * source->stored_row_bytes))
    skip_or_fail(cinfo, file, rows_below * source->stored_row_bytes);

  source->stored_rows = (*cinfo->mem->request_virt_sarray)(common(cinfo), JPOOL_IMAGE, FALSE, source->stored_row_bytes,
                                                           static_cast<JDIMENSION>(rows), 1);
  source->read_row = load_stored_rows;

  source->rgb_row = (*cinfo->mem->alloc_sarray)(common(cinfo), JPOOL_IMAGE, static_cast<JDIMENSION>(width * 3), 1);
  source->rgb_row_count = 1;

  cinfo->in_color_space = JCS_RGB;
  cinfo->image_width = static_cast<JDIMENSION>(width);
  cinfo->input_components = 3;
  cinfo->data_precision = 8;
  cinfo->image_height = static_cast<JDIMENSION>(rows);
}

JDIMENSION load_stored_rows(j_compress_ptr cinfo, BmpRowSource* source)
{
  const JDIMENSION height = cinfo->image_height;
  for (JDIMENSION row = 0; row < height; ++row) {
    if (cinfo->progress) {
      cinfo->progress->pass_counter = static_cast<long>(row);
      cinfo->progress->pass_limit = static_cast<long>(height);
      (*cinfo->progress->progress_monitor)(common(cinfo));
    }
    JSAMPARRAY stored = (*cinfo->mem->access_virt_sarray)(common(cinfo), source->stored_rows, row, 1, TRUE);
    read_or_fail(cinfo, source->bmp_file, stored[0], source->stored_row_bytes);
  }
  if (source->pixel_bits == 24)
    source->read_row = row_from_bgr;
  else if (source->pixel_bits == 32)
    source->read_row = row_from_bgrx;
  else
    source->read_row = row_from_palette;
  source->next_stored_row = height;
  return (*source->read_row)(cinfo, source);
}

JDIMENSION row_from_bgr(j_compress_ptr cinfo, BmpRowSource* source)
{
  convert_row(take_next_stored_row(cinfo, source), source->rgb_row[0], cinfo->image_width, 3, job_request.tint_mode);
  return 1;
}

JDIMENSION row_from_bgrx(j_compress_ptr cinfo, BmpRowSource* source)
{
  convert_row(take_next_stored_row(cinfo, source), source->rgb_row[0], cinfo->image_width, 4, job_request.tint_mode);
  return 1;
}

// Palette pictures are never tinted.
JDIMENSION row_from_palette(j_compress_ptr cinfo, BmpRowSource* source)
{
  const JSAMPLE* in = take_next_stored_row(cinfo, source);
  JSAMPLE* out = source->rgb_row[0];
  const JSAMPLE* red = source->palette[0];
  const JSAMPLE* green = source->palette[1];
  const JSAMPLE* blue = source->palette[2];
  const int length = source->palette_length;
  for (JDIMENSION x = 0; x < cinfo->image_width; ++x, out += 3) {
    const int index = in[x];
    if (index >= length)
      ERREXIT(cinfo, JERR_BMP_OUTOFRANGE);
    out[0] = red[index];
    out[1] = green[index];
    out[2] = blue[index];
  }
  return 1;
}

void end_bmp_rows(j_compress_ptr, BmpRowSource*) {}
