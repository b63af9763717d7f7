#include "collage/collage_step.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "collage/block_splice.h"
#include "collage/drop_plan.h"
#include "collage/jpeg_layout.h"
#include "collage/output_parameters.h"
#include "jobs/job_context.h"
#include "jobs/messages.h"
#include "jobs/picture_memory.h"
#include "platform/platform.h"

namespace {

// The step's handles; a closed one is set to null so that the failure
// clean-up closes only what is still open. Static, so a return through the
// recovery point does not roll them back.
struct CollageFiles {
  std::FILE* source_jpeg;
  std::FILE* output_jpeg;
  std::FILE* temp_jpeg;
  std::FILE* map_file;
};

CollageFiles files;

void close_file(std::FILE** file)
{
  if (*file) {
    std::fclose(*file);
    *file = nullptr;
  }
}

void close_all_files()
{
  close_file(&files.source_jpeg);
  close_file(&files.output_jpeg);
  close_file(&files.temp_jpeg);
  close_file(&files.map_file);
}

void release_loaded_map()
{
  std::free(loaded_map.data);
  loaded_map.data = nullptr;
  loaded_map.size = 0;
}

// The source's segments, found by Kestrin's own reader rather than saved by
// the library: the library appends each marker it saves by walking its whole
// list, a time that grows with the square of the number of segments.
JpegLayout source_layout;

bool is_stored_segment(int marker) { return marker == JPEG_COM || (marker >= JPEG_APP0 && marker <= JPEG_APP0 + 15); }

bool begins_with(const JOCTET* data, std::size_t length, const char* bytes, std::size_t count)
{
  return length >= count && std::memcmp(data, bytes, count) == 0;
}

// The source's layout; the file is left at its start for the library. A
// source this cannot read carries no segment (the library then decides
// whether it can be read at all).
void read_source_layout(std::FILE* source)
{
  if (!read_jpeg_layout(source, source_layout))
    source_layout = JpegLayout{};
  if (!seek_file(source, 0))
    fail_step(library_message(JERR_FILE_READ));
}

// Calls copy(marker, payload, length) for every COM and APPn segment of the
// source, in file order: those before its first scan, then those between
// its scans, as the library would have saved them.
template <typename Copy>
void for_each_stored_segment(std::FILE* source, Copy copy)
{
  static JOCTET payload[65535];
  for (const std::vector<JpegSegment>* segments : {&source_layout.header, &source_layout.between_scans})
    for (const JpegSegment& segment : *segments) {
      if (!is_stored_segment(segment.marker))
        continue;
      const std::size_t length = static_cast<std::size_t>(segment.payload_length());
      if (!read_bytes_at(source, segment.payload(), payload, length))
        fail_step(library_message(JERR_FILE_READ));
      if (!copy(segment.marker, payload, length))
        return;
    }
}

// Whether the source's first COM or APPn segment is an Exif APP1.
bool source_opens_with_exif(std::FILE* source)
{
  bool exif = false;
  for_each_stored_segment(source, [&](int marker, const JOCTET* payload, std::size_t length) {
    exif = marker == JPEG_APP0 + 1 && begins_with(payload, length, "Exif\0\0", 6);
    return false;
  });
  return exif;
}

// The source's segments in file order, less the JFIF APP0 and Adobe APP14
// that the library writes itself. A JFXX extension APP0 is copied.
void copy_source_markers(std::FILE* source, j_compress_ptr compressor)
{
  for_each_stored_segment(source, [&](int marker, const JOCTET* payload, std::size_t length) {
    const bool duplicate = (compressor->write_JFIF_header && marker == JPEG_APP0 && length > 4 &&
                            begins_with(payload, length, "JFIF", 5)) ||
                           (compressor->write_Adobe_marker && marker == JPEG_APP0 + 14 && length > 4 &&
                            begins_with(payload, length, "Adobe", 5));
    if (!duplicate)
      jpeg_write_marker(compressor, marker, payload, static_cast<unsigned>(length));
    return true;
  });
}

// Reads the whole map into loaded_map; the map must cover the source's cells.
void load_map(std::FILE* map_file, JDIMENSION expected_size)
{
  const long long size = file_size(map_file);
  if (static_cast<long long>(expected_size) > size)
    fail_step(messages::illegal_map);
  if (size > INT_MAX)
    fail_step(messages::memory_allocation_fail);
  loaded_map.data = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
  if (!loaded_map.data)
    fail_step(messages::memory_allocation_fail);
  loaded_map.size = static_cast<int>(size);
  if (std::fread(loaded_map.data, 1, static_cast<std::size_t>(size), map_file) < static_cast<std::size_t>(size))
    fail_step(messages::memory_allocation_fail);
}

}  // namespace

// Library errors longjmp back into this frame: it holds no object with a
// destructor, and what it reads after the jump is static.
int collage_jpeg(std::FILE* source_jpeg, std::FILE* output_jpeg, std::FILE* temp_jpeg, std::FILE* map_file,
                 JDIMENSION drop_top, char** error_text)
{
  static jpeg_decompress_struct source;
  static jpeg_compress_struct output;
  static jpeg_decompress_struct drop;
  static jpeg_error_mgr source_errors;
  static jpeg_error_mgr output_errors;
  static jpeg_error_mgr drop_errors;
  static CodecProgress progress;

  JDIMENSION expected_map_size = 0;
  *error_text = StepErrorText;
  drop_plan.transform_code = 0;
  drop_plan.perfect_only = false;
  drop_plan.trim_edges = false;
  drop_plan.to_grayscale = false;
  drop_plan.use_region = false;
  loaded_map.data = nullptr;
  loaded_map.size = 0;
  StepErrorText[0] = '\0';
  std::memset(&source, 0, sizeof source);
  std::memset(&output, 0, sizeof output);
  std::memset(&drop, 0, sizeof drop);
  std::memset(&progress, 0, sizeof progress);
  files = {source_jpeg, output_jpeg, temp_jpeg, map_file};

  if (!source_jpeg || !output_jpeg || !temp_jpeg || !map_file) {
    close_all_files();
    set_step_error_text(messages::step_file_open_error);
    return 0;
  }

  if (setjmp(RecoveryPoint)) {
    close_all_files();
    release_loaded_map();
    source_layout = JpegLayout{};
    jpeg_destroy_compress(&output);
    jpeg_destroy_decompress(&source);
    jpeg_destroy_decompress(&drop);
    return 0;
  }

  source.err = init_codec_error_manager(&source_errors);
  jpeg_create_decompress(&source);
  output.err = init_codec_error_manager(&output_errors);
  jpeg_create_compress(&output);
  source.err->trace_level = output.err->trace_level;
  drop_plan.transform_code = transform_drop;
  source.mem->max_memory_to_use = output.mem->max_memory_to_use;

  drop.err = init_codec_error_manager(&drop_errors);
  jpeg_create_decompress(&drop);
  jpeg_stdio_src(&drop, files.temp_jpeg);

  attach_codec_progress(reinterpret_cast<j_common_ptr>(&output), &progress);

  read_source_layout(files.source_jpeg);
  jpeg_stdio_src(&source, files.source_jpeg);
  jpeg_read_header(&source, TRUE);
  refuse_oversized_picture(&source);

  // The map's cell count, on the map's own grid.
  MapGrid grid = map_grid_of(&source);
  expected_map_size = grid.columns * grid.rows;

  jpeg_read_header(&drop, TRUE);
  refuse_oversized_picture(&drop);

  // The region is the size of the narrower image; the height always comes
  // with the width taken, so a taller drop is refused by planning.
  if (source.image_width < drop.image_width) {
    drop_plan.region_width = source.image_width;
    drop_plan.region_height = source.image_height;
  } else {
    drop_plan.region_width = drop.image_width;
    drop_plan.region_height = drop.image_height;
  }
  drop_plan.region_x = 0;
  drop_plan.region_y = drop_top;
  drop_plan.region_width_given = 1;
  drop_plan.region_height_given = 1;
  drop_plan.region_x_given = 1;
  drop_plan.region_y_given = 1;
  drop_plan.use_region = true;
  drop_plan.drop_decoder = &drop;

  if (!plan_drop_region(&source, &drop_plan))
    fail_step(messages::transformation_not_perfect);

  jvirt_barray_ptr* source_arrays = jpeg_read_coefficients(&source);
  drop_plan.drop_arrays = jpeg_read_coefficients(&drop);

  jpeg_copy_critical_parameters(&source, &output);
  jvirt_barray_ptr* arrays_to_write = adjust_output_parameters(&source, &output, source_arrays, &drop_plan,
                                                               source_opens_with_exif(files.source_jpeg));

  load_map(files.map_file, expected_map_size);
  close_file(&files.map_file);

  // The library has read the source to its end: its segments are read again
  // from the file as they are copied.
  output.optimize_coding = TRUE;
  jpeg_stdio_dest(&output, files.output_jpeg);
  jpeg_write_coefficients(&output, arrays_to_write);
  copy_source_markers(files.source_jpeg, &output);
  close_file(&files.source_jpeg);
  source_layout = JpegLayout{};
  splice_changed_blocks(&source, &output, source_arrays, &drop_plan);
  clamp_to_codable_range(&source, &output, arrays_to_write);
  jpeg_finish_compress(&output);
  jpeg_destroy_compress(&output);

  // The drop arrays live in the source decompressor's memory: it goes last.
  jpeg_finish_decompress(&drop);
  jpeg_destroy_decompress(&drop);
  jpeg_finish_decompress(&source);
  jpeg_destroy_decompress(&source);

  close_file(&files.output_jpeg);
  close_file(&files.temp_jpeg);
  release_loaded_map();
  return 1;
}
