// The JPEG marker codes Kestrin names, what kind each is, and the
// signatures that open the payloads of the segments it reads (Exif, the
// multi-picture index, Photoshop's resources, JFIF, Adobe): one table, so
// that every reader tells segments apart alike. Codes only; reading them is
// jpeg_layout's.
#pragma once

#include <cstddef>
#include <cstring>

constexpr int marker_tem = 0x01;   // stands alone
constexpr int marker_sof0 = 0xC0;  // SOF0 to SOF15 are frame headers, but for the three below
constexpr int marker_dht = 0xC4;
constexpr int marker_jpg = 0xC8;
constexpr int marker_dac = 0xCC;
constexpr int marker_sof15 = 0xCF;
constexpr int marker_rst0 = 0xD0;  // RST0 to RST7 stand alone, inside entropy-coded data
constexpr int marker_rst7 = 0xD7;
constexpr int marker_soi = 0xD8;
constexpr int marker_eoi = 0xD9;
constexpr int marker_sos = 0xDA;
constexpr int marker_dqt = 0xDB;
constexpr int marker_dri = 0xDD;
constexpr int marker_app0 = 0xE0;  // APP0 to APP15
constexpr int marker_app1 = 0xE1;
constexpr int marker_app2 = 0xE2;
constexpr int marker_app13 = 0xED;
constexpr int marker_app14 = 0xEE;
constexpr int marker_app15 = 0xEF;
constexpr int marker_com = 0xFE;

// A segment's 16-bit length counts itself: its payload is at most this long.
constexpr std::size_t largest_segment_payload = 65533;

// A frame header: SOF0 to SOF15 but DHT, JPG and DAC, which share the range.
constexpr bool is_frame_header(int code)
{
  return code >= marker_sof0 && code <= marker_sof15 && code != marker_dht && code != marker_jpg && code != marker_dac;
}
constexpr bool is_restart(int code) { return code >= marker_rst0 && code <= marker_rst7; }
// A marker with no length field after it: TEM and the restarts.
constexpr bool stands_alone(int code) { return code == marker_tem || is_restart(code); }
constexpr bool is_app_segment(int code) { return code >= marker_app0 && code <= marker_app15; }

// The bytes that open a segment's payload and tell what it holds.
struct SegmentSignature {
  int marker;
  const char* bytes;
  std::size_t length;
};
inline constexpr SegmentSignature exif_signature = {marker_app1, "Exif\0\0", 6};
inline constexpr SegmentSignature mpf_signature = {marker_app2, "MPF\0", 4};
inline constexpr SegmentSignature photoshop_signature = {marker_app13, "Photoshop 3.0\0", 14};
inline constexpr SegmentSignature jfif_signature = {marker_app0, "JFIF\0", 5};
inline constexpr SegmentSignature adobe_signature = {marker_app14, "Adobe", 5};

// Whether a payload opens with the signature (the marker is the caller's to check).
inline bool opens_with(const unsigned char* payload, std::size_t size, const SegmentSignature& signature)
{
  return size >= signature.length && std::memcmp(payload, signature.bytes, signature.length) == 0;
}
