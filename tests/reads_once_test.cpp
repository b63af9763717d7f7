// Each search over a file reads it once, going forward: the search for the
// pictures stored after the main picture's EOI, and the walk of a picture's
// layout through its entropy-coded data and the segments after its scan.
// Counted where the bytes leave the file, through a stream that counts what
// it reads, on inputs built to send a reader back: starts of streams hidden
// in long chains of segments, and a quarter of a million segments after the
// scan. Each at two sizes, held to the range read plus a window.
#include <gtest/gtest.h>

#include "codec/jpeg_layout.h"
#include "extras/embedded_jpegs.h"
#include "extras/stored_pictures.h"
#include "tests/support/counting_file.h"
#include "tests/support/stored_extras.h"
#include "tests/support/test_support.h"

namespace {

// What reading a range once may take from the file: the range, the window
// it is read through running past its end, and, each time the window moves
// on, what the stream's own buffer (8 KB) held of the window before and
// reads again.
long long read_once(long long range)
{
  constexpr long long window = 65536;
  return range + range / 8 + 2 * window;
}

// A SOI, then `units` segments of 64 KB chained by their lengths, each
// payload hiding every 64 bytes the start of a stream (a SOI and a segment
// of the same length), so that every hidden start chains through the same
// place of every segment after its own, to the end of the trailer.
Bytes chained_segments_hiding_starts(int units)
{
  const Bytes header = {0xFF, 0xE1, 0xFF, 0xFF};  // a segment of 65537 bytes in all
  const Bytes hidden = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF};
  Bytes unit(65537, 0x20);
  std::copy(header.begin(), header.end(), unit.begin());
  for (std::size_t at = 4; at + hidden.size() <= unit.size(); at += 64)
    std::copy(hidden.begin(), hidden.end(), unit.begin() + static_cast<long>(at));
  Bytes trailer = {0xFF, 0xD8};
  for (int n = 0; n < units; ++n)
    trailer.insert(trailer.end(), unit.begin(), unit.end());
  return trailer;
}

// Bytes that hold no 0xFF, where every chain of the trailer before them ends.
Bytes no_marker(std::size_t count) { return Bytes(count, 0x20); }

// The picture with `count` empty APP5 segments between its scan and its EOI.
Bytes with_segments_after_scan(const Bytes& jpeg, int count)
{
  Bytes source(jpeg.begin(), jpeg.end() - 2);
  for (int n = 0; n < count; ++n)
    source.insert(source.end(), {0xFF, 0xE5, 0x00, 0x02});
  source.insert(source.end(), {0xFF, 0xD9});
  return source;
}

class ReadsOnce : public ::testing::Test {
protected:
  ScratchDir dir_;
};

}  // namespace

TEST_F(ReadsOnce, TheSearchAfterThePictureReadsTheTrailerOnce)
{
  make_jpeg(dir_.file("main.jpg"), "logo:", "-resize 320x240!", "-quality 85 -sample 2x2");
  make_jpeg(dir_.file("preview.jpg"), "logo:", "-resize 80x60!", "-quality 85 -sample 2x2");
  const Bytes main = read_bytes(dir_.file("main.jpg")), preview = read_bytes(dir_.file("preview.jpg"));
  for (int units : {4, 16}) {
    SCOPED_TRACE(std::to_string(units) + " chained segments");
    const Bytes before_preview = concatenated(chained_segments_hiding_starts(units), no_marker(70000));
    const Bytes file = concatenated(main, concatenated(before_preview, preview));
    write_bytes(dir_.file("hostile.jpg"), file);
    CountingFile source(dir_.file("hostile.jpg"));
    ASSERT_NE(source.stream(), nullptr);
    const long long begin = static_cast<long long>(main.size()), end = static_cast<long long>(file.size());
    const std::vector<EmbeddedJpeg> found =
      find_embedded_jpegs_in_file(source.stream(), begin, end, longest_stored_picture);
    ASSERT_EQ(found.size(), 1u) << "only the preview is a whole stream";
    EXPECT_EQ(found[0].offset, begin + static_cast<long long>(before_preview.size()));
    EXPECT_EQ(found[0].length, static_cast<long long>(preview.size()));
    EXPECT_LE(source.bytes_read(), read_once(end - begin));
  }
}

TEST_F(ReadsOnce, TheLayoutWalksTheSegmentsAfterTheScanOnce)
{
  make_jpeg(dir_.file("main.jpg"), "logo:", "-resize 320x240!", "-quality 85 -sample 2x2");
  const Bytes main = read_bytes(dir_.file("main.jpg"));
  for (int count : {250000, 1000000}) {
    SCOPED_TRACE(std::to_string(count) + " segments");
    const Bytes file = with_segments_after_scan(main, count);
    write_bytes(dir_.file("segments.jpg"), file);
    CountingFile source(dir_.file("segments.jpg"));
    ASSERT_NE(source.stream(), nullptr);
    FileBytes in(source.stream());
    JpegLayout layout;
    const long long size = static_cast<long long>(file.size());
    ASSERT_TRUE(read_layout(in, 0, size, MarkerRule::as_the_library, layout));
    EXPECT_EQ(layout.between_scans.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(layout.picture_end, size);
    EXPECT_LE(source.bytes_read(), read_once(size));
  }
}
