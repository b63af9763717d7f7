// The source's Exif orientation as a merge reads it, from Exif segments
// built byte by byte in both byte orders and spliced after SOI: the tag of
// IFD0 in the first Exif APP1, as exiftool reads it where it is valid, and 1
// for anything else.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/exif_orientation.h"
#include "jobs/job.h"
#include "jobs/merge_job.h"
#include "tests/support/coefficient_dump.h"
#include "tests/support/test_support.h"

namespace {

struct IfdEntry {
  unsigned tag, type;
  std::uint32_t count;
  unsigned value;  // in the first two bytes of the value field
};

void put(std::string& out, std::uint32_t value, int bytes, bool little_endian)
{
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (little_endian ? i : bytes - 1 - i);
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

// An Exif payload: the signature, a TIFF header and IFD0 with the entries,
// at the offset given (8, just after the header, unless a test moves it).
std::string exif(bool little_endian, const std::vector<IfdEntry>& entries, std::uint32_t ifd0 = 8)
{
  std::string tiff = little_endian ? "II" : "MM";
  put(tiff, 42, 2, little_endian);
  put(tiff, ifd0, 4, little_endian);
  put(tiff, static_cast<std::uint32_t>(entries.size()), 2, little_endian);
  for (const IfdEntry& entry : entries) {
    put(tiff, entry.tag, 2, little_endian);
    put(tiff, entry.type, 2, little_endian);
    put(tiff, entry.count, 4, little_endian);
    put(tiff, entry.value, 2, little_endian);
    put(tiff, 0, 2, little_endian);
  }
  put(tiff, 0, 4, little_endian);
  return std::string("Exif\0\0", 6) + tiff;
}

constexpr unsigned orientation_tag = 0x0112, image_width_tag = 0x0100;
constexpr unsigned tiff_short = 3, tiff_long = 4;
IfdEntry orientation(unsigned value) { return {orientation_tag, tiff_short, 1, value}; }

struct Segment {
  int marker;
  std::string payload;
};

struct Case {
  const char* name;
  std::vector<Segment> segments;
  int expected;
  bool exiftool_agrees;  // exiftool reads the same orientation
};

// The orientation as a decompressor reading the header finds it.
int orientation_read_with_header(const Bytes& jpeg)
{
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  ExifOrientationReading reading = {};
  read_exif_orientation_with_header(&cinfo, &reading);
  jpeg_read_header(&cinfo, TRUE);
  const int orientation = orientation_read(&cinfo, &reading);
  jpeg_destroy_decompress(&cinfo);
  return orientation;
}

}  // namespace

TEST(ExifOrientation, TheTagOfIfdZeroInTheFirstExifSegmentOrOne)
{
  ScratchDir dir;
  make_jpeg(dir.file("plain.jpg"), "logo:", "-resize 24x16!", "");
  const Bytes plain = read_bytes(dir.file("plain.jpg"));
  std::string cut_ifd = exif(true, {orientation(6)});
  cut_ifd.resize(cut_ifd.size() - 6);
  std::string many_entries = exif(false, {orientation(6)});
  many_entries[6 + 8 + 1] = 9;                                      // the IFD claims 9 entries, holds 1
  const std::string damaged_header("Exif\0\0XX\0*\0\0\0\x08", 14);  // neither "II" nor "MM"
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta/>";
  const Case cases[] = {
    {"no Exif", {}, 1, false},
    {"little-endian", {{0xE1, exif(true, {orientation(6)})}}, 6, true},
    {"big-endian", {{0xE1, exif(false, {orientation(8)})}}, 8, true},
    {"after another tag", {{0xE1, exif(false, {{image_width_tag, tiff_short, 1, 24}, orientation(3)})}}, 3, true},
    {"after an XMP segment", {{0xE1, xmp}, {0xE1, exif(true, {orientation(5)})}}, 5, true},
    {"two Exif segments", {{0xE1, exif(true, {orientation(2)})}, {0xE1, exif(true, {orientation(7)})}}, 2, false},
    {"the first Exif damaged", {{0xE1, damaged_header}, {0xE1, exif(true, {orientation(7)})}}, 1, false},
    {"in APP2", {{0xE2, exif(true, {orientation(6)})}}, 1, false},
    {"not an orientation", {{0xE1, exif(true, {orientation(9)})}}, 1, false},
    {"zero", {{0xE1, exif(false, {orientation(0)})}}, 1, false},
    {"a LONG", {{0xE1, exif(true, {{orientation_tag, tiff_long, 1, 6}})}}, 1, false},
    {"two values", {{0xE1, exif(true, {{orientation_tag, tiff_short, 2, 6}})}}, 1, false},
    {"IFD0 past the segment", {{0xE1, exif(true, {orientation(6)}, 4000)}}, 1, false},
    {"IFD0 cut short", {{0xE1, cut_ifd}}, 1, false},
    {"more entries than it holds", {{0xE1, many_entries}}, 1, false},
    {"the signature alone", {{0xE1, std::string("Exif\0\0", 6)}}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes(plain.begin(), plain.begin() + 2);  // SOI
    for (const Segment& segment : c.segments) {
      const Bytes marker = marker_segment(segment.marker, segment.payload);
      bytes.insert(bytes.end(), marker.begin(), marker.end());
    }
    bytes.insert(bytes.end(), plain.begin() + 2, plain.end());
    write_bytes(dir.file("tagged.jpg"), bytes);

    EXPECT_EQ(orientation_read_with_header(bytes), c.expected);
    if (c.exiftool_agrees) {
      EXPECT_EQ(run_command("exiftool -n -s3 -EXIF:Orientation " + shell_quote(dir.file("tagged.jpg"))).output,
                std::to_string(c.expected) + "\n");
    }
  }
}

// Only the header's Exif segment counts: one after the scan (a writer's
// afterthought, or garbage) goes to the library's own reader, in a merge as
// anywhere, and the merge takes the picture as stored.
TEST(ExifOrientation, AnExifSegmentAfterTheScanIsLeftToTheLibrary)
{
  ScratchDir dir;
  JobTemporaryFolder temporary(dir.file("tmp"));
  make_jpeg(dir.file("plain.jpg"), "logo:", "-resize 48x32!", "-sample 2x2");
  Bytes bytes = read_bytes(dir.file("plain.jpg"));
  ASSERT_GE(bytes.size(), 2u);
  const Bytes late = marker_segment(0xE1, exif(true, {orientation(6)}));
  bytes.insert(bytes.end() - 2, late.begin(), late.end());  // before EOI
  write_bytes(dir.file("late.jpg"), bytes);
  EXPECT_EQ(orientation_read_with_header(bytes), 1);
  write_bytes(dir.file("decoded.bmp"), djpeg_bmp(dir.file("late.jpg"), false));

  JobRequest request;
  request.source_jpeg_path = dir.file("late.jpg");
  request.picture_path = dir.file("decoded.bmp");
  request.output_jpeg_path = dir.file("out.jpg");
  const JobOutcome outcome = run_merge_job(request, ProgressChannel{});
  EXPECT_EQ(outcome.success, 1) << outcome.text;
  EXPECT_EQ(outcome.text.find("turned"), std::string::npos) << outcome.text;
}
