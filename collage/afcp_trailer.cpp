/*
 * Copies the bytes [from, end) of a source file to an output, and rewrites a trailer found at
 * their end so that its offsets still hold after the bytes move by shift. find_trailer reads and
 * checks the 12-byte end record, the header it points to and each entry, then moves the entry
 * offsets and the header offset in memory. copy_moving_afcp_offsets then writes the stored bytes
 * around the rewritten directory and end record. With no valid trailer, or a zero shift, the bytes
 * are copied unchanged.
 */
#include "collage/afcp_trailer.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/jpeg_layout.h"
#include "codec/tiff_fields.h"
#include "platform/platform.h"

namespace {

// The header, each entry and the end record are all 12 bytes.
constexpr std::size_t record_size = 12;  // the header, an entry, the end record

// A trailer found at the end of the copied bytes, its offsets already moved.
struct AfcpTrailer {
  long long header_at = 0;
  std::vector<unsigned char> directory;  // the header and the entries
  unsigned char end_record[record_size];
};

bool is_signature(const unsigned char* bytes, bool& little_endian)
{
  if (std::memcmp(bytes, "AXS", 3) != 0 || (bytes[3] != '!' && bytes[3] != '*'))
    return false;
  // '*' marks little-endian fields and '!' big-endian ones.
  little_endian = bytes[3] == '*';
  return true;
}

// An offset moved by shift, when it still fits its field.
bool move_offset(std::uint32_t offset, long long shift, std::uint32_t& moved)
{
  // The sum is taken in long long so it cannot wrap; for example, offset 100 with shift -200 gives
  // -100 and is refused.
  const long long value = static_cast<long long>(offset) + shift;
  if (value < 0 || value > static_cast<long long>(UINT32_MAX))
    return false;
  moved = static_cast<std::uint32_t>(value);
  return true;
}

// False when the bytes [from, end) do not end with a trailer this can move.
bool find_trailer(std::FILE* source, long long from, long long end, long long shift, AfcpTrailer& trailer)
{
  bool little_endian = false;
  // At least a header and an end record, 24 bytes, must fit in the range.
  if (end - from < static_cast<long long>(2 * record_size) ||
      !read_bytes_at(source, end - static_cast<long long>(record_size), trailer.end_record, record_size) ||
      !is_signature(trailer.end_record, little_endian))
    return false;
  const TiffBytes end_record{trailer.end_record, record_size, little_endian};
  trailer.header_at = end_record.u32(4);
  const long long entries_end = end - static_cast<long long>(record_size);
  // The header must start inside the range and leave room for itself before the end record.
  if (trailer.header_at < from || trailer.header_at > entries_end - static_cast<long long>(record_size))
    return false;

  unsigned char header[record_size];
  if (!read_bytes_at(source, trailer.header_at, header, record_size) ||
      std::memcmp(header, trailer.end_record, 4) != 0)
    return false;
  // The entry count is at byte 6 of the header; the directory is the header followed by count
  // entries.
  const unsigned count = TiffBytes{header, record_size, little_endian}.u16(6);
  const long long directory_size = static_cast<long long>(record_size) * (1 + count);
  if (directory_size > entries_end - trailer.header_at)
    return false;
  trailer.directory.resize(static_cast<std::size_t>(directory_size));
  if (!read_bytes_at(source, trailer.header_at, trailer.directory.data(), trailer.directory.size()))
    return false;

  const TiffBytes directory{trailer.directory.data(), trailer.directory.size(), little_endian};
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t entry = record_size * (1 + i);
    const std::uint32_t size = directory.u32(entry + 4), offset = directory.u32(entry + 8);
    std::uint32_t moved = 0;
    // Each entry's data [offset, offset + size) must lie between from and the end record. Any
    // refusal makes the caller copy the bytes unchanged, so the partly rewritten directory is
    // never written.
    if (offset < from || static_cast<long long>(offset) + size > entries_end || !move_offset(offset, shift, moved))
      return false;
    put_u32(&trailer.directory[entry + 8], little_endian, moved);
  }
  std::uint32_t header_moved = 0;
  if (!move_offset(static_cast<std::uint32_t>(trailer.header_at), shift, header_moved))
    return false;
  put_u32(&trailer.end_record[4], little_endian, header_moved);
  return true;
}

bool copy_bytes(std::FILE* source, long long from, long long to, std::FILE* output, bool& read_failed)
{
  unsigned char chunk[65536];
  // read_failed lets the caller tell a source read failure from an output write failure, which
  // returns false alone.
  if (to > from && !seek_file(source, from)) {
    read_failed = true;
    return false;
  }
  for (long long left = to - from; left > 0;) {
    const std::size_t count = left < static_cast<long long>(sizeof chunk) ? static_cast<std::size_t>(left) : sizeof chunk;
    if (std::fread(chunk, 1, count, source) != count) {
      read_failed = true;
      return false;
    }
    if (std::fwrite(chunk, 1, count, output) != count)
      return false;
    left -= static_cast<long long>(count);
  }
  return true;
}

bool write_bytes(const unsigned char* bytes, std::size_t count, std::FILE* output)
{
  return std::fwrite(bytes, 1, count, output) == count;
}

}  // namespace

bool copy_moving_afcp_offsets(std::FILE* source, long long from, long long end, long long shift, std::FILE* output,
                              bool& read_failed)
{
  AfcpTrailer trailer;
  if (shift == 0 || !find_trailer(source, from, end, shift, trailer))
    return copy_bytes(source, from, end, output, read_failed);
  const long long directory_end = trailer.header_at + static_cast<long long>(trailer.directory.size());
  // The pieces must be written in file order: bytes before the header, the moved directory, the
  // bytes up to the end record, then the moved end record.
  return copy_bytes(source, from, trailer.header_at, output, read_failed) &&
         write_bytes(trailer.directory.data(), trailer.directory.size(), output) &&
         copy_bytes(source, directory_end, end - static_cast<long long>(record_size), output, read_failed) &&
         write_bytes(trailer.end_record, record_size, output);
}
