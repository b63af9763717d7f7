#include "splice/source_segments.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/messages.h"
#include "platform/platform.h"

namespace {

// A segment's 16-bit length counts itself: its payload is at most 65533 bytes.
constexpr std::size_t largest_payload = 65533;

bool is_stored_segment(int marker) { return marker == JPEG_COM || (marker >= JPEG_APP0 && marker <= JPEG_APP0 + 15); }

bool begins_with(const JOCTET* data, std::size_t length, const char* bytes, std::size_t count)
{
  return length >= count && std::memcmp(data, bytes, count) == 0;
}

// Calls copy(marker, payload, length) for every COM and APPn segment of the
// source, in file order, until it returns false.
template <typename Copy>
void for_each_stored_segment(SourceSegments* s, CodecCall* call, Copy copy)
{
  for (const std::vector<JpegSegment>* segments : {&s->layout->header, &s->layout->between_scans})
    for (const JpegSegment& segment : *segments) {
      if (!is_stored_segment(segment.marker))
        continue;
      const std::size_t length = static_cast<std::size_t>(segment.payload_length());
      if (length > largest_payload || !read_bytes_at(s->file, segment.payload(), s->payload, length))
        fail_codec_call(call, library_message(JERR_FILE_READ));
      if (!copy(segment.marker, s->payload, length))
        return;
    }
}

}  // namespace

void read_source_segments(SourceSegments* segments, CodecCall* call)
{
  segments->payload = static_cast<JOCTET*>(std::malloc(largest_payload));
  if (!segments->payload)
    fail_codec_call(call, messages::memory_allocation_fail);
  if (!read_jpeg_layout(segments->file, *segments->layout))
    *segments->layout = JpegLayout{};
  if (!seek_file(segments->file, 0))
    fail_codec_call(call, library_message(JERR_FILE_READ));
}

void release_source_segments(SourceSegments* segments)
{
  std::free(segments->payload);
  segments->payload = nullptr;
}

bool source_opens_with_exif(SourceSegments* segments, CodecCall* call)
{
  bool exif = false;
  for_each_stored_segment(segments, call, [&](int marker, const JOCTET* payload, std::size_t length) {
    exif = marker == JPEG_APP0 + 1 && begins_with(payload, length, "Exif\0\0", 6);
    return false;
  });
  return exif;
}

void copy_source_markers(SourceSegments* segments, CodecCall* call, j_compress_ptr compressor)
{
  for_each_stored_segment(segments, call, [&](int marker, const JOCTET* payload, std::size_t length) {
    const bool duplicate = (compressor->write_JFIF_header && marker == JPEG_APP0 && length > 4 &&
                            begins_with(payload, length, "JFIF", 5)) ||
                           (compressor->write_Adobe_marker && marker == JPEG_APP0 + 14 && length > 4 &&
                            begins_with(payload, length, "Adobe", 5));
    if (!duplicate)
      jpeg_write_marker(compressor, marker, payload, static_cast<unsigned>(length));
    return true;
  });
}
