#include "steps/retouched_picture.h"

#include <cstdlib>
#include <cstring>

#include "codec/messages.h"
#include "platform/platform.h"
#include "steps/png_rows.h"

namespace {

// Enough for a PNG's signature, and to tell a file too short for any header.
constexpr std::size_t first_bytes = smallest_bmp_header;

// A chunk of stored rows is read with one seek and one read.
constexpr std::size_t chunk_bytes = 1 << 20;

// A BMP stores its rows bottom-up: the chunk read holds the row asked for
// and the rows below it, as many as fit, so that going down the picture
// reads the file backwards a chunk at a time.
const char* load_chunk(RetouchedPicture* picture)
{
  const BmpLayout& layout = picture->bmp;
  const std::int32_t below = picture->height - picture->next_row;
  const std::int32_t count = below < picture->chunk_rows ? below : picture->chunk_rows;
  const std::int64_t lowest_stored_row = std::int64_t{below} - count;
  if (!seek_file(picture->file, layout.pixel_offset + lowest_stored_row * layout.row_bytes) ||
      std::fread(picture->chunk, std::size_t(layout.row_bytes), std::size_t(count), picture->file) !=
        std::size_t(count))
    return messages::read_modified_bmp_error;
  picture->chunk_top = picture->next_row;
  picture->chunk_count = count;
  return nullptr;
}

const char* read_bmp_row(RetouchedPicture* picture, unsigned char* bgr)
{
  const std::int32_t y = picture->next_row;
  if (y < picture->chunk_top || y >= picture->chunk_top + picture->chunk_count)
    if (const char* failure = load_chunk(picture))
      return failure;
  const BmpLayout& layout = picture->bmp;
  // The chunk holds its rows as stored: its top row last.
  const std::size_t index = std::size_t(picture->chunk_top + picture->chunk_count - 1 - y);
  const unsigned char* in = picture->chunk + index * std::size_t(layout.row_bytes);
  const std::size_t width = std::size_t(layout.width);
  switch (layout.bit_count) {
  case 24:
    std::memcpy(bgr, in, width * 3);
    break;
  case 32:
    for (std::size_t x = 0; x < width; ++x, in += 4, bgr += 3) {
      bgr[0] = in[0];
      bgr[1] = in[1];
      bgr[2] = in[2];
    }
    break;
  default:  // 8: the grey ramp, so an index is its own grey
    for (std::size_t x = 0; x < width; ++x, bgr += 3)
      bgr[0] = bgr[1] = bgr[2] = in[x];
    break;
  }
  return nullptr;
}

}  // namespace

const char* open_retouched_picture(RetouchedPicture* picture, std::FILE* file, std::int32_t width,
                                   std::int32_t height)
{
  picture->file = file;
  picture->width = width;
  picture->height = height;
  picture->next_row = 0;
  unsigned char start[first_bytes];
  const std::size_t got = std::fread(start, 1, first_bytes, file);
  if (!seek_file(file, 0))
    return messages::modified_bmp_header_error;
  if (has_png_signature(start, got))
    return open_png_rows(file, width, height, &picture->png);
  if (got < first_bytes)  // a PNG's header and its end are longer still
    return messages::retouched_too_short;
  if (const char* refused = read_retouched_bmp(file, width, height, &picture->bmp))
    return refused;
  const std::uint64_t row_bytes = std::uint64_t(picture->bmp.row_bytes);
  if (row_bytes > std::uint64_t(PTRDIFF_MAX))
    return messages::memory_allocation_fail;
  // Never more rows than the picture has, never fewer than one, and none for
  // a picture without rows.
  const std::uint64_t fitting = row_bytes ? chunk_bytes / row_bytes : chunk_bytes;
  const std::uint64_t rows = fitting < std::uint64_t(height) ? fitting : std::uint64_t(height);
  picture->chunk_rows = rows > 0 ? std::int32_t(rows) : height > 0 ? 1 : 0;
  picture->chunk_top = picture->chunk_count = 0;
  picture->chunk = static_cast<unsigned char*>(std::malloc(std::size_t(picture->chunk_rows * row_bytes) + 1));
  return picture->chunk ? nullptr : messages::memory_allocation_fail;
}

const char* read_retouched_row(RetouchedPicture* picture, unsigned char* bgr)
{
  if (picture->next_row >= picture->height)
    return picture->png ? messages::png_damaged : messages::read_modified_bmp_error;
  const char* failure = picture->png ? read_png_row(picture->png, bgr) : read_bmp_row(picture, bgr);
  if (!failure)
    picture->next_row++;
  return failure;
}

const char* skip_retouched_rows(RetouchedPicture* picture, std::int32_t count, unsigned char* bgr)
{
  if (!picture->png) {  // rows are found at their place: nothing to read
    picture->next_row += count;
    return nullptr;
  }
  for (std::int32_t i = 0; i < count; ++i)
    if (const char* failure = read_retouched_row(picture, bgr))
      return failure;
  return nullptr;
}

const char* finish_retouched_picture(RetouchedPicture* picture)
{
  return picture->png ? finish_png_rows(picture->png) : nullptr;
}

void close_retouched_picture(RetouchedPicture* picture)
{
  close_png_rows(picture->png);
  picture->png = nullptr;
  std::free(picture->chunk);
  picture->chunk = nullptr;
}
