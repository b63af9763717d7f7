// The source's COM and APPn segments as the splice copies them into the
// merged picture, found by Kestrin's own reader rather than saved by the
// library: the library appends each marker it saves by walking its whole
// list, a time that grows with the square of the number of segments.
// Leaves out the stored extras carried over afterwards
// (extras/stored_extras.h).
#pragma once

#include <cstdio>

#include "codec/codec_call.h"
#include "codec/jpeg_compat.h"
#include "codec/jpeg_layout.h"

// Plain data, in the frame of the codec call's caller; the layout, which has
// a destructor, is a separate local there.
struct SourceSegments {
  std::FILE* file;  // borrowed, read by position
  JpegLayout* layout;
  JOCTET* payload;  // one segment's payload at a time; null until read
};

// Takes the buffer and reads where the segments lie. The file is left at
// its start for the library. A source this cannot read carries no segment
// (the library then decides whether it can be read at all). Failures go
// through call.
void read_source_segments(SourceSegments* segments, CodecCall* call);

// Frees the buffer; a second call does nothing.
void release_source_segments(SourceSegments* segments);

// Whether the source's first COM or APPn segment is an Exif APP1.
bool source_opens_with_exif(SourceSegments* segments, CodecCall* call);

// After jpeg_write_coefficients: writes the source's segments in file order
// (those before its first scan, then those between its scans, as the
// library would have saved them), less the JFIF APP0 and Adobe APP14 that
// the compressor writes itself. A JFXX extension APP0 is copied.
void copy_source_markers(SourceSegments* segments, CodecCall* call, j_compress_ptr compressor);
