#include "codec/kept_source.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

CoefficientMemory prepare_coefficient_memory(j_decompress_ptr cinfo)
{
  constexpr std::size_t largest_block = 1000000000;  // the library's largest allocation
  CoefficientMemory memory{};
  for (int ci = 0; ci < cinfo->num_components; ++ci) {
    const jpeg_component_info& component = cinfo->comp_info[ci];
    const JDIMENSION strip = static_cast<JDIMENSION>(component.v_samp_factor);
    const std::size_t row_bytes = std::size_t{component.width_in_blocks} * sizeof(JBLOCK);
    const std::size_t rows = (std::size_t{component.height_in_blocks} + strip - 1) / strip * strip;
    if (row_bytes == 0 || row_bytes > largest_block)
      continue;
    JBLOCKARRAY first = (*cinfo->mem->access_virt_barray)(common(cinfo), cinfo->coef->coef_arrays[ci], 0, strip, TRUE);
    memory.start[memory.count] = reinterpret_cast<unsigned char*>(first[0]);
    memory.length[memory.count] = std::min(rows, largest_block / row_bytes) * row_bytes;
    prefer_large_pages(memory.start[memory.count], memory.length[memory.count]);
    ++memory.count;
  }
  return memory;
}

void fault_in_coefficient_memory(const CoefficientMemory& memory)
{
  // A source of one scan fills the arrays an iMCU row at a time, every
  // component's strip of the row in turn: slices of about 4 MB of the
  // largest array, and the same share of each of the others, keep ahead of it.
  constexpr std::size_t slice = std::size_t{4} << 20;
  std::size_t largest = 0;
  for (int i = 0; i < memory.count; ++i)
    largest = std::max(largest, memory.length[i]);
  const std::size_t slices = (largest + slice - 1) / slice;
  for (std::size_t s = 0; s < slices; ++s)
    for (int i = 0; i < memory.count; ++i) {
      const std::size_t from = memory.length[i] * s / slices, to = memory.length[i] * (s + 1) / slices;
      fault_in_pages(memory.start[i] + from, to - from);
    }
}

void define_every_coefficient_row(j_decompress_ptr cinfo, jvirt_barray_ptr* arrays)
{
  for (int ci = 0; ci < cinfo->num_components; ++ci) {
    const jpeg_component_info& component = cinfo->comp_info[ci];
    const JDIMENSION strip = static_cast<JDIMENSION>(component.v_samp_factor);
    // The library pads each array to whole strips; it zeroes a row the
    // first time it is accessed for writing, in order.
    const JDIMENSION rows = (component.height_in_blocks + strip - 1) / strip * strip;
    for (JDIMENSION y = 0; y < rows; y += strip)
      (*cinfo->mem->access_virt_barray)(common(cinfo), arrays[ci], y, strip, TRUE);
  }
}

bool one_followable_scan(j_decompress_ptr cinfo)
{
  if (cinfo->progressive_mode || cinfo->arith_code || jpeg_has_multiple_scans(cinfo) ||
      cinfo->comps_in_scan != cinfo->num_components)
    return false;
  // A lone component's scan has one-block MCUs; its iMCUs are as large as its sampling.
  const jpeg_component_info& first = cinfo->comp_info[0];
  return cinfo->num_components > 1 || (first.h_samp_factor == 1 && first.v_samp_factor == 1);
}

void read_kept_source_again(KeptSource* kept, std::FILE* file)
{
  j_decompress_ptr cinfo = &kept->cinfo;
  abandon_scan_row_starts(&kept->row_starts);
  jpeg_abort_decompress(cinfo);
  std::memset(&kept->row_starts, 0, sizeof kept->row_starts);  // their memory went with the abort
  if (!seek_file(file, 0))
    ERREXIT(cinfo, JERR_FILE_READ);
  jpeg_stdio_src(cinfo, file);
  jpeg_read_header(cinfo, TRUE);
  kept->arrays = jpeg_read_coefficients(cinfo);
  define_every_coefficient_row(cinfo, kept->arrays);
}

void lend_kept_source(KeptSource* kept, CodecCall* call) { kept->errors.call = call; }

void end_kept_source_call(KeptSource* kept)
{
  kept->cinfo.progress = nullptr;
  kept->errors.call = nullptr;
}

void release_kept_source(KeptSource* kept)
{
  abandon_scan_row_starts(&kept->row_starts);
  jpeg_destroy_decompress(&kept->cinfo);
  kept->arrays = nullptr;
}
