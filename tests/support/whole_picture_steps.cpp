#include "tests/support/whole_picture_steps.h"

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/codec_call.h"
#include "codec/codec_texts.h"
#include "codec/difference_map.h"
#include "codec/orientation.h"
#include "steps/band_comparison.h"
#include "steps/retouched_encoder.h"
#include "steps/retouched_picture.h"
#include "steps/step_texts.h"
#include "tests/support/drop_road.h"

namespace {

std::int32_t little_endian(const unsigned char* at, int bytes)
{
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = value << 8 | at[i];
  return static_cast<std::int32_t>(value);
}

// The source BMP's size as its header states it, for the one reader to
// check the rest against.
bool stated_size(std::FILE* bmp, std::int32_t* width, std::int32_t* height)
{
  unsigned char header[26];
  if (std::fread(header, 1, sizeof header, bmp) != sizeof header)
    return false;
  std::rewind(bmp);
  const bool core = little_endian(header + 14, 4) == 12;
  *width = core ? little_endian(header + 18, 2) : little_endian(header + 18, 4);
  *height = core ? little_endian(header + 20, 2) : little_endian(header + 22, 4);
  return true;
}

// The map written out as the merge once wrote it to a file, for tests that
// read it back.
const char* write_map(const DifferenceMap& map, std::FILE* map_file)
{
  const std::size_t count = map.cells ? cell_count(map.grid) : 0;
  if (std::fwrite(map.cells, 1, count, map_file) != count || std::fflush(map_file) != 0)
    return "Write diff-bin error";
  return nullptr;
}

// The source BMP's rows through the one reader, as the decoder would deliver them.
const char* compare_rows(std::FILE* source_bmp, std::FILE* retouched, DifferenceMap& map, int mcu_width, int mcu_height,
                         BandComparison& comparison, RetouchedPicture& source)
{
  std::int32_t width = 0, height = 0;
  if (!stated_size(source_bmp, &width, &height))
    return source_bmp_header_error;
  // The source BMP stands for a decoded JPEG: a picture with pixels is no
  // larger than a JPEG can be, as the merge's comparison never sees larger.
  const bool has_pixels = width != 0 && height != 0;
  if (has_pixels &&
      (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION || width < -JPEG_MAX_DIMENSION ||
       height < -JPEG_MAX_DIMENSION))
    return source_bmp_header_error;
  if (const char* refused = open_retouched_picture(&source, source_bmp, width, height, {unturned, false}))
    return refused == messages::read_modified_bmp_error ? read_source_bmp_error : source_bmp_header_error;
  if (mcu_width <= 0 || mcu_height <= 0 || width < 0 || height < 0)
    return messages::memory_allocation_fail;
  MapGrid grid;
  grid.cell_width = JDIMENSION(mcu_width);
  grid.cell_height = JDIMENSION(mcu_height);
  grid.columns = JDIMENSION((std::int64_t{width} + mcu_width - 1) / mcu_width);
  grid.rows = JDIMENSION((std::int64_t{height} + mcu_height - 1) / mcu_height);
  if (const char* failure = start_comparison(comparison, width, height, retouched, unturned, grid, &map,
                                             ComparisonRule::exact, SourceCoding{}, nullptr))
    return failure;
  if (comparison.grid.rows == 0)
    return nullptr;
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  for (std::int32_t y = 0; y < height; ++y) {
    if (read_retouched_row(&source, row.data()))
      return read_source_bmp_error;
    if (const char* failure = compare_source_row(comparison, row.data()))
      return failure;
  }
  return nullptr;
}

// Library errors come back here: this frame and the header read own
// nothing with a destructor.
struct HeaderErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jump_back(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<HeaderErrors*>(cinfo->err)->jump, 1); }
void stay_quiet(j_common_ptr) {}

// The grid of the source; no cells when its header cannot be read, which
// the step itself then reports.
MapGrid grid_of(std::FILE* source_jpeg)
{
  static jpeg_decompress_struct cinfo;
  static HeaderErrors errors;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jump_back;
  errors.manager.output_message = stay_quiet;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::rewind(source_jpeg);
    return MapGrid{};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, source_jpeg);
  jpeg_read_header(&cinfo, TRUE);
  const MapGrid grid = map_grid_of(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::rewind(source_jpeg);
  return grid;
}

}  // namespace

const char* compare_bmp_files(std::FILE* source_bmp, std::FILE* retouched, std::FILE* map_file, int mcu_width,
                              int mcu_height)
{
  const char* failure = messages::file_open_error;
  BandComparison comparison = {};
  RetouchedPicture source = {};
  DifferenceMap map = {};
  if (source_bmp && retouched && map_file) {
    failure = compare_rows(source_bmp, retouched, map, mcu_width, mcu_height, comparison, source);
    if (!failure)
      failure = write_map(map, map_file);
  }
  close_retouched_picture(&source);
  free_comparison(comparison);
  free_difference_map(map);
  close_open_files({source_bmp, retouched, map_file});
  return failure;
}

int encode_whole_retouched_picture(std::FILE* retouched, std::FILE* drop_jpeg, std::FILE* source_jpeg,
                                   const EncodeOptions& options, char* text)
{
  int done = 0;
  if (!retouched || !drop_jpeg || !source_jpeg) {
    copy_step_text(text, messages::file_open_error);
  } else {
    done = encode_drop(retouched, drop_jpeg, source_jpeg, options, text);
  }
  close_open_files({retouched, drop_jpeg, source_jpeg});
  return done;
}

LoadedMap load_map_file(const std::string& source_jpeg, const std::string& map_path)
{
  LoadedMap loaded;
  loaded.map = {};
  OpenedFile source(source_jpeg, "rb");
  OpenedFile cells(map_path, "rb");
  if (!source || !cells)
    return loaded;
  const MapGrid grid = grid_of(source);
  loaded.cells.resize(cell_count(grid));
  if (std::fread(loaded.cells.data(), 1, loaded.cells.size(), cells) != loaded.cells.size())
    return loaded;
  loaded.map = {grid, loaded.cells.data()};
  return loaded;
}

MapGrid map_grid_of_file(const std::string& source_jpeg)
{
  OpenedFile source(source_jpeg, "rb");
  return source ? grid_of(source) : MapGrid{};
}
