// A retouched PNG's rows, for the one reader of retouched pictures
// (retouched_picture.h): top row first, three bytes a pixel in the order
// blue, green, red. It accepts 8 bits a sample (and grey or palette pictures
// of fewer bits, widened exactly): RGB, RGB with alpha, grey (a grey value
// g is the pixel g, g, g), grey with alpha, or a palette; interlaced or not.
// Every pixel must be opaque: alpha, or a transparent colour or palette
// entry, is allowed only as long as no pixel uses it. Colour management
// chunks (gamma, ICC profiles) are not applied: the stored values are the
// pixels; only the chunks that make the pixels are read, every other one is
// passed by unread (its checksum checked), whatever its size. A palette
// index past the palette is refused. A non-interlaced picture is read a row
// at a time; an interlaced one needs the whole picture in memory, and is
// read whole on the first row asked for. Compressed data past the last row
// is never inflated. libpng's errors return inside each call: nothing here
// jumps past its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct PngRows;

// Whether the bytes start with the PNG signature (8 bytes are needed).
bool has_png_signature(const unsigned char* bytes, std::size_t size);

// Reads the signature and the header from the start of a freshly opened
// file, and checks the picture against the decoded one's size: width x
// height, or height x width too when or_swapped, or any with
// any_picture_size (bmp_layout.h). Returns null with *rows
// set (to be closed), or the refusal's text with *rows null: 16 bits a
// sample, "Picture size is different", or a damaged or truncated header.
const char* open_png_rows(std::FILE* png, std::int32_t width, std::int32_t height, bool or_swapped, PngRows** rows);

// The width of the picture opened, as its header gives it.
std::int32_t png_rows_width(const PngRows* rows);

// The next row down, width * 3 bytes. Returns null, or the failure's text
// (truncated, damaged, a transparent pixel, an index past the palette,
// memory).
const char* read_png_row(PngRows* rows, unsigned char* bgr);

// After the last row: reads the rest of the file up to its end chunk
// without inflating any of it, so that a chunk whose checksum is wrong, or a
// missing end, is found as in the rows.
const char* finish_png_rows(PngRows* rows);

// Frees everything; the file is the caller's. Null does nothing.
void close_png_rows(PngRows* rows);
