#include "splice/copied_scan.h"

#include <cstring>

#include "codec/block_symbols.h"
#include "codec/codec_call.h"
#include "splice/source_coding.h"

namespace {

// Both codec objects lay out their current scan in fields of the same names.
template <typename Codec>
CopiedScanLayout layout_of(const Codec* cinfo)
{
  CopiedScanLayout layout = {};
  layout.blocks = cinfo->blocks_in_MCU;
  layout.components = cinfo->comps_in_scan;
  for (int c = 0; c < cinfo->comps_in_scan; ++c) {
    const jpeg_component_info* component = cinfo->cur_comp_info[c];
    layout.mcu_width[c] = component->MCU_width;
    layout.mcu_height[c] = component->MCU_height;
    layout.width_in_blocks[c] = component->width_in_blocks;
    layout.height_in_blocks[c] = component->height_in_blocks;
    layout.dc_table[c] = component->dc_tbl_no;
    layout.ac_table[c] = component->ac_tbl_no;
  }
  int seen[MAX_COMPS_IN_SCAN] = {};
  for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
    const int c = cinfo->MCU_membership[b];
    layout.component[b] = c;
    layout.column[b] = seen[c] % layout.mcu_width[c];
    layout.row[b] = seen[c] / layout.mcu_width[c];
    ++seen[c];
  }
  layout.mcus_per_row = cinfo->MCUs_per_row;
  layout.mcu_rows = cinfo->MCU_rows_in_scan;
  layout.restart_interval = cinfo->restart_interval;
  return layout;
}

// Past the scan's end or a table's codes: the whole coefficients must code
// it. The error manager does not return.
void fail_needing_coefficients(CopiedScan* s, int code)
{
  s->needs_coefficients = true;
  ERREXIT(s->errors, code);
}

// The row starts learnt were not where the source's bits are.
void fail_by_row_starts(CopiedScan* s)
{
  s->row_starts_wrong = true;
  fail_needing_coefficients(s, JERR_BAD_DCT_COEF);
}

void write_out(CopiedScan* s)
{
  if (s->out_file) {
    if (std::fwrite(s->out, 1, s->out_size, s->out_file) != s->out_size)
      ERREXIT(s->errors, JERR_FILE_WRITE);
  } else {
    jpeg_destination_mgr* dest = s->out_compressor->dest;
    for (std::size_t at = 0; at < s->out_size;) {
      std::size_t count = s->out_size - at;
      if (count > dest->free_in_buffer)
        count = dest->free_in_buffer;
      std::memcpy(dest->next_output_byte, s->out + at, count);
      dest->next_output_byte += count;
      dest->free_in_buffer -= count;
      at += count;
      if (dest->free_in_buffer == 0 && !(*dest->empty_output_buffer)(s->out_compressor))
        ERREXIT(s->errors, JERR_CANT_SUSPEND);
    }
  }
  s->out_size = 0;
}

void emit_byte(CopiedScan* s, JOCTET byte)
{
  s->out[s->out_size++] = byte;
  if (s->out_size == sizeof s->out)
    write_out(s);
}

// Adds count bits (at most 32) to the scan; a whole byte 0xFF is followed
// by a stuffed zero. Whole bytes leave four at a time where none is 0xFF.
void put_bits(CopiedScan* s, std::uint64_t value, int count)
{
  s->bits = (s->bits << count) | value;
  s->bit_count += count;
  if (s->bit_count < 32)
    return;
  s->bit_count -= 32;
  const auto word = static_cast<std::uint32_t>(s->bits >> s->bit_count);
  s->bits &= (std::uint64_t{1} << s->bit_count) - 1;
  const std::uint32_t inverted = ~word;  // a byte 0xFF is a zero byte here
  const bool has_ff = ((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0;
  if (!has_ff && s->out_size + 4 <= sizeof s->out) {
    s->out[s->out_size] = static_cast<JOCTET>(word >> 24);
    s->out[s->out_size + 1] = static_cast<JOCTET>(word >> 16);
    s->out[s->out_size + 2] = static_cast<JOCTET>(word >> 8);
    s->out[s->out_size + 3] = static_cast<JOCTET>(word);
    s->out_size += 4;
    if (s->out_size == sizeof s->out)
      write_out(s);
    return;
  }
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<JOCTET>(word >> shift);
    emit_byte(s, byte);
    if (byte == 0xFF)
      emit_byte(s, 0);
  }
}

// The whole bytes of the bits not yet written.
void flush_whole_bytes(CopiedScan* s)
{
  while (s->bit_count >= 8) {
    s->bit_count -= 8;
    const auto byte = static_cast<JOCTET>(s->bits >> s->bit_count);
    emit_byte(s, byte);
    if (byte == 0xFF)
      emit_byte(s, 0);
  }
  s->bits &= (std::uint64_t{1} << s->bit_count) - 1;
}

// Bytes of the scan's data, each 0xFF followed by a stuffed zero; the
// runs between them copied whole.
void emit_stuffed(CopiedScan* s, const JOCTET* data, std::size_t count)
{
  while (count > 0) {
    const auto* ff = static_cast<const JOCTET*>(std::memchr(data, 0xFF, count));
    std::size_t run = ff ? static_cast<std::size_t>(ff - data) : count;
    while (run > 0) {
      const std::size_t room = sizeof s->out - s->out_size;
      const std::size_t part = run < room ? run : room;
      std::memcpy(s->out + s->out_size, data, part);
      s->out_size += part;
      data += part;
      count -= part;
      run -= part;
      if (s->out_size == sizeof s->out)
        write_out(s);
    }
    if (ff) {
      emit_byte(s, 0xFF);
      emit_byte(s, 0);
      ++data;
      --count;
    }
  }
}

// The bits not yet written, whole bytes first, then the last part-byte
// filled with one-bits, as the library pads.
void pad_to_byte(CopiedScan* s)
{
  flush_whole_bytes(s);
  if (s->bit_count > 0) {
    const int fill = 8 - s->bit_count;
    const auto byte = static_cast<JOCTET>((s->bits << fill) | ((1u << fill) - 1));
    emit_byte(s, byte);
    if (byte == 0xFF)
      emit_byte(s, 0);
  }
  s->bits = 0;
  s->bit_count = 0;
}

void put_symbol(CopiedScan* s, const HuffmanEncoder& table, int symbol)
{
  if (table.length[symbol] == 0)
    fail_needing_coefficients(s, JERR_HUFF_MISSING_CODE);
  put_bits(s, table.code[symbol], table.length[symbol]);
}

// A value's bits after its size: a negative one as its ones' complement.
std::uint64_t value_bits(int value, int size)
{
  const int bits = value < 0 ? value - 1 : value;
  return static_cast<std::uint64_t>(static_cast<unsigned>(bits) & ((1u << size) - 1));
}

void code_block(CopiedScan* s, const JCOEF* block, int& last_dc, const HuffmanEncoder& dc, const HuffmanEncoder& ac)
{
  walk_block_symbols(
    block, last_dc,
    [&](int size, int difference) {
      if (size > largest_dc_difference_bits)
        fail_needing_coefficients(s, JERR_BAD_DCT_COEF);
      put_symbol(s, dc, size);
      if (size > 0)
        put_bits(s, value_bits(difference, size), size);
    },
    [&](int symbol, int value, int size) {
      if (size > largest_ac_bits)
        fail_needing_coefficients(s, JERR_BAD_DCT_COEF);
      put_symbol(s, ac, symbol);
      if (size > 0)
        put_bits(s, value_bits(value, size), size);
    });
}

void code_mcu(CopiedScan* s, JBLOCKROW* blocks)
{
  const CopiedScanLayout& layout = s->layout;
  for (int b = 0; b < layout.blocks; ++b) {
    const int c = layout.component[b];
    code_block(s, blocks[b][0], s->output_dc[c], s->dc_encoders[layout.dc_table[c]],
               s->ac_encoders[layout.ac_table[c]]);
  }
}

// The source's bits [from, to) of the window, as they are.
void copy_bits(CopiedScan* s, std::size_t from, std::size_t to)
{
  // Where the output stands at the same bit of a byte as the source (up
  // to the first replaced MCU, always), the whole bytes between are copied
  // as bytes, stuffed again, without shifting their bits.
  if (to - from >= 64 && (s->bit_count & 7) == static_cast<int>(from & 7)) {
    const int head = static_cast<int>((8 - (from & 7)) & 7);
    if (head > 0)
      put_bits(s, huffman_window_bits(&s->reader, from) >> (64 - head), head);
    from += static_cast<std::size_t>(head);
    flush_whole_bytes(s);
    const std::size_t bytes = (to - from) >> 3;
    emit_stuffed(s, s->reader.window + (from >> 3), bytes);
    from += bytes * 8;
  }
  for (; to - from >= 32; from += 32)
    put_bits(s, huffman_window_bits(&s->reader, from) >> 32, 32);
  if (to > from) {
    const int count = static_cast<int>(to - from);
    put_bits(s, huffman_window_bits(&s->reader, from) >> (64 - count), count);
  }
}

// The rest of an interval, from a byte boundary of both scans to its
// marker: its bytes as they are, padding included.
void copy_rest_of_interval(CopiedScan* s)
{
  HuffmanScanReader& r = s->reader;
  for (;;) {
    emit_stuffed(s, r.window + (r.bit >> 3), r.window_size - (r.bit >> 3));
    r.bit = r.window_size * 8;
    if (r.marker != 0)
      return;
    if (!refill_huffman_window(&r))
      ERREXIT(s->errors, JERR_FILE_READ);
  }
}

bool mcu_replaced(const CopiedScan* s, JDIMENSION row, JDIMENSION column)
{
  return s->replaced.changed[static_cast<std::size_t>(row) * s->replaced.columns + column] != 0;
}

// Whether the interval starting at the next MCU holds no replaced one.
bool interval_untouched(const CopiedScan* s)
{
  JDIMENSION row = s->mcu_row, column = s->mcu_column;
  for (unsigned n = 0; n < s->layout.restart_interval && row < s->layout.mcu_rows; ++n) {
    if (mcu_replaced(s, row, column))
      return false;
    if (++column == s->layout.mcus_per_row) {
      column = 0;
      ++row;
    }
  }
  return true;
}

// The MCUs of the interval starting at the next MCU.
unsigned long long interval_length(const CopiedScan* s)
{
  const CopiedScanLayout& layout = s->layout;
  const unsigned long long left =
    static_cast<unsigned long long>(layout.mcu_rows - s->mcu_row) * layout.mcus_per_row - s->mcu_column;
  return left < layout.restart_interval ? left : layout.restart_interval;
}

void restart(CopiedScan* s)
{
  pad_to_byte(s);
  emit_byte(s, 0xFF);
  emit_byte(s, static_cast<JOCTET>(JPEG_RST0 + s->next_restart));
  if (s->following)
    s->following = end_huffman_interval(&s->reader) && pass_restart_marker(&s->reader, s->next_restart);
  s->next_restart = (s->next_restart + 1) & 7;
  std::memset(s->output_dc, 0, sizeof s->output_dc);
  s->mcus_to_restart = s->layout.restart_interval;
}

bool inside_picture(const CopiedScan* s, int b)
{
  const CopiedScanLayout& layout = s->layout;
  const int c = layout.component[b];
  return s->mcu_column * layout.mcu_width[c] + layout.column[b] < layout.width_in_blocks[c] &&
    s->mcu_row * layout.mcu_height[c] + layout.row[b] < layout.height_in_blocks[c];
}

// The DC values the source's MCU decoded to are those of the blocks
// handed over, inside the picture (past its edges the source's own blocks
// are copied with the rest).
bool same_dc_values(const CopiedScan* s, JBLOCKROW* blocks, const int* dc_values)
{
  for (int b = 0; b < s->layout.blocks; ++b)
    if (inside_picture(s, b) && dc_values[b] != blocks[b][0][0])
      return false;
  return true;
}

// Blocks past the picture's edges as the library makes them in a
// transcode: no AC, the DC of the block before.
void make_dummy_blocks(CopiedScan* s)
{
  for (int b = 1; b < s->layout.blocks; ++b)
    if (!inside_picture(s, b)) {
      std::memset(s->decoded[b], 0, sizeof s->decoded[b]);
      s->decoded[b][0] = s->decoded[b - 1][0];
    }
}

void next_position(CopiedScan* s)
{
  if (++s->mcu_column == s->layout.mcus_per_row) {
    s->mcu_column = 0;
    ++s->mcu_row;
  }
}

// count bits of the source from where the reader stands: copied as they
// are, or passed over.
void take_source_bits(CopiedScan* s, unsigned long long count, bool copied)
{
  HuffmanScanReader& r = s->reader;
  while (count > 0) {
    std::size_t available = r.window_size * 8 - r.bit;
    if (available == 0) {
      if (r.marker != 0)
        fail_by_row_starts(s);  // the scan ends before the row
      if (!refill_huffman_window(&r))
        ERREXIT(s->errors, JERR_FILE_READ);
      continue;
    }
    const std::size_t taken = count < available ? static_cast<std::size_t>(count) : available;
    if (copied)
      copy_bits(s, r.bit, r.bit + taken);
    r.bit += taken;
    count -= taken;
  }
}

// The reader, left behind in a row whose last MCUs were all replaced, goes
// on to where a row starts by the starts learnt.
void catch_up_with(CopiedScan* s, const ScanRowStart& start)
{
  if (!s->reader_behind)
    return;
  take_source_bits(s, start.bit - (s->reader.dropped_bits + s->reader.bit), false);
  std::memcpy(s->reader.dc, start.dc, sizeof s->reader.dc);
  s->reader_behind = false;
}

// The last column of the row not replaced, or none (-1).
long last_untouched_column(const CopiedScan* s, JDIMENSION row)
{
  const unsigned char* mask = s->replaced.changed + static_cast<std::size_t>(row) * s->replaced.columns;
  long column = static_cast<long>(s->layout.mcus_per_row) - 1;
  while (column >= 0 && mask[column] != 0)
    --column;
  return column;
}

bool row_replaced(const CopiedScan* s, JDIMENSION row)
{
  const unsigned char* mask = s->replaced.changed + static_cast<std::size_t>(row) * s->replaced.columns;
  return std::memchr(mask, 1, s->layout.mcus_per_row) != nullptr;
}

// At a row's start, with the row starts learnt: the reader must stand
// where the row starts, with its predictions, or the starts were not the
// source's (it coded some block otherwise than the library would) and
// whatever was copied by them may be wrong. A row with no replaced MCU,
// whose predictions are the output's, is then copied whole. Returns
// whether it was.
bool copied_whole_row(CopiedScan* s, JBLOCKROW* blocks)
{
  const ScanRowStart& start = s->row_starts->rows[s->mcu_row];
  const ScanRowStart& end = s->row_starts->rows[s->mcu_row + 1];
  catch_up_with(s, start);
  s->last_untouched = last_untouched_column(s, s->mcu_row);
  bool same_predictions = true;
  for (int c = 0; c < s->layout.components; ++c) {
    if (s->reader.dc[c] != start.dc[c])
      fail_by_row_starts(s);
    same_predictions = same_predictions && s->output_dc[c] == start.dc[c];
  }
  if (s->reader.dropped_bits + s->reader.bit != start.bit)
    fail_by_row_starts(s);
  if (blocks || !same_predictions || row_replaced(s, s->mcu_row))
    return false;
  take_source_bits(s, end.bit - start.bit, true);
  std::memcpy(s->reader.dc, end.dc, sizeof s->reader.dc);
  std::memcpy(s->output_dc, end.dc, sizeof s->output_dc);
  ++s->mcu_row;
  return true;
}

// The next MCU: copied from the source where it can be, else coded from
// the blocks given (null: none, the MCU is untouched) or, for an untouched
// one, from the source's blocks read whole.
void next_mcu(CopiedScan* s, JBLOCKROW* blocks)
{
  if (s->mcus_left > 0) {  // inside an interval copied whole
    --s->mcus_left;
    next_position(s);
    return;
  }
  if (s->layout.restart_interval) {
    if (s->mcus_to_restart == 0)
      restart(s);
    const bool interval_start = s->mcus_to_restart == s->layout.restart_interval;
    if (s->following && interval_start && interval_untouched(s)) {
      copy_rest_of_interval(s);
      s->mcus_left = interval_length(s) - 1;
      s->mcus_to_restart = 0;
      next_position(s);
      return;
    }
    --s->mcus_to_restart;
  }
  if (s->row_starts && s->following && s->mcu_column == 0 && copied_whole_row(s, blocks))
    return;
  // The rest of the row replaced: its codes are not read, the reader
  // catches up at the next row's start.
  if (s->row_starts && s->following && blocks && static_cast<long>(s->mcu_column) > s->last_untouched) {
    s->reader_behind = true;
    code_mcu(s, blocks);
    next_position(s);
    return;
  }
  JBLOCKROW* coded = blocks;
  if (s->following) {
    if (!refill_huffman_window(&s->reader))
      ERREXIT(s->errors, JERR_FILE_READ);
    const std::size_t start = s->reader.bit;
    // Untouched and coded after the output's own predictions: its bits can stand.
    bool copyable = !mcu_replaced(s, s->mcu_row, s->mcu_column);
    for (int c = 0; c < s->layout.components; ++c)
      copyable = copyable && s->reader.dc[c] == s->output_dc[c];
    const bool read_whole = !blocks && !copyable;
    if (read_whole)
      std::memset(s->decoded, 0, sizeof s->decoded);
    int dc_values[C_MAX_BLOCKS_IN_MCU];
    s->following =
      read_huffman_mcu(&s->reader, s->blocks, s->layout.blocks, dc_values, read_whole ? s->decoded_rows : nullptr);
    if (s->following && copyable && (!blocks || same_dc_values(s, blocks, dc_values))) {
      copy_bits(s, start, s->reader.bit);
      std::memcpy(s->output_dc, s->reader.dc, sizeof s->output_dc);
      next_position(s);
      return;
    }
    if (s->following && read_whole) {
      make_dummy_blocks(s);
      coded = s->decoded_rows;
    }
  }
  if (!coded)
    fail_needing_coefficients(s, JERR_BAD_DCT_COEF);
  code_mcu(s, coded);
  next_position(s);
}

// Tables, decoders and the reader, once the scan's layout and tables are set.
void start_copying(CopiedScan* s, j_common_ptr pool_owner, JHUFF_TBL* const* dc_tables, JHUFF_TBL* const* ac_tables)
{
  s->needs_coefficients = false;
  s->following = true;
  auto* decoders = static_cast<HuffmanDecoder*>(
    (*pool_owner->mem->alloc_small)(pool_owner, JPOOL_IMAGE, 2 * NUM_HUFF_TBLS * sizeof(HuffmanDecoder)));
  auto* encoders = static_cast<HuffmanEncoder*>(
    (*pool_owner->mem->alloc_small)(pool_owner, JPOOL_IMAGE, 2 * NUM_HUFF_TBLS * sizeof(HuffmanEncoder)));
  s->dc_decoders = decoders;
  s->ac_decoders = decoders + NUM_HUFF_TBLS;
  s->dc_encoders = encoders;
  s->ac_encoders = encoders + NUM_HUFF_TBLS;
  for (int slot = 0; slot < NUM_HUFF_TBLS; ++slot) {
    if (!make_huffman_encoder(dc_tables[slot], &s->dc_encoders[slot]) ||
        !make_huffman_encoder(ac_tables[slot], &s->ac_encoders[slot]))
      ERREXIT(s->errors, JERR_BAD_HUFF_TABLE);
    if (dc_tables[slot] && !make_huffman_decoder(*dc_tables[slot], &s->dc_decoders[slot]))
      s->following = false;
    if (ac_tables[slot] && !make_huffman_decoder(*ac_tables[slot], &s->ac_decoders[slot]))
      s->following = false;
  }
  for (int b = 0; b < s->layout.blocks; ++b) {
    const int c = s->layout.component[b];
    s->blocks[b] = {c, &s->dc_decoders[s->layout.dc_table[c]], &s->ac_decoders[s->layout.ac_table[c]]};
    s->decoded_rows[b] = &s->decoded[b];
  }
  auto* window = static_cast<unsigned char*>((*pool_owner->mem->alloc_large)(
    pool_owner, JPOOL_IMAGE, HuffmanScanReader::window_capacity + HuffmanScanReader::window_padding));
  auto* raw = static_cast<unsigned char*>(
    (*pool_owner->mem->alloc_large)(pool_owner, JPOOL_IMAGE, HuffmanScanReader::raw_capacity));
  start_huffman_scan_reader(&s->reader, s->source_file, s->scan_offset, window, raw);
  s->mcu_column = s->mcu_row = 0;
  s->mcus_left = 0;
  s->last_untouched = -1;
  s->reader_behind = false;
  s->mcus_to_restart = s->layout.restart_interval;
  s->next_restart = 0;
  std::memset(s->output_dc, 0, sizeof s->output_dc);
  s->bits = 0;
  s->bit_count = 0;
  s->out_size = 0;
}

CopiedScan* copied_scan_of(j_compress_ptr cinfo)
{
  return static_cast<SourceCodingWriter*>(cinfo->client_data)->copied_scan;
}

boolean encode_copied_mcu(j_compress_ptr cinfo, JBLOCKROW* blocks)
{
  next_mcu(copied_scan_of(cinfo), blocks);
  return TRUE;
}

void finish_copied_scan(j_compress_ptr cinfo)
{
  CopiedScan* s = copied_scan_of(cinfo);
  pad_to_byte(s);
  write_out(s);
}

// The source's coding sets the scan's tables and restart interval first;
// then the tables are made ready and the MCUs come here.
void start_copied_scan(j_compress_ptr cinfo, boolean gather_statistics)
{
  CopiedScan* s = copied_scan_of(cinfo);
  (*s->source_start_pass)(cinfo, gather_statistics);
  if (gather_statistics)
    ERREXIT(cinfo, JERR_NOT_COMPILED);
  s->errors = common(cinfo);
  s->layout = layout_of(cinfo);
  s->out_file = nullptr;
  s->out_compressor = cinfo;
  start_copying(s, common(cinfo), cinfo->dc_huff_tbl_ptrs, cinfo->ac_huff_tbl_ptrs);
  cinfo->entropy->encode_mcu = encode_copied_mcu;
  cinfo->entropy->finish_pass = finish_copied_scan;
}

}  // namespace

void copy_source_scan(j_compress_ptr output, CopiedScan* scan)
{
  static_cast<SourceCodingWriter*>(output->client_data)->copied_scan = scan;
  scan->source_start_pass = output->entropy->start_pass;
  output->entropy->start_pass = start_copied_scan;
}

void start_copied_scan_to_file(j_decompress_ptr source, CopiedScan* scan, std::FILE* out,
                               const ScanRowStarts* row_starts)
{
  scan->row_starts = row_starts;
  scan->errors = common(source);
  scan->layout = layout_of(source);
  scan->out_file = out;
  scan->out_compressor = nullptr;
  start_copying(scan, common(source), source->dc_huff_tbl_ptrs, source->ac_huff_tbl_ptrs);
}

void put_replaced_mcu(CopiedScan* scan, JDIMENSION mcu_row, JDIMENSION mcu_column, JBLOCKROW* blocks)
{
  while (scan->mcu_row < mcu_row || (scan->mcu_row == mcu_row && scan->mcu_column < mcu_column))
    next_mcu(scan, nullptr);
  if (scan->mcu_row == mcu_row && scan->mcu_column == mcu_column)
    next_mcu(scan, blocks);
}

namespace {

// The MCU rows written, through the codec object failures go through, as
// the library reports a pass; a cancel ends the call there.
void report_rows_written(CopiedScan* s)
{
  jpeg_progress_mgr* progress = s->errors->progress;
  if (!progress)
    return;
  progress->pass_counter = static_cast<long>(s->mcu_row);
  progress->pass_limit = static_cast<long>(s->layout.mcu_rows);
  (*progress->progress_monitor)(s->errors);
}

}  // namespace

void finish_copied_scan_to_file(CopiedScan* scan)
{
  report_rows_written(scan);
  while (scan->mcu_row < scan->layout.mcu_rows) {
    const JDIMENSION row = scan->mcu_row;
    while (scan->mcu_row == row)
      next_mcu(scan, nullptr);
    report_rows_written(scan);
  }
  // The rows copied by their starts must have ended where the scan ends.
  if (scan->row_starts && scan->following)
    catch_up_with(scan, scan->row_starts->rows[scan->layout.mcu_rows]);
  if (scan->row_starts && scan->following && !end_huffman_interval(&scan->reader))
    fail_by_row_starts(scan);
  pad_to_byte(scan);
  write_out(scan);
}
