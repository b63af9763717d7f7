// The splice: for a source kept without its arrays, its segments around
// its copied scan with the re-encoded blocks of the marked iMCUs; else, or
// where that cannot be, the source's coefficients, the output parameters
// set, the re-encoded blocks laid in, and the merged picture written with
// the source's coding and segments (its one sequential scan copied where
// it can be), or with optimized tables and the source's segments copied as
// Kestrin's own reader finds them; then what it replaced and clamped,
// counted in iMCUs. Library errors
// return to run_splice, whose frame owns nothing with a destructor.
#include "splice/splice_step.h"

#include <cstring>

#include "codec/codec_call.h"
#include "codec/codec_texts.h"
#include "codec/jpeg_layout.h"
#include "codec/optimal_huffman_tables.h"
#include "codec/progress.h"
#include "platform/platform.h"
#include "splice/copied_scan.h"
#include "splice/output_parameters.h"
#include "splice/reencoded_blocks.h"
#include "splice/source_coding.h"
#include "splice/source_segments.h"

namespace {

// Whether every component of the compressor (the output, or the re-encode)
// has the source's quantization table: then the source's blocks keep their
// values, and the source's Huffman tables still code every one of them.
bool same_tables(j_decompress_ptr source, j_compress_ptr output)
{
  for (int ci = 0; ci < source->num_components; ++ci) {
    const JQUANT_TBL* before = source->quant_tbl_ptrs[source->comp_info[ci].quant_tbl_no];
    const JQUANT_TBL* after = output->quant_tbl_ptrs[output->comp_info[ci].quant_tbl_no];
    if (!before || !after || std::memcmp(before->quantval, after->quantval, sizeof before->quantval) != 0)
      return false;
  }
  return true;
}

// The re-encode's blocks of every replaced MCU, for a source kept without
// its arrays: straight into the copied scan, which copies or codes every
// MCU before each.
struct StreamedBlocks {
  j_decompress_ptr source;
  CopiedScan* scan;
  ChangedImcus changed;
  JDIMENSION top_imcu_row;
};

void begin_streamed_blocks(void* context, j_compress_ptr reencode, JDIMENSION top_row)
{
  auto* blocks = static_cast<StreamedBlocks*>(context);
  blocks->scan->errors = common(reencode);
  check_reencode_layout(blocks->source, reencode);
  if (top_row % blocks->changed.imcus.height != 0)
    ERREXIT(reencode, JERR_BAD_CROP_SPEC);
  blocks->top_imcu_row = top_row / blocks->changed.imcus.height;
  // Blocks quantized otherwise than the source's need its tables
  // reconciled, over its whole arrays.
  if (!same_tables(blocks->source, reencode)) {
    blocks->scan->needs_coefficients = true;
    ERREXIT(reencode, JERR_BAD_CROP_SPEC);
  }
}

void take_streamed_mcu(void* context, j_compress_ptr, JDIMENSION mcu_row, JDIMENSION mcu_column, JBLOCKROW* mcu)
{
  auto* blocks = static_cast<StreamedBlocks*>(context);
  const JDIMENSION imcu_row = blocks->top_imcu_row + mcu_row;
  if (imcu_changed(blocks->changed, imcu_row, mcu_column))
    put_replaced_mcu(blocks->scan, imcu_row, mcu_column, mcu);
}

// Everything one splice holds: borrowed handles, codec objects and their
// error handling, the map and the source's segments. It lives in
// splice_reencoded_rows's frame, the caller of the frame library errors
// return to, so what it holds after the jump is what the last call left;
// nothing in it has a destructor (the segment layout and the source's
// coding, which have one, are separate locals there).
struct Splice {
  SourceSegments segments;  // the source's file and where its segments lie
  SourceCoding* source_coding;
  SourceCodingWriter writer;
  CopiedScan copied_scan;   // the source's scan, copied where the splice kept it
  StreamedBlocks streamed;  // a source kept without its arrays: where the re-encode's blocks go
  std::FILE* merged_jpeg;
  const DifferenceMap* map;
  SplicedImcus* spliced;
  SpliceCoding* coding;
  jpeg_compress_struct output;
  CodecCall call;
  CodecErrorManager output_errors;
  ReencodedBlocks reencoded;  // where the re-encode's blocks go
  ClampMarks clamps;          // in the kept source's pool
};

// Frees the segment buffer; the codec objects are destroyed apart, in the
// order their memory requires.
void release_buffers(Splice* c) { release_source_segments(&c->segments); }

// Counted once the output's blocks are final: an iMCU is replaced by the
// same rule as the splice; a kept one with a damaged value counts as that
// whatever the clamps did to its others.
SplicedImcus count_spliced_imcus(const ChangedImcus& changed, const ClampMarks& clamps)
{
  SplicedImcus spliced = {changed.imcus, 0, 0, 0};
  for (JDIMENSION row = 0; row < changed.imcus.rows; ++row)
    for (JDIMENSION column = 0; column < changed.imcus.columns; ++column) {
      const unsigned char moved = clamps.imcus[std::size_t(row) * clamps.columns + column];
      if (imcu_changed(changed, row, column))
        ++spliced.replaced;
      else if (moved & clamped_damaged)
        ++spliced.kept_clamped_damaged;
      else if (moved & clamped_within_step)
        ++spliced.kept_clamped_within_step;
    }
  return spliced;
}

// No MCU replaced and no value clamped: every coefficient decodes to the
// source's value.
bool nothing_moved(const SplicedImcus& spliced)
{
  return spliced.replaced == 0 && spliced.kept_clamped_damaged == 0 && spliced.kept_clamped_within_step == 0;
}

// The iMCUs the splice replaced, one byte each, in the pool of the codec
// object given, and how many they are.
ChangedImcuMask replaced_imcu_mask(j_common_ptr pool_owner, const ChangedImcus& changed, std::size_t* count)
{
  const ImcuGrid grid = changed.imcus;
  auto* bytes =
    static_cast<unsigned char*>((*pool_owner->mem->alloc_large)(pool_owner, JPOOL_IMAGE, imcu_count(grid) + 1));
  *count = 0;
  for (JDIMENSION row = 0; row < grid.rows; ++row)
    for (JDIMENSION column = 0; column < grid.columns; ++column) {
      const bool replaced = imcu_changed(changed, row, column);
      bytes[std::size_t(row) * grid.columns + column] = replaced ? 1 : 0;
      *count += replaced ? 1 : 0;
    }
  return {bytes, grid.columns};
}

// Whether the output's scan can copy the source's bits: one sequential
// Huffman scan of every component, each of its MCUs an iMCU, coded with the
// source's tables, and no block changed but those of the replaced iMCUs.
bool scan_copies_source(j_decompress_ptr source, const SourceCoding& coding, bool only_replaced_moved)
{
  if (!only_replaced_moved || coding.arithmetic || coding.progressive || coding.scans.size() != 1 ||
      coding.scans[0].tables.count != source->num_components || !one_followable_scan(source))
    return false;
  for (const HuffmanDefinition& definition : coding.huffman)
    if (definition.made_anew)
      return false;
  return true;
}

enum StreamedSplice { streamed_written, streamed_failed, streamed_needs_arrays };

// A source kept without its arrays, whose scan can be followed: the output
// is the source's segments around its copied scan, with the replaced
// MCUs' blocks straight from the re-encode. Whatever needs the whole
// coefficients instead (no MCU replaced, the source's coding or tables not
// kept, a table lacking a code, bits that cannot be followed where an MCU
// must be coded) ends it with streamed_needs_arrays, the merged picture
// to be written again. Library errors longjmp back into this frame, which
// owns no object.
StreamedSplice run_streamed_splice(Splice* c, KeptSource* kept, const RowReencoder& reencoder, bool* reencode_failed,
                                   const ScanRowStarts* row_starts)
{
  if (setjmp(c->call.recovery_point)) {
    release_buffers(c);
    return c->copied_scan.needs_coefficients ? streamed_needs_arrays : streamed_failed;
  }
  lend_kept_source(kept, &c->call);
  j_decompress_ptr source = &kept->cinfo;
  read_source_segments(&c->segments, &c->call);
  if (!map_fits_source(*c->map, source))
    fail_codec_call(&c->call, messages::illegal_map);
  const ChangedImcus changed = changed_imcus_of(source, c->map->cells);
  std::size_t replaced = 0;
  const ChangedImcuMask mask = replaced_imcu_mask(common(source), changed, &replaced);
  SourceCoding& coding = *c->source_coding;
  if (replaced == 0 || !read_source_coding(c->segments.file, *c->segments.layout, source, coding) ||
      !scan_copies_source(source, coding, true)) {
    release_buffers(c);
    return streamed_needs_arrays;
  }

  bool read_failed = false;
  if (!write_segments_before_scan(c->segments.file, coding, c->merged_jpeg, read_failed))
    fail_codec_call(&c->call, library_message(read_failed ? JERR_FILE_READ : JERR_FILE_WRITE));
  const JpegSegment& header = coding.segments[coding.scans[0].header];
  c->copied_scan.source_file = c->segments.file;
  c->copied_scan.scan_offset = header.offset + header.length;
  c->copied_scan.replaced = mask;
  start_copied_scan_to_file(source, &c->copied_scan, c->merged_jpeg, row_starts);
  c->streamed = {source, &c->copied_scan, changed, 0};
  const QuantizedMcuSink sink = {&c->streamed, begin_streamed_blocks, take_streamed_mcu};
  if (!(*reencoder.encode)(reencoder.context, sink)) {
    if (c->copied_scan.needs_coefficients) {
      release_buffers(c);
      return streamed_needs_arrays;
    }
    *reencode_failed = true;
    fail_codec_call(&c->call, "");
  }
  c->copied_scan.errors = common(source);
  attach_codec_progress(common(source));
  finish_copied_scan_to_file(&c->copied_scan);
  if (!write_segments_after_scan(c->segments.file, coding, c->merged_jpeg, read_failed))
    fail_codec_call(&c->call, library_message(read_failed ? JERR_FILE_READ : JERR_FILE_WRITE));
  *c->spliced = {changed.imcus, replaced, 0, 0};
  release_buffers(c);
  return streamed_written;
}

// Library errors longjmp back into this frame: it owns no object, and all
// it reads after the jump lives in the caller's frame. The source is the one
// the comparison kept; the changed blocks are laid in by the re-encode while
// it runs.
int run_splice(Splice* c, KeptSource* kept, const RowReencoder& reencoder, bool* reencode_failed)
{
  if (setjmp(c->call.recovery_point)) {
    release_buffers(c);
    jpeg_destroy_compress(&c->output);
    return 0;
  }

  lend_kept_source(kept, &c->call);
  j_decompress_ptr source = &kept->cinfo;
  c->output.err = init_codec_error_manager(&c->output_errors, &c->call);
  jpeg_create_compress(&c->output);
  attach_codec_progress(common(&c->output));

  read_source_segments(&c->segments, &c->call);
  if (!kept->arrays)
    read_kept_source_again(kept, c->segments.file);
  if (!map_fits_source(*c->map, source))
    fail_codec_call(&c->call, messages::illegal_map);
  jvirt_barray_ptr* source_arrays = kept->arrays;

  jpeg_copy_critical_parameters(source, &c->output);
  adjust_output_parameters(source, &c->output, source_opens_with_exif(&c->segments, &c->call));
  const bool kept_coding = c->coding->keep_source_coding &&
    read_source_coding(c->segments.file, *c->segments.layout, source, *c->source_coding);
  if (kept_coding)
    set_source_coding(source, &c->output, *c->source_coding);

  // Made here, not in the re-encode, whose errors must not reach this frame.
  c->clamps = clamp_marks_of(source);
  const QuantizedMcuSink sink =
    reencoded_block_sink(&c->reencoded, source, &c->output, source_arrays, c->map->cells, &c->clamps);
  if (!(*reencoder.encode)(reencoder.context, sink)) {
    *reencode_failed = true;
    fail_codec_call(&c->call, "");
  }

  // Without the source's coding, optimized tables, counted on two threads
  // where the output is one sequential scan (always, with the parameters
  // above), else by the library.
  const bool own_tables = !kept_coding && writes_one_sequential_huffman_scan(&c->output);
  if (!kept_coding)
    c->output.optimize_coding = own_tables ? FALSE : TRUE;
  jpeg_stdio_dest(&c->output, c->merged_jpeg);
  jpeg_write_coefficients(&c->output, source_arrays);
  if (!kept_coding)
    copy_source_markers(&c->segments, &c->call, &c->output);
  clamp_to_codable_range(source, &c->output, source_arrays, c->clamps);
  *c->spliced = count_spliced_imcus(c->reencoded.changed, c->clamps);
  if (kept_coding && nothing_moved(*c->spliced)) {
    c->coding->output_is_source = true;
    jpeg_destroy_compress(&c->output);
    release_buffers(c);
    return 1;
  }
  if (own_tables)
    make_optimal_huffman_tables(&c->output, source_arrays);
  if (kept_coding) {
    std::size_t replaced = 0;
    const ChangedImcuMask mask = replaced_imcu_mask(common(&c->output), c->reencoded.changed, &replaced);
    const bool only_replaced_moved = same_tables(source, &c->output) && c->spliced->kept_clamped_damaged == 0 &&
      c->spliced->kept_clamped_within_step == 0;
    c->coding->new_tables =
      remake_lacking_tables(&c->output, source_arrays, *c->source_coding, only_replaced_moved ? &mask : nullptr);
    c->writer.coding = c->source_coding;
    c->writer.source_file = c->segments.file;
    write_with_source_coding(&c->output, &c->writer);
    if (scan_copies_source(source, *c->source_coding, only_replaced_moved)) {
      const JpegSegment& header = c->source_coding->segments[c->source_coding->scans[0].header];
      c->copied_scan.source_file = c->segments.file;
      c->copied_scan.scan_offset = header.offset + header.length;
      c->copied_scan.replaced = mask;
      copy_source_scan(&c->output, &c->copied_scan);
    }
  }
  jpeg_finish_compress(&c->output);
  jpeg_destroy_compress(&c->output);
  release_buffers(c);
  return 1;
}

}  // namespace

int splice_reencoded_rows(std::FILE* source_jpeg, std::FILE* merged_jpeg, KeptSource& kept, const DifferenceMap& map,
                          const RowReencoder& reencoder, const ProgressChannel& progress, char* text,
                          bool* reencode_failed, SplicedImcus* spliced, SpliceCoding* coding)
{
  *reencode_failed = false;
  coding->new_tables = coding->output_is_source = false;
  Splice splice;
  std::memset(&splice, 0, sizeof splice);
  begin_codec_call(&splice.call, &progress);
  splice.segments.file = source_jpeg;
  splice.merged_jpeg = merged_jpeg;
  splice.map = &map;
  splice.spliced = spliced;
  splice.coding = coding;

  JpegLayout source_layout;
  SourceCoding source_coding;
  splice.segments.layout = &source_layout;
  splice.source_coding = &source_coding;
  // A source kept without its arrays: written from its copied scan, by the
  // row starts learnt if any; where they were wrong, again by reading every
  // code; where that cannot be, from the whole coefficients, read again.
  const ScanRowStarts* row_starts = kept.row_starts.learnt ? &kept.row_starts : nullptr;
  for (bool streaming = !kept.arrays && coding->keep_source_coding; streaming;) {
    const StreamedSplice streamed = run_streamed_splice(&splice, &kept, reencoder, reencode_failed, row_starts);
    if (streamed != streamed_needs_arrays) {
      end_kept_source_call(&kept);
      copy_step_text(text, splice.call.text);
      return streamed == streamed_written ? 1 : 0;
    }
    if (!empty_file(merged_jpeg)) {
      end_kept_source_call(&kept);
      copy_step_text(text, library_message(JERR_FILE_WRITE));
      return 0;
    }
    streaming = row_starts && splice.copied_scan.row_starts_wrong;
    row_starts = nullptr;
    std::memset(&splice.copied_scan, 0, sizeof splice.copied_scan);
    splice.writer = SourceCodingWriter{};
    splice.call.text[0] = '\0';
  }
  const int done = run_splice(&splice, &kept, reencoder, reencode_failed);
  end_kept_source_call(&kept);
  copy_step_text(text, splice.call.text);
  return done;
}
