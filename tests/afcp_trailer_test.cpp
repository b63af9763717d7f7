// An AFCP trailer after the picture records its parts by absolute file
// offsets: after a merge, which changes the picture's length, they point
// where its parts now lie, as exiftool reads them, in both byte orders,
// whether it ends the file or other trailers follow it. Every other byte of
// the trailers, and any AFCP trailer a reader would not find, comes through
// byte for byte. Run through the program.
#include <cstdint>

#include <gtest/gtest.h>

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

Bytes operator+(Bytes first, const Bytes& second)
{
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The trailers that may follow an AFCP one, each as exiftool's module for
// its kind reads it from its end back; the start is where the trailer lies
// in its file, which only an AFCP trailer records.
using Follower = Bytes (*)(std::uint32_t start);

// One FotoStation record, a soft edit, ended by its tag, its size and the signature.
Bytes fotostation(std::uint32_t)
{
  Bytes trailer;
  for (const std::uint32_t field : {96000u, 64000u, 3u, 72000u, 0u, 0x11222211u, 0u, 0u, 100000u, 100000u})
    put_u32(trailer, field, true);
  const std::uint32_t size = static_cast<std::uint32_t>(trailer.size()) + 10;
  put_u16(trailer, 2, true);
  put_u32(trailer, size, true);
  put_u32(trailer, 0xA1B2C3D4, true);
  return trailer;
}

// An IPTC-style soft edit (RawCropLeft), then its size and "cbipcbbl".
Bytes photo_mechanic(std::uint32_t)
{
  Bytes trailer = {0x1C, 0x02, 209, 0x00, 0x04};
  put_u32(trailer, 1000, true);
  put_u32(trailer, static_cast<std::uint32_t>(trailer.size()), true);
  return trailer + text_bytes("cbipcbbl");
}

// A 28-byte header, one recipe block, and a 64-byte footer that gives the blocks' size.
Bytes canon_vrd(std::uint32_t)
{
  const Bytes signature = text_bytes(std::string("CANON OPTIONAL DATA", 20));
  Bytes blocks;
  put_u32(blocks, 0xFFFF00E7, true);
  put_u32(blocks, 4, true);
  blocks = blocks + text_bytes("abcd");
  Bytes trailer = signature + Bytes{0x00, 0x01, 0x00, 0x00};
  put_u32(trailer, static_cast<std::uint32_t>(blocks.size()), true);
  trailer = trailer + blocks + signature;
  put_u32(trailer, static_cast<std::uint32_t>(blocks.size()), true);
  trailer.resize(trailer.size() + 38, 0);
  return trailer + Bytes{0xFF, 0xD9};
}

// One data block (an audio file's name and bytes), then the SEFH directory
// block pointing back at it, ended by its length and "SEFT".
Bytes samsung(std::uint32_t)
{
  const std::string name = "SoundShot_000";
  Bytes block;
  put_u16(block, 0, false);
  put_u16(block, 0x0100, false);
  put_u32(block, static_cast<std::uint32_t>(name.size()), false);
  block = block + text_bytes(name) + text_bytes("audio bytes");
  Bytes directory = text_bytes("SEFH");
  put_u32(directory, 101, false);
  put_u32(directory, 1, false);
  put_u16(directory, 0, false);
  put_u16(directory, 0x0100, false);
  put_u32(directory, static_cast<std::uint32_t>(block.size()), false);
  put_u32(directory, static_cast<std::uint32_t>(block.size()), false);
  Bytes trailer = block + directory;
  put_u32(trailer, static_cast<std::uint32_t>(directory.size()), false);
  return trailer + text_bytes("SEFT");
}

// A 64-byte header, the record list's end, and a footer that gives the whole length.
Bytes nikon_app(std::uint32_t)
{
  Bytes trailer = text_bytes(std::string("NIKON APP", 10));
  trailer.resize(0x40 + 8, 0);
  put_u32(trailer, static_cast<std::uint32_t>(trailer.size()) + 20, true);
  return trailer + text_bytes(std::string(6, '\0') + "/NIKON APP");
}

// A second AFCP trailer, of the other byte order: its offsets move too.
Bytes last_afcp(std::uint32_t start) { return afcp_trailer(start, {{"TEXT", text_bytes("the last trailer")}}, false); }

// Two trailers that tell their lengths, one after the other.
Bytes photo_mechanic_then_samsung(std::uint32_t start) { return photo_mechanic(start) + samsung(start); }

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

  // Merges source bytes with each BMP, with -optimize, whose one optimized
  // scan changes the picture's length even when nothing is replaced;
  // returns the outputs.
  std::vector<Bytes> merges(const Bytes& source)
  {
    write_bytes(dir_.file("source.jpg"), source);
    std::vector<Bytes> outputs;
    for (const char* bmp : {"unchanged.bmp", "retouched.bmp"}) {
      const CommandResult merged =
        run_command(shell_quote(kestrin_binary()) + " -merge -optimize " + shell_quote(dir_.file("source.jpg")) + " " +
                    shell_quote(dir_.file(bmp)) + " " + shell_quote(dir_.file("out.jpg")) + " 2>&1");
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
    ASSERT_NE(read_from_source.find("Keywords                        : kestrin"), std::string::npos)
      << read_from_source;
    ASSERT_NE(read_from_source.find("Text                            : after the picture"), std::string::npos);
    ASSERT_EQ(read_from_source.find("AFCP offsets"), std::string::npos) << read_from_source;

    for (const Bytes& output : merges(source)) {
      ASSERT_GT(output.size(), trailer.size());
      ASSERT_NE(output.size(), source.size()) << "the picture's length must change for this to show anything";
      // exiftool finds everything where the trailer says, with nothing to adjust.
      EXPECT_EQ(exiftool(output), read_from_source);
      // The trailer is the one it would have been, written at its new place.
      const Bytes expected =
        afcp_trailer(static_cast<std::uint32_t>(output.size() - trailer.size()), entries, big_endian);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), output.end() - static_cast<long>(trailer.size())));
    }
  }
}

// exiftool finds an AFCP trailer that other trailers follow by walking them
// back from the file's end, each telling its own length: its offsets must
// have moved as when it ends the file, and what follows it comes through
// as it was (a following AFCP trailer with its own offsets moved).
TEST_F(AfcpTrailer, OffsetsFollowThePictureWhenOtherTrailersFollow)
{
  const std::pair<const char*, Follower> followers[] = {
    {"FotoStation", fotostation},
    {"Photo Mechanic", photo_mechanic},
    {"Canon VRD", canon_vrd},
    {"Samsung", samsung},
    {"Nikon App", nikon_app},
    {"AFCP", last_afcp},
    {"Photo Mechanic, then Samsung", photo_mechanic_then_samsung},
  };
  bool big_endian = false;
  for (const auto& [kind, follower] : followers) {
    big_endian = !big_endian;
    SCOPED_TRACE(std::string(kind) + (big_endian ? " after AXS!" : " after AXS*"));
    const std::uint32_t start = static_cast<std::uint32_t>(plain_.size());
    const Bytes afcp = afcp_trailer(start, entries, big_endian);
    const Bytes after = follower(start + static_cast<std::uint32_t>(afcp.size()));
    const std::string read_from_source = exiftool(plain_ + afcp + after);
    ASSERT_NE(read_from_source.find("Keywords                        : kestrin"), std::string::npos)
      << read_from_source;
    ASSERT_NE(read_from_source.find("Text                            : after the picture"), std::string::npos);
    ASSERT_EQ(read_from_source.find("AFCP offsets"), std::string::npos) << read_from_source;

    for (const Bytes& output : merges(plain_ + afcp + after)) {
      const std::size_t trailers = afcp.size() + after.size();
      ASSERT_GT(output.size(), trailers);
      ASSERT_NE(output.size(), plain_.size() + trailers) << "the picture's length must change";
      EXPECT_EQ(exiftool(output), read_from_source);
      const std::uint32_t moved = static_cast<std::uint32_t>(output.size() - trailers);
      const std::uint32_t moved_after = moved + static_cast<std::uint32_t>(afcp.size());
      const Bytes expected = afcp_trailer(moved, entries, big_endian) + follower(moved_after);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), output.end() - static_cast<long>(trailers)));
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
  // A sound one, but followed by bytes of no kind a reader knows: it is not found.
  const Bytes unknown_after = afcp_trailer(start, entries, true) + text_bytes("an unknown trailer");
  for (const Bytes& trailer : {stale, outside, too_short, unknown_after}) {
    Bytes source = plain_;
    source.insert(source.end(), trailer.begin(), trailer.end());
    for (const Bytes& output : merges(source)) {
      ASSERT_GT(output.size(), trailer.size());
      EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), output.end() - static_cast<long>(trailer.size())));
    }
  }
}
