/*
 * Finds a TIFF header's byte order, an IFD entry by tag, and the offset of the next IFD, all
 * within one payload. ifd_fits checks an IFD's whole extent before find_tiff_entry or
 * next_tiff_ifd reads any entry.
 */
#include "codec/tiff_fields.h"

namespace {

constexpr std::size_t entry_size = 12;

// The IFD's entry count, when the whole IFD and its next-IFD field fit.
bool ifd_fits(const TiffBytes& bytes, std::size_t tiff, std::uint32_t ifd, unsigned& count)
{
  // Summed in 64 bits so that a large ifd cannot wrap past the end of the payload.
  const std::uint64_t at = std::uint64_t{tiff} + ifd;
  if (!bytes.holds(at, 2))
    return false;
  count = bytes.u16(static_cast<std::size_t>(at));
  // For example, count 3 needs 3 * 12 + 4 = 40 bytes after the count field.
  return bytes.holds(at + 2, std::uint64_t{count} * entry_size + 4);
}

}  // namespace

bool read_tiff_header(const unsigned char* data, std::size_t size, std::size_t at, bool& little_endian)
{
  // The first test keeps size - at from underflowing.
  if (at > size || size - at < 8)
    return false;
  if (data[at] == 'I' && data[at + 1] == 'I')
    little_endian = true;
  else if (data[at] == 'M' && data[at + 1] == 'M')
    little_endian = false;
  else
    return false;
  return get_u16(data + at + 2, little_endian) == 42;
}

bool find_tiff_entry(const TiffBytes& bytes, std::size_t tiff, std::uint32_t ifd, unsigned tag, TiffEntry& entry)
{
  unsigned count = 0;
  if (!ifd_fits(bytes, tiff, ifd, count))
    return false;
  const std::size_t first = tiff + ifd + 2;
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t at = first + i * entry_size;
    if (bytes.u16(at) == tag) {
      // The first entry with the tag wins; its value field starts 8 bytes into the 12-byte entry.
      entry = {at + 8, bytes.u16(at + 2), bytes.u32(at + 4)};
      return true;
    }
  }
  return false;
}

std::uint32_t next_tiff_ifd(const TiffBytes& bytes, std::size_t tiff, std::uint32_t ifd)
{
  unsigned count = 0;
  if (!ifd_fits(bytes, tiff, ifd, count))
    return 0;
  // The next-IFD field follows the last entry, so with count 2 it lies at tiff + ifd + 26.
  return bytes.u32(tiff + ifd + 2 + count * entry_size);
}
