// Finding the JPEG streams a file carries inside its segments and after its
// picture, whatever container holds them: every run of bytes that is a
// whole stream, as the one marker reader (codec/jpeg_layout.h) reads a
// whole stream. A stream found is not searched again for streams inside it.
// Nothing is decoded here; every length is checked against the range
// searched, and a search reads the range once, forward, a chunk at a time,
// never a range whole, however many starts of streams it holds.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

struct EmbeddedJpeg {
  long long offset;  // of its SOI, counted as the range searched is
  long long length;  // through its EOI
};

// Streams in bytes held in memory (a segment's payload).
std::vector<EmbeddedJpeg> find_embedded_jpegs(const unsigned char* bytes, std::size_t size);

// Streams in the range [begin, end) of a file, none longer than `longest`
// bytes (a longer one is not looked at as a stream). Offsets are the file's.
std::vector<EmbeddedJpeg> find_embedded_jpegs_in_file(std::FILE* file, long long begin, long long end,
                                                      long long longest);
