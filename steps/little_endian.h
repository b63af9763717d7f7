// Little-endian fields of BMP headers.
#pragma once

#include <cstdint>

inline unsigned get_u16(const unsigned char* at) { return at[0] | (at[1] << 8); }

inline std::uint32_t get_u32(const unsigned char* at)
{
  // The top byte is widened to uint32 before its shift, since a byte over 127 shifted as a
  // promoted int would overflow.
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

inline std::int32_t get_s32(const unsigned char* at) { return static_cast<std::int32_t>(get_u32(at)); }
