/*
 * Reads JPEGs through libjpeg to report header facts, saved COM/APPn markers and every component's
 * DCT coefficients, and compares two such reports MCU by MCU. It also walks a file's raw bytes for
 * its marker order, builds marker segments to splice in, and rewrites a file with one coefficient
 * changed under arithmetic coding. Each libjpeg caller installs an InspectError whose error_exit
 * formats the message and longjmps back to a setjmp in the caller, which records the text and
 * cleans up.
 */
#include "tests/support/coefficient_dump.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "tests/support/test_support.h"

extern "C" {
#include <jpeglib.h>
}

namespace {

// manager must stay the first member: inspect_error_exit casts cinfo->err back to the whole
// InspectError.
struct InspectError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

void inspect_error_exit(j_common_ptr cinfo)
{
  auto* error = reinterpret_cast<InspectError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->text);
  // Returns to the setjmp of whichever call owns this error manager, with text already filled.
  std::longjmp(error->jump, 1);
}

// Installed as output_message so libjpeg warnings print nothing during inspection.
void inspect_quiet(j_common_ptr) {}

bool read_into(const std::string& path, InspectedJpeg& result, jpeg_decompress_struct& cinfo, InspectError& error)
{
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    result.error = "cannot open";
    return false;
  }
  // Set after fopen succeeds so that the error path can close the file.
  if (setjmp(error.jump)) {
    result.error = error.text;
    std::fclose(file);
    return false;
  }
  jpeg_stdio_src(&cinfo, file);
  // Markers must be saved before jpeg_read_header, and with 0xFFFF as the limit, so their full
  // data reaches marker_list in file order.
  jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
  for (int marker = 0; marker < 16; ++marker)
    jpeg_save_markers(&cinfo, JPEG_APP0 + marker, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);

  result.width = static_cast<int>(cinfo.image_width);
  result.height = static_cast<int>(cinfo.image_height);
  result.color_space = cinfo.jpeg_color_space;
  result.progressive = cinfo.progressive_mode;
  result.restart_interval = static_cast<int>(cinfo.restart_interval);
  result.has_jfif = cinfo.saw_JFIF_marker;
  result.has_adobe = cinfo.saw_Adobe_marker;
  for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next)
    result.markers.emplace_back(marker->marker,
                                std::vector<unsigned char>(marker->data, marker->data + marker->data_length));
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    jpeg_component_info& info = cinfo.comp_info[ci];
    InspectedComponent component;
    component.id = info.component_id;
    component.h_samp = info.h_samp_factor;
    component.v_samp = info.v_samp_factor;
    component.quant_tbl_no = info.quant_tbl_no;
    component.dc_tbl_no = info.dc_tbl_no;
    component.ac_tbl_no = info.ac_tbl_no;
    if (info.quant_table)
      for (int k = 0; k < 64; ++k)
        component.quant[k] = info.quant_table->quantval[k];
    component.width_in_blocks = static_cast<int>(info.width_in_blocks);
    component.height_in_blocks = static_cast<int>(info.height_in_blocks);
    // One slot per coefficient, for example 3 block rows of 2 blocks give 3*2*64 = 384 values.
    component.coefficients.resize(static_cast<std::size_t>(component.width_in_blocks) * component.height_in_blocks *
                                  64);
    // Each block row is accessed read-only, one row at a time, and its width_in_blocks blocks of
    // 64 coefficients are copied into that row's place.
    for (JDIMENSION row = 0; row < info.height_in_blocks; ++row) {
      JBLOCKARRAY blocks =
        (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[ci], row, 1, FALSE);
      std::memcpy(&component.coefficients[static_cast<std::size_t>(row) * info.width_in_blocks * 64], blocks[0],
                  info.width_in_blocks * sizeof(JBLOCK));
    }
    result.components.push_back(std::move(component));
  }
  // Called before fclose, while the source can still be read.
  jpeg_finish_decompress(&cinfo);
  std::fclose(file);
  return true;
}

}  // namespace

InspectedJpeg inspect_jpeg(const std::string& path)
{
  InspectedJpeg result;
  jpeg_decompress_struct cinfo{};
  InspectError error{};
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = inspect_error_exit;
  error.manager.output_message = inspect_quiet;
  jpeg_create_decompress(&cinfo);
  result.ok = read_into(path, result, cinfo, error);
  // Runs whether read_into succeeded or jumped out.
  jpeg_destroy_decompress(&cinfo);
  return result;
}

std::vector<int> marker_sequence(const std::string& path)
{
  Bytes bytes = read_bytes(path);
  std::vector<int> markers;
  std::size_t at = 0;
  while (at + 1 < bytes.size()) {
    if (bytes[at] != 0xFF) {
      ++at;
      continue;
    }
    // A 0xFF followed by another 0xFF is fill, so the scan moves one byte and tries again.
    int code = bytes[at + 1];
    if (code == 0xFF) {
      ++at;
      continue;
    }
    markers.push_back(code);
    // SOI, RST0 to RST7 and TEM stand alone with no length field.
    if (code == 0xD8 || (code >= 0xD0 && code <= 0xD7) || code == 0x01) {
      at += 2;
      continue;
    }
    if (code == 0xD9 || code == 0xDA) {
      if (code == 0xD9)
        break;
      // Skip the scan header, then the entropy-coded data up to the next real marker.
      std::size_t length = (static_cast<std::size_t>(bytes[at + 2]) << 8) | bytes[at + 3];
      at += 2 + length;
      // Stops only at 0xFF followed by a byte that is neither a stuffed 0x00 nor a restart marker,
      // so entropy-coded data adds no markers.
      while (at + 1 < bytes.size() &&
             !(bytes[at] == 0xFF && bytes[at + 1] != 0x00 && !(bytes[at + 1] >= 0xD0 && bytes[at + 1] <= 0xD7)))
        ++at;
      continue;
    }
    std::size_t length = (static_cast<std::size_t>(bytes[at + 2]) << 8) | bytes[at + 3];
    at += 2 + length;
  }
  return markers;
}

std::vector<unsigned char> marker_segment(int code, const std::string& data)
{
  // The two length bytes count themselves, so data "abc" gives FF code 00 05 'a' 'b' 'c'.
  const std::size_t length = data.size() + 2;
  const std::string bytes = std::string("\xFF") + static_cast<char>(code) + static_cast<char>(length >> 8) +
    static_cast<char>(length & 0xFF) + data;
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

std::string write_arithmetic_with_coefficient(const std::string& in_path, const std::string& out_path, int k, int value)
{
  jpeg_decompress_struct source{};
  jpeg_compress_struct output{};
  InspectError source_error{}, output_error{};
  source.err = jpeg_std_error(&source_error.manager);
  source_error.manager.error_exit = inspect_error_exit;
  output.err = jpeg_std_error(&output_error.manager);
  output_error.manager.error_exit = inspect_error_exit;
  jpeg_create_decompress(&source);
  jpeg_create_compress(&output);
  std::FILE* in = std::fopen(in_path.c_str(), "rb");
  std::FILE* out = std::fopen(out_path.c_str(), "wb");
  std::string failure;
  if (!in || !out) {
    failure = "cannot open";
  } else if (setjmp(source_error.jump) || setjmp(output_error.jump)) {
    failure = source_error.text[0] ? source_error.text : output_error.text;
  } else {
    jpeg_stdio_src(&source, in);
    jpeg_read_header(&source, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&source);
    jpeg_copy_critical_parameters(&source, &output);
    // Set after jpeg_copy_critical_parameters, which resets the coding defaults.
    output.arith_code = TRUE;  // carries values that Huffman coding cannot
    // Row 0 of component 0 is accessed writable, so the change is in the virtual array when
    // jpeg_write_coefficients reads it.
    JBLOCKARRAY first_row =
      (*source.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&source), arrays[0], 0, 1, TRUE);
    first_row[0][0][k] = static_cast<JCOEF>(value);
    jpeg_stdio_dest(&output, out);
    jpeg_write_coefficients(&output, arrays);
    jpeg_finish_compress(&output);
    // The source is finished last because the arrays being written belong to its memory.
    jpeg_finish_decompress(&source);
  }
  jpeg_destroy_compress(&output);
  jpeg_destroy_decompress(&source);
  if (in)
    std::fclose(in);
  if (out)
    std::fclose(out);
  return failure;
}

ChangedMcus changed_mcus(const InspectedJpeg& before, const InspectedJpeg& after)
{
  ChangedMcus result;
  if (!before.ok || !after.ok || before.width != after.width || before.height != after.height ||
      before.components.size() != after.components.size() || before.components.empty())
    return result;
  // A single-component scan is not interleaved, so its MCU is one 8x8 block whatever sampling
  // factors it declares.
  const bool single = before.components.size() == 1;
  int h_max = 1, v_max = 1;
  for (const InspectedComponent& component : before.components) {
    h_max = std::max(h_max, single ? 1 : component.h_samp);
    v_max = std::max(v_max, single ? 1 : component.v_samp);
  }
  result.mcu_width = 8 * h_max;
  result.mcu_height = 8 * v_max;
  // Rounds up, for example width 100 with 16-pixel MCUs gives 7 columns.
  result.columns = (before.width + result.mcu_width - 1) / result.mcu_width;
  result.rows = (before.height + result.mcu_height - 1) / result.mcu_height;
  result.changed.assign(static_cast<std::size_t>(result.columns) * result.rows, false);
  for (std::size_t ci = 0; ci < before.components.size(); ++ci) {
    const InspectedComponent& a = before.components[ci];
    const InspectedComponent& b = after.components[ci];
    const int h = single ? 1 : a.h_samp, v = single ? 1 : a.v_samp;
    for (int block_row = 0; block_row < a.height_in_blocks; ++block_row)
      for (int block_column = 0; block_column < a.width_in_blocks; ++block_column) {
        // Maps a block to its MCU by the component's own factors, for example v = 2 puts block row
        // 5 in MCU row 2.
        const int row = block_row / v, column = block_column / h;
        if (row >= result.rows || column >= result.columns)
          continue;  // padding blocks past the last MCU
        const std::size_t block_bytes = 64 * sizeof(std::int16_t);
        if (std::memcmp(a.block(block_row, block_column), b.block(block_row, block_column), block_bytes) != 0)
          result.changed[static_cast<std::size_t>(row) * result.columns + column] = true;
      }
  }
  return result;
}
