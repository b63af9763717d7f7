/*
 * Writes the decoder's rows into a 24-bit, bottom-up BMP with a 40-byte info header and no
 * palette. new_bmp_row_sink chooses one of two paths: seek each row to its place, or keep every
 * row in a virtual array. The calls run in this order: write_bmp_header, then next_bmp_row and
 * store_bmp_row once per row, then finish_bmp_file. For kept rows, finish_bmp_file writes them
 * bottom row first, and in both cases it checks the stream once at the end.
 */
#include "steps/bmp_row_sink.h"

#include <cstring>

#include "codec/byte_order.h"
#include "platform/platform.h"

namespace {

constexpr int file_header_size = 14;
constexpr int info_header_size = 40;
// Rows start right after the two headers, at byte 54.
constexpr long long pixel_offset = file_header_size + info_header_size;

// A short write ends the decompression through its error manager, so callers never see a failed
// write come back.
void write_or_fail(j_decompress_ptr cinfo, const unsigned char* bytes, std::size_t count, std::FILE* file)
{
  if (std::fwrite(bytes, 1, count, file) != count)
    ERREXIT(cinfo, JERR_FILE_WRITE);
}

}  // namespace

BmpRowSink* new_bmp_row_sink(j_decompress_ptr cinfo, std::FILE* bmp_file, JDIMENSION width, JDIMENSION height)
{
  auto* sink = static_cast<BmpRowSink*>((*cinfo->mem->alloc_small)(common(cinfo), JPOOL_IMAGE, sizeof(BmpRowSink)));
  // Fills cinfo's output fields; output_components is read just below.
  jpeg_calc_output_dimensions(cinfo);
  sink->bmp_file = bmp_file;
  sink->rows_at_place = writes_at_any_offset(bmp_file);
  sink->width = width;
  sink->height = height;
  sink->data_bytes = width * static_cast<JDIMENSION>(cinfo->output_components);
  // Rounds up to a multiple of 4: a 10-pixel row of 3 components is 30 bytes, stored as 32.
  sink->stored_row_bytes = (sink->data_bytes + 3) & ~static_cast<JDIMENSION>(3);
  sink->file_row = nullptr;
  sink->stored_rows = nullptr;
  if (sink->rows_at_place) {
    sink->file_row = (*cinfo->mem->alloc_sarray)(common(cinfo), JPOOL_IMAGE, sink->stored_row_bytes, 1);
    std::memset(sink->file_row[0], 0, sink->stored_row_bytes);  // the pad bytes stay zero
  } else {
    // Requested pre-zeroed, so the padding bytes of every kept row are zero. Realized only at
    // jpeg_start_decompress.
    sink->stored_rows =
      (*cinfo->mem->request_virt_sarray)(common(cinfo), JPOOL_IMAGE, TRUE, sink->stored_row_bytes, height, 1);
  }
  sink->next_row = 0;
  return sink;
}

void write_bmp_header(j_decompress_ptr cinfo, BmpRowSink* sink)
{
  unsigned char file_header[file_header_size] = {};
  unsigned char info_header[info_header_size] = {};
  const JDIMENSION height = sink->height;
  // A density_unit of 2 means dots per centimetre, so times 100 gives the BMP's pixels per metre.
  // Any other unit leaves the resolution fields 0.
  const bool per_centimetre = cinfo->density_unit == 2;

  file_header[0] = 'B';
  file_header[1] = 'M';
  put_u32(file_header + 2, pixel_offset + static_cast<unsigned long>(sink->stored_row_bytes) * height);
  put_u32(file_header + 10, pixel_offset);

  put_u32(info_header + 0, info_header_size);
  put_u32(info_header + 4, sink->width);
  put_u32(info_header + 8, height);
  put_u16(info_header + 12, 1);
  // 24 bits a pixel; the compression field at offset 16 stays 0, uncompressed.
  put_u16(info_header + 14, 24);
  put_u32(info_header + 24, per_centimetre ? cinfo->X_density * 100UL : 0);
  put_u32(info_header + 28, per_centimetre ? cinfo->Y_density * 100UL : 0);

  write_or_fail(cinfo, file_header, file_header_size, sink->bmp_file);
  write_or_fail(cinfo, info_header, info_header_size, sink->bmp_file);
}

JSAMPARRAY next_bmp_row(j_decompress_ptr cinfo, BmpRowSink* sink)
{
  if (sink->rows_at_place)
    return sink->file_row;
  return (*cinfo->mem->access_virt_sarray)(common(cinfo), sink->stored_rows, sink->next_row, 1, TRUE);
}

// Row writes are not checked one by one: a failure sticks to the stream and
// is found once, after the flush.
void store_bmp_row(j_decompress_ptr cinfo, BmpRowSink* sink)
{
  if (sink->rows_at_place) {
    // Decoder row 0 goes to the last stored row: with height 5, row 0 is written at index 4, at
    // byte 54 + 4 * stored_row_bytes.
    const JDIMENSION file_row_index = sink->height - 1 - sink->next_row;  // bottom-up
    if (!seek_file(sink->bmp_file, pixel_offset + static_cast<long long>(file_row_index) * sink->stored_row_bytes))
      ERREXIT(cinfo, JERR_FILE_WRITE);
    std::fwrite(sink->file_row[0], 1, sink->stored_row_bytes, sink->bmp_file);
  }
  sink->next_row++;
}

void finish_bmp_file(j_decompress_ptr cinfo, BmpRowSink* sink)
{
  const JDIMENSION height = sink->height;
  // A device gets the kept rows, bottom row first, reported as a pass of its own.
  for (JDIMENSION row = height; !sink->rows_at_place && row-- > 0;) {
    if (cinfo->progress) {
      cinfo->progress->pass_counter = static_cast<long>(height - 1 - row);
      cinfo->progress->pass_limit = static_cast<long>(height);
      (*cinfo->progress->progress_monitor)(common(cinfo));
    }
    JSAMPARRAY stored = (*cinfo->mem->access_virt_sarray)(common(cinfo), sink->stored_rows, row, 1, FALSE);
    std::fwrite(stored[0], 1, sink->stored_row_bytes, sink->bmp_file);
  }
  // Also catches any failure from the unchecked row writes above, because the error flag stays set
  // on the stream.
  if (std::fflush(sink->bmp_file) != 0 || std::ferror(sink->bmp_file))
    ERREXIT(cinfo, JERR_FILE_WRITE);
}
