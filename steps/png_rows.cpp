#include "steps/png_rows.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <png.h>

#include "codec/codec_texts.h"
#include "steps/step_texts.h"

// libpng returns from an error by longjmp to the setjmp of the call that met
// it. Every function here that calls into libpng arms its own setjmp first,
// owns no object with a destructor, and after the jump reads only the
// PngRows record, where the callbacks left the reason.
struct PngRows {
  png_structp png;
  png_infop info;
  std::FILE* file;      // the caller's
  const char* failure;  // why libpng jumped: set before every jump
  std::int32_t width;   // as the header gives them, once read
  std::int32_t height;
  bool or_swapped;  // the header may give the size asked for with its sides swapped
  int channels;     // 3, or 4 with alpha, after the transforms
  bool interlaced;
  std::size_t row_bytes;       // as libpng delivers a row, after the transforms
  unsigned char* row;          // not interlaced: the row being read
  unsigned char* picture;      // interlaced: the whole picture, once read
  unsigned char** row_starts;  // interlaced: where each of its rows starts
  std::int32_t next_row;
};

namespace {

constexpr std::size_t signature_size = 8;

PngRows* rows_of(png_structp png) { return static_cast<PngRows*>(png_get_io_ptr(png)); }

// Reads through the caller's stream, so that the library and the program
// share one C runtime's FILE.
void read_bytes(png_structp png, png_bytep data, std::size_t length)
{
  PngRows* rows = rows_of(png);
  if (std::fread(data, 1, length, rows->file) != length) {
    rows->failure = messages::png_truncated;
    png_error(png, "file ends early");
  }
}

void on_error(png_structp png, png_const_charp text)
{
  PngRows* rows = static_cast<PngRows*>(png_get_error_ptr(png));
  // A failed read has already said why; libpng names a bad checksum "CRC error".
  if (!rows->failure)
    rows->failure = std::strstr(text, "CRC") ? messages::png_bad_crc : messages::png_damaged;
  png_longjmp(png, 1);
}

// A warning (a damaged ancillary chunk, which libpng drops) leaves the pixels as they are.
void on_warning(png_structp, png_const_charp) {}

const char* failure_of(const PngRows* rows) { return rows->failure ? rows->failure : messages::png_damaged; }

// The header, and the transforms that turn every accepted form into blue,
// green, red with or without alpha.
const char* read_header(PngRows* rows)
{
  if (setjmp(png_jmpbuf(rows->png)))
    return failure_of(rows);
  png_set_read_fn(rows->png, rows, read_bytes);
  png_read_info(rows->png, rows->info);
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, interlace = 0;
  png_get_IHDR(rows->png, rows->info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr, nullptr);
  if (bit_depth > 8)
    return messages::png_sixteen_bits;
  const png_uint_32 asked_width = static_cast<png_uint_32>(rows->width);
  const png_uint_32 asked_height = static_cast<png_uint_32>(rows->height);
  const bool as_asked = width == asked_width && height == asked_height;
  const bool swapped = rows->or_swapped && width == asked_height && height == asked_width;
  if (!as_asked && !swapped)
    return messages::picture_size_differs;
  rows->width = static_cast<std::int32_t>(width);
  rows->height = static_cast<std::int32_t>(height);

  if (colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(rows->png);
  } else if (!(colour_type & PNG_COLOR_MASK_COLOR)) {
    png_set_expand_gray_1_2_4_to_8(rows->png);
    png_set_gray_to_rgb(rows->png);
  }
  if (png_get_valid(rows->png, rows->info, PNG_INFO_tRNS))
    png_set_tRNS_to_alpha(rows->png);
  png_set_bgr(rows->png);
  png_set_interlace_handling(rows->png);
  png_read_update_info(rows->png, rows->info);

  rows->channels = png_get_channels(rows->png, rows->info);
  rows->row_bytes = png_get_rowbytes(rows->png, rows->info);
  rows->interlaced = interlace != PNG_INTERLACE_NONE;
  if (rows->channels != 3 && rows->channels != 4)
    return messages::png_damaged;
  if (!rows->interlaced) {
    rows->row = static_cast<unsigned char*>(std::malloc(rows->row_bytes));
    if (!rows->row)
      return messages::memory_allocation_fail;
  }
  return nullptr;
}

const char* read_next_row(PngRows* rows)
{
  if (setjmp(png_jmpbuf(rows->png)))
    return failure_of(rows);
  png_read_row(rows->png, rows->row, nullptr);
  return nullptr;
}

// Every pass of an interlaced picture adds pixels to every part of it.
const char* read_whole_picture(PngRows* rows)
{
  const std::uint64_t bytes = std::uint64_t(rows->row_bytes) * std::uint64_t(rows->height);
  if (bytes > std::uint64_t(PTRDIFF_MAX))
    return messages::memory_allocation_fail;
  rows->picture = static_cast<unsigned char*>(std::malloc(std::size_t(bytes)));
  rows->row_starts = static_cast<unsigned char**>(std::malloc(std::size_t(rows->height) * sizeof(unsigned char*)));
  if (!rows->picture || !rows->row_starts)
    return messages::memory_allocation_fail;
  for (std::int32_t y = 0; y < rows->height; ++y)
    rows->row_starts[y] = rows->picture + std::size_t(y) * rows->row_bytes;
  if (setjmp(png_jmpbuf(rows->png)))
    return failure_of(rows);
  png_read_image(rows->png, rows->row_starts);
  return nullptr;
}

const char* finish_reading(PngRows* rows)
{
  if (setjmp(png_jmpbuf(rows->png)))
    return failure_of(rows);
  png_read_end(rows->png, nullptr);
  return nullptr;
}

}  // namespace

bool has_png_signature(const unsigned char* bytes, std::size_t size)
{
  return size >= signature_size && png_sig_cmp(bytes, 0, signature_size) == 0;
}

const char* open_png_rows(std::FILE* png, std::int32_t width, std::int32_t height, bool or_swapped, PngRows** rows)
{
  *rows = nullptr;
  PngRows* opened = static_cast<PngRows*>(std::calloc(1, sizeof(PngRows)));
  if (!opened)
    return messages::memory_allocation_fail;
  opened->file = png;
  opened->width = width;
  opened->height = height;
  opened->or_swapped = or_swapped;
  opened->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, opened, on_error, on_warning);
  if (opened->png)
    opened->info = png_create_info_struct(opened->png);
  const char* refused = opened->info ? read_header(opened) : messages::memory_allocation_fail;
  if (refused) {
    close_png_rows(opened);
    return refused;
  }
  *rows = opened;
  return nullptr;
}

const char* read_png_row(PngRows* rows, unsigned char* bgr)
{
  const unsigned char* row = rows->row;
  if (rows->interlaced) {
    if (!rows->picture)
      if (const char* failure = read_whole_picture(rows))
        return failure;
    row = rows->row_starts[rows->next_row];
  } else if (const char* failure = read_next_row(rows)) {
    return failure;
  }
  rows->next_row++;
  const std::size_t width = std::size_t(rows->width);
  if (rows->channels == 3) {
    std::memcpy(bgr, row, width * 3);
    return nullptr;
  }
  for (std::size_t x = 0; x < width; ++x, row += 4, bgr += 3) {
    if (row[3] != 255)
      return messages::png_transparent;
    bgr[0] = row[0];
    bgr[1] = row[1];
    bgr[2] = row[2];
  }
  return nullptr;
}

std::int32_t png_rows_width(const PngRows* rows) { return rows->width; }

const char* finish_png_rows(PngRows* rows) { return finish_reading(rows); }

void close_png_rows(PngRows* rows)
{
  if (!rows)
    return;
  if (rows->png)
    png_destroy_read_struct(&rows->png, rows->info ? &rows->info : nullptr, nullptr);
  std::free(rows->row);
  std::free(rows->picture);
  std::free(rows->row_starts);
  std::free(rows);
}
