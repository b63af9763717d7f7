#include "collage/collage_step.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "collage/block_splice.h"
#include "collage/drop_plan.h"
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

bool data_begins_with(const jpeg_saved_marker_ptr marker, const char* bytes, unsigned count)
{
  return std::memcmp(marker->data, bytes, count) == 0;
}

// Every COM and APPn marker of the source, whole (a segment holds at most
// 65533 data bytes), listed by the library in file order.
void save_source_markers(j_decompress_ptr source)
{
  jpeg_save_markers(source, JPEG_COM, 0xFFFF);
  for (int n = 0; n < 16; ++n)
    jpeg_save_markers(source, JPEG_APP0 + n, 0xFFFF);
}

// The source's markers in file order, less the JFIF APP0 and Adobe APP14
// that the library writes itself. A JFXX extension APP0 is copied.
void copy_source_markers(j_decompress_ptr source, j_compress_ptr compressor)
{
  for (jpeg_saved_marker_ptr marker = source->marker_list; marker; marker = marker->next) {
    if (compressor->write_JFIF_header && marker->marker == JPEG_APP0 && marker->data_length > 4 &&
        data_begins_with(marker, "JFIF", 5))
      continue;
    if (compressor->write_Adobe_marker && marker->marker == JPEG_APP0 + 14 && marker->data_length > 4 &&
        data_begins_with(marker, "Adobe", 5))
      continue;
    jpeg_write_marker(compressor, marker->marker, marker->data, marker->data_length);
  }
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

  jpeg_stdio_src(&source, files.source_jpeg);
  save_source_markers(&source);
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
  jvirt_barray_ptr* arrays_to_write = adjust_output_parameters(&source, &output, source_arrays, &drop_plan);

  load_map(files.map_file, expected_map_size);
  close_file(&files.map_file);
  close_file(&files.source_jpeg);

  output.optimize_coding = TRUE;
  jpeg_stdio_dest(&output, files.output_jpeg);
  jpeg_write_coefficients(&output, arrays_to_write);
  copy_source_markers(&source, &output);
  splice_changed_blocks(&source, &output, source_arrays, &drop_plan);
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
