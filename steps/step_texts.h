// The steps' texts: why the retouched picture (a BMP or a PNG) cannot be
// compared pixel for pixel, handed back through a step's text buffer. The
// texts every layer below the jobs shares are in codec/codec_texts.h.
#pragma once

namespace messages {

inline const char* const modified_bmp_header_error = "Fail to read modified BMP header error";
inline const char* const retouched_too_short = "The retouched picture is too short to be a PNG or a BMP";
inline const char* const picture_size_differs = "Picture size is different";
inline const char* const read_modified_bmp_error = "Read modified BMP error";
// A retouched PNG the comparison cannot take pixel for pixel.
inline const char* const png_sixteen_bits = "The retouched PNG has 16 bits a sample: save it with 8";
inline const char* const png_transparent = "The retouched PNG has transparent pixels: every pixel must be opaque";
inline const char* const png_truncated = "The retouched PNG is truncated";
inline const char* const png_bad_crc = "The retouched PNG is damaged: a chunk's checksum is wrong";
inline const char* const png_palette_index = "The retouched PNG is damaged: a pixel's colour is not in its palette";
inline const char* const png_damaged = "The retouched PNG is damaged and cannot be read";

// A region or a patch that does not lie wholly in the picture.
inline const char* const region_outside_picture = "The region does not lie wholly in the picture";
inline const char* const patch_outside_picture = "The patch does not lie wholly in the picture at the place given";

}  // namespace messages
