// The index of a multi-picture file (CIPA DC-007): the MPF APP2 segment of
// its first picture lists every picture of the file, with its type, size
// and offset (counted from the segment's own TIFF header; the first
// picture's is 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct MpfEntry {
  std::uint32_t attribute;  // flags in the top bits, the picture's type in the low 24
  std::uint32_t size;
  std::uint32_t offset;
  std::size_t at;  // where the entry lies in the payload
};

struct MpfIndex {
  bool little_endian = false;
  std::vector<MpfEntry> entries;  // the first is the first picture's
};

// The payload of an APP2 segment that starts "MPF\0". False when it is not
// one, or its index does not lie wholly within it.
bool read_mpf_index(const unsigned char* payload, std::size_t size, MpfIndex& index);

// Offset of the TIFF header in the payload (after "MPF\0"), from which offsets count.
constexpr std::size_t mpf_header_offset = 4;

// A large thumbnail: a preview of the first picture, as opposed to a
// panorama frame, a stereo view, a gain map or anything undefined.
bool is_mpf_preview(const MpfEntry& entry);

// Writes an entry's size and offset back into the payload it was read from.
void write_mpf_entry(unsigned char* payload, const MpfIndex& index, const MpfEntry& entry);
