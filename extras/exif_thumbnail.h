// The thumbnail of an Exif APP1 segment: the JPEG that IFD1 points at
// (JPEGInterchangeFormat, with its length in JPEGInterchangeFormatLength),
// usually 160x120, usually but not always the last thing in the segment.
#pragma once

#include <cstddef>
#include <vector>

struct ExifThumbnail {
  bool little_endian = false;
  std::size_t start = 0;  // in the payload
  std::size_t length = 0;
  std::size_t length_field = 0;  // where the length tag's value lies in the payload
  unsigned length_type = 0;      // 3 (SHORT) or 4 (LONG)
};

// The payload of an APP1 segment that starts "Exif\0\0". False when it is
// not one, has no thumbnail, or the thumbnail does not lie wholly within it.
bool find_exif_thumbnail(const unsigned char* payload, std::size_t size, ExifThumbnail& thumbnail);

// Whether the payload's thumbnail starts in it but runs on past its end: a
// thumbnail split over several segments, which is not read.
bool exif_thumbnail_runs_past(const unsigned char* payload, std::size_t size);

// Puts a new thumbnail in the payload, keeping every other byte where it
// was: in the old one's place, the rest of which is cleared; or, when the
// old one ends the payload, at its place with the payload cut or grown to
// fit, within the segment limit and twice the old one's length. False when
// it does not fit.
bool place_exif_thumbnail(std::vector<unsigned char>& payload, const ExifThumbnail& thumbnail,
                          const unsigned char* jpeg, std::size_t jpeg_size);
