/*
 * Builds JPEG files and segment payloads for tests: Exif, MPF, JFXX and other APPn payloads that
 * carry embedded pictures, helpers that splice segments into a file, and lookups of a segment's
 * payload, the bytes after EOI or an embedded stream. Writer gathers bytes in a chosen byte order
 * and serves every payload builder. Each builder works out its offsets up front from fixed sizes,
 * such as 12 bytes per IFD entry, so the bytes it writes must match those sums exactly.
 */
#include "tests/support/stored_extras.h"

#include <algorithm>
#include <cstring>

namespace {

// u16 and u32 follow big_endian; u32 writes its two halves in that order.
struct Writer {
  Bytes bytes;
  bool big_endian = false;
  void u8(unsigned v) { bytes.push_back(static_cast<unsigned char>(v)); }
  void u16(unsigned v)
  {
    if (big_endian) {
      u8(v >> 8);
      u8(v & 0xFF);
    } else {
      u8(v & 0xFF);
      u8(v >> 8);
    }
  }
  void u32(std::uint32_t v)
  {
    if (big_endian) {
      u16(v >> 16);
      u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF);
      u16(v >> 16);
    }
  }
  // One 12-byte IFD entry: tag, type, count, then the value or offset.
  void entry(unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value)
  {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  }
  // Grown, then filled: g++ 12 warns wrongly about an insert at the end
  // here (its array-bounds check loses track of the size).
  void append(const Bytes& more)
  {
    const std::size_t at = bytes.size();
    bytes.resize(at + more.size());
    for (std::size_t i = 0; i < more.size(); ++i)
      bytes[at + i] = more[i];
  }
};

}  // namespace

// The length field is the payload size plus 2, so a 14-byte payload writes 0x0010.
Bytes segment(int marker, const Bytes& payload)
{
  Bytes bytes(payload.size() + 4);
  bytes[0] = 0xFF;
  bytes[1] = static_cast<unsigned char>(marker);
  bytes[2] = static_cast<unsigned char>((payload.size() + 2) >> 8);
  bytes[3] = static_cast<unsigned char>((payload.size() + 2) & 0xFF);
  std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
  return bytes;
}

// The segments go in order right after SOI, ahead of every existing segment.
Bytes with_segments_after_soi(const Bytes& jpeg, const std::vector<Bytes>& segments)
{
  Bytes bytes(jpeg.begin(), jpeg.begin() + 2);
  for (const Bytes& s : segments)
    bytes.insert(bytes.end(), s.begin(), s.end());
  bytes.insert(bytes.end(), jpeg.begin() + 2, jpeg.end());
  return bytes;
}

Bytes with_segment_after_first(const Bytes& jpeg, const Bytes& added)
{
  // The first segment after SOI ends at 4 plus its length; a length of 16 ends it at 20.
  const std::size_t first_end = 4 + (jpeg[4] << 8 | jpeg[5]);
  Bytes bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(first_end));
  bytes.insert(bytes.end(), added.begin(), added.end());
  bytes.insert(bytes.end(), jpeg.begin() + static_cast<long>(first_end), jpeg.end());
  return bytes;
}

Bytes concatenated(Bytes a, const Bytes& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes exif_payload(const Bytes& maker_note, const Bytes& thumbnail, const Bytes& after_thumbnail)
{
  // Layout (offsets from the TIFF header): header 8, IFD0 (2 entries) at 8,
  // "Kestrel\0" after it, the Exif IFD (1 entry), the maker note, IFD1
  // (3 entries), then the thumbnail.
  const std::uint32_t ifd0 = 8, make = ifd0 + 2 + 2 * 12 + 4, exif_ifd = make + 8;
  // Example: IFD0 at 8 with 2 entries and its link ends at 38, where the 8-byte string sits; the
  // Exif IFD at 46 ends at 64, where the maker note starts.
  const std::uint32_t note = exif_ifd + 2 + 12 + 4, ifd1 = note + static_cast<std::uint32_t>(maker_note.size());
  const std::uint32_t thumb = ifd1 + 2 + 3 * 12 + 4;
  Writer w;
  // Offsets count from the TIFF header after the six signature bytes, and 'II' makes every field
  // little-endian.
  w.append({'E', 'x', 'i', 'f', 0, 0, 'I', 'I'});
  w.u16(42);
  w.u32(ifd0);
  w.u16(2);
  w.entry(0x010F, 2, 8, make);
  w.entry(0x8769, 4, 1, exif_ifd);
  // IFD0's link to the next IFD points at IFD1, placed after the maker note.
  w.u32(ifd1);
  w.append({'K', 'e', 's', 't', 'r', 'e', 'l', 0});
  w.u16(1);
  w.entry(0x927C, 7, static_cast<std::uint32_t>(maker_note.size()), note);
  w.u32(0);
  w.append(maker_note);
  w.u16(3);
  w.entry(0x0103, 3, 1, 6);
  w.entry(0x0201, 4, 1, thumb);
  w.entry(0x0202, 4, 1, static_cast<std::uint32_t>(thumbnail.size()));
  w.u32(0);
  w.append(thumbnail);
  // These bytes follow the thumbnail inside the payload, where no entry points.
  w.append(after_thumbnail);
  return w.bytes;
}

// The first picture gets an APP2 segment and is followed by the other pictures. Entry offsets
// count from the byte after "MPF\0", while the first entry's size covers the first picture
// together with its new segment.
Bytes mpf_file(const Bytes& first, const std::vector<MpfPicture>& others, bool big_endian)
{
  const std::uint32_t count = static_cast<std::uint32_t>(others.size() + 1);
  // MPF payload: "MPF\0", TIFF header (8), IFD of 3 entries (2 + 36 + 4), entries.
  const std::uint32_t ifd = 8, entries = ifd + 2 + 3 * 12 + 4;
  // Example: three pictures give 4 + 50 + 48 = 102 bytes.
  const std::size_t payload_size = 4 + entries + 16 * count;
  // Where the segment goes: after a leading JFIF APP0, else after SOI.
  std::size_t insert_at = 2;
  if (first.size() > 4 && first[2] == 0xFF && first[3] == 0xE0)
    insert_at = 4 + (first[4] << 8 | first[5]);
  // The first picture grows by the segment's marker and length (4 bytes) plus its payload.
  const std::size_t first_size = first.size() + 4 + payload_size;
  // In the final file the MP header sits past the insertion point, the segment's 4-byte marker and
  // length, and the 4-byte signature.
  const std::size_t mp_header = insert_at + 4 + 4;

  Writer w;
  w.big_endian = big_endian;
  w.append({'M', 'P', 'F', 0});
  w.append(big_endian ? Bytes{'M', 'M'} : Bytes{'I', 'I'});
  w.u16(42);
  w.u32(ifd);
  w.u16(3);
  w.entry(0xB000, 7, 4, big_endian ? 0x30313030 : 0x30303130);  // "0100"
  w.entry(0xB001, 4, 1, count);
  w.entry(0xB002, 7, 16 * count, entries);
  w.u32(0);
  w.u32(0x20030000);  // representative picture, baseline primary
  w.u32(static_cast<std::uint32_t>(first_size));
  w.u32(0);
  w.u16(0);
  w.u16(0);
  // Each further picture starts where the previous one ends, the first right after the enlarged
  // first picture.
  std::size_t at = first_size;
  for (const MpfPicture& picture : others) {
    w.u32(picture.type);
    w.u32(static_cast<std::uint32_t>(picture.jpeg.size()));
    w.u32(static_cast<std::uint32_t>(at - mp_header));
    w.u16(0);
    w.u16(0);
    at += picture.jpeg.size();
  }
  Bytes file(first.begin(), first.begin() + static_cast<long>(insert_at));
  const Bytes app2 = segment(0xE2, w.bytes);
  file.insert(file.end(), app2.begin(), app2.end());
  file.insert(file.end(), first.begin() + static_cast<long>(insert_at), first.end());
  for (const MpfPicture& picture : others)
    file.insert(file.end(), picture.jpeg.begin(), picture.jpeg.end());
  return file;
}

// Walks segments from SOI up to SOS and returns the first payload of marker that starts with
// signature, or an empty result.
Bytes find_segment_payload(const Bytes& jpeg, int marker, const std::string& signature)
{
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const std::size_t length = jpeg[at + 2] << 8 | jpeg[at + 3];
    if (jpeg[at + 1] == marker && length - 2 >= signature.size() &&
        std::memcmp(&jpeg[at + 4], signature.data(), signature.size()) == 0)
      return Bytes(jpeg.begin() + static_cast<long>(at + 4), jpeg.begin() + static_cast<long>(at + 2 + length));
    at += 2 + length;
  }
  return {};
}

Bytes bytes_after_eoi(const Bytes& jpeg)
{
  // Past the segments (a thumbnail inside one has its own EOI) to the scan.
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA)
    at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
  const unsigned char eoi[] = {0xFF, 0xD9};
  // An empty result means either no EOI or nothing after it.
  const auto end = std::search(jpeg.begin() + static_cast<long>(std::min(at, jpeg.size())), jpeg.end(), std::begin(eoi),
                               std::end(eoi));
  return end == jpeg.end() ? Bytes{} : Bytes(end + 2, jpeg.end());
}

// Each resource is '8BIM', an id, an empty name, a 32-bit size and its data padded to even length.
// size_field gets the payload offset of the thumbnail's size field inside its resource header: 12
// bytes of framing, then 20 into the header.
Bytes photoshop_payload(const Bytes& thumbnail, std::size_t& size_field, bool blue_first)
{
  Writer w;
  w.big_endian = true;
  const std::string signature("Photoshop 3.0\0", 14);
  w.append(Bytes(signature.begin(), signature.end()));
  auto resource = [&w](unsigned id, const Bytes& data) {
    w.append({'8', 'B', 'I', 'M'});
    w.u16(id);
    w.u16(0);  // an empty name, padded to even
    w.u32(static_cast<std::uint32_t>(data.size()));
    w.append(data);
    if (data.size() & 1)
      w.u8(0);
  };
  resource(0x0404, {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C, 0x02, 0x05, 0x00, 0x03, 'K', 'e', 's'});
  Writer header;
  header.big_endian = true;
  header.u32(1);  // JPEG
  header.u32(160);
  header.u32(120);
  header.u32(480);
  header.u32(480 * 120);
  header.u32(static_cast<std::uint32_t>(thumbnail.size()));
  header.u16(24);
  header.u16(1);
  header.append(thumbnail);
  size_field = w.bytes.size() + 4 + 2 + 2 + 4 + 20;
  resource(blue_first ? 0x0409 : 0x040C, header.bytes);
  resource(0x03ED, {0, 72, 0, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1});
  return w.bytes;
}

// The preview starts 55 bytes in: 7 + 8 header bytes, then 40 filler bytes.
Bytes flashpix_payload(const Bytes& preview)
{
  Writer w;
  w.append({'F', 'P', 'X', 'R', 0, 0, 2});                     // version 0, stream data
  w.append({0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});  // index, offset within the stream
  w.append(Bytes(40, 0x11));
  w.append(preview);
  w.append(Bytes(24, 0x22));
  return w.bytes;
}

Bytes jfxx_payload(const Bytes& thumbnail)
{
  Writer w;
  w.append({'J', 'F', 'X', 'X', 0, 0x10});
  w.append(thumbnail);
  return w.bytes;
}

// The preview sits 48 bytes into the note, right after the IFD, and 16 filler bytes follow it.
Bytes maker_note_with_preview(const Bytes& preview)
{
  Writer w;
  w.append({'K', 'e', 's', 't', 'r', 'e', 'l', 0, 0x02, 0x10, 'I', 'I', 0x2A, 0x00, 0x08, 0, 0, 0});
  w.u16(2);
  w.entry(0x0201, 4, 1, 42);  // the preview's offset, counted the maker note's own way
  w.entry(0x0202, 4, 1, static_cast<std::uint32_t>(preview.size()));
  w.u32(0);
  w.append(preview);
  w.append(Bytes(16, 0x33));
  return w.bytes;
}

std::size_t find_stream(const Bytes& bytes, const Bytes& stream)
{
  // Matches on at most the first 64 bytes, so a hit proves only the prefix; an empty stream
  // matches at 0 in bytes that are not empty.
  const std::size_t probe = std::min<std::size_t>(64, stream.size());
  const auto at = std::search(bytes.begin(), bytes.end(), stream.begin(), stream.begin() + static_cast<long>(probe));
  return at == bytes.end() ? std::string::npos : static_cast<std::size_t>(at - bytes.begin());
}

Bytes stream_in_range(const Bytes& bytes, std::size_t start, std::size_t end)
{
  // Trims trailing zero bytes from [start, end); start must not exceed end.
  while (end > start && bytes[end - 1] == 0)
    --end;
  return Bytes(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(end));
}
