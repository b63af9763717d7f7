/*
 * Reads the picture list of an MPF segment from the MP Entry tag of its first IFD, whose value
 * must be UNDEFINED with a count that is a whole, non-zero number of 16-byte entries. Each entry's
 * attribute, size and offset are copied along with the entry's own place in the payload, so
 * write_mpf_entry can later put a new size and offset back at that same place of the same payload.
 */
#include "extras/mpf_index.h"

#include "codec/jpeg_markers.h"
#include "codec/tiff_fields.h"

namespace {

constexpr unsigned tag_mp_entry = 0xB002;
constexpr unsigned type_undefined = 7;
constexpr std::size_t entry_size = 16;

}  // namespace

bool read_mpf_index(const unsigned char* payload, std::size_t size, MpfIndex& index)
{
  index = MpfIndex{};
  if (!opens_with(payload, size, mpf_signature) ||
      !read_tiff_header(payload, size, mpf_header_offset, index.little_endian))
    return false;
  const TiffBytes bytes{payload, size, index.little_endian};
  const std::uint32_t first_ifd = bytes.u32(mpf_header_offset + 4);
  TiffEntry entry;
  if (!find_tiff_entry(bytes, mpf_header_offset, first_ifd, tag_mp_entry, entry) || entry.type != type_undefined ||
      entry.count < entry_size || entry.count % entry_size != 0)
    return false;
  // The entries' offset counts from the TIFF header; widened to 64 bits so that a value near 4 GiB
  // does not wrap before holds() checks it.
  const std::uint64_t data = std::uint64_t{mpf_header_offset} + bytes.u32(entry.value_field);
  if (!bytes.holds(data, entry.count))
    return false;
  // A count of 48, for instance, gives three entries.
  for (std::uint32_t i = 0; i < entry.count / entry_size; ++i) {
    const std::size_t at = static_cast<std::size_t>(data) + i * entry_size;
    index.entries.push_back({bytes.u32(at), bytes.u32(at + 4), bytes.u32(at + 8), at});
  }
  return true;
}

// Only bits 16 to 23 of the attribute are compared; the flag bits above them and the low bits are
// ignored.
bool is_mpf_preview(const MpfEntry& entry) { return (entry.attribute & 0xFF0000) == 0x010000; }

void write_mpf_entry(unsigned char* payload, const MpfIndex& index, const MpfEntry& entry)
{
  put_u32(payload + entry.at + 4, index.little_endian, entry.size);
  put_u32(payload + entry.at + 8, index.little_endian, entry.offset);
}
