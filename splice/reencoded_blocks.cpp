/*
 * Writes a re-encode's quantized blocks into the source's coefficient arrays wherever the change
 * map marks an iMCU. reencoded_block_sink fills the ReencodedBlocks context and returns a sink
 * whose begin callback must run first: it checks that the layouts agree, turns the re-encode's top
 * row into an iMCU row and reconciles each component's table, keeping the factors. Each MCU then
 * handed to take_mcu overwrites the matching source blocks, rescaled where a factor is not 1.
 */
#include "splice/reencoded_blocks.h"

#include <cstring>

#include "splice/output_parameters.h"

void check_reencode_layout(j_decompress_ptr source, j_compress_ptr reencode)
{
  // The re-encode must hold as many components as the source, all in its one scan, so that each of
  // its MCUs covers exactly one of the source's iMCUs.
  if (reencode->num_components != source->num_components || reencode->comps_in_scan != source->num_components)
    ERREXIT(reencode, JERR_COMPONENT_COUNT);
  for (int ci = 0; ci < source->num_components; ++ci) {
    const jpeg_component_info& s = source->comp_info[ci];
    const jpeg_component_info& r = reencode->comp_info[ci];
    if (r.h_samp_factor != s.h_samp_factor)
      ERREXIT6(reencode, JERR_BAD_DROP_SAMPLING, ci, r.h_samp_factor, reencode->max_h_samp_factor, s.h_samp_factor,
               source->max_h_samp_factor, 'h');
    if (r.v_samp_factor != s.v_samp_factor)
      ERREXIT6(reencode, JERR_BAD_DROP_SAMPLING, ci, r.v_samp_factor, reencode->max_v_samp_factor, s.v_samp_factor,
               source->max_v_samp_factor, 'v');
  }
}

namespace {

void begin_blocks(void* context, j_compress_ptr reencode, JDIMENSION top_row)
{
  auto* blocks = static_cast<ReencodedBlocks*>(context);
  j_decompress_ptr source = blocks->source;
  check_reencode_layout(source, reencode);
  // The top row must fall on an iMCU boundary: with an iMCU height of 2, a top row of 4 gives iMCU
  // row 2, while 5 is refused.
  if (top_row % blocks->changed.imcus.height != 0)
    ERREXIT(reencode, JERR_BAD_CROP_SPEC);
  blocks->top_imcu_row = top_row / blocks->changed.imcus.height;
  for (int ci = 0; ci < source->num_components; ++ci) {
    const JQUANT_TBL* table = reencode->quant_tbl_ptrs[reencode->comp_info[ci].quant_tbl_no];
    reconcile_component_table(source, blocks->output, blocks->source_arrays, ci, table, blocks->factor[ci],
                              *blocks->clamps);
    // Lets take_mcu skip rescale_block for a component whose factors are all 1, as when the tables
    // agree or either is missing.
    blocks->rescaled[ci] = false;
    for (int k = 0; k < DCTSIZE2; ++k)
      blocks->rescaled[ci] = blocks->rescaled[ci] || blocks->factor[ci][k] != 1;
  }
}

// The block rows of one component lie in an array padded to whole MCUs, the
// source's like the re-encode's.
void take_mcu(void* context, j_compress_ptr reencode, JDIMENSION mcu_row, JDIMENSION mcu_column, JBLOCKROW* mcu)
{
  auto* blocks = static_cast<ReencodedBlocks*>(context);
  // The re-encode counts MCU rows from its own top, so they are shifted down by top_imcu_row;
  // blocks of unchanged iMCUs keep the source's values.
  const JDIMENSION imcu_row = blocks->top_imcu_row + mcu_row;
  if (!imcu_changed(blocks->changed, imcu_row, mcu_column))
    return;
  j_decompress_ptr source = blocks->source;
  // n walks mcu's blocks in scan order, each component's MCU_height rows of MCU_width blocks,
  // which is the order the loops below follow.
  int n = 0;
  for (int i = 0; i < reencode->comps_in_scan; ++i) {
    const jpeg_component_info& component = *reencode->cur_comp_info[i];
    const int ci = component.component_index;
    const JDIMENSION height = static_cast<JDIMENSION>(component.MCU_height);
    const JDIMENSION width = static_cast<JDIMENSION>(component.MCU_width);
    // With an MCU height of 2, iMCU row 3 reaches block rows 6 and 7.
    JBLOCKARRAY rows =
      (*source->mem->access_virt_barray)(common(source), blocks->source_arrays[ci], imcu_row * height, height, TRUE);
    for (JDIMENSION y = 0; y < height; ++y)
      for (JDIMENSION x = 0; x < width; ++x, ++n) {
        JCOEF* block = rows[y][mcu_column * width + x];
        std::memcpy(block, mcu[n][0], sizeof(JBLOCK));
        if (blocks->rescaled[ci])
          rescale_block(block, blocks->factor[ci]);
      }
  }
}

}  // namespace

QuantizedMcuSink reencoded_block_sink(ReencodedBlocks* blocks, j_decompress_ptr source, j_compress_ptr output,
                                      jvirt_barray_ptr* source_arrays, const unsigned char* map_cells,
                                      ClampMarks* clamps)
{
  blocks->source = source;
  blocks->output = output;
  blocks->source_arrays = source_arrays;
  blocks->changed = changed_imcus_of(source, map_cells);
  blocks->top_imcu_row = 0;
  blocks->clamps = clamps;
  // blocks is the callbacks' context, so it must stay alive for as long as the sink is used.
  return QuantizedMcuSink{blocks, begin_blocks, take_mcu};
}
