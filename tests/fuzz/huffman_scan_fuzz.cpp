// The scan reader the merge decodes and copies the source's scan with
// (codec/huffman_scan_reader.h), on fuzzer-made bytes, read MCU by MCU
// until it finds them irregular, every other MCU with its values. With
// option bit 0 clear the bytes are a JPEG: read with its own tables after
// its first scan header, and, when the library decodes it without a warning
// as one sequential Huffman scan, every MCU the reader takes for regular
// gives the DC values the library decoded, and one read with its values
// the library's values. With it set they are a scan's bare data,
// read with the standard tables for the layout the other bits choose.
#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/codec_call.h"
#include "codec/huffman_scan_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Reading {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jump_back(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Reading*>(cinfo->err)->jump, 1); }
void stay_quiet(j_common_ptr) {}

// The scan's layout and what the library made of it.
struct Layout {
  HuffmanDecoder dc[NUM_HUFF_TBLS], ac[NUM_HUFF_TBLS];
  bool dc_made[NUM_HUFF_TBLS] = {}, ac_made[NUM_HUFF_TBLS] = {};
  ScanBlock blocks[C_MAX_BLOCKS_IN_MCU];
  int block_count = 0;
  unsigned long long mcus = 0, mcus_per_row = 1;
  unsigned restart_interval = 0;
  long long scan_offset = 0;
  // Per block of an MCU: the values the library decoded at an MCU's place,
  // or none when past the picture's edges or the library warned.
  std::vector<std::array<JCOEF, DCTSIZE2>> library_blocks;  // mcus * block_count blocks
  std::vector<bool> inside;
};

// Reads the MCUs the copy would, checking each regular one's DC values.
void follow_scan(const Layout& layout, std::FILE* file)
{
  std::vector<unsigned char> window(HuffmanScanReader::window_capacity + HuffmanScanReader::window_padding);
  std::vector<unsigned char> raw(HuffmanScanReader::raw_capacity);
  HuffmanScanReader reader;
  start_huffman_scan_reader(&reader, file, layout.scan_offset, window.data(), raw.data());
  int next_restart = 0;
  int dc_values[C_MAX_BLOCKS_IN_MCU];
  for (unsigned long long m = 0; m < layout.mcus; ++m) {
    if (layout.restart_interval && m > 0 && m % layout.restart_interval == 0) {
      if (!end_huffman_interval(&reader) || !pass_restart_marker(&reader, next_restart))
        return;
      next_restart = (next_restart + 1) & 7;
    }
    // Every other MCU is read whole, values and all, as the copy reads one it must code.
    JBLOCK values[C_MAX_BLOCKS_IN_MCU] = {};
    JBLOCKROW value_rows[C_MAX_BLOCKS_IN_MCU];
    for (int b = 0; b < C_MAX_BLOCKS_IN_MCU; ++b)
      value_rows[b] = &values[b];
    const bool whole = m % 2;
    if (!refill_huffman_window(&reader) ||
        !read_huffman_mcu(&reader, layout.blocks, layout.block_count, dc_values, whole ? value_rows : nullptr))
      return;
    for (int b = 0; whole && b < layout.block_count; ++b)
      if (values[b][0] != dc_values[b])
        fuzz_fail("an MCU read whole has another DC than its DC value");
    if (reader.bit > reader.window_size * 8)
      fuzz_fail("a regular MCU read past the window's bytes");
    for (int b = 0; b < layout.block_count && !layout.library_blocks.empty(); ++b) {
      const std::size_t at = m * static_cast<unsigned>(layout.block_count) + static_cast<unsigned>(b);
      if (!layout.inside[at])
        continue;
      if (static_cast<JCOEF>(dc_values[b]) != layout.library_blocks[at][0])
        fuzz_fail("a regular MCU's DC is not the library's");
      if (whole && !std::equal(layout.library_blocks[at].begin(), layout.library_blocks[at].end(), values[b]))
        fuzz_fail("a regular MCU read whole has other values than the library's");
    }
  }
  end_huffman_interval(&reader);
}

bool make_decoders(const JHUFF_TBL* const* dc, const JHUFF_TBL* const* ac, Layout& layout)
{
  for (int slot = 0; slot < NUM_HUFF_TBLS; ++slot) {
    if (dc[slot] && !(layout.dc_made[slot] = make_huffman_decoder(*dc[slot], &layout.dc[slot])))
      return false;
    if (ac[slot] && !(layout.ac_made[slot] = make_huffman_decoder(*ac[slot], &layout.ac[slot])))
      return false;
  }
  return true;
}

// The MCU's blocks, as the header lays them out; false for a scan the copy
// would not read (progressive, arithmetic, not of every component).
bool scan_layout(j_decompress_ptr cinfo, Layout& layout, int* block_column, int* block_row)
{
  if (cinfo->progressive_mode || cinfo->arith_code || cinfo->comps_in_scan != cinfo->num_components ||
      !make_decoders(cinfo->dc_huff_tbl_ptrs, cinfo->ac_huff_tbl_ptrs, layout))
    return false;
  const bool single = cinfo->comps_in_scan == 1;
  for (int c = 0; c < cinfo->comps_in_scan; ++c) {
    const jpeg_component_info* component = cinfo->cur_comp_info[c];
    const int width = single ? 1 : component->h_samp_factor, height = single ? 1 : component->v_samp_factor;
    for (int b = 0; b < width * height; ++b) {
      // A scan with a table no segment defined is refused before any copy
      // (the compressor's start checks it).
      if (layout.block_count == C_MAX_BLOCKS_IN_MCU || component->dc_tbl_no >= NUM_HUFF_TBLS ||
          component->ac_tbl_no >= NUM_HUFF_TBLS || !layout.dc_made[component->dc_tbl_no] ||
          !layout.ac_made[component->ac_tbl_no])
        return false;
      block_column[layout.block_count] = b % width;
      block_row[layout.block_count] = b / width;
      layout.blocks[layout.block_count++] = {c, &layout.dc[component->dc_tbl_no], &layout.ac[component->ac_tbl_no]};
    }
  }
  const jpeg_component_info& first = *cinfo->cur_comp_info[0];
  const unsigned long long mcu_width = single ? 8 : 8ull * cinfo->max_h_samp_factor;
  const unsigned long long mcu_height = single ? 8 : 8ull * cinfo->max_v_samp_factor;
  layout.mcus_per_row = single ? first.width_in_blocks : (cinfo->image_width + mcu_width - 1) / mcu_width;
  const unsigned long long rows = single ? first.height_in_blocks : (cinfo->image_height + mcu_height - 1) / mcu_height;
  layout.mcus = layout.mcus_per_row * rows;
  layout.restart_interval = cinfo->restart_interval;
  return true;
}

// The library's values of every block of the scan inside the picture, by
// the MCU and block it is coded at.
void library_values(j_decompress_ptr cinfo, jvirt_barray_ptr* arrays, Layout& layout, const int* block_column,
                    const int* block_row)
{
  const std::size_t block_count = static_cast<std::size_t>(layout.block_count);
  layout.library_blocks.assign(layout.mcus * block_count, {});
  layout.inside.assign(layout.library_blocks.size(), false);
  const bool single = cinfo->comps_in_scan == 1;
  for (std::size_t at = 0; at < layout.library_blocks.size(); ++at) {
    const std::size_t mcu = at / block_count, b = at % block_count;
    const jpeg_component_info* component = cinfo->cur_comp_info[layout.blocks[b].component];
    const unsigned long long width = single ? 1 : component->h_samp_factor;
    const unsigned long long height = single ? 1 : component->v_samp_factor;
    const unsigned long long x = mcu % layout.mcus_per_row * width + block_column[b];
    const unsigned long long y = mcu / layout.mcus_per_row * height + block_row[b];
    if (x >= component->width_in_blocks || y >= component->height_in_blocks)
      continue;
    JBLOCKARRAY row = (*cinfo->mem->access_virt_barray)(
      reinterpret_cast<j_common_ptr>(cinfo), arrays[component->component_index], static_cast<JDIMENSION>(y), 1, FALSE);
    std::copy_n(row[0][x], DCTSIZE2, layout.library_blocks[at].begin());
    layout.inside[at] = true;
  }
}

// A JPEG's first scan as its header lays it out, and the library's
// values when it decodes the file cleanly as that one scan; false when the
// reader has nothing to read.
bool library_layout(const std::uint8_t* data, std::size_t size, Layout& layout)
{
  jpeg_decompress_struct cinfo;
  Reading reading;
  int block_column[C_MAX_BLOCKS_IN_MCU], block_row[C_MAX_BLOCKS_IN_MCU];
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&reading.manager);
  reading.manager.error_exit = jump_back;
  reading.manager.output_message = stay_quiet;
  if (setjmp(reading.jump)) {
    jpeg_destroy_decompress(&cinfo);
    layout.library_blocks.clear();
    return layout.block_count > 0;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  layout.scan_offset = static_cast<long long>(cinfo.src->next_input_byte - data);
  if (!scan_layout(&cinfo, layout, block_column, block_row)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Read to the end of the file: any warning about the scan is counted.
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
  if (arrays && cinfo.input_scan_number == 1 && reading.manager.num_warnings == 0)
    library_values(&cinfo, arrays, layout, block_column, block_row);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The standard tables, for bare scan data: 4:2:0, 4:2:2, 4:4:4 or grey
// (bits 1-2), a restart every 0-7 MCUs (bits 3-5), up to 4096 MCUs.
bool standard_layout(std::uint8_t options, Layout& layout)
{
  jpeg_compress_struct cinfo;
  Reading reading;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&reading.manager);
  reading.manager.error_exit = jump_back;
  if (setjmp(reading.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  const bool made = make_decoders(cinfo.dc_huff_tbl_ptrs, cinfo.ac_huff_tbl_ptrs, layout);
  jpeg_destroy_compress(&cinfo);
  static const int luma_blocks[] = {4, 2, 1, 1};
  const int sampling = options >> 1 & 3, luma = luma_blocks[sampling];
  for (int b = 0; b < luma; ++b)
    layout.blocks[layout.block_count++] = {0, &layout.dc[0], &layout.ac[0]};
  for (int c = 1; c < 3 && sampling != 3; ++c)
    layout.blocks[layout.block_count++] = {c, &layout.dc[1], &layout.ac[1]};
  layout.restart_interval = options >> 3 & 7;
  layout.mcus = 4096;
  layout.scan_offset = 1;
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  limit_picture_memory();
  scratch_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  Layout layout;
  const bool bare = data[0] & 1;
  if (bare ? !standard_layout(data[0], layout) : !library_layout(data + 1, size - 1, layout))
    return 0;
  // The bare data follow the options byte; a JPEG's offset is counted from its own start.
  std::FILE* file = bare ? open_scratch_bytes("scan", data, size) : open_scratch_bytes("scan.jpg", data + 1, size - 1);
  if (!file)
    return 0;
  follow_scan(layout, file);
  std::fclose(file);
  return 0;
}
