// Stored pictures at the edges of what a merge finds, judges and makes
// again: previews with restart markers, previews whose bytes fall at the
// edge of the window a trailer is read through, flat pictures beside
// pictures of little contrast, thumbnails whose coarsest tables must stay
// baseline, and previews enlarged from a smaller picture up to their last
// row and column. Every merge is the program's own (`kestrin -merge`), and
// what it wrote is checked against djpeg, ImageMagick and the bytes
// themselves, never against Kestrin's parsers.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bmp_bytes.h"
#include "tests/support/stored_extras.h"
#include "tests/support/test_support.h"

namespace {

// Bytes of a trailer that hold no 0xFF, so nothing in them reads as a marker.
Bytes filler(std::size_t count, unsigned seed)
{
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (unsigned char& byte : bytes)
    byte = static_cast<unsigned char>(random() % 255);
  return bytes;
}

// Where a stored picture lies: after the main picture (marker 0), or in
// the first segment of a marker whose payload starts with the signature.
struct Container {
  int marker;
  std::string signature;
  Bytes of(const Bytes& jpeg) const
  {
    return marker ? find_segment_payload(jpeg, marker, signature) : bytes_after_eoi(jpeg);
  }
};
const Container trailer{0, ""};
const Container flashpix{0xE2, "FPXR"};
const Container jfxx{0xE0, "JFXX"};
const Container exif{0xE1, std::string("Exif\0\0", 6)};

// A frame header (SOF0 to SOF15) and the precision of every DQT table,
// read from a JPEG's segments up to its scan.
struct Tables {
  int frame_marker = 0;
  std::vector<int> precisions;  // 0: 8-bit entries, 1: 16-bit
};
Tables read_tables(const Bytes& jpeg)
{
  Tables tables;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const int code = jpeg[at + 1];
    const std::size_t end = at + 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    if (end > jpeg.size())
      break;
    if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC)
      tables.frame_marker = code;
    for (std::size_t table = at + 4; code == 0xDB && table < end;) {
      const int precision = jpeg[table] >> 4;
      tables.precisions.push_back(precision);
      table += 1 + 64 * (precision ? 2 : 1);
    }
    at = end;
  }
  return tables;
}

using Retouch = std::function<void(ParsedBmp&)>;

// A bright green block over the middle left of the picture.
void green_block(ParsedBmp& picture)
{
  for (int y = picture.height / 4; y < picture.height * 3 / 4; ++y)
    for (int x = picture.width / 8; x < picture.width / 2; ++x)
      for (int c = 0; c < 3; ++c)
        picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3 + c] = c == 1 ? 255 : 0;
}

}  // namespace

class StoredPictureEdges : public ::testing::Test {
protected:
  // A JPEG of an ImageMagick picture (convert's arguments up to the output).
  Bytes jpeg_of(const std::string& picture, const std::string& cjpeg_options)
  {
    const std::string path = dir_.file("made.jpg");
    run_or_fail("convert " + picture + " ppm:- | cjpeg " + cjpeg_options + " > " + shell_quote(path));
    return read_bytes(path);
  }

  // Merges the source with its decoding retouched, by the program, which
  // must succeed; returns the output's bytes.
  Bytes merge(const Bytes& source_bytes, const Retouch& retouch = green_block)
  {
    write_bytes(source(), source_bytes);
    const std::string decoded = run_command("djpeg -bmp " + shell_quote(source()) + " 2>/dev/null").output;
    ParsedBmp picture = parse_bmp24(Bytes(decoded.begin(), decoded.end()));
    EXPECT_TRUE(picture.ok);
    retouch(picture);
    write_bytes(dir_.file("retouched.bmp"), bmp24_from_rgb(picture.width, picture.height, picture.rgb));
    const CommandResult run =
      run_command(shell_quote(kestrin_binary()) + " -merge " + shell_quote(source()) + " " +
                  shell_quote(dir_.file("retouched.bmp")) + " " + shell_quote(output()) + " 2>&1");
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("OK\nReplaced "), std::string::npos) << run.output;
    return read_bytes(output());
  }

  std::string source() const { return dir_.file("source.jpg"); }
  std::string output() const { return dir_.file("output.jpg"); }

  // How far a picture is from a JPEG file's picture shrunk to its size by
  // ImageMagick: the mean difference per sample, 0 to 255.
  double distance(const Bytes& picture, const std::string& jpeg_path, int width, int height)
  {
    write_bytes(dir_.file("picture.jpg"), picture);
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + "!";
    const std::string expected = shell_quote(dir_.file("expected.ppm"));
    const CommandResult compare =
      run_command("djpeg -bmp " + shell_quote(jpeg_path) + " | convert - -resize " + size + " " + expected +
                  " && compare -metric MAE " + shell_quote(dir_.file("picture.jpg")) + " " + expected + " null: 2>&1");
    // "MAE" prints "<absolute> (<normalised>)".
    const std::size_t open = compare.output.find('(');
    return open == std::string::npos ? 1e9 : std::atof(compare.output.c_str() + open + 1) * 255.0;
  }

  // What djpeg says when it decodes a JPEG: empty for a clean decode.
  std::string djpeg_complaints(const Bytes& jpeg)
  {
    write_bytes(dir_.file("check.jpg"), jpeg);
    const CommandResult result = run_command("djpeg " + shell_quote(dir_.file("check.jpg")) + " 2>&1 >/dev/null");
    if (result.exit_status != 0)
      return "exit status " + std::to_string(result.exit_status) + ": " + result.output;
    return result.output;
  }

  // A JPEG's pixels, decoded by djpeg: red, green, blue, top-down.
  Bytes pixels_of(const Bytes& jpeg)
  {
    write_bytes(dir_.file("decode.jpg"), jpeg);
    const std::string rgb =
      run_command("djpeg " + shell_quote(dir_.file("decode.jpg")) + " | convert - -depth 8 rgb:-").output;
    return Bytes(rgb.begin(), rgb.end());
  }

  // The old stored picture's range in the container holds a new stream
  // (then zeros) made from the merged picture, and every other byte of the
  // container is kept.
  void expect_made_again_in_place(const Bytes& old_container, const Bytes& new_container, const Bytes& stored,
                                  int width, int height)
  {
    const std::size_t start = find_stream(old_container, stored);
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = start + stored.size();
    ASSERT_EQ(new_container.size(), old_container.size());
    const auto old_start = old_container.begin() + static_cast<long>(start);
    const auto old_end = old_container.begin() + static_cast<long>(end);
    EXPECT_TRUE(std::equal(old_container.begin(), old_start, new_container.begin())) << "bytes before the picture kept";
    EXPECT_TRUE(std::equal(old_end, old_container.end(), new_container.begin() + static_cast<long>(end)))
      << "bytes after the picture kept";
    const Bytes renewed = stream_in_range(new_container, start, end);
    ASSERT_TRUE(renewed != stored) << "the old picture is still there";
    EXPECT_EQ(djpeg_complaints(renewed), "");
    const double to_merged = distance(renewed, output(), width, height);
    EXPECT_LT(to_merged, distance(renewed, source(), width, height));
    EXPECT_LT(to_merged, 8.0);
  }

  ScratchDir dir_;
  JobTemporaryFolder temp_{dir_.file("tmp")};
};

// A preview is found and made again wherever its bytes fall: with restart
// markers in its entropy data, and across the edge of the 64 KB window a
// trailer is read through, counted from the main picture's end.
TEST_F(StoredPictureEdges, PreviewsAreFoundWithRestartMarkersAndAtTheEdgesOfTheReadWindow)
{
  const Bytes main = jpeg_of("wizard: -resize 320x240!", "-quality 85 -sample 2x2");
  const Bytes preview = jpeg_of("wizard: -resize 160x120!", "-quality 75 -sample 2x2");
  const Bytes restarts = jpeg_of("wizard: -resize 160x120!", "-quality 75 -sample 2x2 -restart 1B");
  const Bytes every_row = jpeg_of("wizard: -resize 160x120!", "-quality 75 -sample 1x1 -restart 1");
  const Bytes tail(20, 0x44);
  constexpr std::size_t window = 65536;

  struct Case {
    std::string name;
    Bytes source;
    Bytes stored;
    Container container;
  };
  std::vector<Case> cases = {
    {"restart marker every MCU, in a trailer", concatenated(main, concatenated(restarts, tail)), restarts, trailer},
    {"restart marker every row, in a trailer", concatenated(main, concatenated(every_row, tail)), every_row, trailer},
    {"restart markers, in a FlashPix segment",
     with_segment_after_first(main, segment(0xE2, flashpix_payload(restarts))), restarts, flashpix},
    {"restart markers, in a JFXX segment", with_segment_after_first(main, segment(0xE0, jfxx_payload(restarts))),
     restarts, jfxx},
    {"at 3 windows less 2 bytes into a long trailer",
     concatenated(main, concatenated(filler(3 * window - 2, 7), concatenated(preview, filler(100000, 8)))), preview,
     trailer},
  };
  for (int shift = -3; shift <= 3; ++shift)
    cases.push_back({"at 64 KB " + std::to_string(shift) + " after the picture",
                     concatenated(main, concatenated(filler(window + shift, 9), concatenated(preview, tail))), preview,
                     trailer});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes out = merge(c.source);
    expect_made_again_in_place(c.container.of(c.source), c.container.of(out), c.stored, 160, 120);
  }
}

// A flat picture has no brightness to follow: beside a main picture of
// little contrast, whose colour it shares on average, it is another
// picture and is kept, as is a picture of little contrast beside a flat
// main picture.
TEST_F(StoredPictureEdges, AFlatPictureAndAPictureOfLittleContrastAreNotTakenForEachOther)
{
  // A gentle gradient, from 116 to 140 along each side, and one grey of its mean.
  const std::string gentle = "-size 320x240 gradient:#747474-#8C8C8C -swirl 90";
  const std::string flat = "-size 320x240 xc:#808080";
  struct Case {
    const char* name;
    std::string main, stored;
    Container container;
  };
  const Case cases[] = {
    {"flat picture after a gentle one", gentle, flat, trailer},
    {"flat picture in a FlashPix segment of a gentle one", gentle, flat, flashpix},
    {"gentle picture after a flat one", flat, gentle, trailer},
    {"gentle picture in a FlashPix segment of a flat one", flat, gentle, flashpix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes main = jpeg_of(c.main, "-quality 90 -sample 2x2");
    const Bytes stored = jpeg_of(c.stored + " -resize 160x120!", "-quality 90 -sample 2x2");
    const Bytes source_bytes = c.container.marker
      ? with_segment_after_first(main, segment(0xE2, flashpix_payload(stored)))
      : concatenated(main, concatenated(stored, Bytes(20, 0x44)));
    const Bytes out = merge(source_bytes);
    const Bytes kept = c.container.of(out);
    EXPECT_TRUE(kept == c.container.of(source_bytes)) << "kept byte for byte";
  }
}

// A thumbnail made with tables as coarse as baseline allows, whose new
// picture does not fit its old place with them: the coarser tables it is
// made with instead still hold no entry above 255, so it stays baseline.
TEST_F(StoredPictureEdges, AThumbnailMadeWithCoarserTablesStaysBaseline)
{
  // Busy on two thirds of its width, flat on the rest, where the retouch
  // makes it busy too: the new thumbnail takes more bytes than the old.
  constexpr int width = 320, height = 240;
  constexpr int flat_from = 208;  // about two thirds, on an MCU's edge
  // Blocks of 2x2 pixels of random colours over the columns [from, to), both even.
  auto noise = [](ParsedBmp& picture, int from, int to, unsigned seed) {
    std::mt19937 random(seed);
    for (int y = 0; y < picture.height; y += 2)
      for (int x = from; x < to; x += 2)
        for (int c = 0; c < 3; ++c) {
          const auto value = static_cast<unsigned char>(random());
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
              picture.rgb[(static_cast<std::size_t>(y + dy) * picture.width + x + dx) * 3 + c] = value;
        }
  };
  ParsedBmp picture;
  picture.width = width;
  picture.height = height;
  picture.rgb.assign(std::size_t{width} * height * 3, 128);
  noise(picture, 0, flat_from, 1);
  write_bytes(dir_.file("main.bmp"), bmp24_from_rgb(width, height, picture.rgb));
  const Bytes main = jpeg_of(shell_quote(dir_.file("main.bmp")), "-quality 90");
  const std::string thumbnail_options = "-quality 5 -baseline -optimize";  // entries of 100 to 255
  const Bytes thumbnail = jpeg_of(shell_quote(dir_.file("main.bmp")) + " -resize 160x120!", thumbnail_options);
  const Retouch busy_everywhere = [&noise](ParsedBmp& retouched) { noise(retouched, flat_from, width, 2); };

  const Bytes source_bytes =
    with_segments_after_soi(main, {segment(0xE1, exif_payload({'n'}, thumbnail, Bytes(40, 0xAB)))});
  merge(source_bytes, busy_everywhere);
  // The fixture holds only if the merged picture's thumbnail, made by cjpeg
  // with the old tables, is longer than the old one.
  const CommandResult with_old_tables =
    run_command("djpeg -bmp " + shell_quote(output()) + " | convert - -resize 160x120! ppm:- | cjpeg " +
                thumbnail_options + " | wc -c");
  ASSERT_GT(std::atol(with_old_tables.output.c_str()), static_cast<long>(thumbnail.size()));

  // In its old place: the segment keeps its length and the bytes after the
  // thumbnail, and the length tag names the new thumbnail, which exiftool reads.
  const Bytes old_exif = exif.of(source_bytes), new_exif = exif.of(read_bytes(output()));
  const std::size_t start = find_stream(old_exif, thumbnail);
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = start + thumbnail.size();
  ASSERT_EQ(new_exif.size(), old_exif.size()) << "the thumbnail fits its old place";
  EXPECT_TRUE(
    std::equal(old_exif.begin() + static_cast<long>(end), old_exif.end(), new_exif.begin() + static_cast<long>(end)))
    << "bytes after the thumbnail kept";
  const Bytes renewed = stream_in_range(new_exif, start, end);
  ASSERT_TRUE(renewed != thumbnail) << "the old thumbnail is still there";
  const std::string extracted = run_command("exiftool -b -ThumbnailImage " + shell_quote(output())).output;
  EXPECT_TRUE(Bytes(extracted.begin(), extracted.end()) == renewed) << "the length tag names the new thumbnail";
  EXPECT_EQ(djpeg_complaints(renewed), "");

  const Tables tables = read_tables(renewed);
  EXPECT_EQ(tables.frame_marker, 0xC0) << "baseline";
  ASSERT_FALSE(tables.precisions.empty());
  EXPECT_EQ(tables.precisions, std::vector<int>(tables.precisions.size(), 0)) << "8-bit tables";
  write_bytes(dir_.file("renewed.jpg"), renewed);
  const std::string verbose = run_command("djpeg -verbose -verbose " + shell_quote(dir_.file("renewed.jpg")) +
                                          " 2>&1 >/dev/null | grep -E 'Quantization|Start Of Frame'")
                                .output;
  EXPECT_NE(verbose.find("Start Of Frame 0xc0"), std::string::npos) << verbose;
  EXPECT_EQ(verbose.find("precision 1"), std::string::npos) << verbose;
}

// A preview larger than the main picture is enlarged smoothly up to its
// last row and column: it matches the merged picture enlarged by
// ImageMagick's triangle (bilinear) filter there as everywhere.
TEST_F(StoredPictureEdges, APreviewLargerThanThePictureIsEnlargedSmoothlyToItsEdges)
{
  struct Case {
    const char* name;
    int width, height;  // the main picture
    int preview_width, preview_height;
    bool multi_picture;  // an MPF large thumbnail, else the Exif thumbnail
  };
  const Case cases[] = {
    {"Exif thumbnail eight times the picture", 40, 30, 320, 240, false},
    {"multi-picture preview 10/3 of the picture", 48, 36, 160, 120, true},
  };
  // Red grows to the right and green downwards, so that a last column or
  // row mixed with anything else shows.
  const std::string picture = "-size 16x16 gradient:black-lime \\( -size 16x16 gradient:black-red -rotate -90 \\) "
                              "-compose plus -composite -evaluate multiply 0.8 -evaluate add 15%";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height) + "!";
    const std::string preview_size = std::to_string(c.preview_width) + "x" + std::to_string(c.preview_height) + "!";
    const Bytes main = jpeg_of(picture + " -resize " + size, "-quality 95 -sample 1x1");
    const Bytes old = jpeg_of("wizard: -resize " + preview_size, "-quality 95 -sample 1x1");
    const Bytes source_bytes = c.multi_picture
      ? mpf_file(main, {{0x010001, old}})
      : with_segments_after_soi(main, {segment(0xE1, exif_payload({'n'}, old))});
    // A small retouch at the top left, away from the edges checked.
    merge(source_bytes, [](ParsedBmp& retouched) {
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          retouched.rgb[(static_cast<std::size_t>(y) * retouched.width + x) * 3 + 2] = 200;
    });
    const std::string tag = c.multi_picture ? "PreviewImage" : "ThumbnailImage";
    const std::string extracted = run_command("exiftool -b -" + tag + " " + shell_quote(output())).output;
    const Bytes renewed(extracted.begin(), extracted.end());
    ASSERT_TRUE(renewed != old) << "the old preview is still there";
    EXPECT_EQ(djpeg_complaints(renewed), "");

    const Bytes got = pixels_of(renewed);
    const std::string expected_text =
      run_command("djpeg " + shell_quote(output()) + " | convert - -filter Triangle -resize " + preview_size +
                  " -depth 8 rgb:-")
        .output;
    const Bytes expected(expected_text.begin(), expected_text.end());
    const std::size_t count = std::size_t{3} * c.preview_width * c.preview_height;
    ASSERT_EQ(got.size(), count);
    ASSERT_EQ(expected.size(), count);
    auto difference = [&](int x, int y) {
      int sum = 0;
      for (int channel = 0; channel < 3; ++channel) {
        const std::size_t at = (static_cast<std::size_t>(y) * c.preview_width + x) * 3 + channel;
        sum += std::abs(got[at] - expected[at]);
      }
      return sum / 3.0;
    };
    double total = 0, worst_edge = 0;
    for (int y = 0; y < c.preview_height; ++y)
      for (int x = 0; x < c.preview_width; ++x) {
        total += difference(x, y);
        if (x >= c.preview_width - 4 || y >= c.preview_height - 4)
          worst_edge = std::max(worst_edge, difference(x, y));
      }
    EXPECT_LT(total / (c.preview_width * c.preview_height), 2.0);
    EXPECT_LT(worst_edge, 8.0) << "the last rows and columns";
  }
}
