// Quantization tables reconciled to their common divisors, coefficients
// rescaled to them, a lone component's sampling set to 1x1, the JFIF header
// left out of Exif files, and every coefficient clamped to what sequential
// Huffman coding carries, with the iMCUs whose values the clamps moved.
#include "splice/output_parameters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/optimal_huffman_tables.h"

namespace {

// Euclid's loop. A zero entry (a damaged table) gives the other value and
// never a division by zero.
UINT16 greatest_common_divisor(UINT16 a, UINT16 b)
{
  while (b != 0) {
    UINT16 r = static_cast<UINT16>(a % b);
    a = b;
    b = r;
  }
  return a;
}

bool tables_equal(const JQUANT_TBL* a, const JQUANT_TBL* b)
{
  for (int k = 0; k < DCTSIZE2; ++k)
    if (a->quantval[k] != b->quantval[k])
      return false;
  return true;
}

// A rescaled value can fall just outside what sequential coding carries
// (codec/optimal_huffman_tables.h): the source's value was rounded to a
// multiple of its table entry, which may exceed what the transform can give. The clamp moves it by less than that entry. A damaged
// source can hold any value at all (garbage decoded as Huffman codes, the
// DC differences adding up past any bound): no 8-bit picture gives those,
// and they are clamped the same way, so that such a source still merges.
constexpr JCOEF clamp_to_codable(int value, int k)
{
  const int low = k == 0 ? smallest_dc : -largest_ac;
  const int high = k == 0 ? largest_dc : largest_ac;
  return static_cast<JCOEF>(value < low ? low : value > high ? high : value);
}

struct CodableBounds {
  JCOEF low[DCTSIZE2] = {}, high[DCTSIZE2] = {};
  constexpr CodableBounds()
  {
    for (int k = 0; k < DCTSIZE2; ++k) {
      low[k] = clamp_to_codable(-32768, k);
      high[k] = clamp_to_codable(32767, k);
    }
  }
};
constexpr CodableBounds codable_bounds;

// Read only, as every row of a sound source is codable: the clamp then
// writes nothing.
bool row_codable(const JBLOCKROW row, JDIMENSION blocks)
{
  int outside = 0;
  for (JDIMENSION x = 0; x < blocks; ++x)
    for (int k = 0; k < DCTSIZE2; ++k)
      outside |= (row[x][k] < codable_bounds.low[k]) | (row[x][k] > codable_bounds.high[k]);
  return outside == 0;
}

// Whether the clamp moved a value of the block.
bool clamp_block(JCOEF* block)
{
  bool moved = false;
  for (int k = 0; k < DCTSIZE2; ++k) {
    const JCOEF value = block[k];
    block[k] = std::clamp(value, codable_bounds.low[k], codable_bounds.high[k]);
    moved = moved || block[k] != value;
  }
  return moved;
}

// Marks the iMCU that a block of component ci lies in.
void mark_block(ClampMarks& marks, int ci, JDIMENSION block_row, JDIMENSION block_column, unsigned char mark)
{
  const JDIMENSION row = block_row / marks.blocks_down[ci];
  const JDIMENSION column = block_column / marks.blocks_across[ci];
  marks.imcus[std::size_t(row) * marks.columns + column] |= mark;
}

// Multiplies the entries whose factor is not 1, clamped to what the output
// can code, and says what the clamp moved. The factor is the old table's
// step counted in the new table's: a value of an 8-bit picture passes the
// range by less than a step, while one outside it already, or any other
// that only a damaged source holds, is moved by a step or more. A factor of
// 0 (under a zero entry) makes nothing of what decoded to nothing.
unsigned char rescale_and_clamp(JCOEF* block, const int factor[DCTSIZE2])
{
  unsigned char moved = 0;
  for (int k = 0; k < DCTSIZE2; ++k)
    if (factor[k] != 1) {
      const int scaled = block[k] * factor[k];
      block[k] = clamp_to_codable(scaled, k);
      if (block[k] != scaled)
        moved |= std::abs(scaled - block[k]) >= factor[k] ? clamped_damaged : clamped_within_step;
    }
  return moved;
}

// What each entry of a block quantized with own must be multiplied by to be
// quantized with target, whose entries divide own's.
void rescale_factors(const JQUANT_TBL* own, const JQUANT_TBL* target, int factor[DCTSIZE2])
{
  for (int k = 0; k < DCTSIZE2; ++k)
    factor[k] =
      own->quantval[k] != target->quantval[k] && target->quantval[k] != 0 ? own->quantval[k] / target->quantval[k] : 1;
}

// Requantizes one component's array from its own table to target, whose
// entries divide the own table's, marking the iMCUs whose values the clamp
// moved. The array is reached through cinfo's memory manager.
void rescale_coefficients(j_decompress_ptr cinfo, int ci, jvirt_barray_ptr array, const JQUANT_TBL* target,
                          ClampMarks& marks)
{
  const jpeg_component_info* component = &cinfo->comp_info[ci];
  int factor[DCTSIZE2];
  rescale_factors(component->quant_table, target, factor);

  JDIMENSION group = static_cast<JDIMENSION>(component->v_samp_factor);
  for (JDIMENSION y = 0; y < component->height_in_blocks; y += group) {
    JBLOCKARRAY rows = (*cinfo->mem->access_virt_barray)(common(cinfo), array, y, group, TRUE);
    for (JDIMENSION r = 0; r < group; ++r)
      for (JDIMENSION x = 0; x < component->width_in_blocks; ++x) {
        const unsigned char moved = rescale_and_clamp(rows[r][x], factor);
        if (moved && y + r < component->height_in_blocks)
          mark_block(marks, ci, y + r, x, moved);
      }
  }
}

}  // namespace

ClampMarks clamp_marks_of(j_decompress_ptr source)
{
  const ImcuGrid grid = imcu_grid_of(source);
  const std::size_t count = imcu_count(grid);
  ClampMarks marks;
  marks.imcus = static_cast<unsigned char*>((*source->mem->alloc_large)(common(source), JPOOL_IMAGE, count));
  std::memset(marks.imcus, 0, count);
  marks.columns = grid.columns;
  // A lone component's iMCU is one block, whatever factors it declares.
  const bool lone = source->num_components == 1;
  for (int ci = 0; ci < source->num_components; ++ci) {
    marks.blocks_across[ci] = static_cast<JDIMENSION>(lone ? 1 : source->comp_info[ci].h_samp_factor);
    marks.blocks_down[ci] = static_cast<JDIMENSION>(lone ? 1 : source->comp_info[ci].v_samp_factor);
  }
  return marks;
}

void rescale_block(JCOEF* block, const int factor[DCTSIZE2]) { rescale_and_clamp(block, factor); }

// The compressor's table gets the greatest common divisor of each differing
// entry, and the source's coefficients are rescaled to it.
// A component without a table (it never appeared in a scan of its
// file) is neither compared nor rescaled.
bool reconcile_component_table(j_decompress_ptr source, j_compress_ptr compressor, jvirt_barray_ptr* source_arrays,
                               int ci, const JQUANT_TBL* replacing_table, int replacing_factor[DCTSIZE2],
                               ClampMarks& marks)
{
  for (int k = 0; k < DCTSIZE2; ++k)
    replacing_factor[k] = 1;
  jpeg_component_info* source_component = &source->comp_info[ci];
  const JQUANT_TBL* own = source_component->quant_table;
  if (!own || !replacing_table || tables_equal(own, replacing_table))
    return false;

  // Components sharing a table number each write the same divisors into
  // it and rescale their own coefficients.
  JQUANT_TBL* output = compressor->quant_tbl_ptrs[source_component->quant_tbl_no];
  for (int k = 0; k < DCTSIZE2; ++k)
    if (own->quantval[k] != replacing_table->quantval[k])
      output->quantval[k] = greatest_common_divisor(own->quantval[k], replacing_table->quantval[k]);

  rescale_coefficients(source, ci, source_arrays[ci], output, marks);
  rescale_factors(replacing_table, output, replacing_factor);
  return true;
}

void clamp_to_codable_range(j_decompress_ptr cinfo, j_compress_ptr compressor, jvirt_barray_ptr* arrays,
                            ClampMarks& marks)
{
  for (int ci = 0; ci < compressor->num_components; ++ci) {
    const jpeg_component_info& component = compressor->comp_info[ci];
    for (JDIMENSION y = 0; y < component.height_in_blocks; ++y) {
      JBLOCKROW row = (*cinfo->mem->access_virt_barray)(common(cinfo), arrays[ci], y, 1, TRUE)[0];
      if (row_codable(row, component.width_in_blocks))
        continue;
      for (JDIMENSION x = 0; x < component.width_in_blocks; ++x)
        if (clamp_block(row[x]))
          mark_block(marks, ci, y, x, clamped_damaged);
    }
  }
}

void adjust_output_parameters(j_decompress_ptr source, j_compress_ptr compressor, bool source_opens_with_exif)
{
  if (source->num_components == 1) {
    compressor->comp_info[0].h_samp_factor = 1;
    compressor->comp_info[0].v_samp_factor = 1;
  }

  // An Exif file carries its own header; only its first COM or APPn segment counts.
  if (source_opens_with_exif)
    compressor->write_JFIF_header = FALSE;
}
