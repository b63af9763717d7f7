// A part of the picture decoded, retouched and merged back at its place:
// the part holds the very pixels djpeg gives there, widened to whole MCUs,
// and a patch merged at a place gives byte for byte the output of a whole
// merge of the same retouch (the decoded picture with the patch laid on it),
// for every sampling, patches aligned or not, at the edges, under each rule,
// and for a source whose scan only the library follows.
#include <algorithm>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "jobs/decode_job.h"
#include "jobs/job.h"
#include "jobs/merge_job.h"
#include "tests/support/bmp_bytes.h"
#include "tests/support/scan_recoder.h"
#include "tests/support/stored_extras.h"
#include "tests/support/test_support.h"

namespace {

struct Sampling {
  const char* name;
  const char* options;
  int unit_width;  // the MCU a rectangle is widened to
  int unit_height;
  // The scan coded again with every block that ends in 16, 32 or 48 zeros
  // coding them as zero runs without an end of block, as another encoder
  // may: the library decodes it without a warning, Kestrin's reader of the
  // scan does not follow it, and the library decodes it instead.
  bool zero_runs_to_the_end = false;
};

const Sampling samplings[] = {
  {"ycc420", "-sample 2x2", 16, 16},
  {"ycc422", "-sample 2x1", 16, 8},
  {"ycc444", "-sample 1x1", 8, 8},
  {"ycc12", "-sample 1x2", 8, 16},
  {"gray", "-grayscale", 8, 8},
  {"luma_subsampled", "-sample 1x1,2x2,1x1", 16, 16},
  {"progressive", "-progressive -sample 2x2", 16, 16},
  {"restart", "-restart 1 -sample 2x1", 16, 8},
  {"zero_runs", "-sample 2x2", 16, 16, true},
  {"zero_runs_restart", "-restart 1 -sample 2x1", 16, 8, true},
};

// The sampling's source, of the wizard's picture.
void make_source(const std::string& path, const Sampling& s)
{
  make_jpeg(path, "wizard:", "-resize 157x93!", std::string("-quality 85 ") + s.options);
  if (!s.zero_runs_to_the_end)
    return;
  ScanQuirks quirks;
  quirks.zero_runs_to_the_end = true;
  const RecodedScan recoded = recode_scan(read_bytes(path), quirks);
  ASSERT_TRUE(recoded.ok) << recoded.error;
  ASSERT_NE(recoded.jpeg, read_bytes(path)) << "no block ends in such zeros";
  write_bytes(path, recoded.jpeg);
}

struct Rect {
  int x, y, width, height;
};

// 157x93: partial MCUs on the right and at the bottom.
constexpr int picture_width = 157;
constexpr int picture_height = 93;

const Rect rects[] = {
  {32, 16, 48, 32},                       // on MCU edges
  {37, 21, 41, 29},                       // off them
  {0, 0, 1, 1},                           // the first pixel
  {150, 88, 7, 5},                        // the last pixels, in partial MCUs
  {0, 40, picture_width, 9},              // a band across the whole width
  {90, 0, 20, picture_height},            // a band down the whole height
  {0, 0, picture_width, picture_height},  // everything
};

Rect widened(const Rect& r, const Sampling& s)
{
  const int x = r.x / s.unit_width * s.unit_width, y = r.y / s.unit_height * s.unit_height;
  const int right = std::min((r.x + r.width + s.unit_width - 1) / s.unit_width * s.unit_width, picture_width);
  const int bottom = std::min((r.y + r.height + s.unit_height - 1) / s.unit_height * s.unit_height, picture_height);
  return {x, y, right - x, bottom - y};
}

bool is_gray(const Sampling& s) { return std::string(s.options).find("grayscale") != std::string::npos; }

// The pixels of a top-down RGB picture within a rectangle.
Bytes part_of(const ParsedBmp& picture, const Rect& r)
{
  Bytes part;
  for (int y = r.y; y < r.y + r.height; ++y) {
    const auto row = picture.rgb.begin() + (std::ptrdiff_t(y) * picture.width + r.x) * 3;
    part.insert(part.end(), row, row + std::ptrdiff_t(r.width) * 3);
  }
  return part;
}

// The picture with a part laid on it at (x, y).
ParsedBmp laid_on(ParsedBmp picture, const Bytes& part, int x, int y, int width, int height)
{
  for (int row = 0; row < height; ++row)
    std::copy_n(part.begin() + std::ptrdiff_t(row) * width * 3, width * 3,
                picture.rgb.begin() + (std::ptrdiff_t(y + row) * picture.width + x) * 3);
  return picture;
}

JobOutcome decode_region(const std::string& source, const std::string& picture, const Rect& r)
{
  JobRequest request;
  request.source_jpeg_path = source;
  request.picture_path = picture;
  request.region = PictureRect{std::uint32_t(r.x), std::uint32_t(r.y), std::uint32_t(r.width), std::uint32_t(r.height)};
  return run_decode_job(request, ProgressChannel{});
}

JobOutcome merge(const std::string& source, const std::string& retouched, const std::string& output,
                 ComparisonRule rule, bool quality100, const PatchPlace* at = nullptr)
{
  JobRequest request;
  request.source_jpeg_path = source;
  request.picture_path = retouched;
  request.output_jpeg_path = output;
  request.comparison_rule = rule;
  request.quality100 = quality100;
  if (at)
    request.patch_at = *at;
  return run_merge_job(request, ProgressChannel{});
}

std::string region_line(const Rect& w)
{
  const std::string place = std::to_string(w.x) + "," + std::to_string(w.y);
  return "Wrote the region " + place + "," + std::to_string(w.width) + "," + std::to_string(w.height) +
    " (widened to whole MCUs); merge the retouched part back with --at " + place;
}

}  // namespace

TEST(RegionDecode, WritesTheRectangleWidenedToWholeMcusWithTheWholeDecodesPixels)
{
  ScratchDir dir;
  const std::string source = dir.file("source.jpg"), bmp = dir.file("part.bmp"), png = dir.file("part.png");
  for (const Sampling& s : samplings) {
    make_source(source, s);
    const ParsedBmp whole = parse_bmp24(djpeg_bmp(source, is_gray(s)));
    ASSERT_TRUE(whole.ok);
    for (const Rect& r : rects) {
      const Rect w = widened(r, s);
      SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(r.x) + "," + std::to_string(r.y));
      const JobOutcome outcome = decode_region(source, bmp, r);
      ASSERT_TRUE(outcome.success) << outcome.text;
      EXPECT_NE(outcome.text.find(region_line(w)), std::string::npos) << outcome.text;
      const ParsedBmp part = parse_bmp24(read_bytes(bmp));
      ASSERT_TRUE(part.ok);
      EXPECT_EQ(part.width, w.width);
      EXPECT_EQ(part.height, w.height);
      EXPECT_TRUE(part.rgb == part_of(whole, w));

      // A PNG of the same pixels: ImageMagick reads it back into a BMP.
      ASSERT_TRUE(decode_region(source, png, r).success);
      run_or_fail("convert " + shell_quote(png) + " -type TrueColor BMP3:" + shell_quote(dir.file("png.bmp")));
      EXPECT_TRUE(parse_bmp24(read_bytes(dir.file("png.bmp"))).rgb == part.rgb);
    }
  }
}

TEST(RegionDecode, RefusesARectangleOutsideThePictureAndLeavesTheDestination)
{
  ScratchDir dir;
  const std::string source = dir.file("source.jpg"), bmp = dir.file("part.bmp");
  make_jpeg(source, "wizard:", "-resize 157x93!", "-quality 85");
  write_bytes(bmp, Bytes{'B', 'M', 'k', 'e', 'p', 't'});
  for (const Rect& r :
       {Rect{150, 0, 8, 8}, Rect{0, 90, 4, 4}, Rect{157, 0, 1, 1}, Rect{0, 0, 0, 5}, Rect{1, 0, picture_width, 1}}) {
    const JobOutcome outcome = decode_region(source, bmp, r);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.text, "The region does not lie wholly in the picture");
    EXPECT_EQ(read_bytes(bmp), (Bytes{'B', 'M', 'k', 'e', 'p', 't'}));
  }
}

TEST(PatchMerge, GivesTheWholeMergesBytesForEverySamplingPlaceAndRule)
{
  ScratchDir dir;
  const JobTemporaryFolder temp(dir.file("tmp"));
  const std::string plain = dir.file("plain.jpg"), source = dir.file("source.jpg"), part = dir.file("part.bmp"),
                    whole_bmp = dir.file("whole.bmp"), by_patch = dir.file("by-patch.jpg"),
                    by_whole = dir.file("by-whole.jpg");
  for (const Sampling& s : samplings) {
    make_source(plain, s);
    // An Exif thumbnail of the picture: renewed from the output alike.
    run_or_fail("convert " + shell_quote(plain) + " -resize 40x24! -quality 70 " + shell_quote(dir.file("t.jpg")));
    write_bytes(source,
                with_segments_after_soi(read_bytes(plain),
                                        {segment(0xE1,
                                                 concatenated(Bytes{'E', 'x', 'i', 'f', 0, 0},
                                                              exif_payload({}, read_bytes(dir.file("t.jpg")))))}));
    const ParsedBmp whole = parse_bmp24(djpeg_bmp(source, is_gray(s)));
    ASSERT_TRUE(whole.ok);
    for (const Rect& r : rects) {
      // The patch: the rectangle as decoded, a stroke drawn across it.
      Bytes pixels = part_of(whole, r);
      for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
          if ((x + y) % 7 == 0)
            pixels[(std::size_t(y) * r.width + x) * 3 + 1] ^= 0x5A;
      write_bytes(part, bmp24_from_rgb(r.width, r.height, pixels));
      write_bytes(whole_bmp,
                  bmp24_from_rgb(whole.width, whole.height, laid_on(whole, pixels, r.x, r.y, r.width, r.height).rgb));
      const PatchPlace at = {std::uint32_t(r.x), std::uint32_t(r.y)};
      for (const ComparisonRule rule : {ComparisonRule::automatic, ComparisonRule::tolerant})
        for (const bool quality100 : {false, true}) {
          SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(r.x) + "," + std::to_string(r.y) +
                       (rule == ComparisonRule::tolerant ? " tolerant" : "") + (quality100 ? " merge100" : ""));
          const JobOutcome patched = merge(source, part, by_patch, rule, quality100, &at);
          ASSERT_TRUE(patched.success) << patched.text;
          const JobOutcome full = merge(source, whole_bmp, by_whole, rule, quality100);
          ASSERT_TRUE(full.success) << full.text;
          EXPECT_EQ(patched.text, full.text);
          EXPECT_TRUE(read_bytes(by_patch) == read_bytes(by_whole));
        }
    }
  }
}

TEST(PatchMerge, RefusesAPatchReachingPastThePicture)
{
  ScratchDir dir;
  const JobTemporaryFolder temp(dir.file("tmp"));
  const std::string source = dir.file("source.jpg"), part = dir.file("part.bmp"), output = dir.file("out.jpg");
  make_jpeg(source, "wizard:", "-resize 157x93!", "-quality 85");
  write_bytes(part, bmp24_from_rgb(10, 10, Bytes(300, 0x80)));
  write_bytes(output, Bytes{'m', 'i', 'n', 'e'});
  for (const PatchPlace at : {PatchPlace{148, 0}, PatchPlace{0, 84}, PatchPlace{200, 200}}) {
    const JobOutcome outcome = merge(source, part, output, ComparisonRule::automatic, false, &at);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.step_code, step_merge_compare);
    EXPECT_EQ(outcome.text, "The patch does not lie wholly in the picture at the place given");
    EXPECT_EQ(read_bytes(output), (Bytes{'m', 'i', 'n', 'e'}));
  }
  // At the very corner it fits.
  const PatchPlace corner = {147, 83};
  EXPECT_TRUE(merge(source, part, output, ComparisonRule::automatic, false, &corner).success);
}
