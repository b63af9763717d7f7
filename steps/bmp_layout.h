// The header of a retouched BMP, for the one reader of retouched pictures
// (retouched_picture.h). It accepts exactly what a merge can take pixel for
// pixel as the decode wrote it: a 12-byte core header or an info header of
// 40 bytes or more; one plane of 24- or 32-bit pixels, uncompressed or with
// bit fields (the masks are not read: the bytes are blue, green, red and a
// fourth that is dropped), or of 8-bit pixels, uncompressed, whose palette
// is exactly the 256-step grey ramp (what editors save for a grey picture);
// rows stored bottom-up, starting after the headers and the palette; the
// decoded picture's width and height; and a file that holds every row the
// header claims. It leaves out other palettes, 16-bit pixels, RLE and
// top-down pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Asked for as the width and the height, any size is taken: a patch's
// size is its own. Also for the PNG reader (png_rows.h).
constexpr std::int32_t any_picture_size = -1;

// The smallest header: a file header and a core header.
constexpr std::size_t smallest_bmp_header = 14 + 12;

struct BmpLayout {
  std::int32_t width;         // pixels per row
  std::int32_t height;        // rows, stored bottom row first
  std::int32_t bit_count;     // 8 (grey ramp), 24 or 32
  std::int32_t pixel_offset;  // bfOffBits: where the first stored row starts
  std::int64_t row_bytes;     // stored bytes per row, padding included; wider
                              // than 32 bits so a hostile width cannot overflow it
};

// Reads the header from the start of a freshly opened file and checks it
// against the decoded picture's size: width x height, or height x width too
// when or_swapped (the layout tells which), or any with any_picture_size. Returns null with *layout
// filled, or the refusal's text, in this order: "Fail to read modified BMP
// header error" for a header outside the list above, "Picture size is
// different" for another size (a top-down picture's negative height
// included), "Read modified BMP error" for a file too short for its rows.
const char* read_bmp_layout(std::FILE* bmp, std::int32_t width, std::int32_t height, bool or_swapped,
                            BmpLayout* layout);
