// BMP files byte by byte: fixtures for the readers, and a plain parser of
// 24-bit files for checking what the writer produced.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/test_support.h"

struct BmpFixture {
  int header_size = 40;  // 12 = core header; anything else is an info header of that size
  std::int32_t width = 1;
  std::int32_t height = 1;  // negative: top-down
  int planes = 1;
  int bit_count = 24;
  std::uint32_t compression = 0;
  std::int32_t x_pixels_per_metre = 0;
  std::int32_t y_pixels_per_metre = 0;
  std::uint32_t colors_used = 0;
  std::vector<std::array<std::uint8_t, 3>> palette;  // blue, green, red per entry
  int gap = 0;                                       // bytes between palette and pixels
  std::optional<std::uint32_t> pixel_offset;         // overrides the computed bfOffBits
  Bytes pixels;                                      // stored rows exactly as they go in the file
};

Bytes build_bmp(const BmpFixture& fixture);

// Stored row bytes of a picture of the given width and bits per pixel.
int stored_row_bytes(int width, int bit_count);

// A 24-bit bottom-up BMP from top-down RGB pixels (3 bytes per pixel).
Bytes bmp24_from_rgb(int width, int height, const Bytes& rgb_top_down);

struct ParsedBmp {
  bool ok = false;
  int width = 0, height = 0, bit_count = 0;
  std::uint32_t pixel_offset = 0, file_size = 0;
  std::int32_t x_pixels_per_metre = 0, y_pixels_per_metre = 0;
  Bytes rgb;  // top-down, 3 bytes per pixel, red first
};

// Parses a 24-bit BI_RGB BMP with a 40-byte info header.
ParsedBmp parse_bmp24(const Bytes& bytes);
std::uint32_t read_u32(const Bytes& bytes, std::size_t at);
