// The JPEG library as Kestrin uses it.
//
// Kestrin is written against the names of libjpeg release 9; the library it
// links is libjpeg-turbo with the 6.2 API. The few release-9 names the code
// needs are mapped here, and nowhere else.
#pragma once

#include <cstddef>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
#include <jpegint.h>  // jpeg_input_controller, used by drop planning
}

// Release 9 lets a file choose its DCT block size; 6.2 always codes 8x8.
inline int block_size(j_decompress_ptr) { return DCTSIZE; }
inline int block_size(j_compress_ptr) { return DCTSIZE; }

// Release 9 keeps one minimum scaled block size per direction; 6.2 has one
// value for both. At the 1:1 scale Kestrin decodes at, it is the block size.
inline int min_DCT_h_scaled_size(j_decompress_ptr cinfo) { return cinfo->min_DCT_scaled_size; }
inline int min_DCT_v_scaled_size(j_decompress_ptr cinfo) { return cinfo->min_DCT_scaled_size; }

// jpeg_core_output_dimensions is not exported by 6.2. At the 1:1 scale the
// output is the image size and the scaled block size is the block size.
inline void jpeg_core_output_dimensions(j_decompress_ptr cinfo)
{
  cinfo->output_width = cinfo->image_width;
  cinfo->output_height = cinfo->image_height;
  cinfo->min_DCT_scaled_size = DCTSIZE;
}

// Release 9's compressor has jpeg_width/jpeg_height beside image_width/height;
// in 6.2 the image size is all there is.
inline JDIMENSION& jpeg_width(j_compress_ptr cinfo) { return cinfo->image_width; }
inline JDIMENSION& jpeg_height(j_compress_ptr cinfo) { return cinfo->image_height; }
