#include "extras/afcp_trailer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "codec/byte_order.h"
#include "codec/jpeg_layout.h"
#include "codec/tiff_fields.h"
#include "platform/platform.h"

namespace {

constexpr long long record_size = 12;  // an AFCP header, entry or end record
constexpr long long kind_span = 64;    // how far back from its end a trailer's kind shows

// Bytes written in place of the source's at `at`: an AFCP trailer's header
// and entries, or its end record, with the offsets moved.
struct Patch {
  long long at;
  std::vector<unsigned char> bytes;
};

// The copied bytes' trailers, walked back from their end.
struct TrailerWalk {
  std::FILE* source;
  long long from;  // the walk never goes before this
  long long shift;
  std::vector<Patch> patches;
};

enum class TrailerKind { unknown, afcp, fotostation, photo_mechanic, canon_vrd, samsung, nikon_app };

bool ends_with(const unsigned char* bytes, long long length, const char* suffix, std::size_t suffix_length)
{
  const long long at = length - static_cast<long long>(suffix_length);
  return at >= 0 && std::memcmp(bytes + at, suffix, suffix_length) == 0;
}

bool is_afcp_signature(const unsigned char* bytes, bool& little_endian)
{
  if (std::memcmp(bytes, "AXS", 3) != 0 || (bytes[3] != '!' && bytes[3] != '*'))
    return false;
  little_endian = bytes[3] == '*';
  return true;
}

// The kind of the trailer ending at `end`, told by its last bytes as
// readers tell it, in their order.
TrailerKind kind_ending_at(const TrailerWalk& walk, long long end)
{
  unsigned char tail[kind_span];
  const long long length = std::min(kind_span, end - walk.from);
  if (length <= 0 || !read_bytes_at(walk.source, end - length, tail, static_cast<std::size_t>(length)))
    return TrailerKind::unknown;
  bool little_endian = false;
  if (length >= record_size && is_afcp_signature(tail + length - record_size, little_endian))
    return TrailerKind::afcp;
  if (ends_with(tail, length, "\xA1\xB2\xC3\xD4", 4))
    return TrailerKind::fotostation;
  if (ends_with(tail, length, "cbipcbbl", 8))
    return TrailerKind::photo_mechanic;
  if (length == kind_span && std::memcmp(tail, "CANON OPTIONAL DATA", 20) == 0)
    return TrailerKind::canon_vrd;
  if (ends_with(tail, length, "\0\0QDIOBS", 8) || ends_with(tail, length, "\0\0SEFT", 6))
    return TrailerKind::samsung;
  if (ends_with(tail, length, "\0\0\0\0\0\0/NIKON APP", 16))
    return TrailerKind::nikon_app;
  return TrailerKind::unknown;
}

// An offset moved by shift, when it still fits its field.
bool move_offset(std::uint32_t offset, long long shift, std::uint32_t& moved)
{
  const long long value = static_cast<long long>(offset) + shift;
  if (value < 0 || value > static_cast<long long>(UINT32_MAX))
    return false;
  moved = static_cast<std::uint32_t>(value);
  return true;
}

// The AFCP trailer at [header_at, end), its header read: patches with its
// offsets moved, when its entries and their data lie within the copied
// bytes and every moved offset fits. Otherwise it stays as it is.
void move_afcp_offsets(TrailerWalk& walk, long long header_at, long long end, const unsigned char* header,
                       bool little_endian)
{
  const long long entries_end = end - record_size;
  const unsigned count = get_u16(header + 6, little_endian);
  const long long directory_size = record_size * (1 + count);
  if (directory_size > entries_end - header_at)
    return;
  Patch directory = {header_at, std::vector<unsigned char>(static_cast<std::size_t>(directory_size))};
  Patch end_record = {entries_end, std::vector<unsigned char>(record_size)};
  if (!read_bytes_at(walk.source, header_at, directory.bytes.data(), directory.bytes.size()) ||
      !read_bytes_at(walk.source, entries_end, end_record.bytes.data(), end_record.bytes.size()))
    return;
  const TiffBytes entries{directory.bytes.data(), directory.bytes.size(), little_endian};
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t entry = static_cast<std::size_t>(record_size) * (1 + i);
    const std::uint32_t size = entries.u32(entry + 4), offset = entries.u32(entry + 8);
    std::uint32_t moved = 0;
    if (offset < walk.from || static_cast<long long>(offset) + size > entries_end ||
        !move_offset(offset, walk.shift, moved))
      return;
    put_u32(&directory.bytes[entry + 8], little_endian, moved);
  }
  std::uint32_t header_moved = 0;
  if (!move_offset(static_cast<std::uint32_t>(header_at), walk.shift, header_moved))
    return;
  put_u32(&end_record.bytes[4], little_endian, header_moved);
  walk.patches.push_back(std::move(directory));
  walk.patches.push_back(std::move(end_record));
}

// Each reader below gives where the trailer ending at `end` starts, and is
// false when it does not lie whole within the copied bytes or is not one
// its kind's readers walk past.

// An AFCP trailer: its end record gives its header's offset.
bool afcp_start(TrailerWalk& walk, long long end, long long& start)
{
  unsigned char end_record[record_size], header[record_size];
  bool little_endian = false;
  if (!read_bytes_at(walk.source, end - record_size, end_record, record_size) ||
      !is_afcp_signature(end_record, little_endian))
    return false;
  const long long header_at = get_u32(end_record + 4, little_endian);
  if (header_at < walk.from || header_at > end - 2 * record_size ||
      !read_bytes_at(walk.source, header_at, header, record_size) || std::memcmp(header, end_record, 4) != 0)
    return false;
  move_afcp_offsets(walk, header_at, end, header, little_endian);
  start = header_at;
  return true;
}

// FotoStation records, each ended by its tag, its whole size and the
// signature, one before the other.
bool fotostation_start(const TrailerWalk& walk, long long end, long long& start)
{
  long long at = end;
  unsigned char footer[10];
  while (at - walk.from >= 10 && read_bytes_at(walk.source, at - 10, footer, sizeof footer) &&
         big_u32(footer + 6) == 0xA1B2C3D4 && big_u32(footer + 2) >= 10) {
    const long long size = big_u32(footer + 2);
    if (size > at - walk.from)
      return false;
    at -= size;
  }
  start = at;
  return at < end;
}

// Photo Mechanic: the data's size, then "cbipcbbl".
bool photo_mechanic_start(const TrailerWalk& walk, long long end, long long& start)
{
  unsigned char footer[12];
  if (!read_bytes_at(walk.source, end - 12, footer, sizeof footer))
    return false;
  const long long size = big_u32(footer);
  if (size >= 0x80000000LL || size > end - 12 - walk.from)
    return false;
  start = end - 12 - size;
  return true;
}

// Canon VRD: a 28-byte header and a 64-byte footer, both signed, the
// footer giving the size of what lies between.
bool canon_vrd_start(const TrailerWalk& walk, long long end, long long& start)
{
  unsigned char footer[kind_span], header[28];
  if (!read_bytes_at(walk.source, end - kind_span, footer, sizeof footer))
    return false;
  const long long length = big_u32(footer + 20) + 28LL + kind_span;
  if (length >= 0x80000000LL || length > end - walk.from ||
      !read_bytes_at(walk.source, end - length, header, sizeof header) || std::memcmp(header, footer, 20) != 0)
    return false;
  start = end - length;
  return true;
}

// Letters, digits and underscores only, in ASCII.
bool is_block_type(const unsigned char* type)
{
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = type[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'))
      return false;
  }
  return true;
}

// Samsung: blocks, each followed by its length and type (little-endian),
// back to the one typed "SEFT", whose "SEFH" directory gives the distance
// back from it to the first data block.
bool samsung_start(const TrailerWalk& walk, long long end, long long& start)
{
  unsigned char last[2];
  if (!read_bytes_at(walk.source, end - 2, last, sizeof last))
    return false;
  long long block_end = std::memcmp(last, "BS", 2) == 0 ? end - 2 : end;
  std::vector<unsigned char> content;
  for (;;) {
    unsigned char tail[8];
    if (block_end - walk.from < 8 || !read_bytes_at(walk.source, block_end - 8, tail, sizeof tail) ||
        !is_block_type(tail + 4))
      return false;
    const long long length = get_u32(tail, true);
    if (length < 4 || length >= 0x10000 || length + 8 > block_end - walk.from)
      return false;
    block_end -= length + 8;
    if (std::memcmp(tail + 4, "SEFT", 4) == 0) {
      content.resize(static_cast<std::size_t>(length));
      break;
    }
  }
  if (!read_bytes_at(walk.source, block_end, content.data(), content.size()) || content.size() < 12 ||
      std::memcmp(content.data(), "SEFH", 4) != 0)
    return false;
  const long long count = get_u32(&content[8], true);
  if (12 + 12 * count > static_cast<long long>(content.size()))
    return false;
  long long first_block = 0;
  for (long long i = 0; i < count; ++i) {
    const unsigned char* entry = &content[static_cast<std::size_t>(12 + 12 * i)];
    const long long back = get_u32(entry + 4, true), size = get_u32(entry + 8, true);
    if (back > block_end - walk.from || size > back || size < 8)
      return false;
    first_block = std::max(first_block, back);
  }
  start = block_end - first_block;
  return true;
}

// Nikon App: the whole length, then "/NIKON APP"; a 64-byte header that names it.
bool nikon_app_start(const TrailerWalk& walk, long long end, long long& start)
{
  unsigned char footer[20], header[kind_span];
  if (!read_bytes_at(walk.source, end - 20, footer, sizeof footer))
    return false;
  const long long length = big_u32(footer);
  const char name[] = "NIKON APP";  // with its terminating zero
  if (length < kind_span || length > end - walk.from ||
      !read_bytes_at(walk.source, end - length, header, sizeof header) ||
      std::search(header, header + kind_span, name, name + sizeof name) == header + kind_span)
    return false;
  start = end - length;
  return true;
}

bool trailer_start(TrailerWalk& walk, long long end, long long& start)
{
  switch (kind_ending_at(walk, end)) {
  case TrailerKind::afcp:
    return afcp_start(walk, end, start);
  case TrailerKind::fotostation:
    return fotostation_start(walk, end, start);
  case TrailerKind::photo_mechanic:
    return photo_mechanic_start(walk, end, start);
  case TrailerKind::canon_vrd:
    return canon_vrd_start(walk, end, start);
  case TrailerKind::samsung:
    return samsung_start(walk, end, start);
  case TrailerKind::nikon_app:
    return nikon_app_start(walk, end, start);
  case TrailerKind::unknown:
    break;
  }
  return false;
}

bool by_place(const Patch& a, const Patch& b) { return a.at < b.at; }

// Walks the trailers back from `end`, each before the one after it, and
// patches every AFCP trailer met; returns the patches in file order.
std::vector<Patch> afcp_patches(std::FILE* source, long long from, long long end, long long shift)
{
  TrailerWalk walk = {source, from, shift, {}};
  long long at = end, start = end;
  while (at > from && trailer_start(walk, at, start) && start < at)
    at = start;
  std::sort(walk.patches.begin(), walk.patches.end(), by_place);
  return std::move(walk.patches);
}

}  // namespace

bool copy_moving_afcp_offsets(std::FILE* source, long long from, long long end, long long shift, std::FILE* output,
                              bool& read_failed)
{
  if (shift == 0)
    return copy_file_range(source, from, end - from, output, read_failed);
  long long at = from;
  for (const Patch& patch : afcp_patches(source, from, end, shift)) {
    if (!copy_file_range(source, at, patch.at - at, output, read_failed) ||
        std::fwrite(patch.bytes.data(), 1, patch.bytes.size(), output) != patch.bytes.size())
      return false;
    at = patch.at + static_cast<long long>(patch.bytes.size());
  }
  return copy_file_range(source, at, end - at, output, read_failed);
}
