// The Exif orientation of a JPEG source: how its picture as stored is turned
// to be shown (numbered as codec/orientation.h numbers them), read as the
// library reads the source's header, from the first APP1 segment that holds
// Exif: its TIFF header, then tag 0x0112 of IFD0 (a SHORT, count 1). Every
// other segment is passed over as the library passes over it, so the source
// is read once, from any stream, and no more than one segment is held.
#pragma once

#include <cstddef>

#include "codec/jpeg_compat.h"

// What the header's reading found; plain data, zeroed by the caller.
struct ExifOrientationReading {
  bool found;       // an Exif APP1 segment was read: later ones are passed over
  int orientation;  // 1 when there is none, or its tag is missing or not an orientation
};

// Call just before jpeg_read_header: the decompressor's APP1 segments go
// through the reading, reached by cinfo's client_data, until orientation_read.
void read_exif_orientation_with_header(j_decompress_ptr cinfo, ExifOrientationReading* reading);

// After jpeg_read_header: the orientation found (1 when none). APP1
// segments after the header (between scans, after the last) are passed
// over, as the library passes over them by default, and cinfo's
// client_data is the caller's again, cleared.
int orientation_read(j_decompress_ptr cinfo, ExifOrientationReading* reading);

// The orientation an Exif APP1 payload holds; 1 when it holds none.
int exif_payload_orientation(const unsigned char* payload, std::size_t size);
