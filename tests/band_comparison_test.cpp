// The compare step's band comparison (steps/band_comparison.h): which
// retouched BMP headers it reads, the map it writes (checked against counts
// the test makes from the pictures' own pixels), and how it fails. The
// source's rows come from a BMP, top row first, as the decoder hands them
// to the comparison in a merge.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/job.h"
#include "steps/bmp_layout.h"
#include "steps/step_texts.h"
#include "tests/support/bmp_bytes.h"
#include "tests/support/test_support.h"
#include "tests/support/whole_picture_steps.h"

namespace {

// A picture as the test sees it: top row first, blue, green, red per pixel.
struct Picture {
  int width = 0;
  int height = 0;
  Bytes bgr;
  unsigned char* at(int x, int y) { return &bgr[(static_cast<std::size_t>(y) * width + x) * 3]; }
  const unsigned char* at(int x, int y) const { return &bgr[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// Fills every byte from a Mersenne Twister seeded with `seed`, keeping the low byte of each draw,
// so a seed always gives the same picture and two calls with one seed match byte for byte.
Picture noise_picture(int width, int height, unsigned seed)
{
  Picture picture{width, height, Bytes(static_cast<std::size_t>(width) * height * 3)};
  std::mt19937 random(seed);
  for (auto& byte : picture.bgr)
    byte = static_cast<unsigned char>(random());
  return picture;
}

// Changes about one pixel in `one_in`, sometimes a single byte of it.
Picture retouch_randomly(Picture picture, unsigned seed, int one_in)
{
  // Each pixel takes one draw, and a hit takes two more, so the hits depend on the seed and on all
  // earlier hits. A hit XORs one of its three bytes with 1 to 255, which is never zero, so the hit
  // pixel always differs from the source. With `one_in` 1, every pixel changes.
  std::mt19937 random(seed);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (random() % one_in == 0)
        picture.at(x, y)[random() % 3] ^= static_cast<unsigned char>(1 + random() % 255);
  return picture;
}

struct Storage {
  int header_size = 40;
  int bit_count = 24;
  std::uint32_t compression = 0;
  bool top_down = false;
  unsigned char fill = 0;  // row padding and the fourth byte of 32-bit pixels
};

// Lays the picture out as a BMP stores it: bottom row first unless `top_down`, three bytes a
// pixel, plus `fill` after each one at 32 bits. Each row is padded with `fill` up to
// `stored_row_bytes`. For example, a 10-pixel row at 24 bits has 30 bytes, padded to the 32 the
// cut test counts on.
Bytes stored_rows(const Picture& picture, const Storage& storage)
{
  const int row_bytes = stored_row_bytes(picture.width, storage.bit_count);
  Bytes rows;
  for (int i = 0; i < picture.height; ++i) {
    const int y = storage.top_down ? i : picture.height - 1 - i;
    const std::size_t row_start = rows.size();
    for (int x = 0; x < picture.width; ++x) {
      rows.insert(rows.end(), picture.at(x, y), picture.at(x, y) + 3);
      if (storage.bit_count == 32)
        rows.push_back(storage.fill);
    }
    rows.resize(row_start + row_bytes, storage.fill);
  }
  return rows;
}

BmpFixture fixture_of(const Picture& picture, const Storage& storage = {})
{
  BmpFixture fixture;
  fixture.header_size = storage.header_size;
  fixture.width = picture.width;
  // A top-down picture is stored with a negative height, so the reader must tell row order from
  // the height's sign.
  fixture.height = storage.top_down ? -picture.height : picture.height;
  fixture.bit_count = storage.bit_count;
  fixture.compression = storage.compression;
  fixture.pixels = stored_rows(picture, storage);
  return fixture;
}

Bytes bmp_of(const Picture& picture, const Storage& storage = {}) { return build_bmp(fixture_of(picture, storage)); }

// The map as it should be, counted pixel by pixel over the whole pictures.
Bytes expected_map(const Picture& source, const Picture& retouched, int cell_width, int cell_height)
{
  // Rounds up so that a partial cell at the right or bottom still gets its own byte. For example,
  // 7x5 pixels in 4x2 cells give 2 columns and 3 rows, six bytes in row-major order.
  const int columns = (source.width + cell_width - 1) / cell_width;
  const int rows = (source.height + cell_height - 1) / cell_height;
  std::vector<int> counts(static_cast<std::size_t>(columns) * rows);
  // Compares the three bytes at once, so a pixel counts once however many of its bytes changed.
  // The count stops at 255, the most a byte holds.
  for (int y = 0; y < source.height; ++y)
    for (int x = 0; x < source.width; ++x)
      if (std::memcmp(source.at(x, y), retouched.at(x, y), 3) != 0)
        ++counts[static_cast<std::size_t>(y / cell_height) * columns + x / cell_width];
  Bytes map;
  for (int count : counts)
    map.push_back(static_cast<unsigned char>(count > 255 ? 255 : count));
  return map;
}

// Counts the entries listed under /proc/self/fd, so a stream the code under test leaves open shows
// up as one more.
int open_descriptors() { return static_cast<int>(list_folder("/proc/self/fd").size()); }

struct StepRun {
  int result = -1;
  std::string text;
  Bytes map;
};

StepRun run_files(const std::string& source_path, const std::string& retouched_path, const std::string& map_path,
                  int mcu_width, int mcu_height)
{
  // The count is taken before the three streams are opened, and the test never closes them. The
  // check below therefore holds only if `compare_bmp_files` closes all three, on failure as well
  // as on success.
  const int descriptors_before = open_descriptors();
  std::FILE* source = std::fopen(source_path.c_str(), "rb");
  std::FILE* retouched = std::fopen(retouched_path.c_str(), "rb");
  std::FILE* map = std::fopen(map_path.c_str(), "wb");
  EXPECT_TRUE(source && retouched && map);
  StepRun run;
  const char* failure = compare_bmp_files(source, retouched, map, mcu_width, mcu_height);
  // `compare_bmp_files` returns null on success, or a message on failure; the message becomes
  // `text`, and an empty text stands for success.
  run.result = failure ? 0 : 1;
  run.text = failure ? failure : "";
  EXPECT_EQ(open_descriptors(), descriptors_before) << "a stream was left open";
  // Nothing can be read back from /dev/full, so the map stays empty there.
  if (map_path != "/dev/full")
    run.map = read_bytes(map_path);
  if (run.result == 1) {
    EXPECT_EQ(run.text, "");
  }
  return run;
}

StepRun run_step(const Bytes& source, const Bytes& retouched, int mcu_width, int mcu_height,
                 const std::string& map_path = "")
{
  // Each run gets a fresh scratch folder, so no map or BMP is left over from an earlier run. With
  // no `map_path` given, the map goes to ksdiff.bin in that folder.
  ScratchDir dir;
  write_bytes(dir.file("source.bmp"), source);
  write_bytes(dir.file("retouched.bmp"), retouched);
  return run_files(dir.file("source.bmp"), dir.file("retouched.bmp"),
                   map_path.empty() ? dir.file("ksdiff.bin") : map_path, mcu_width, mcu_height);
}

void expect_failure(const StepRun& run, const char* text)
{
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.text, text);
  // A failing step must not leave part of a map in the file.
  EXPECT_TRUE(run.map.empty()) << "map of " << run.map.size() << " bytes";
}

// ---------------------------------------------------------------------------
// Headers the retouched BMP may have: every accepted kind gives the same map.

struct AcceptedHeader {
  int header_size;
  int bit_count;
  std::uint32_t compression;
};
void PrintTo(const AcceptedHeader& h, std::ostream* out) { *out << h.header_size << "/" << h.bit_count; }

class AcceptedHeaders : public testing::TestWithParam<AcceptedHeader> {};

TEST_P(AcceptedHeaders, GiveTheMapOfThePixels)
{
  const Picture source = noise_picture(7, 5, 1);
  const Picture retouched = retouch_randomly(source, 2, 4);
  Storage storage{GetParam().header_size, GetParam().bit_count, GetParam().compression};
  // At 7 pixels wide, 24-bit rows carry 3 bytes of padding and 32-bit pixels carry a fourth byte.
  // Setting both to 0xA5, unlike the source's zeros, makes any byte the reader wrongly compared
  // show up in the map.
  storage.fill = 0xA5;  // padding and fourth bytes that must never count

  const StepRun run = run_step(bmp_of(source), bmp_of(retouched, storage), 4, 2);
  EXPECT_EQ(run.result, 1) << run.text;
  EXPECT_EQ(run.map, expected_map(source, retouched, 4, 2));
}

// Covers the 12-byte core header and the 40- to 124-byte info headers, at 24 and 32 bits, with
// compression 0 and with compression 3 (bitfields).
INSTANTIATE_TEST_SUITE_P(DifferenceMap, AcceptedHeaders,
                         testing::Values(AcceptedHeader{12, 24, 0}, AcceptedHeader{12, 32, 0},
                                         AcceptedHeader{40, 24, 0}, AcceptedHeader{40, 32, 0},
                                         AcceptedHeader{40, 24, 3}, AcceptedHeader{40, 32, 3},
                                         AcceptedHeader{52, 32, 3}, AcceptedHeader{56, 32, 3},
                                         AcceptedHeader{64, 24, 0}, AcceptedHeader{108, 24, 0},
                                         AcceptedHeader{108, 32, 3}, AcceptedHeader{124, 24, 0},
                                         AcceptedHeader{124, 32, 3}),
                         [](const testing::TestParamInfo<AcceptedHeader>& case_info) {
                           // Builds test names such as header40_bits24_compression3 from the
                           // header's fields.
                           const AcceptedHeader& h = case_info.param;
                           return "header" + std::to_string(h.header_size) + "_bits" + std::to_string(h.bit_count) +
                             "_compression" + std::to_string(h.compression);
                         });

TEST(BandComparison, PixelOffsetIsHonouredAndMayBeTheSmallestAfterTheHeader)
{
  const Picture source = noise_picture(6, 4, 3);
  const Picture retouched = retouch_randomly(source, 4, 3);
  struct Case {
    int header_size;
    std::uint32_t pixel_offset;
    int gap;
  };
  // Offsets 54 (14 + 40) and 138 (14 + 124) put the pixels right after the header. In the other
  // two cases pixels start after a gap: 14 + 40 + 16 = 70, and 14 + 12 + 14 = 40 for a core
  // header.
  for (const Case& c : {Case{40, 54, 0}, Case{124, 138, 0}, Case{40, 70, 16}, Case{12, 40, 14}}) {
    BmpFixture fixture = fixture_of(retouched, Storage{c.header_size});
    fixture.pixel_offset = c.pixel_offset;
    fixture.gap = c.gap;  // bytes between header and pixels that must not be read as pixels
    const StepRun run = run_step(bmp_of(source), build_bmp(fixture), 2, 2);
    EXPECT_EQ(run.result, 1) << "header " << c.header_size << " offset " << c.pixel_offset << ": " << run.text;
    EXPECT_EQ(run.map, expected_map(source, retouched, 2, 2)) << "offset " << c.pixel_offset;
  }
}

// The smallest picture with a core header: the file ends 4 bytes after it.
TEST(BandComparison, OnePixelCoreHeaderBmpIsRead)
{
  const Picture source = noise_picture(1, 1, 9);
  Picture retouched = source;
  retouched.at(0, 0)[0] ^= 1;
  const Bytes bmp = bmp_of(retouched, Storage{12});
  // The file is 14 + 12 bytes of headers plus one row of 3 pixel bytes padded to 4, which makes
  // 30; the one cell counts the one changed pixel.
  ASSERT_EQ(bmp.size(), 30u);
  const StepRun run = run_step(bmp_of(source), bmp, 8, 8);
  EXPECT_EQ(run.result, 1) << run.text;
  EXPECT_EQ(run.map, Bytes{1});
}

// ---------------------------------------------------------------------------
// Headers refused.

struct RefusedHeader {
  const char* name;
  void (*change)(BmpFixture&);
  // The default -1 leaves the file whole.
  long cut_to = -1;  // 0 or more: the file ends there
};

// Each case is one step away from an accepted header. Header sizes 0, 11, 13 and 39 lie beside 12
// and 40. Bit counts other than 24 and 32 are refused, as are compressions 1, 2, 4 and 6 and
// planes of 0 or 2. Offsets 25, 53 and 137 fall one byte inside the headers they follow (26, 54
// and 138 are the first allowed). 0x80000000 is negative as a signed 32-bit value. The 33-byte
// file ends inside the 40-byte header.
const RefusedHeader refused_headers[] = {
  {"header_size_0", [](BmpFixture& f) { f.header_size = 0; }},
  {"header_size_11", [](BmpFixture& f) { f.header_size = 11; }},
  {"header_size_13", [](BmpFixture& f) { f.header_size = 13; }},
  {"header_size_39", [](BmpFixture& f) { f.header_size = 39; }},
  {"bits_1", [](BmpFixture& f) { f.bit_count = 1; }},
  {"bits_4", [](BmpFixture& f) { f.bit_count = 4; }},
  {"bits_8", [](BmpFixture& f) { f.bit_count = 8; }},
  {"bits_16", [](BmpFixture& f) { f.bit_count = 16; }},
  {"bits_16_core",
   [](BmpFixture& f) {
     f.header_size = 12;
     f.bit_count = 16;
   }},
  {"bits_48", [](BmpFixture& f) { f.bit_count = 48; }},
  {"alpha_bitfields", [](BmpFixture& f) { f.compression = 6; }},
  {"offset_inside_core_header",
   [](BmpFixture& f) {
     f.header_size = 12;
     f.pixel_offset = 25;
   }},
  {"rle8", [](BmpFixture& f) { f.compression = 1; }},
  {"rle4", [](BmpFixture& f) { f.compression = 2; }},
  {"jpeg_compression", [](BmpFixture& f) { f.compression = 4; }},
  {"planes_0", [](BmpFixture& f) { f.planes = 0; }},
  {"planes_2", [](BmpFixture& f) { f.planes = 2; }},
  {"planes_2_core",
   [](BmpFixture& f) {
     f.header_size = 12;
     f.planes = 2;
   }},
  {"offset_53_after_40", [](BmpFixture& f) { f.pixel_offset = 53; }},
  {"offset_137_after_124",
   [](BmpFixture& f) {
     f.header_size = 124;
     f.pixel_offset = 137;
   }},
  {"offset_negative", [](BmpFixture& f) { f.pixel_offset = 0x80000000u; }},
  {"info_header_cut", [](BmpFixture&) {}, 33},
};

Bytes refused_bmp(const RefusedHeader& refused, const Picture& picture)
{
  // Starts from a sound 24-bit fixture, so the change applied by each case is the only thing wrong
  // with it.
  BmpFixture fixture = fixture_of(picture);
  refused.change(fixture);
  Bytes bytes = build_bmp(fixture);
  if (refused.cut_to >= 0)
    bytes.resize(static_cast<std::size_t>(refused.cut_to));
  return bytes;
}

TEST(BandComparison, RefusedRetouchedHeaderFailsWithTheModifiedHeaderMessage)
{
  const Picture picture = noise_picture(4, 3, 5);
  for (const RefusedHeader& refused : refused_headers) {
    SCOPED_TRACE(refused.name);
    expect_failure(run_step(bmp_of(picture), refused_bmp(refused, picture), 8, 8), messages::modified_bmp_header_error);
  }
}

TEST(BandComparison, BadMagicIsRefused)
{
  Bytes bmp = bmp_of(noise_picture(4, 3, 7));
  Bytes wrong = bmp;
  // Bytes 0 and 1 hold the "BM" signature; each case breaks one of them, and the lowercase one
  // checks that the match is case-sensitive.
  wrong[1] = 'A';
  expect_failure(run_step(bmp, wrong, 8, 8), messages::modified_bmp_header_error);
  wrong = bmp;
  wrong[0] = 'b';
  expect_failure(run_step(bmp, wrong, 8, 8), messages::modified_bmp_header_error);
}

// ---------------------------------------------------------------------------
// Sizes.

TEST(BandComparison, DifferentSizesFail)
{
  const Picture source = noise_picture(6, 5, 8);
  const Bytes source_bmp = bmp_of(source);
  Storage top_down;
  top_down.top_down = true;
  // 5x6 has the same 30 pixels as 6x5, so pixel counts alone cannot pass it. The last file holds
  // the source's own pixels, stored top-down, and still counts as a different size, since its
  // stored height is negative.
  const Bytes differing[] = {bmp_of(noise_picture(7, 5, 8)), bmp_of(noise_picture(6, 4, 8)),
                             bmp_of(noise_picture(5, 6, 8)), bmp_of(source, top_down)};
  for (const Bytes& retouched : differing)
    expect_failure(run_step(source_bmp, retouched, 8, 8), messages::picture_size_differs);
}

// ---------------------------------------------------------------------------
// The map against the pixels.

struct MapCase {
  int width, height, cell_width, cell_height;
  unsigned seed;
  int one_in;  // change about one pixel in this many
};
void PrintTo(const MapCase& c, std::ostream* out) { *out << c.width << "x" << c.height; }

class MapContents : public testing::TestWithParam<MapCase> {};

TEST_P(MapContents, CountsChangedPixelsPerCell)
{
  const MapCase& c = GetParam();
  const Picture source = noise_picture(c.width, c.height, c.seed);
  const Picture retouched = retouch_randomly(source, c.seed + 1, c.one_in);
  Storage padded;
  // 0x5A differs from the source's zero padding, so the map stays right only if the padding is
  // skipped.
  padded.fill = 0x5A;  // padding differs from the source's: never compared

  const StepRun run = run_step(bmp_of(source), bmp_of(retouched, padded), c.cell_width, c.cell_height);
  ASSERT_EQ(run.result, 1) << run.text;
  const Bytes expected = expected_map(source, retouched, c.cell_width, c.cell_height);
  EXPECT_EQ(run.map.size(), expected.size());
  EXPECT_EQ(run.map, expected);
}

// The cases include one 1x1 cell per pixel (5x4), cells larger than the picture (1x1 in 8x8), and
// cells that divide it exactly (64x48 in 16x16). A 300x3 picture fills 19 columns by 1 row, since
// 300/16 rounds up to 19. One change in a million is most likely none at all.
INSTANTIATE_TEST_SUITE_P(DifferenceMap, MapContents,
                         testing::Values(MapCase{1, 1, 8, 8, 10, 1}, MapCase{3, 7, 8, 8, 11, 2},
                                         MapCase{5, 3, 16, 8, 12, 3}, MapCase{13, 11, 8, 16, 13, 5},
                                         MapCase{33, 17, 16, 16, 14, 7}, MapCase{5, 4, 1, 1, 15, 2},
                                         MapCase{64, 48, 16, 16, 16, 50}, MapCase{31, 40, 8, 8, 17, 1000000},
                                         MapCase{19, 21, 32, 8, 18, 4}, MapCase{300, 3, 16, 16, 19, 1}),
                         [](const testing::TestParamInfo<MapCase>& case_info) {
                           const MapCase& c = case_info.param;
                           return std::to_string(c.width) + "x" + std::to_string(c.height) + "_cells" +
                             std::to_string(c.cell_width) + "x" + std::to_string(c.cell_height) + "_one_in" +
                             std::to_string(c.one_in);
                         });

TEST(BandComparison, IdenticalPicturesGiveZeros)
{
  const Picture picture = noise_picture(23, 18, 20);
  const StepRun run = run_step(bmp_of(picture), bmp_of(picture), 8, 8);
  ASSERT_EQ(run.result, 1) << run.text;
  // 23x18 pixels in 8x8 cells round up to 3 columns by 3 rows, nine zero bytes.
  EXPECT_EQ(run.map, Bytes(3 * 3, 0));
}

TEST(BandComparison, BottomRightPixelOf17x17LandsInTheLastCell)
{
  const Picture source = noise_picture(17, 17, 21);
  Picture retouched = source;
  retouched.at(16, 16)[1] ^= 0x40;
  const StepRun run = run_step(bmp_of(source), bmp_of(retouched), 16, 16);
  ASSERT_EQ(run.result, 1) << run.text;
  // 17x17 in 16x16 cells gives 2x2 cells, and pixel (16,16) is the lone pixel of cell 3.
  EXPECT_EQ(run.map, (Bytes{0, 0, 0, 1}));

  // And the top-left pixel the first cell: the bands run from the top.
  retouched = source;
  retouched.at(0, 0)[2] ^= 1;
  // The BMP stores the bottom row first, yet the map's first byte is the top-left cell.
  EXPECT_EQ(run_step(bmp_of(source), bmp_of(retouched), 16, 16).map, (Bytes{1, 0, 0, 0}));
}

TEST(BandComparison, CountsChangedPixelsOnceAndSaturatesAt255)
{
  struct Case {
    int changed_pixels;
    int bytes_per_pixel;  // how many of blue, green, red change
    int expected;
  };
  const Picture source = noise_picture(16, 16, 22);
  for (const Case& c : {Case{0, 3, 0}, Case{1, 1, 1}, Case{1, 3, 1}, Case{100, 1, 100}, Case{254, 2, 254},
                        Case{255, 3, 255}, Case{256, 1, 255}, Case{256, 3, 255}}) {
    Picture retouched = source;
    for (int i = 0; i < c.changed_pixels; ++i)
      for (int b = 0; b < c.bytes_per_pixel; ++b)
        retouched.at(i % 16, i / 16)[b] ^= 0x80;
    const StepRun run = run_step(bmp_of(source), bmp_of(retouched), 16, 16);
    ASSERT_EQ(run.result, 1) << run.text;
    EXPECT_EQ(run.map, Bytes{static_cast<unsigned char>(c.expected)})
      << c.changed_pixels << " pixels with " << c.bytes_per_pixel << " bytes changed";
  }
}

TEST(BandComparison, FourthByteOf32BitPixelsIsIgnored)
{
  const Picture picture = noise_picture(9, 7, 23);
  Storage bgrx;
  bgrx.bit_count = 32;
  for (int fill : {0x00, 0xFF, 0x37}) {
    bgrx.fill = static_cast<unsigned char>(fill);
    // Either side may be the 32-bit one; both may be.
    const StepRun run = run_step(bmp_of(picture), bmp_of(picture, bgrx), 4, 4);
    ASSERT_EQ(run.result, 1) << run.text;
    // 9x7 pixels in 4x4 cells give 3x2 cells, all zero.
    EXPECT_EQ(run.map, Bytes(3 * 2, 0));
    Storage other = bgrx;
    // Both sides at 32 bits with opposite fourth bytes (`~fill`) must still compare equal.
    other.fill = static_cast<unsigned char>(~fill);
    EXPECT_EQ(run_step(bmp_of(picture, other), bmp_of(picture, bgrx), 4, 4).map, Bytes(3 * 2, 0));
  }
}

TEST(BandComparison, RetouchByImageMagickOfADecodedJpeg)
{
  // A realistic pair: djpeg's BMP of a 2x2-sampled JPEG (16x16 MCU) and
  // ImageMagick's own BMP of it with a rectangle drawn; the expected map is
  // counted from ImageMagick's raw pixels of both files.
  ScratchDir dir;
  make_jpeg(dir.file("photo.jpg"), "rose:", "", "-quality 85 -sample 2x2");
  const Bytes decoded = djpeg_bmp(dir.file("photo.jpg"), false);
  write_bytes(dir.file("source.bmp"), decoded);
  // The rectangle spans x 20 to 37 and y 9 to 30. In 16x16 cells that covers columns 1 and 2 of
  // rows 0 and 1, four cells in all, which the final check's "more than 3" relies on.
  run_or_fail("convert " + shell_quote(dir.file("source.bmp")) +
              " -fill '#10e020' -draw 'rectangle 20,9 37,30' -type TrueColor " +
              shell_quote("BMP:" + dir.file("retouched.bmp")));
  Picture pictures[2];
  const char* names[2] = {"source.bmp", "retouched.bmp"};
  for (int i = 0; i < 2; ++i) {
    // The expected map comes from ImageMagick's own raw decode of both files, so it does not rest
    // on the reader under test.
    const CommandResult raw = run_command("convert " + shell_quote(dir.file(names[i])) + " bgr:-");
    ASSERT_EQ(raw.exit_status, 0);
    pictures[i] = Picture{70, 46, Bytes(raw.output.begin(), raw.output.end())};
    ASSERT_EQ(pictures[i].bgr.size(), 70u * 46 * 3);
  }

  const StepRun run = run_files(dir.file("source.bmp"), dir.file("retouched.bmp"), dir.file("ksdiff.bin"), 16, 16);
  ASSERT_EQ(run.result, 1) << run.text;
  const Bytes expected = expected_map(pictures[0], pictures[1], 16, 16);
  EXPECT_EQ(run.map, expected);
  EXPECT_GT(std::count_if(expected.begin(), expected.end(), [](unsigned char b) { return b != 0; }), 3);
}

// ---------------------------------------------------------------------------
// Short files, write failures, hostile headers.

TEST(BandComparison, FileCutInsideThePixelsFailsAtTheFirstBandWithAnEmptyMap)
{
  const Picture source = noise_picture(10, 20, 24);  // 32-byte rows, three bands of 8
  const Bytes whole = bmp_of(source);
  for (std::size_t cut :
       {whole.size() - 1, whole.size() - 32, std::size_t{54 + 40}, std::size_t{55}, std::size_t{54}}) {
    SCOPED_TRACE("cut to " + std::to_string(cut));
    const Bytes short_file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    expect_failure(run_step(whole, short_file, 8, 8), messages::read_modified_bmp_error);
  }
}

TEST(BandComparison, HeadersClaimingMoreThanTheFileHoldsFailAsShortReads)
{
  // Claims up to 8 GiB rows in a file of a few bytes: reported by the one
  // reader as the short read it is, before anything sizes a buffer from the
  // header.
  struct Case {
    std::int32_t width, height;
    int bit_count;
  };
  ScratchDir dir;
  // The fixtures hold only 64 pixel bytes, while a 0x7FFFFFFF-wide 32-bit row alone claims about 8
  // GiB. The header's own width and height are passed in, so only the file's length can refuse
  // these headers.
  for (const Case& c : {Case{0x7FFFFFFF, 0x7FFFFFFF, 32}, Case{0x7FFFFFFF, 1, 24}, Case{100000, 100000, 24},
                        Case{1, 0x7FFFFFFF, 32}, Case{65500, 65500, 24}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    BmpFixture fixture;
    fixture.width = c.width;
    fixture.height = c.height;
    fixture.bit_count = c.bit_count;
    fixture.pixels = Bytes(64, 1);
    write_bytes(dir.file("hostile.bmp"), build_bmp(fixture));
    std::FILE* hostile = std::fopen(dir.file("hostile.bmp").c_str(), "rb");
    ASSERT_TRUE(hostile);
    BmpLayout layout;
    EXPECT_STREQ(read_bmp_layout(hostile, c.width, c.height, false, &layout), messages::read_modified_bmp_error);
    std::fclose(hostile);
  }

  // A sound source and a retouched file whose pixels would start past its end.
  const Picture picture = noise_picture(5, 5, 27);
  BmpFixture far = fixture_of(picture);
  // This offset lies far past the end of a file of a few hundred bytes.
  far.pixel_offset = 0x7FFFFFF0;
  expect_failure(run_step(bmp_of(picture), build_bmp(far), 8, 8), messages::read_modified_bmp_error);
}

TEST(BandComparison, PicturesWithoutCellsGiveAnEmptyMap)
{
  // A zero width or height means no cells and no rows to read, even with the largest width: the
  // step succeeds and writes an empty map.
  for (auto [width, height] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0x7FFFFFFF, 0}}) {
    BmpFixture fixture;
    fixture.width = width;
    fixture.height = height;
    const Bytes empty = build_bmp(fixture);
    const StepRun run = run_step(empty, empty, 16, 16);
    EXPECT_EQ(run.result, 1) << width << "x" << height << ": " << run.text;
    EXPECT_TRUE(run.map.empty());
  }
}

TEST(BandComparison, PixelsPastTwoGibibytesAreRead)
{
  // A sparse file whose rows start just before 2 GiB and run past it.
  ScratchDir dir;
  const Picture source = noise_picture(8, 40, 28);
  const Picture retouched = retouch_randomly(source, 29, 6);
  // This offset is 256 bytes below 2 GiB. Forty rows of 24 bytes then run about 700 bytes past 2
  // GiB, so the reader must seek with offsets wider than a signed 32-bit value.
  const std::uint32_t far_offset = 0x7FFFFF00;
  BmpFixture header = fixture_of(retouched);
  header.pixel_offset = far_offset;
  header.pixels.clear();
  const Bytes header_bytes = build_bmp(header);
  const Bytes rows = stored_rows(retouched, Storage{});
  {
    std::FILE* file = std::fopen(dir.file("retouched.bmp").c_str(), "wb");
    ASSERT_TRUE(file);
    std::fwrite(header_bytes.data(), 1, header_bytes.size(), file);
    // Seeking past the header's end leaves a hole that reads back as zeros, so the file takes
    // little space on disk.
    ASSERT_EQ(::fseeko(file, far_offset, SEEK_SET), 0);
    std::fwrite(rows.data(), 1, rows.size(), file);
    ASSERT_EQ(std::fclose(file), 0);
  }
  write_bytes(dir.file("source.bmp"), bmp_of(source));

  const StepRun run = run_files(dir.file("source.bmp"), dir.file("retouched.bmp"), dir.file("map.bin"), 8, 8);
  ASSERT_EQ(run.result, 1) << run.text;
  EXPECT_EQ(run.map, expected_map(source, retouched, 8, 8));
}

}  // namespace
