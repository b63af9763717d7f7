/*
 * Keeps the source's COM and APPn segments for the output: it reads the source's layout, checks
 * whether the first such segment is Exif, and copies them all into a compressor as markers.
 * read_source_segments must come first, since each walk needs its buffer and layout;
 * release_source_segments frees the buffer. Each payload is read into that one buffer, so it is
 * valid only during its callback.
 */
#include "splice/source_segments.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/codec_texts.h"
#include "codec/jpeg_markers.h"
#include "platform/platform.h"

namespace {

bool is_stored_segment(int marker) { return marker == marker_com || is_app_segment(marker); }

bool is_segment(int marker, const JOCTET* payload, std::size_t length, const SegmentSignature& signature)
{
  return marker == signature.marker && opens_with(payload, length, signature);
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
      // A payload longer than the buffer fails the call, as a short read does.
      if (length > largest_segment_payload || !read_bytes_at(s->file, segment.payload(), s->payload, length))
        fail_codec_call(call, library_message(JERR_FILE_READ));
      if (!copy(segment.marker, s->payload, length))
        return;
    }
}

}  // namespace

void read_source_segments(SourceSegments* segments, CodecCall* call)
{
  segments->payload = static_cast<JOCTET*>(std::malloc(largest_segment_payload));
  if (!segments->payload)
    fail_codec_call(call, messages::memory_allocation_fail);
  // An unreadable layout becomes an empty one, so the walks find no segment and copy nothing.
  if (!read_jpeg_layout(segments->file, *segments->layout))
    *segments->layout = JpegLayout{};
  // Reading the layout moved the file position; this puts it back at the start.
  if (!seek_file(segments->file, 0))
    fail_codec_call(call, library_message(JERR_FILE_READ));
}

void release_source_segments(SourceSegments* segments)
{
  std::free(segments->payload);
  // Nulled so that a second release frees nothing.
  segments->payload = nullptr;
}

bool source_opens_with_exif(SourceSegments* segments, CodecCall* call)
{
  bool exif = false;
  for_each_stored_segment(segments, call, [&](int marker, const JOCTET* payload, std::size_t length) {
    // Only the first stored segment decides: returning false ends the walk after it.
    exif = is_segment(marker, payload, length, exif_signature);
    return false;
  });
  return exif;
}

void copy_source_markers(SourceSegments* segments, CodecCall* call, j_compress_ptr compressor)
{
  for_each_stored_segment(segments, call, [&](int marker, const JOCTET* payload, std::size_t length) {
    // A JFIF or Adobe segment is dropped only when the compressor writes its own, so the output
    // does not carry two.
    const bool duplicate = (compressor->write_JFIF_header && is_segment(marker, payload, length, jfif_signature)) ||
      (compressor->write_Adobe_marker && is_segment(marker, payload, length, adobe_signature));
    if (!duplicate)
      jpeg_write_marker(compressor, marker, payload, static_cast<unsigned>(length));
    return true;
  });
}
