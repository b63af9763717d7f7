#include "steps/png_writer.h"

#include <cstdlib>

#include <png.h>

#include "codec/codec_call.h"

// Every function here that calls into libpng arms its own setjmp first and
// owns no object with a destructor.
struct PngWriter {
  png_structp png;
  png_infop info;
  std::FILE* file;  // the caller's
};

namespace {

// A failed write is the one failure a sound writer meets: the library's text for it.
const char* write_failure() { return library_message(JERR_FILE_WRITE); }

void write_bytes(png_structp png, png_bytep data, std::size_t length)
{
  auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, writer->file) != length)
    png_error(png, "write failed");
}

void flush_bytes(png_structp png)
{
  auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
  if (std::fflush(writer->file) != 0)
    png_error(png, "write failed");
}

void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

// Dots per metre, as pHYs stores them.
png_uint_32 per_metre(int dots_unit, unsigned density)
{
  return dots_unit == 1 ? static_cast<png_uint_32>((density * 10000UL + 127) / 254) : density * 100U;
}

const char* write_header(PngWriter* writer, std::uint32_t width, std::uint32_t height, int dots_unit,
                         unsigned x_density, unsigned y_density)
{
  if (setjmp(png_jmpbuf(writer->png)))
    return write_failure();
  png_set_write_fn(writer->png, writer, write_bytes, flush_bytes);
  // A photo's grain leaves deflate little to find beyond what the row
  // filters find: its fastest level gives about the size of the default
  // level (42 MB for a 24-megapixel photo) in a third of the time.
  png_set_compression_level(writer->png, 1);
  png_set_IHDR(writer->png, writer->info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if ((dots_unit == 1 || dots_unit == 2) && x_density > 0 && y_density > 0)
    png_set_pHYs(writer->png, writer->info, per_metre(dots_unit, x_density), per_metre(dots_unit, y_density),
                 PNG_RESOLUTION_METER);
  png_write_info(writer->png, writer->info);
  png_set_bgr(writer->png);
  return nullptr;
}

const char* write_row(PngWriter* writer, const unsigned char* bgr)
{
  if (setjmp(png_jmpbuf(writer->png)))
    return write_failure();
  png_write_row(writer->png, bgr);
  return nullptr;
}

const char* write_end(PngWriter* writer)
{
  if (setjmp(png_jmpbuf(writer->png)))
    return write_failure();
  png_write_end(writer->png, nullptr);
  return nullptr;
}

}  // namespace

const char* start_png_file(std::FILE* file, std::uint32_t width, std::uint32_t height, int dots_unit,
                           unsigned x_density, unsigned y_density, PngWriter** writer)
{
  *writer = static_cast<PngWriter*>(std::calloc(1, sizeof(PngWriter)));
  if (!*writer)
    return write_failure();
  (*writer)->file = file;
  (*writer)->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, *writer, on_error, on_warning);
  if ((*writer)->png)
    (*writer)->info = png_create_info_struct((*writer)->png);
  if (!(*writer)->info)
    return write_failure();
  return write_header(*writer, width, height, dots_unit, x_density, y_density);
}

const char* write_png_row(PngWriter* writer, const unsigned char* bgr) { return write_row(writer, bgr); }

const char* finish_png_file(PngWriter* writer)
{
  if (const char* failure = write_end(writer))
    return failure;
  if (std::fflush(writer->file) != 0 || std::ferror(writer->file))
    return write_failure();
  return nullptr;
}

void close_png_writer(PngWriter* writer)
{
  if (!writer)
    return;
  if (writer->png)
    png_destroy_write_struct(&writer->png, writer->info ? &writer->info : nullptr);
  std::free(writer);
}
