// What cameras and phones store around a picture, built byte by byte for
// the tests: Exif segments with a thumbnail and a maker note, and
// multi-picture files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

// The payload of an Exif APP1 segment, little-endian TIFF: IFD0 with a Make,
// an Exif IFD with a maker note (whose bytes hold an offset counted from
// the TIFF header, as real maker notes do), and IFD1 pointing at the
// thumbnail; `after_thumbnail` bytes follow the thumbnail when given.
Bytes exif_payload(const Bytes& maker_note, const Bytes& thumbnail, const Bytes& after_thumbnail = {});

// A JPEG with segments inserted right after its SOI.
Bytes with_segments_after_soi(const Bytes& jpeg, const std::vector<Bytes>& segments);

// A segment: marker, length, payload.
Bytes segment(int marker, const Bytes& payload);

struct MpfPicture {
  std::uint32_t type;  // 0x010001 large thumbnail, 0x020002 disparity, 0 undefined...
  Bytes jpeg;
};

// A multi-picture file: the first picture with an MPF APP2 index inserted
// after its SOI (and after its first segment, when that is a JFIF APP0),
// then the other pictures, each listed with its type, size and offset.
Bytes mpf_file(const Bytes& first, const std::vector<MpfPicture>& others, bool big_endian = false);

// The first segment of a marker whose payload starts with the signature;
// empty when there is none.
Bytes find_segment_payload(const Bytes& jpeg, int marker, const std::string& signature);

// The bytes after the picture's EOI (the first after its first scan starts).
Bytes bytes_after_eoi(const Bytes& jpeg);
