// The merge's splice: the quantized MCUs of the re-encoded rows are laid
// straight into the source's coefficient arrays, the blocks of every iMCU
// the difference map marks, rescaled to the output's reconciled tables.
// Leaves out the re-encode itself and the output's writing.
#pragma once

#include "codec/quantized_mcu_sink.h"
#include "splice/changed_imcus.h"
#include "splice/output_parameters.h"

// The re-encode clones the source's components: any other layout would put
// its blocks in the wrong places. Refused through the re-encode's compressor.
void check_reencode_layout(j_decompress_ptr source, j_compress_ptr reencode);

// Lives in the splice's frame while the re-encode runs.
struct ReencodedBlocks {
  j_decompress_ptr source;  // has read its coefficients into source_arrays
  j_compress_ptr output;    // has copied the source's critical parameters
  jvirt_barray_ptr* source_arrays;
  ChangedImcus changed;
  JDIMENSION top_imcu_row;               // where the re-encoded rows start, in the source's iMCUs
  int factor[MAX_COMPONENTS][DCTSIZE2];  // rescaling of each component's re-encoded blocks
  bool rescaled[MAX_COMPONENTS];         // whether any of its factors is not 1
  ClampMarks* clamps;                    // where rescaling the source's arrays moved a value
};

// A sink over blocks, whose map_cells (one byte per map cell, as
// changed_imcus.h says) and clamps outlive it. Its begin reconciles each
// component's table with the re-encode's, which rescales the source's
// arrays and marks clamps where that moved a value; a
// re-encode whose components or sampling differ from the source's is
// refused through the compressor. Array accesses stay within the arrays,
// so the source's error manager is never reached from inside the re-encode.
QuantizedMcuSink reencoded_block_sink(ReencodedBlocks* blocks, j_decompress_ptr source, j_compress_ptr output,
                                      jvirt_barray_ptr* source_arrays, const unsigned char* map_cells,
                                      ClampMarks* clamps);
