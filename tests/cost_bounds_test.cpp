// Small hostile inputs that would make a long run: each is refused at once
// with Kestrin's own message, or merges with the same bytes a plain file
// of its kind gives. Run through the program, as a user runs it. How long
// each takes is measured by bench/hostile.sh, never asserted here.
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/support/bmp_bytes.h"
#include "tests/support/test_support.h"

namespace {

const unsigned char start_of_scan[] = {0xFF, 0xDA};

// A progressive JPEG with its last scan repeated until it has `total` scans
// (each repeat only refines what is there: the library warns, and decodes).
Bytes with_last_scan_repeated(const Bytes& jpeg, int total)
{
  std::vector<std::size_t> scans;
  for (auto at = jpeg.begin();
       (at = std::search(at, jpeg.end(), std::begin(start_of_scan), std::end(start_of_scan))) != jpeg.end(); ++at)
    scans.push_back(static_cast<std::size_t>(at - jpeg.begin()));
  EXPECT_GT(scans.size(), 1u);
  EXPECT_LE(static_cast<int>(scans.size()), total);
  const std::size_t end = jpeg.size() - 2;  // its EOI
  Bytes repeated(jpeg.begin(), jpeg.begin() + static_cast<long>(end));
  for (int n = static_cast<int>(scans.size()); n < total; ++n)
    repeated.insert(repeated.end(), jpeg.begin() + static_cast<long>(scans.back()),
                    jpeg.begin() + static_cast<long>(end));
  repeated.push_back(0xFF);
  repeated.push_back(0xD9);
  return repeated;
}

class CostBounds : public ::testing::Test {
protected:
  CommandResult kestrin(const std::string& arguments) const
  {
    return run_command(shell_quote(kestrin_binary()) + " " + arguments + " 2>&1");
  }
  std::string quoted(const std::string& name) const { return shell_quote(dir_.file(name)); }
  CommandResult merge(const std::string& source, const std::string& bmp) const
  {
    return kestrin("-merge " + quoted(source) + " " + quoted(bmp) + " " + quoted("out.jpg"));
  }

  ScratchDir dir_;
};

}  // namespace

TEST_F(CostBounds, MoreScansThanAnyRealFileUsesAreRefused)
{
  make_jpeg(dir_.file("progressive.jpg"), "logo:", "-resize 96x64!", "-quality 85 -progressive");
  const Bytes progressive = read_bytes(dir_.file("progressive.jpg"));
  write_bytes(dir_.file("decoded.bmp"), djpeg_bmp(dir_.file("progressive.jpg"), false));
  const std::string refusal = "The JPEG file has more than 256 scans, more than any real progressive file uses\n";
  struct Case {
    int scans;
    std::string merged, decoded;
  };
  const Case cases[] = {
    {256, "\nOK\n", "\nOK\nMCU Size = 16,16\n"},
    {257, "\nError:Step.1 Source JPEG Decode\n" + refusal, "\nError:Source JPEG Decode\n" + refusal},
    {3000, "\nError:Step.1 Source JPEG Decode\n" + refusal, "\nError:Source JPEG Decode\n" + refusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.scans) + " scans");
    write_bytes(dir_.file("scans.jpg"), with_last_scan_repeated(progressive, c.scans));
    const CommandResult merged = merge("scans.jpg", "decoded.bmp");
    const CommandResult decoded = kestrin("-decode " + quoted("scans.jpg") + " " + quoted("scans.bmp"));
    // At the limit the repeated scans' warning follows the result.
    EXPECT_EQ(without_kept_lines(merged.output).substr(0, c.merged.size()), c.merged);
    EXPECT_EQ(merged.exit_status, c.merged == "\nOK\n" ? 0 : 1);
    EXPECT_EQ(decoded.output.substr(0, c.decoded.size()), c.decoded);
    EXPECT_EQ(decoded.exit_status, c.decoded.rfind("\nOK", 0) == 0 ? 0 : 1);
  }
}

// The segments are copied by Kestrin's own reader: every one of them, in
// order, byte for byte, after the library's JFIF header.
TEST_F(CostBounds, AHundredThousandSegmentsAreCarriedInOrder)
{
  make_jpeg(dir_.file("plain.jpg"), "logo:", "-resize 64x48!", "-quality 85 -sample 2x2");
  const Bytes plain = read_bytes(dir_.file("plain.jpg"));
  ASSERT_EQ(plain[3], 0xE0) << "cjpeg's JFIF header first";
  const std::size_t jfif_end = 4 + ((plain[4] << 8) | plain[5]);
  Bytes segments;
  for (int n = 0; n < 100000; ++n) {
    const unsigned char code = static_cast<unsigned char>(0xE1 + n % 15);  // APP1..APP15
    const unsigned char length = static_cast<unsigned char>(2 + n % 3);
    segments.insert(segments.end(), {0xFF, code, 0x00, length});
    segments.insert(segments.end(), length - 2u, static_cast<unsigned char>(n));
  }
  Bytes source(plain.begin(), plain.begin() + static_cast<long>(jfif_end));
  source.insert(source.end(), segments.begin(), segments.end());
  source.insert(source.end(), plain.begin() + static_cast<long>(jfif_end), plain.end());
  write_bytes(dir_.file("segments.jpg"), source);
  write_bytes(dir_.file("decoded.bmp"), djpeg_bmp(dir_.file("plain.jpg"), false));
  ParsedBmp retouched = parse_bmp24(djpeg_bmp(dir_.file("plain.jpg"), false));
  retouched.rgb[0] ^= 0xFF;
  write_bytes(dir_.file("retouched.bmp"), bmp24_from_rgb(retouched.width, retouched.height, retouched.rgb));

  for (const char* bmp : {"decoded.bmp", "retouched.bmp"}) {
    SCOPED_TRACE(bmp);
    const CommandResult merged = merge("segments.jpg", bmp);
    EXPECT_EQ(without_kept_lines(merged.output), "\nOK\n");
    const Bytes output = read_bytes(dir_.file("out.jpg"));
    ASSERT_GT(output.size(), jfif_end + segments.size());
    EXPECT_TRUE(std::equal(output.begin(), output.begin() + static_cast<long>(jfif_end), plain.begin()))
      << "SOI and the library's JFIF header";
    EXPECT_TRUE(std::equal(segments.begin(), segments.end(), output.begin() + static_cast<long>(jfif_end)));
    EXPECT_EQ(output[jfif_end + segments.size() + 1], 0xDB) << "the tables follow";
    EXPECT_EQ(run_command("djpeg " + quoted("out.jpg") + " 2>&1 >/dev/null").output, "");
  }
}

// Both sizes are in the headers: a BMP of another size is refused before
// the source's picture is decoded, whatever it claims. (With the memory a
// machine has, a header claiming more than that is refused even before.)
TEST_F(CostBounds, AHugeHeaderWithASmallBmpIsRefusedAtOnce)
{
  make_jpeg(dir_.file("small.jpg"), "logo:", "-resize 40x30!", "-quality 85");
  write_bytes(dir_.file("small.bmp"), djpeg_bmp(dir_.file("small.jpg"), false));
  WithJpegmem plenty("100000m");
  for (const char* options : {"-grayscale", "-sample 2x2", "-sample 1x1"}) {
    SCOPED_TRACE(options);
    make_jpeg_claiming_size(dir_.file("huge.jpg"), options, 65500, 65500);
    const CommandResult merged = merge("huge.jpg", "small.bmp");
    EXPECT_EQ(merged.output, "\nError:Step.2 Compare\nPicture size is different\n");
    EXPECT_EQ(merged.exit_status, 1);
    EXPECT_FALSE(file_exists(dir_.file("out.jpg")));
  }
}
