// What cameras and phones store around a picture, built byte by byte for
// the tests: Exif segments with a thumbnail and a maker note, and
// multi-picture files; and the plain byte searches that find them again.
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

// A JPEG with a segment inserted after its first one (cjpeg's JFIF APP0).
Bytes with_segment_after_first(const Bytes& jpeg, const Bytes& added);

// The bytes of a, then those of b.
Bytes concatenated(Bytes a, const Bytes& b);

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

// The payload of an APP13 "Photoshop 3.0" segment: an IPTC resource, the
// thumbnail resource (0x040C, or 0x0409 when blue_first) with its 28-byte
// header and the JPEG, then a resolution resource. `size_field` gets the
// offset in the payload of the header's compressed-size field.
Bytes photoshop_payload(const Bytes& thumbnail, std::size_t& size_field, bool blue_first = false);

// The payload of an APP2 "FPXR" segment holding a preview among other bytes
// of its stream, as Fujifilm cameras write them.
Bytes flashpix_payload(const Bytes& preview);

// The payload of an APP0 "JFXX" segment with a JPEG thumbnail (code 0x10).
Bytes jfxx_payload(const Bytes& thumbnail);

// A maker note in the style of those that keep a preview at an offset of
// their own: a header, a little directory, then the JPEG and some bytes.
Bytes maker_note_with_preview(const Bytes& preview);

// Where a JPEG stream lies within bytes: the first occurrence of its first
// 64 bytes (enough to tell it from anything else in a fixture).
std::size_t find_stream(const Bytes& bytes, const Bytes& stream);

// A stream written in an old stream's range [start, end): the range less
// the zeros that clear the rest of it.
Bytes stream_in_range(const Bytes& bytes, std::size_t start, std::size_t end);
