// The collage: the source's kept coefficients, the output parameters set,
// the re-encoded blocks of the marked iMCUs laid in, the source's segments
// copied as Kestrin's own reader finds them, and the merged picture written
// with optimized tables. Library errors return to run_reencoded_collage,
// whose frame owns nothing with a destructor.
#include "collage/collage_step.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "collage/jpeg_layout.h"
#include "collage/output_parameters.h"
#include "collage/reencoded_blocks.h"
#include "codec/codec_call.h"
#include "codec/progress.h"
#include "codec/messages.h"
#include "codec/picture_memory.h"
#include "platform/platform.h"

namespace {

// Everything one collage holds: borrowed handles, codec objects and their
// error handling, the map and a buffer for the source's segments.
// It lives in collage_reencoded_rows's frame, the caller of the frame library errors
// return to, so what it holds after the jump is what the last call left;
// nothing in it has a destructor (the segment layout, which has one, is a
// separate local there).
struct Collage {
  std::FILE* source_jpeg;
  std::FILE* merged_jpeg;
  const DifferenceMap* map;
  jpeg_compress_struct output;
  CodecCall call;
  CodecErrorManager output_errors;
  JpegLayout* source_layout;
  JOCTET* segment_payload;  // largest_payload bytes, for copying the source's segments
  ReencodedBlocks reencoded;  // where the re-encode's blocks go
};

// A segment's 16-bit length counts itself: its payload is at most 65533 bytes.
constexpr std::size_t largest_payload = 65533;

// Frees the segment buffer; the codec objects are destroyed apart, in the
// order their memory requires.
void release_buffers(Collage* c)
{
  std::free(c->segment_payload);
  c->segment_payload = nullptr;
}

bool is_stored_segment(int marker) { return marker == JPEG_COM || (marker >= JPEG_APP0 && marker <= JPEG_APP0 + 15); }

bool begins_with(const JOCTET* data, std::size_t length, const char* bytes, std::size_t count)
{
  return length >= count && std::memcmp(data, bytes, count) == 0;
}

// The source's segments, found by Kestrin's own reader rather than saved by
// the library: the library appends each marker it saves by walking its whole
// list, a time that grows with the square of the number of segments. The
// file is left at its start for the library. A source this cannot read
// carries no segment (the library then decides whether it can be read at
// all).
void read_source_layout(Collage* c)
{
  if (!read_jpeg_layout(c->source_jpeg, *c->source_layout))
    *c->source_layout = JpegLayout{};
  if (!seek_file(c->source_jpeg, 0))
    fail_codec_call(&c->call, library_message(JERR_FILE_READ));
}

// Calls copy(marker, payload, length) for every COM and APPn segment of the
// source, in file order: those before its first scan, then those between
// its scans, as the library would have saved them.
template <typename Copy>
void for_each_stored_segment(Collage* c, Copy copy)
{
  for (const std::vector<JpegSegment>* segments : {&c->source_layout->header, &c->source_layout->between_scans})
    for (const JpegSegment& segment : *segments) {
      if (!is_stored_segment(segment.marker))
        continue;
      const std::size_t length = static_cast<std::size_t>(segment.payload_length());
      if (length > largest_payload || !read_bytes_at(c->source_jpeg, segment.payload(), c->segment_payload, length))
        fail_codec_call(&c->call, library_message(JERR_FILE_READ));
      if (!copy(segment.marker, c->segment_payload, length))
        return;
    }
}

// Whether the source's first COM or APPn segment is an Exif APP1.
bool source_opens_with_exif(Collage* c)
{
  bool exif = false;
  for_each_stored_segment(c, [&](int marker, const JOCTET* payload, std::size_t length) {
    exif = marker == JPEG_APP0 + 1 && begins_with(payload, length, "Exif\0\0", 6);
    return false;
  });
  return exif;
}

// The source's segments in file order, less the JFIF APP0 and Adobe APP14
// that the library writes itself. A JFXX extension APP0 is copied.
void copy_source_markers(Collage* c, j_compress_ptr compressor)
{
  for_each_stored_segment(c, [&](int marker, const JOCTET* payload, std::size_t length) {
    const bool duplicate = (compressor->write_JFIF_header && marker == JPEG_APP0 && length > 4 &&
                            begins_with(payload, length, "JFIF", 5)) ||
                           (compressor->write_Adobe_marker && marker == JPEG_APP0 + 14 && length > 4 &&
                            begins_with(payload, length, "Adobe", 5));
    if (!duplicate)
      jpeg_write_marker(compressor, marker, payload, static_cast<unsigned>(length));
    return true;
  });
}

// Library errors longjmp back into this frame: it owns no object, and all
// it reads after the jump lives in the caller's frame. The source is the one
// the comparison kept; the changed blocks are laid in by the re-encode while
// it runs.
int run_reencoded_collage(Collage* c, KeptSource* kept, const RowReencoder& reencoder, bool* reencode_failed)
{
  if (setjmp(c->call.recovery_point)) {
    release_buffers(c);
    jpeg_destroy_compress(&c->output);
    return 0;
  }

  lend_kept_source(kept, &c->call);
  j_decompress_ptr source = &kept->cinfo;
  c->output.err = init_codec_error_manager(&c->output_errors, &c->call);
  jpeg_create_compress(&c->output);
  attach_codec_progress(reinterpret_cast<j_common_ptr>(&c->output));

  c->segment_payload = static_cast<JOCTET*>(std::malloc(largest_payload));
  if (!c->segment_payload)
    fail_codec_call(&c->call, messages::memory_allocation_fail);
  read_source_layout(c);
  // The map was made from this source: a grid of another shape means the
  // source is not the one compared.
  const MapGrid grid = map_grid_of(source);
  if (!kept->arrays || std::memcmp(&grid, &c->map->grid, sizeof grid) != 0 ||
      (cell_count(grid) > 0 && !c->map->cells))
    fail_codec_call(&c->call, messages::illegal_map);
  jvirt_barray_ptr* source_arrays = kept->arrays;

  jpeg_copy_critical_parameters(source, &c->output);
  adjust_output_parameters(source, &c->output, source_opens_with_exif(c));

  const QuantizedMcuSink sink = reencoded_block_sink(&c->reencoded, source, &c->output, source_arrays, c->map->cells);
  if (!(*reencoder.encode)(reencoder.context, sink)) {
    *reencode_failed = true;
    fail_codec_call(&c->call, "");
  }

  c->output.optimize_coding = TRUE;
  jpeg_stdio_dest(&c->output, c->merged_jpeg);
  jpeg_write_coefficients(&c->output, source_arrays);
  copy_source_markers(c, &c->output);
  clamp_to_codable_range(source, &c->output, source_arrays);
  jpeg_finish_compress(&c->output);
  jpeg_destroy_compress(&c->output);
  release_buffers(c);
  return 1;
}

}  // namespace

int collage_reencoded_rows(std::FILE* source_jpeg, std::FILE* merged_jpeg, KeptSource& kept,
                           const DifferenceMap& map, const RowReencoder& reencoder, const ProgressChannel& progress,
                           char* text, bool* reencode_failed)
{
  *reencode_failed = false;
  Collage collage;
  std::memset(&collage, 0, sizeof collage);
  begin_codec_call(&collage.call, &progress);
  collage.source_jpeg = source_jpeg;
  collage.merged_jpeg = merged_jpeg;
  collage.map = &map;

  JpegLayout source_layout;
  collage.source_layout = &source_layout;
  const int done = run_reencoded_collage(&collage, &kept, reencoder, reencode_failed);
  end_kept_source_call(&kept);
  copy_step_text(text, collage.call.text);
  return done;
}
