#include "steps/bmp_row_sink.h"

#include <cstring>

namespace {

constexpr int file_header_size = 14;
constexpr int info_header_size = 40;

void put_u16(unsigned char* at, unsigned value)
{
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}

void put_u32(unsigned char* at, unsigned long value)
{
  put_u16(at, static_cast<unsigned>(value & 0xFFFF));
  put_u16(at + 2, static_cast<unsigned>((value >> 16) & 0xFFFF));
}

void write_or_fail(j_decompress_ptr cinfo, const unsigned char* bytes, std::size_t count, std::FILE* file)
{
  if (std::fwrite(bytes, 1, count, file) != count)
    ERREXIT(cinfo, JERR_FILE_WRITE);
}

}  // namespace

BmpRowSink* new_bmp_row_sink(j_decompress_ptr cinfo)
{
  auto* sink = static_cast<BmpRowSink*>((*cinfo->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, sizeof(BmpRowSink)));
  jpeg_calc_output_dimensions(cinfo);
  sink->bmp_file = nullptr;
  sink->data_bytes = cinfo->output_width * static_cast<JDIMENSION>(cinfo->output_components);
  sink->stored_row_bytes = (sink->data_bytes + 3) & ~static_cast<JDIMENSION>(3);
  sink->pad_bytes = static_cast<int>(sink->stored_row_bytes - sink->data_bytes);
  sink->stored_rows = (*cinfo->mem->request_virt_sarray)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, FALSE, sink->stored_row_bytes, cinfo->output_height, 1);
  sink->next_stored_row = 0;
  sink->rgb_row = (*cinfo->mem->alloc_sarray)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, sink->stored_row_bytes, 1);
  sink->rgb_row_count = 1;
  return sink;
}

void store_bmp_row(j_decompress_ptr cinfo, BmpRowSink* sink)
{
  JSAMPARRAY stored = (*cinfo->mem->access_virt_sarray)(
      reinterpret_cast<j_common_ptr>(cinfo), sink->stored_rows, sink->next_stored_row, 1, TRUE);
  sink->next_stored_row++;
  const JSAMPLE* in = sink->rgb_row[0];
  JSAMPLE* out = stored[0];
  for (JDIMENSION x = 0; x < cinfo->output_width; ++x, in += 3, out += 3) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  }
  for (int i = 0; i < sink->pad_bytes; ++i)
    *out++ = 0;
}

void write_bmp_file(j_decompress_ptr cinfo, BmpRowSink* sink)
{
  unsigned char file_header[file_header_size] = {};
  unsigned char info_header[info_header_size] = {};
  const JDIMENSION height = cinfo->output_height;
  const bool per_centimetre = cinfo->density_unit == 2;

  file_header[0] = 'B';
  file_header[1] = 'M';
  put_u32(file_header + 2, file_header_size + info_header_size + static_cast<unsigned long>(sink->stored_row_bytes) * height);
  put_u32(file_header + 10, file_header_size + info_header_size);

  put_u32(info_header + 0, info_header_size);
  put_u32(info_header + 4, cinfo->output_width);
  put_u32(info_header + 8, height);
  put_u16(info_header + 12, 1);
  put_u16(info_header + 14, 24);
  put_u32(info_header + 24, per_centimetre ? cinfo->X_density * 100UL : 0);
  put_u32(info_header + 28, per_centimetre ? cinfo->Y_density * 100UL : 0);

  write_or_fail(cinfo, file_header, file_header_size, sink->bmp_file);
  write_or_fail(cinfo, info_header, info_header_size, sink->bmp_file);

  // Bottom row first. Row writes are not checked one by one: a failure
  // sticks to the stream and is found once, after the flush.
  for (JDIMENSION row = height; row-- > 0;) {
    if (cinfo->progress) {
      cinfo->progress->pass_counter = static_cast<long>(height - 1 - row);
      cinfo->progress->pass_limit = static_cast<long>(height);
      (*cinfo->progress->progress_monitor)(reinterpret_cast<j_common_ptr>(cinfo));
    }
    JSAMPARRAY stored = (*cinfo->mem->access_virt_sarray)(
        reinterpret_cast<j_common_ptr>(cinfo), sink->stored_rows, row, 1, FALSE);
    std::fwrite(stored[0], 1, sink->stored_row_bytes, sink->bmp_file);
  }
  if (std::fflush(sink->bmp_file) != 0 || std::ferror(sink->bmp_file))
    ERREXIT(cinfo, JERR_FILE_WRITE);
}
