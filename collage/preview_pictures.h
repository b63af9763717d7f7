// Previews of the merged picture, to stand in for the ones the source
// stored (its Exif thumbnail, its multi-picture previews): rendered from the
// merged JPEG, and encoded like the previews they replace.
#pragma once

#include <cstddef>
#include <cstdio>

#include "jobs/jpeg_compat.h"

struct PreviewCanvas {
  JDIMENSION width;
  JDIMENSION height;
  unsigned char* rgb;  // width x height pixels of red, green, blue; owned by the caller
};

// The size of a JPEG held in memory, from its header. Returns 0 when it
// cannot be read.
int read_jpeg_size(const unsigned char* jpeg, std::size_t size, JDIMENSION* width, JDIMENSION* height);

constexpr int most_previews = 16;

// Decodes the merged JPEG once, at the smallest scale that serves every
// canvas (at most most_previews of them), and shrinks it into each by area averaging: the picture fitted
// within the canvas, black bands where their shapes differ. Returns 1, or 0
// with the library's message in StepErrorText.
int render_previews(std::FILE* merged_jpeg, PreviewCanvas* canvases, int count);

// A JPEG of the canvas made like the old preview: its components, sampling
// and quantization tables (scaled by table_percent and kept to baseline),
// and its APPn and COM segments, with optimized Huffman tables. *jpeg gets a
// buffer from malloc, for the caller to free. Returns 1, or 0 with the
// library's message in StepErrorText.
int encode_preview_like(const unsigned char* old_jpeg, std::size_t old_size, const PreviewCanvas& canvas,
                        int table_percent, unsigned char** jpeg, std::size_t* jpeg_size);
