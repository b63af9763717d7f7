#include "steps/retouched_picture.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "codec/codec_texts.h"
#include "codec/orientation.h"
#include "platform/platform.h"
#include "steps/png_rows.h"
#include "steps/step_texts.h"

namespace {

// Enough for a PNG's signature, and to tell a file too short for any header.
constexpr std::size_t first_bytes = smallest_bmp_header;
constexpr std::size_t pixel_bytes = 3;  // blue, green, red

// A chunk of stored rows is read with one seek and one read.
constexpr std::size_t chunk_bytes = 1 << 20;

// A BMP stores its rows bottom-up: the chunk read holds the row asked for
// and the rows below it, as many as fit, so that going down the picture
// reads the file backwards a chunk at a time.
const char* load_chunk(RetouchedPicture* picture)
{
  const BmpLayout& layout = picture->bmp;
  const std::int32_t below = picture->file_height - picture->next_file_row;
  const std::int32_t count = below < picture->chunk_rows ? below : picture->chunk_rows;
  const std::int64_t lowest_stored_row = std::int64_t{below} - count;
  if (!seek_file(picture->file, layout.pixel_offset + lowest_stored_row * layout.row_bytes) ||
      std::fread(picture->chunk, std::size_t(layout.row_bytes), std::size_t(count), picture->file) !=
        std::size_t(count))
    return messages::read_modified_bmp_error;
  picture->chunk_top = picture->next_file_row;
  picture->chunk_count = count;
  return nullptr;
}

const char* read_bmp_stored_row(RetouchedPicture* picture, unsigned char* bgr)
{
  const std::int32_t y = picture->next_file_row;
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

// The file's next row, as the file has it.
const char* read_file_row(RetouchedPicture* picture, unsigned char* bgr)
{
  if (picture->next_file_row >= picture->file_height)
    return picture->png ? messages::png_damaged : messages::read_modified_bmp_error;
  const char* failure = picture->png ? read_png_row(picture->png, bgr) : read_bmp_stored_row(picture, bgr);
  if (!failure)
    picture->next_file_row++;
  return failure;
}

// Reads the header of the file, which must show a picture of width x
// height, or height x width too when or_swapped: file_width and
// file_height tell which.
const char* open_file_picture(RetouchedPicture* picture, std::int32_t width, std::int32_t height, bool or_swapped)
{
  picture->next_file_row = 0;
  unsigned char start[first_bytes];
  const std::size_t got = std::fread(start, 1, first_bytes, picture->file);
  if (!seek_file(picture->file, 0))
    return messages::modified_bmp_header_error;
  if (has_png_signature(start, got)) {
    if (const char* refused = open_png_rows(picture->file, width, height, or_swapped, &picture->png))
      return refused;
    const bool swapped = png_rows_width(picture->png) != width;
    picture->file_width = swapped ? height : width;
    picture->file_height = swapped ? width : height;
    return nullptr;
  }
  if (got < first_bytes)  // a PNG's header and its end are longer still
    return messages::retouched_too_short;
  if (const char* refused = read_bmp_layout(picture->file, width, height, or_swapped, &picture->bmp))
    return refused;
  picture->file_width = picture->bmp.width;
  picture->file_height = picture->bmp.height;
  const std::int32_t stored_rows = picture->bmp.height;
  const std::uint64_t row_bytes = std::uint64_t(picture->bmp.row_bytes);
  if (row_bytes > std::uint64_t(PTRDIFF_MAX))
    return messages::memory_allocation_fail;
  // Never more rows than the picture has, never fewer than one, and none for
  // a picture without rows.
  const std::uint64_t fitting = row_bytes ? chunk_bytes / row_bytes : chunk_bytes;
  const std::uint64_t rows = fitting < std::uint64_t(stored_rows) ? fitting : std::uint64_t(stored_rows);
  picture->chunk_rows = rows > 0 ? std::int32_t(rows) : stored_rows > 0 ? 1 : 0;
  picture->chunk_top = picture->chunk_count = 0;
  picture->chunk = static_cast<unsigned char*>(std::malloc(std::size_t(picture->chunk_rows * row_bytes) + 1));
  return picture->chunk ? nullptr : messages::memory_allocation_fail;
}

bool held_whole(const RetouchedPicture* picture) { return picture->turned_by != unturned; }

// The whole file's picture, as the file has it, and the file read to its
// end. Nothing is kept on a failure.
const char* read_whole_picture(RetouchedPicture* picture)
{
  const std::size_t row_bytes = std::size_t(picture->file_width) * pixel_bytes;
  const std::uint64_t bytes = std::uint64_t(row_bytes) * std::uint64_t(picture->file_height);
  if (bytes > std::uint64_t(PTRDIFF_MAX))
    return messages::memory_allocation_fail;
  unsigned char* whole = static_cast<unsigned char*>(std::malloc(std::size_t(bytes) + 1));
  if (!whole)
    return messages::memory_allocation_fail;
  const char* failure = nullptr;
  for (std::int32_t y = 0; !failure && y < picture->file_height; ++y)
    failure = read_file_row(picture, whole + std::size_t(y) * row_bytes);
  if (!failure && picture->png)
    failure = finish_png_rows(picture->png);
  if (failure) {
    std::free(whole);
    return failure;
  }
  picture->whole = whole;
  return nullptr;
}

// Row y of the file's picture turned back: pixel x of the decoded picture's
// row lies where the undoing orientation finds it, and along a row those
// places are evenly spaced.
void turn_back_row(const RetouchedPicture* picture, std::int32_t y, unsigned char* bgr)
{
  const int undoing = undoing_orientation(picture->turned_by);
  const std::uint32_t file_width = std::uint32_t(picture->file_width);
  const std::uint32_t file_height = std::uint32_t(picture->file_height);
  const PixelPosition first = stored_position(undoing, file_width, file_height, 0, std::uint32_t(y));
  const PixelPosition second =
    picture->width > 1 ? stored_position(undoing, file_width, file_height, 1, std::uint32_t(y)) : first;
  const std::ptrdiff_t start = std::ptrdiff_t(first.y) * file_width + first.x;
  const std::ptrdiff_t step = (std::ptrdiff_t(second.y) - std::ptrdiff_t(first.y)) * file_width +
    (std::ptrdiff_t(second.x) - std::ptrdiff_t(first.x));
  for (std::ptrdiff_t x = 0; x < picture->width; ++x, bgr += pixel_bytes) {
    const unsigned char* in = picture->whole + (start + x * step) * std::ptrdiff_t(pixel_bytes);
    bgr[0] = in[0];
    bgr[1] = in[1];
    bgr[2] = in[2];
  }
}

// A canvas's row: the canvas's pixels at their place, zero elsewhere.
void read_canvas_row(const RetouchedPicture* picture, unsigned char* bgr)
{
  const PatchCanvas& canvas = *picture->canvas;
  std::memset(bgr, 0, std::size_t(picture->width) * pixel_bytes);
  const std::uint32_t y = std::uint32_t(picture->next_row);
  if (y < canvas.rect.y || y - canvas.rect.y >= canvas.rect.height)
    return;
  const std::size_t canvas_row_bytes = std::size_t(canvas.rect.width) * pixel_bytes;
  std::memcpy(bgr + std::size_t(canvas.rect.x) * pixel_bytes,
              canvas.bgr + std::size_t(y - canvas.rect.y) * canvas_row_bytes, canvas_row_bytes);
}

const char* read_held_row(RetouchedPicture* picture, unsigned char* bgr)
{
  if (!picture->whole)
    if (const char* failure = read_whole_picture(picture))
      return failure;
  const std::int32_t y = picture->next_row;
  if (picture->turn_undecided) {
    const std::size_t row_bytes = std::size_t(picture->width) * pixel_bytes;
    std::memcpy(bgr, picture->whole + std::size_t(y) * row_bytes, row_bytes);
  } else {
    turn_back_row(picture, y, bgr);
  }
  return nullptr;
}

}  // namespace

const char* open_retouched_picture(RetouchedPicture* picture, std::FILE* file, std::int32_t width, std::int32_t height,
                                   RetouchedTurn turn)
{
  picture->file = file;
  picture->width = width;
  picture->height = height;
  picture->next_row = 0;
  picture->turned_by = unturned;
  picture->turn_undecided = false;
  const int orientation = is_orientation(turn.orientation) ? turn.orientation : unturned;
  if (!turn.or_as_stored || orientation == unturned) {
    std::uint32_t turned_width = 0, turned_height = 0;
    shown_size(orientation, std::uint32_t(width), std::uint32_t(height), turned_width, turned_height);
    if (const char* refused =
          open_file_picture(picture, std::int32_t(turned_width), std::int32_t(turned_height), false))
      return refused;
    picture->turned_by = orientation;
    return nullptr;
  }
  // A quarter turn of a picture that is not square shows in its size; any
  // other turn does not, and the comparison reads the picture both ways.
  const bool size_tells = swaps_sides(orientation) && width != height;
  if (const char* refused = open_file_picture(picture, width, height, size_tells))
    return refused;
  if (picture->file_width != width || !size_tells)
    picture->turned_by = orientation;
  picture->turn_undecided = !size_tells;
  return nullptr;
}

const char* open_retouched_patch(RetouchedPicture* picture, std::FILE* file)
{
  picture->file = file;
  picture->next_row = 0;
  picture->turned_by = unturned;
  picture->turn_undecided = false;
  if (const char* refused = open_file_picture(picture, any_picture_size, any_picture_size, false))
    return refused;
  picture->width = picture->file_width;
  picture->height = picture->file_height;
  return nullptr;
}

void open_retouched_canvas(RetouchedPicture* picture, const PatchCanvas* canvas, std::int32_t width,
                           std::int32_t height)
{
  picture->canvas = canvas;
  picture->width = picture->file_width = width;
  picture->height = picture->file_height = height;
  picture->next_row = 0;
  picture->turned_by = unturned;
  picture->turn_undecided = false;
}

const char* read_retouched_row(RetouchedPicture* picture, unsigned char* bgr)
{
  if (picture->next_row >= picture->height)
    return picture->png ? messages::png_damaged : messages::read_modified_bmp_error;
  if (picture->canvas) {
    read_canvas_row(picture, bgr);
    picture->next_row++;
    return nullptr;
  }
  const char* failure = held_whole(picture) ? read_held_row(picture, bgr) : read_file_row(picture, bgr);
  if (!failure)
    picture->next_row++;
  return failure;
}

const char* read_retouched_row_both_ways(RetouchedPicture* picture, unsigned char* as_is, unsigned char* turned_back)
{
  const std::int32_t y = picture->next_row;
  if (const char* failure = read_retouched_row(picture, as_is))
    return failure;
  turn_back_row(picture, y, turned_back);
  return nullptr;
}

const char* skip_retouched_rows(RetouchedPicture* picture, std::int32_t count, unsigned char* bgr)
{
  if (held_whole(picture) || !picture->png) {  // rows are found at their place: nothing to read
    picture->next_row += count;
    if (!held_whole(picture))
      picture->next_file_row += count;
    return nullptr;
  }
  for (std::int32_t i = 0; i < count; ++i)
    if (const char* failure = read_retouched_row(picture, bgr))
      return failure;
  return nullptr;
}

const char* finish_retouched_picture(RetouchedPicture* picture)
{
  // A picture held whole was read to its end with its rows.
  return picture->png && !held_whole(picture) ? finish_png_rows(picture->png) : nullptr;
}

void free_patch_canvas(PatchCanvas& canvas)
{
  std::free(canvas.bgr);
  canvas.bgr = nullptr;
}

void close_retouched_picture(RetouchedPicture* picture)
{
  close_png_rows(picture->png);
  picture->png = nullptr;
  std::free(picture->chunk);
  picture->chunk = nullptr;
  std::free(picture->whole);
  picture->whole = nullptr;
}
