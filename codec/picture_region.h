// A rectangle of a JPEG's decoded picture, for a decode of part of the
// picture and a merge of a patch: the rectangle asked for, and the same
// widened to the units a merge keeps apart, so that a part decoded and
// retouched merges back MCU for MCU. Leaves out the decoding itself.
#pragma once

#include <cstdint>

#include "codec/jpeg_compat.h"

struct PictureRect {
  std::uint32_t x;  // from the picture's left edge
  std::uint32_t y;  // from its top
  std::uint32_t width;
  std::uint32_t height;
};

// Where a patch's top-left pixel goes in the picture.
struct PatchPlace {
  std::uint32_t x;
  std::uint32_t y;
};

// Whether the rectangle holds a pixel and lies wholly in a picture of
// width x height. 64-bit sums: no coordinate can wrap.
bool rect_within(const PictureRect& rect, std::uint32_t width, std::uint32_t height);

// The unit a rectangle is widened to, of the source whose header the
// decompressor has read: whole map cells (the MCU the decode reports) and
// whole iMCUs (what the splice keeps or replaces) at once, so that the
// comparison of a unit and its re-encoding need no pixel outside it.
struct RegionUnit {
  std::uint32_t width;
  std::uint32_t height;
};
RegionUnit region_unit_of(j_decompress_ptr source);

// The rectangle widened to whole units and cut at the picture's edges; it
// must lie in the picture.
PictureRect widen_to_units(const PictureRect& rect, RegionUnit unit, std::uint32_t width, std::uint32_t height);
