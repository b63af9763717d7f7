// Two- and four-byte numbers in a byte buffer, in either byte order: the one
// set of byte-order helpers, for the BMP files of the steps and the
// segments, TIFF fields and resources of the stored extras. They read and write
// exactly the bytes at `at`; the caller has checked, in 64-bit arithmetic,
// that those bytes lie within its buffer (TiffBytes::holds does so for TIFF
// fields).
#pragma once

#include <cstdint>

inline unsigned get_u16(const unsigned char* at, bool little_endian)
{
  return little_endian ? at[0] | (at[1] << 8) : (at[0] << 8) | at[1];
}

inline std::uint32_t get_u32(const unsigned char* at, bool little_endian)
{
  const std::uint32_t low = get_u16(little_endian ? at : at + 2, little_endian);
  const std::uint32_t high = get_u16(little_endian ? at + 2 : at, little_endian);
  return low | (high << 16);
}

inline void put_u16(unsigned char* at, bool little_endian, unsigned value)
{
  at[little_endian ? 0 : 1] = static_cast<unsigned char>(value);
  at[little_endian ? 1 : 0] = static_cast<unsigned char>(value >> 8);
}

inline void put_u32(unsigned char* at, bool little_endian, std::uint32_t value)
{
  put_u16(at + (little_endian ? 0 : 2), little_endian, value & 0xFFFF);
  put_u16(at + (little_endian ? 2 : 0), little_endian, value >> 16);
}

// JPEG marker segments and Photoshop resources are big-endian.
inline unsigned big_u16(const unsigned char* at) { return get_u16(at, false); }
inline std::uint32_t big_u32(const unsigned char* at) { return get_u32(at, false); }

// BMP files are little-endian.
inline unsigned get_u16(const unsigned char* at) { return get_u16(at, true); }
inline std::uint32_t get_u32(const unsigned char* at) { return get_u32(at, true); }
inline std::int32_t get_s32(const unsigned char* at) { return static_cast<std::int32_t>(get_u32(at, true)); }
inline void put_u16(unsigned char* at, unsigned value) { put_u16(at, true, value & 0xFFFF); }
inline void put_u32(unsigned char* at, unsigned long value)
{
  put_u32(at, true, static_cast<std::uint32_t>(value & 0xFFFFFFFFUL));
}
