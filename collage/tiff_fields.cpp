/*
 * Reads and writes TIFF structure in either byte order: the header's mark and magic number, an
 * IFD's entries and its link to the next IFD. Each IFD read first passes ifd_fits, which checks
 * that the count, all entries and the next-IFD field lie within the bytes.
 */
#include "collage/tiff_fields.h"

namespace {

// Each IFD entry holds a 2-byte tag, a 2-byte type, a 4-byte count and a 4-byte value or offset.
constexpr std::size_t entry_size = 12;

// The IFD's entry count, when the whole IFD and its next-IFD field fit.
bool ifd_fits(const TiffBytes& bytes, std::size_t tiff, std::uint32_t ifd, unsigned& count)
{
  // The sum is taken in 64 bits, so a large IFD offset cannot wrap.
  const std::uint64_t at = std::uint64_t{tiff} + ifd;
  if (!bytes.holds(at, 2))
    return false;
  count = bytes.u16(static_cast<std::size_t>(at));
  return bytes.holds(at + 2, std::uint64_t{count} * entry_size + 4);
}

}  // namespace

void put_tiff_u16(unsigned char* at, bool little_endian, unsigned value)
{
  at[little_endian ? 0 : 1] = static_cast<unsigned char>(value);
  at[little_endian ? 1 : 0] = static_cast<unsigned char>(value >> 8);
}

void put_tiff_u32(unsigned char* at, bool little_endian, std::uint32_t value)
{
  put_tiff_u16(at + (little_endian ? 0 : 2), little_endian, value & 0xFFFF);
  put_tiff_u16(at + (little_endian ? 2 : 0), little_endian, value >> 16);
}

bool read_tiff_header(const unsigned char* data, std::size_t size, std::size_t at, bool& little_endian)
{
  // Testing at > size first keeps size - at from wrapping.
  if (at > size || size - at < 8)
    return false;
  if (data[at] == 'I' && data[at + 1] == 'I')
    little_endian = true;
  else if (data[at] == 'M' && data[at + 1] == 'M')
    little_endian = false;
  else
    return false;
  const unsigned magic = little_endian ? data[at + 2] | (data[at + 3] << 8) : (data[at + 2] << 8) | data[at + 3];
  return magic == 42;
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
      // The first entry with the tag wins; entry gets the place of its value field, its type and
      // its count.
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
  // Returns 0 when the IFD does not fit, the same value that ends an IFD chain.
  return bytes.u32(tiff + ifd + 2 + count * entry_size);
}
