#include "steps/png_rows.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <png.h>
#include <zlib.h>

#include "codec/codec_texts.h"
#include "steps/bmp_layout.h"
#include "steps/step_texts.h"

// The chunk libpng is reading, followed through its reads, so that the rest
// of the file can be read past it without libpng.
struct PngChunkInRead {
  std::uint32_t data_left;  // bytes of its data not read yet
  uLong crc;                // of its type and the data read so far
  bool crc_unread;
};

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
  int channels;     // 1 (palette indexes), 3, or 4 with alpha, after the transforms
  bool interlaced;
  std::size_t row_bytes;       // as libpng delivers a row, after the transforms
  unsigned char* row;          // not interlaced: the row being read
  unsigned char* picture;      // interlaced: the whole picture, once read
  unsigned char** row_starts;  // interlaced: where each of its rows starts
  std::int32_t next_row;
  png_colorp palette;  // a palette picture's entries, held by libpng
  int palette_entries;
  png_bytep palette_alpha;  // the alpha of the first alpha_entries entries
  int alpha_entries;
  std::uint64_t rows_to_inflate;  // rows, of every pass, libpng has not inflated yet
  bool rows_inflated;             // all of them: libpng is stopped at its next read
  bool stopped;                   // it was, and is never called again but to free it
  PngChunkInRead chunk;
};

namespace {

constexpr std::size_t signature_size = 8;

PngRows* rows_of(png_structp png) { return static_cast<PngRows*>(png_get_io_ptr(png)); }

// libpng says, as it reads, which part of a chunk it reads.
void follow_chunk(PngChunkInRead* chunk, png_uint_32 io_state, const unsigned char* bytes, std::size_t length)
{
  switch (io_state & PNG_IO_MASK_LOC) {
  case PNG_IO_CHUNK_HDR:  // libpng reads a chunk's length and type at once
    chunk->data_left = png_get_uint_32(bytes);
    chunk->crc = crc32(crc32(0, nullptr, 0), bytes + 4, 4);
    chunk->crc_unread = true;
    break;
  case PNG_IO_CHUNK_DATA:
    chunk->data_left -= std::uint32_t(length);
    chunk->crc = crc32(chunk->crc, bytes, uInt(length));
    break;
  case PNG_IO_CHUNK_CRC:
    chunk->crc_unread = false;
    break;
  }
}

// Reads through the caller's stream, so that the library and the program
// share one C runtime's FILE. Once every row is inflated, what follows
// (the end of the compressed data, or megabytes more of it) is not for
// libpng to inflate: its next read stops it, and the rest of the file is
// read without it.
void read_bytes(png_structp png, png_bytep data, std::size_t length)
{
  PngRows* rows = rows_of(png);
  if (rows->rows_inflated) {
    rows->stopped = true;
    png_error(png, "every row is read");
  }
  if (std::fread(data, 1, length, rows->file) != length) {
    rows->failure = messages::png_truncated;
    png_error(png, "file ends early");
  }
  follow_chunk(&rows->chunk, png_get_io_state(png), data, length);
}

// libpng hands every row it has inflated, of every pass, to this transform
// before it delivers the row.
void count_inflated_row(png_structp png, png_row_infop, png_bytep)
{
  PngRows* rows = rows_of(png);
  if (rows->rows_to_inflate > 0 && --rows->rows_to_inflate == 0)
    rows->rows_inflated = true;
}

std::uint64_t inflated_row_count(png_uint_32 width, png_uint_32 height, bool interlaced)
{
  if (!interlaced)
    return height;
  std::uint64_t rows = 0;
  for (int pass = 0; pass < 7; ++pass)  // libpng passes over a pass without columns
    if (PNG_PASS_COLS(width, pass) > 0)
      rows += PNG_PASS_ROWS(height, pass);
  return rows;
}

void on_error(png_structp png, png_const_charp text)
{
  PngRows* rows = static_cast<PngRows*>(png_get_error_ptr(png));
  // A failed read has already said why; libpng names a bad checksum "CRC error".
  if (!rows->failure)
    rows->failure = std::strstr(text, "CRC") ? messages::png_bad_crc : messages::png_damaged;
  png_longjmp(png, 1);
}

// A warning (something libpng reads past) leaves the pixels as they are.
void on_warning(png_structp, png_const_charp) {}

const char* failure_of(const PngRows* rows) { return rows->failure ? rows->failure : messages::png_damaged; }

// After a jump out of reading rows: stopped past the last row is no failure.
const char* failure_reading_rows(const PngRows* rows) { return rows->stopped ? nullptr : failure_of(rows); }

// Palette indexes, one a byte, to the palette's colours.
const char* palette_row_to_bgr(const PngRows* rows, const unsigned char* indexes, unsigned char* bgr)
{
  for (std::int32_t x = 0; x < rows->width; ++x, bgr += 3) {
    const int index = indexes[x];
    if (index >= rows->palette_entries)
      return messages::png_palette_index;
    if (index < rows->alpha_entries && rows->palette_alpha[index] != 255)
      return messages::png_transparent;
    bgr[0] = rows->palette[index].blue;
    bgr[1] = rows->palette[index].green;
    bgr[2] = rows->palette[index].red;
  }
  return nullptr;
}

// The header, and the transforms that turn every accepted form into blue,
// green, red with or without alpha, or into palette indexes, which are
// looked up here so that an index past the palette is found. Only the
// chunks that make the pixels are read: libpng passes by every other one
// unread, so that none (a text claiming gigabytes) makes it allocate; its
// own limit would not, since a chunk over png_set_chunk_malloc_max is only
// warned of, then allocated. Every chunk's checksum is checked, as the
// pixels' are.
const char* read_header(PngRows* rows)
{
  if (setjmp(png_jmpbuf(rows->png)))
    return failure_of(rows);
  png_set_read_fn(rows->png, rows, read_bytes);
  png_set_keep_unknown_chunks(rows->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_crc_action(rows->png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
  png_read_info(rows->png, rows->info);
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, interlace = 0;
  png_get_IHDR(rows->png, rows->info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr, nullptr);
  if (bit_depth > 8)
    return messages::png_sixteen_bits;
  const png_uint_32 asked_width = static_cast<png_uint_32>(rows->width);
  const png_uint_32 asked_height = static_cast<png_uint_32>(rows->height);
  const bool any = rows->width == any_picture_size && rows->height == any_picture_size;
  const bool as_asked = any || (width == asked_width && height == asked_height);
  const bool swapped = rows->or_swapped && width == asked_height && height == asked_width;
  if (!as_asked && !swapped)
    return messages::picture_size_differs;
  rows->width = static_cast<std::int32_t>(width);
  rows->height = static_cast<std::int32_t>(height);

  const bool palette = colour_type == PNG_COLOR_TYPE_PALETTE;
  if (palette) {
    png_set_packing(rows->png);
    png_get_PLTE(rows->png, rows->info, &rows->palette, &rows->palette_entries);
    png_get_tRNS(rows->png, rows->info, &rows->palette_alpha, &rows->alpha_entries, nullptr);
  } else {
    if (!(colour_type & PNG_COLOR_MASK_COLOR)) {
      png_set_expand_gray_1_2_4_to_8(rows->png);
      png_set_gray_to_rgb(rows->png);
    }
    if (png_get_valid(rows->png, rows->info, PNG_INFO_tRNS))
      png_set_tRNS_to_alpha(rows->png);
    png_set_bgr(rows->png);
  }
  png_set_interlace_handling(rows->png);
  png_set_read_user_transform_fn(rows->png, count_inflated_row);
  png_read_update_info(rows->png, rows->info);

  rows->channels = png_get_channels(rows->png, rows->info);
  rows->row_bytes = png_get_rowbytes(rows->png, rows->info);
  rows->interlaced = interlace != PNG_INTERLACE_NONE;
  rows->rows_to_inflate = inflated_row_count(width, height, rows->interlaced);
  if (palette ? rows->channels != 1 : rows->channels != 3 && rows->channels != 4)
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
    return failure_reading_rows(rows);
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
    return failure_reading_rows(rows);
  png_read_image(rows->png, rows->row_starts);
  return nullptr;
}

// The rest of the chunk being read, and its checksum.
const char* read_rest_of_chunk(std::FILE* file, PngChunkInRead* chunk)
{
  unsigned char bytes[4096];
  while (chunk->data_left > 0) {
    const std::size_t length = chunk->data_left < sizeof bytes ? chunk->data_left : sizeof bytes;
    if (std::fread(bytes, 1, length, file) != length)
      return messages::png_truncated;
    chunk->crc = crc32(chunk->crc, bytes, uInt(length));
    chunk->data_left -= std::uint32_t(length);
  }
  if (std::fread(bytes, 1, 4, file) != 4)
    return messages::png_truncated;
  chunk->crc_unread = false;
  return png_get_uint_32(bytes) == chunk->crc ? nullptr : messages::png_bad_crc;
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
  if (rows->channels == 1)
    return palette_row_to_bgr(rows, row, bgr);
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

const char* finish_png_rows(PngRows* rows)
{
  PngChunkInRead* chunk = &rows->chunk;
  if (chunk->crc_unread)
    if (const char* failure = read_rest_of_chunk(rows->file, chunk))
      return failure;
  for (;;) {
    unsigned char header[8];
    if (std::fread(header, 1, sizeof header, rows->file) != sizeof header)
      return messages::png_truncated;
    chunk->data_left = png_get_uint_32(header);
    if (chunk->data_left > PNG_UINT_31_MAX)
      return messages::png_damaged;
    chunk->crc = crc32(crc32(0, nullptr, 0), header + 4, 4);
    if (const char* failure = read_rest_of_chunk(rows->file, chunk))
      return failure;
    if (std::memcmp(header + 4, "IEND", 4) == 0)
      return nullptr;
  }
}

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
