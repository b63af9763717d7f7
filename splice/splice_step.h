// The splice, the first half of the merge's step 4 ("Collage" in the step
// captions): write the merged picture from the source's DCT coefficients
// (or, for a source of one sequential scan, its scan's own bits), taking the
// blocks of every MCU the difference map marks from a
// re-encoding of the changed rows, as quantized blocks straight from the
// re-encode, and count what it replaced and what clamping moved. splice/ has
// one caller, the merge job (jobs/merge_job.cpp). The output keeps the
// source's coding (splice/source_coding.h) unless the caller asks for one
// sequential scan with optimized tables. The second half, the
// stored extras carried over into the output (extras/), runs after it, and
// neither folder uses the other.
#pragma once

#include <cstdio>

#include "codec/difference_map.h"
#include "codec/jpeg_compat.h"
#include "codec/kept_source.h"
#include "codec/progress.h"
#include "codec/quantized_mcu_sink.h"

// From the source the comparison kept (steps/decode_and_compare.h), encode
// re-encodes the changed rows and hands their quantized MCUs to the sink it
// is given, which lays the blocks of every MCU the map marks into the
// source's coefficients.
struct RowReencoder {
  void* context;
  // Returns 1 on success, 0 on failure; its text is the caller's own.
  int (*encode)(void* context, const QuantizedMcuSink& sink);
};

// How the output is coded, asked by the caller, and what the splice found.
struct SpliceCoding {
  // Asked: the source's own coding (splice/source_coding.h) wherever the
  // compressor can repeat it, else one sequential scan with optimized tables.
  bool keep_source_coding;
  bool new_tables;        // found: Huffman tables made anew where the source's lacked a code
  bool output_is_source;  // found: the output would be the source itself, and nothing was written
};

// Borrows the handles and the kept source, which the caller releases; the
// source's file is read for its segments only, by position, so the
// re-encode may read it too. Returns 1 on success, 0 on failure. text, the
// caller's buffer of step_error_text_size bytes, receives the reason of a
// failure, or after a success the library's first warning (empty when none).
// On a failure *reencode_failed tells one of the re-encode (text is then
// empty) from the splice's own. After a success *spliced holds what the
// splice replaced and what the clamps moved, in the source's iMCUs, and
// *coding what it found. When the source's coding is kept and the splice
// replaced nothing and clamped nothing, the output is the source itself:
// the splice writes nothing and says so (a table rescaled for the
// re-encode gives the same values, as the clamps moved none). A source kept
// without its coefficient arrays (steps/decode_and_compare.h) is written
// as its segments around its copied scan, or, where that cannot be, read
// again whole and written from its arrays.
int splice_reencoded_rows(std::FILE* source_jpeg, std::FILE* merged_jpeg, KeptSource& kept, const DifferenceMap& map,
                          const RowReencoder& reencoder, const ProgressChannel& progress, char* text,
                          bool* reencode_failed, SplicedImcus* spliced, SpliceCoding* coding);
