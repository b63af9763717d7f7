#include "tests/support/whole_picture_steps.h"

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

#include "jobs/job_context.h"
#include "codec/map_grid.h"
#include "codec/messages.h"
#include "steps/difference_map.h"
#include "steps/retouched_picture.h"
#include "steps/retouched_encoder.h"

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

// The source BMP's rows through the one reader, as the decoder would deliver them.
const char* compare_rows(std::FILE* source_bmp, std::FILE* retouched_bmp, std::FILE* map_file, int mcu_width,
                         int mcu_height, BandComparison& comparison, RetouchedPicture& source)
{
  std::int32_t width = 0, height = 0;
  if (!stated_size(source_bmp, &width, &height))
    return source_bmp_header_error;
  if (const char* refused = open_retouched_picture(&source, source_bmp, width, height))
    return refused == messages::read_modified_bmp_error ? read_source_bmp_error : source_bmp_header_error;
  if (const char* failure =
        start_comparison(comparison, width, height, retouched_bmp, map_file, mcu_width, mcu_height))
    return failure;
  if (comparison.grid.rows == 0)
    return finish_comparison(comparison);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  for (std::int32_t y = 0; y < height; ++y) {
    if (read_retouched_row(&source, row.data()))
      return read_source_bmp_error;
    if (const char* failure = compare_source_row(comparison, row.data()))
      return failure;
  }
  return finish_comparison(comparison);
}

// Library errors come back here: this frame and the header read own
// nothing with a destructor.
struct HeaderErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jump_back(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<HeaderErrors*>(cinfo->err)->jump, 1); }
void stay_quiet(j_common_ptr) {}

// The MCU count of the source's grid; 0 when its header cannot be read,
// which the step itself then reports.
std::size_t mcu_count(std::FILE* source_jpeg)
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
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, source_jpeg);
  jpeg_read_header(&cinfo, TRUE);
  const MapGrid grid = map_grid_of(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::rewind(source_jpeg);
  return std::size_t(grid.columns) * grid.rows;
}

}  // namespace

const char* compare_bmp_files(std::FILE* source_bmp, std::FILE* retouched_bmp, std::FILE* map_file, int mcu_width,
                              int mcu_height)
{
  const char* failure = messages::step_file_open_error;
  BandComparison comparison = {};
  RetouchedPicture source = {};
  if (source_bmp && retouched_bmp && map_file)
    failure = compare_rows(source_bmp, retouched_bmp, map_file, mcu_width, mcu_height, comparison, source);
  close_retouched_picture(&source);
  free_comparison(comparison);
  close_open_files({source_bmp, retouched_bmp, map_file});
  return failure;
}

int encode_whole_retouched_bmp(std::FILE* retouched_bmp, std::FILE* temp_jpeg, std::FILE* source_jpeg,
                               const EncodeOptions& options, char* text)
{
  std::FILE* map = std::tmpfile();
  if (map && source_jpeg) {
    const std::vector<unsigned char> every_mcu(mcu_count(source_jpeg), 1);
    std::fwrite(every_mcu.data(), 1, every_mcu.size(), map);
    std::rewind(map);
  }
  JDIMENSION drop_top = 0;
  return encode_retouched_bmp(retouched_bmp, temp_jpeg, source_jpeg, map, options, text, &drop_top);
}
