#include "codec/picture_memory.h"

#include <cstdio>

#include "codec/codec_call.h"
#include "codec/codec_texts.h"
#include "codec/progress.h"
#include "platform/platform.h"

namespace {

unsigned long long round_up(unsigned long long value, unsigned long long multiple)
{
  return (value + multiple - 1) / multiple * multiple;
}

// Whole-image coefficient arrays as the library allocates them: each
// component's blocks, padded to whole iMCUs.
unsigned long long coefficient_bytes(j_decompress_ptr cinfo)
{
  unsigned long long bytes = 0;
  for (int ci = 0; ci < cinfo->num_components; ++ci) {
    const jpeg_component_info& component = cinfo->comp_info[ci];
    bytes += round_up(component.width_in_blocks, static_cast<unsigned>(component.h_samp_factor)) *
      round_up(component.height_in_blocks, static_cast<unsigned>(component.v_samp_factor)) * sizeof(JBLOCK);
  }
  return bytes;
}

// The 24-bit picture in BMP layout: rows of whole 4-byte words.
unsigned long long decoded_picture_bytes(j_decompress_ptr cinfo)
{
  return round_up(3ULL * cinfo->image_width, 4) * cinfo->image_height;
}

constexpr unsigned long long megabyte = 1000000;

}  // namespace

unsigned long long picture_working_memory(j_decompress_ptr cinfo)
{
  const unsigned long long spliced = 2 * coefficient_bytes(cinfo);
  const unsigned long long picture = decoded_picture_bytes(cinfo);
  return spliced > picture ? spliced : picture;
}

unsigned long long streamed_decode_memory(j_decompress_ptr cinfo)
{
  // A row group of every component before and after upsampling, at most a
  // few rows of 3 bytes a pixel each, and the row the picture's file takes.
  const unsigned long long rows = 4ULL * DCTSIZE * static_cast<unsigned>(cinfo->max_v_samp_factor) *
    static_cast<unsigned>(cinfo->num_components) * round_up(cinfo->image_width, DCTSIZE);
  const unsigned long long held = rows + round_up(3ULL * cinfo->image_width, 4);
  return jpeg_has_multiple_scans(cinfo) ? coefficient_bytes(cinfo) + held : held;
}

unsigned long long memory_available(j_common_ptr cinfo)
{
  if (cinfo->mem->max_memory_to_use > 0)
    return static_cast<unsigned long long>(cinfo->mem->max_memory_to_use);
  return physical_memory_bytes();
}

void refuse_oversized_picture(j_decompress_ptr cinfo, unsigned long long needed)
{
  const unsigned long long available = memory_available(common(cinfo));
  if (available == 0 || needed <= available)
    return;
  char text[step_error_text_size];
  std::snprintf(text, sizeof text, messages::picture_too_large, cinfo->image_width, cinfo->image_height,
                (needed + megabyte - 1) / megabyte, available / megabyte);
  fail_codec_call(common(cinfo), text);
}

void refuse_cmyk_source(j_decompress_ptr cinfo)
{
  if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK)
    fail_codec_call(common(cinfo), messages::cmyk_source);
}
