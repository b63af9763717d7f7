// Where things stand in a JPEG file: the marker segments before its first
// scan and between its scans, and the end of its picture (just past EOI),
// after which a file may carry more (the pictures of a multi-picture file, a
// video, a trailer). Read from the bytes alone, every length checked against
// the file, in one pass whatever the number of segments. Between segments
// the JPEG library passes over bytes that are no marker (a damaged file's
// garbage, a writer's padding); so does this reader, so that both find the
// same segments.
#pragma once

#include <cstdio>
#include <vector>

struct JpegSegment {
  int marker;          // 0xE0 for APP0 and so on
  long long offset;    // of the segment's 0xFF
  long long length;    // of the whole segment: marker, length field and payload
  long long payload() const { return offset + 4; }
  long long payload_length() const { return length - 4; }
};

struct JpegLayout {
  std::vector<JpegSegment> header;  // the segments between SOI and the first SOS
  std::vector<JpegSegment> between_scans;  // those after it up to EOI: scan headers, tables, COM, APPn
  long long first_scan = -1;        // offset of the first SOS marker
  long long picture_end = -1;       // just past EOI; -1 when the file ends before it
  long long file_size = 0;
};

// False when the file does not start with SOI or ends within its header.
bool read_jpeg_layout(std::FILE* file, JpegLayout& layout);

// Reads count bytes at offset; false when the file holds fewer.
bool read_bytes_at(std::FILE* file, long long offset, unsigned char* bytes, std::size_t count);
