// Reading and writing the fields of the TIFF structures that Exif and MPF
// segments hold, in either byte order, within a payload whose every offset
// is checked before use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/byte_order.h"

struct TiffBytes {
  const unsigned char* data;
  std::size_t size;
  bool little_endian;

  bool holds(std::uint64_t offset, std::uint64_t count) const { return offset <= size && count <= size - offset; }
  unsigned u16(std::size_t at) const { return get_u16(data + at, little_endian); }
  std::uint32_t u32(std::size_t at) const { return get_u32(data + at, little_endian); }
};

// The byte order mark of a TIFF header at `at` ("II" or "MM", then 42).
// False when there is none.
bool read_tiff_header(const unsigned char* data, std::size_t size, std::size_t at, bool& little_endian);

// An IFD entry's value field, for a tag found in the IFD at `ifd` (offsets
// counted from the TIFF header at `tiff`): where the entry's 4-byte value
// or offset field lies, its type and count. False when the IFD does not
// fit, or holds no such tag.
struct TiffEntry {
  std::size_t value_field;
  unsigned type;
  std::uint32_t count;
};
bool find_tiff_entry(const TiffBytes& bytes, std::size_t tiff, std::uint32_t ifd, unsigned tag, TiffEntry& entry);

// The offset of the IFD that follows the one at `ifd`; 0 when none follows
// or the IFD does not fit.
std::uint32_t next_tiff_ifd(const TiffBytes& bytes, std::size_t tiff, std::uint32_t ifd);
