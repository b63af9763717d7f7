// The thumbnail Photoshop keeps among its image resources in an APP13
// "Photoshop 3.0" segment: resource 0x040C (or 0x0409, older, whose pixels
// are stored blue, green, red) holds a 28-byte header, whose compressed-size
// field names the length of the JPEG stream that follows it. Every offset is
// checked against the payload.
#pragma once

#include <cstddef>
#include <cstdint>

struct PhotoshopThumbnail {
  std::size_t size_field;  // in the payload, big-endian, 4 bytes
  bool blue_first;
};

// Whether the stream at stream_start of an APP13 payload is such a
// thumbnail, and where its size field lies.
bool find_photoshop_thumbnail(const unsigned char* payload, std::size_t size, std::size_t stream_start,
                              PhotoshopThumbnail& thumbnail);

void put_photoshop_thumbnail_size(unsigned char* payload, const PhotoshopThumbnail& thumbnail, std::uint32_t length);
