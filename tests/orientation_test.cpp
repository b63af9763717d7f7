// The eight orientations as the Exif tag numbers them, checked against what
// ImageMagick shows of a JPEG tagged by exiftool: a picture of six flat
// 8x8 blocks, each its own colour, turned by -auto-orient.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "codec/orientation.h"
#include "tests/support/test_support.h"

namespace {

// Each block is 8 pixels square, so the stored picture is 24 by 16, the size written into the
// header below and passed as 24, 16 to the orientation calls.
constexpr std::uint32_t blocks_across = 3, blocks_down = 2, block = 8;
// The colours are in row-major order: the first three fill the top row of blocks and the last
// three the bottom row. Every pair differs by 200 in some channel, so a tolerance of 8 still tells
// them apart.
const unsigned char block_colours[blocks_across * blocks_down][3] = {
  {230, 30, 30}, {30, 230, 30}, {30, 30, 230}, {230, 230, 30}, {30, 230, 230}, {230, 30, 230},
};

// The colour of block (bx, by) of the stored picture.
const unsigned char* colour_at(std::uint32_t x, std::uint32_t y)
{
  // Takes pixel coordinates. For example, pixel (17, 9) gives 1 * 3 + 2 = 5, which is {230, 30,
  // 230}.
  return block_colours[(y / block) * blocks_across + x / block];
}

// A binary PPM's pixels, after its header.
Bytes ppm_pixels(const Bytes& ppm, std::uint32_t& width, std::uint32_t& height)
{
  const std::string text(ppm.begin(), ppm.end());
  unsigned w = 0, h = 0, max = 0;
  int read = 0;
  // %n records the offset just past the maxval. On a mismatch the result is empty and width and
  // height are left unchanged.
  if (std::sscanf(text.c_str(), "P6 %u %u %u%n", &w, &h, &max, &read) != 3)
    return {};
  width = w;
  height = h;
  // The +1 skips only the single whitespace byte after the maxval, because pixel bytes may
  // themselves look like whitespace.
  return Bytes(ppm.begin() + read + 1, ppm.end());
}

}  // namespace

TEST(Orientation, EveryNumberTurnsThePictureAsImageMagickShowsIt)
{
  ScratchDir dir;
  Bytes ppm;
  const std::string header = "P6\n24 16\n255\n";
  ppm.assign(header.begin(), header.end());
  for (std::uint32_t y = 0; y < blocks_down * block; ++y)
    for (std::uint32_t x = 0; x < blocks_across * block; ++x)
      ppm.insert(ppm.end(), colour_at(x, y), colour_at(x, y) + 3);
  write_bytes(dir.file("stored.ppm"), ppm);
  // Setting -sample 1x1 turns off chroma subsampling, and quality 100 keeps the flat blocks close
  // to their exact colours.
  run_or_fail("cjpeg -quality 100 -sample 1x1 -outfile " + shell_quote(dir.file("stored.jpg")) + " " +
              shell_quote(dir.file("stored.ppm")));

  for (int orientation = 1; orientation <= orientation_count; ++orientation) {
    SCOPED_TRACE(orientation);
    const std::string tagged = dir.file("tagged.jpg"), shown = dir.file("shown.ppm");
    // Each orientation tags a fresh copy of the same stored JPEG.
    run_or_fail("cp " + shell_quote(dir.file("stored.jpg")) + " " + shell_quote(tagged));
    run_or_fail("exiftool -q -overwrite_original -Orientation#=" + std::to_string(orientation) + " " +
                shell_quote(tagged));
    run_or_fail("convert " + shell_quote(tagged) + " -auto-orient " + shell_quote(shown));
    std::uint32_t width = 0, height = 0;
    const Bytes pixels = ppm_pixels(read_bytes(shown), width, height);
    std::uint32_t expected_width = 0, expected_height = 0;
    shown_size(orientation, 24, 16, expected_width, expected_height);
    ASSERT_EQ(width, expected_width);
    ASSERT_EQ(height, expected_height);
    // An empty result from a bad header fails here, before the loop indexes the pixels.
    ASSERT_EQ(pixels.size(), std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        // Maps each shown pixel back to its place in the 24x16 stored picture.
        const PixelPosition stored = stored_position(orientation, 24, 16, x, y);
        const unsigned char* expected = colour_at(stored.x, stored.y);
        for (int c = 0; c < 3; ++c)
          ASSERT_LE(std::abs(int{pixels[(std::size_t{y} * width + x) * 3 + c]} - int{expected[c]}), 8)
            << "shown pixel " << x << "," << y;
      }
    // Turning it back by the undoing orientation gives the stored picture.
    const int back = undoing_orientation(orientation);
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 24; ++x) {
        // Checks the mappings alone, without images: stored (x, y) maps into the shown picture
        // through the undoing orientation, and then back to (x, y) through the original
        // orientation.
        const PixelPosition in_shown = stored_position(back, width, height, x, y);
        const PixelPosition stored = stored_position(orientation, 24, 16, in_shown.x, in_shown.y);
        ASSERT_EQ(stored.x, x);
        ASSERT_EQ(stored.y, y);
      }
  }
}
