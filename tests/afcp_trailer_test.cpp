// An AFCP trailer after the picture records its parts by absolute file
// offsets: after a merge, which changes the picture's length, they point
// where its parts now lie, as exiftool reads them, in both byte orders.
// Every other byte of the trailer, and any trailer that is not a sound AFCP
// one, comes through byte for byte. Run through the program.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/bmp_bytes.h"
#include "tests/support/test_support.h"

namespace {

struct AfcpEntry {
  std::string tag;
  Bytes data;
};

void put_u16(Bytes& bytes, unsigned value, bool big_endian)
{
  bytes.push_back(static_cast<unsigned char>(big_endian ? value >> 8 : value));
  bytes.push_back(static_cast<unsigned char>(big_endian ? value : value >> 8));
}

void put_u32(Bytes& bytes, std::uint32_t value, bool big_endian)
{
  put_u16(bytes, big_endian ? value >> 16 : value & 0xFFFF, big_endian);
  put_u16(bytes, big_endian ? value & 0xFFFF : value >> 16, big_endian);
}

// An AFCP trailer that starts at `start` in its file: header, entries,
// their data, and the end record pointing back at the header.
Bytes afcp_trailer(std::uint32_t start, const std::vector<AfcpEntry>& entries, bool big_endian)
{
  const std::string signature = big_endian ? "AXS!" : "AXS*";
  const std::string version = "01";
  Bytes trailer;
  trailer.reserve(256);
  trailer.insert(trailer.end(), signature.begin(), signature.end());
  trailer.insert(trailer.end(), version.begin(), version.end());
  put_u16(trailer, static_cast<unsigned>(entries.size()), big_endian);
  put_u32(trailer, 0, big_endian);
  std::uint32_t data_at = start + 12 + 12 * static_cast<std::uint32_t>(entries.size());
  for (const AfcpEntry& entry : entries) {
    trailer.insert(trailer.end(), entry.tag.begin(), entry.tag.end());
    put_u32(trailer, static_cast<std::uint32_t>(entry.data.size()), big_endian);
    put_u32(trailer, data_at, big_endian);
    data_at += static_cast<std::uint32_t>(entry.data.size());
  }
  for (const AfcpEntry& entry : entries)
    trailer.insert(trailer.end(), entry.data.begin(), entry.data.end());
  trailer.insert(trailer.end(), signature.begin(), signature.end());
  put_u32(trailer, start, big_endian);
  put_u32(trailer, 0, big_endian);
  return trailer;
}

// IPTC record 2 Keywords "kestrin", and a text.
const std::vector<AfcpEntry> entries = {
  {"IPTC", {0x1C, 0x02, 0x19, 0x00, 0x07, 'k', 'e', 's', 't', 'r', 'i', 'n'}},
  {"TEXT", {'a', 'f', 't', 'e', 'r', ' ', 't', 'h', 'e', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}},
};

class AfcpTrailer : public ::testing::Test {
protected:
  void SetUp() override
  {
    make_jpeg(dir_.file("plain.jpg"), "logo:", "-resize 96x64!", "-quality 85 -sample 2x2");
    plain_ = read_bytes(dir_.file("plain.jpg"));
    ParsedBmp picture = parse_bmp24(djpeg_bmp(dir_.file("plain.jpg"), false));
    ASSERT_TRUE(picture.ok);
    write_bytes(dir_.file("unchanged.bmp"), bmp24_from_rgb(picture.width, picture.height, picture.rgb));
    for (int y = 8; y < 40; ++y)
      for (int x = 16; x < 60; ++x)
        picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3] = 255;
    write_bytes(dir_.file("retouched.bmp"), bmp24_from_rgb(picture.width, picture.height, picture.rgb));
  }

  // Merges source bytes with each BMP; returns the outputs.
  std::vector<Bytes> merges(const Bytes& source)
  {
    write_bytes(dir_.file("source.jpg"), source);
    std::vector<Bytes> outputs;
    for (const char* bmp : {"unchanged.bmp", "retouched.bmp"}) {
      const CommandResult merged = run_command(shell_quote(kestrin_binary()) + " -merge " +
                                               shell_quote(dir_.file("source.jpg")) + " " + shell_quote(dir_.file(bmp)) +
                                               " " + shell_quote(dir_.file("out.jpg")) + " 2>&1");
      EXPECT_EQ(without_kept_lines(merged.output), "\nOK\n") << bmp;
      outputs.push_back(read_bytes(dir_.file("out.jpg")));
    }
    return outputs;
  }

  // What exiftool finds, and warns about, in a file.
  std::string exiftool(const Bytes& file)
  {
    write_bytes(dir_.file("read.jpg"), file);
    return run_command("exiftool -validate -warning -a -G1 -s -AFCP:all -IPTC:Keywords " +
                       shell_quote(dir_.file("read.jpg")) + " 2>&1")
      .output;
  }

  ScratchDir dir_;
  Bytes plain_;
};

}  // namespace

TEST_F(AfcpTrailer, OffsetsFollowThePictureInBothByteOrders)
{
  for (const bool big_endian : {true, false}) {
    SCOPED_TRACE(big_endian ? "AXS! (big-endian)" : "AXS* (little-endian)");
    const std::uint32_t start = static_cast<std::uint32_t>(plain_.size());
    const Bytes trailer = afcp_trailer(start, entries, big_endian);
    Bytes source = plain_;
    source.insert(source.end(), trailer.begin(), trailer.end());
    const std::string read_from_source = exiftool(source);
    ASSERT_NE(read_from_source.find("Keywords                        : kestrin"), std::string::npos) << read_from_source;
    ASSERT_NE(read_from_source.find("Text                            : after the picture"), std::string::npos);
    ASSERT_EQ(read_from_source.find("AFCP offsets"), std::string::npos) << read_from_source;

    for (const Bytes& output : merges(source)) {
      ASSERT_GT(output.size(), trailer.size());
      ASSERT_NE(output.size(), source.size()) << "the picture's length must change for this to show anything";
      // exiftool finds everything where the trailer says, with nothing to adjust.
      EXPECT_EQ(exiftool(output), read_from_source);
      // The trailer is the one it would have been, written at its new place.
      const Bytes expected = afcp_trailer(static_cast<std::uint32_t>(output.size() - trailer.size()), entries, big_endian);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), output.end() - static_cast<long>(trailer.size())));
    }
  }
}

TEST_F(AfcpTrailer, OtherTrailersComeThroughByteForByte)
{
  const std::uint32_t start = static_cast<std::uint32_t>(plain_.size());
  Bytes stale = afcp_trailer(start + 5, entries, true);  // its header is not where it says
  Bytes outside = afcp_trailer(start, {{"TEXT", {'x'}}}, false);
  outside[12 + 8] = 0x10;  // the entry's data lies before the trailer, in the picture
  outside[12 + 9] = 0;
  outside[12 + 10] = 0;
  outside[12 + 11] = 0;
  const std::string end = "AXS!";
  Bytes too_short(end.begin(), end.end());
  too_short.resize(8, 0);
  for (const Bytes& trailer : {stale, outside, too_short}) {
    Bytes source = plain_;
    source.insert(source.end(), trailer.begin(), trailer.end());
    for (const Bytes& output : merges(source)) {
      ASSERT_GT(output.size(), trailer.size());
      EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), output.end() - static_cast<long>(trailer.size())));
    }
  }
}
