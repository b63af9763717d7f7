// The retouched BMP's rows driven through a compressor, as the encode step
// drives them: row order, byte order, row padding, the rows asked for, the
// tints, and the header forms the one reader lets through.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/orientation.h"
#include "jobs/job.h"
#include "jobs/job_texts.h"
#include "steps/retouched_picture.h"
#include "steps/retouched_rows.h"
#include "steps/step_texts.h"
#include "tests/support/bmp_bytes.h"
#include "tests/support/test_support.h"

namespace {

struct ReaderRun {
  JDIMENSION first_row = 0, row_count = 0;  // the rows asked for; 0 rows: to the bottom
  TintMode tint = tint_none;
  int ok = 0;
  std::string error;
  unsigned width = 0, height = 0;
  std::vector<Bytes> rows;  // as handed to jpeg_write_scanlines
};

jpeg_compress_struct compressor;
CodecCall call;
CodecErrorManager errors;

// C-style frame: the library longjmps back here, so it owns nothing with a
// destructor; results go to *run, owned by the caller.
void drive_reader(RetouchedPicture* picture, std::FILE* sink, ReaderRun* run)
{
  std::memset(&compressor, 0, sizeof compressor);
  begin_codec_call(&call, nullptr);
  if (setjmp(call.recovery_point)) {
    run->error = call.text;
    jpeg_destroy_compress(&compressor);
    return;
  }
  compressor.err = init_codec_error_manager(&errors, &call);
  jpeg_create_compress(&compressor);
  compressor.in_color_space = JCS_RGB;
  jpeg_set_defaults(&compressor);

  const JDIMENSION rows = run->row_count ? run->row_count : static_cast<JDIMENSION>(picture->height) - run->first_row;
  RetouchedRows* reader = start_retouched_rows(&compressor, picture, run->first_row, rows, run->tint);
  run->width = compressor.image_width;
  run->height = compressor.image_height;

  jpeg_default_colorspace(&compressor);
  jpeg_stdio_dest(&compressor, sink);
  jpeg_start_compress(&compressor, TRUE);
  while (compressor.next_scanline < compressor.image_height) {
    read_retouched_row_rgb(&compressor, reader);
    run->rows.emplace_back(reader->rgb_row[0], reader->rgb_row[0] + 3 * compressor.image_width);
    jpeg_write_scanlines(&compressor, reader->rgb_row, 1);
  }
  jpeg_finish_compress(&compressor);
  jpeg_destroy_compress(&compressor);
  run->ok = 1;
}

// Reads the file's header with the one reader, at the size it states, then
// its rows.
ReaderRun read_bmp(const BmpFixture& fixture, TintMode tint = tint_none, JDIMENSION first_row = 0,
                   JDIMENSION row_count = 0)
{
  ScratchDir dir;
  const std::string path = dir.file("in.bmp");
  write_bytes(path, build_bmp(fixture));
  ReaderRun run;
  run.first_row = first_row;
  run.row_count = row_count;
  run.tint = tint;
  std::FILE* bmp = std::fopen(path.c_str(), "rb");
  std::FILE* sink = std::fopen("/dev/null", "wb");
  RetouchedPicture picture = {};
  if (!bmp || !sink) {
    ADD_FAILURE() << "cannot open fixture";
  } else if (const char* refused =
               open_retouched_picture(&picture, bmp, fixture.width, fixture.height, {unturned, false})) {
    run.error = refused;
  } else {
    drive_reader(&picture, sink, &run);
  }
  close_retouched_picture(&picture);
  if (bmp)
    std::fclose(bmp);
  if (sink)
    std::fclose(sink);
  return run;
}

BmpFixture picture24(int width, int height, int bit_count = 24)
{
  BmpFixture f;
  f.width = width;
  f.height = height;
  f.bit_count = bit_count;
  const int row_bytes = stored_row_bytes(width, bit_count);
  for (int i = 0; i < row_bytes * height; ++i)
    f.pixels.push_back(static_cast<unsigned char>(i * 7 + 1));
  return f;
}

}  // namespace

TEST(RetouchedRows, DeliversTopRowFirstAsRedGreenBlue)
{
  BmpFixture f;
  f.width = 2;
  f.height = 2;
  f.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  ReaderRun run = read_bmp(f);
  ASSERT_TRUE(run.ok) << run.error;
  ASSERT_EQ(run.rows.size(), 2u);
  EXPECT_EQ(run.rows[0], (Bytes{9, 8, 7, 12, 11, 10}));
  EXPECT_EQ(run.rows[1], (Bytes{3, 2, 1, 6, 5, 4}));
}

// The encode step of a merge asks for the changed rows only: they come out
// as they would from the whole picture, the stored rows below them passed by.
TEST(RetouchedRows, DeliversOnlyTheRowsAskedFor)
{
  struct Band {
    JDIMENSION first, count;
  };
  const Band bands[] = {{0, 7}, {2, 3}, {6, 1}, {0, 1}, {4, 3}};
  for (int bits : {24, 32}) {
    const BmpFixture file = picture24(5, 7, bits);
    const ReaderRun whole = read_bmp(file);
    ASSERT_TRUE(whole.ok) << whole.error;
    for (const Band& band : bands) {
      SCOPED_TRACE(std::to_string(bits) + " bits, rows " + std::to_string(band.first) + "+" +
                   std::to_string(band.count));
      const ReaderRun part = read_bmp(file, tint_none, band.first, band.count);
      ASSERT_TRUE(part.ok) << part.error;
      EXPECT_EQ(part.height, band.count);
      EXPECT_EQ(part.rows,
                std::vector<Bytes>(whole.rows.begin() + static_cast<long>(band.first),
                                   whole.rows.begin() + static_cast<long>(band.first + band.count)));
    }
  }
}

// Rows are read a megabyte at a time, from the band's top down: a picture
// wide enough for a few rows a chunk crosses chunks inside the band and at
// its ends. Each row is the fixture's stored row, turned to red, green, blue.
TEST(RetouchedRows, RowsComeWholeAcrossReadChunks)
{
  const int width = 60000, height = 11;  // 240,000 bytes a row: four rows a chunk
  const BmpFixture file = picture24(width, height, 32);
  const std::size_t row_bytes = static_cast<std::size_t>(stored_row_bytes(width, 32));
  struct Band {
    JDIMENSION first, count;
  };
  for (const Band& band : {Band{0, 11}, Band{1, 9}, Band{4, 3}, Band{10, 1}}) {
    SCOPED_TRACE("rows " + std::to_string(band.first) + "+" + std::to_string(band.count));
    const ReaderRun run = read_bmp(file, tint_none, band.first, band.count);
    ASSERT_TRUE(run.ok) << run.error;
    ASSERT_EQ(run.rows.size(), band.count);
    for (JDIMENSION r = 0; r < band.count; ++r) {
      const unsigned char* stored = &file.pixels[(height - 1 - (band.first + r)) * row_bytes];
      Bytes expected;
      for (int x = 0; x < width; ++x)
        expected.insert(expected.end(), {stored[4 * x + 2], stored[4 * x + 1], stored[4 * x]});
      ASSERT_EQ(run.rows[r], expected) << "row " << band.first + r;
    }
  }
}

TEST(RetouchedRows, ThirtyTwoBitPixelDropsFourthByte)
{
  BmpFixture f;
  f.bit_count = 32;
  f.width = 2;
  f.pixels = {1, 2, 3, 4, 50, 60, 70, 80};
  ReaderRun run = read_bmp(f);
  ASSERT_TRUE(run.ok) << run.error;
  ASSERT_EQ(run.rows.size(), 1u);
  EXPECT_EQ(run.rows[0], (Bytes{3, 2, 1, 70, 60, 50}));
}

TEST(RetouchedRows, OddWidthsSkipRowPadding)
{
  for (int bits : {24, 32}) {
    for (int width : {1, 3, 5}) {
      BmpFixture f = picture24(width, 3, bits);
      ReaderRun run = read_bmp(f);
      ASSERT_TRUE(run.ok) << run.error;
      const int row_bytes = stored_row_bytes(width, bits);
      for (int row = 0; row < 3; ++row) {
        const unsigned char* stored = &f.pixels[static_cast<std::size_t>(2 - row) * row_bytes];
        for (int x = 0; x < width; ++x)
          for (int c = 0; c < 3; ++c)
            EXPECT_EQ(run.rows[row][x * 3 + c], stored[x * bits / 8 + 2 - c]) << bits << " bits, width " << width;
      }
    }
  }
}

struct TintCase {
  TintMode tint;
  unsigned char in[3], out[3];  // red, green, blue
};

TEST(RetouchedRows, TintsFollowTheirFormulas)
{
  const TintCase cases[] = {
    {tint_none, {10, 20, 30}, {10, 20, 30}},
    {tint_invert, {10, 20, 30}, {245, 235, 225}},
    {tint_light, {0, 128, 255}, {192, 224, 255}},
    {tint_light, {3, 4, 7}, {192, 193, 193}},
    {tint_dark, {0, 128, 255}, {0, 32, 63}},
    {tint_dark, {3, 4, 7}, {0, 1, 1}},
    {tint_red, {10, 20, 30}, {10, 0, 0}},
    {tint_green, {10, 20, 30}, {0, 20, 0}},
    {tint_blue, {10, 20, 30}, {0, 0, 30}},
    {static_cast<TintMode>(tint_mode_count), {10, 20, 30}, {10, 20, 30}},  // no mode: a plain copy
  };
  for (const TintCase& c : cases) {
    for (int bits : {24, 32}) {
      BmpFixture f;
      f.bit_count = bits;
      f.pixels = {c.in[2], c.in[1], c.in[0]};
      if (bits == 32)
        f.pixels.push_back(0xAB);
      else
        f.pixels.push_back(0);
      ReaderRun run = read_bmp(f, c.tint);
      ASSERT_TRUE(run.ok) << run.error;
      EXPECT_EQ(run.rows[0], (Bytes{c.out[0], c.out[1], c.out[2]})) << "tint " << c.tint << ", " << bits << " bits";
    }
  }
}

// Any info header of 40 bytes or more, and the core header; rows start at
// the pixel offset, past any gap after the header.
TEST(RetouchedRows, ReadsEveryAcceptedHeaderForm)
{
  struct Case {
    int header_size, gap;
    std::uint32_t compression;
  };
  for (const Case& c : {Case{12, 0, 0}, Case{40, 0, 0}, Case{40, 6, 0}, Case{41, 0, 0}, Case{100, 0, 0},
                        Case{100, 3, 3}, Case{124, 0, 3}, Case{300, 0, 0}}) {
    BmpFixture f;
    f.header_size = c.header_size;
    f.gap = c.gap;
    f.compression = c.compression;
    f.width = 1;
    f.pixels = {1, 2, 3, 0};
    ReaderRun run = read_bmp(f);
    ASSERT_TRUE(run.ok) << c.header_size << ": " << run.error;
    EXPECT_EQ(run.rows[0], (Bytes{3, 2, 1})) << c.header_size;
  }
}

// An 8-bit picture whose palette is exactly the 256-step grey ramp gives its
// index as a grey pixel, in either header form and with the colour count
// left at 0 or given as 256; every other palette is refused at the header.
TEST(RetouchedRows, GreyRampPaletteGivesGreyPixelsAndOtherPalettesAreRefused)
{
  auto grey_bmp = [](int header_size) {
    BmpFixture f;
    f.header_size = header_size;
    f.bit_count = 8;
    f.width = 3;
    f.height = 2;
    for (int i = 0; i < 256; ++i)
      f.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)});
    f.pixels = {0, 128, 255, 0, 7, 8, 9, 0};  // bottom row first, rows padded to 4 bytes
    return f;
  };
  struct Case {
    const char* name;
    BmpFixture bmp;
    bool accepted;
  };
  std::vector<Case> cases = {{"info header", grey_bmp(40), true}, {"core header", grey_bmp(12), true}};
  cases.push_back({"256 colours named", grey_bmp(40), true});
  cases.back().bmp.colors_used = 256;
  cases.push_back({"255 colours named", grey_bmp(40), false});
  cases.back().bmp.colors_used = 255;
  cases.push_back({"one entry off the ramp", grey_bmp(40), false});
  cases.back().bmp.palette[200][1] = 201;
  cases.push_back({"ramp of another colour", grey_bmp(12), false});
  for (auto& entry : cases.back().bmp.palette)
    entry[0] = 0;
  cases.push_back({"bit fields", grey_bmp(40), false});
  cases.back().bmp.compression = 3;
  cases.push_back({"pixels inside the palette", grey_bmp(40), false});
  cases.back().bmp.pixel_offset = 14 + 40 + 255 * 4;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReaderRun run = read_bmp(c.bmp);
    if (!c.accepted) {
      EXPECT_EQ(run.error, messages::modified_bmp_header_error);
      continue;
    }
    ASSERT_TRUE(run.ok) << run.error;
    ASSERT_EQ(run.rows.size(), 2u);
    EXPECT_EQ(run.rows[0], (Bytes{7, 7, 7, 8, 8, 8, 9, 9, 9}));
    EXPECT_EQ(run.rows[1], (Bytes{0, 0, 0, 128, 128, 128, 255, 255, 255}));
  }
}
