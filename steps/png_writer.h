// The PNG writer of the decode step: 8-bit RGB rows, written top row first
// as the decoder delivers them, so that nothing of the picture is held and
// a pipe or a device takes the file as well as a disk file. The pixels are
// the decoded ones, as in the BMP; only the resolution goes along (pHYs).
// libpng's errors return inside each call: nothing here jumps past its caller.
#pragma once

#include <cstdint>
#include <cstdio>

struct PngWriter;

// Writes the signature and the header. dots_unit is the JPEG's density unit
// (1 dots per inch, 2 per centimetre; 0 writes no resolution). Returns null
// with *writer set (to be closed), or the failure's text.
const char* start_png_file(std::FILE* file, std::uint32_t width, std::uint32_t height, int dots_unit,
                           unsigned x_density, unsigned y_density, PngWriter** writer);

// The next row down, as blue, green, red.
const char* write_png_row(PngWriter* writer, const unsigned char* bgr);

// After the last row: the end of the file, then a flush that finds any
// failed write.
const char* finish_png_file(PngWriter* writer);

// Frees everything; the file is the caller's. Null does nothing.
void close_png_writer(PngWriter* writer);
