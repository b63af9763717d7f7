#include "splice/copied_scan.h"

#include <cstring>

#include "codec/codec_call.h"
#include "splice/source_coding.h"

namespace {

constexpr int largest_dc_size = 11;
constexpr int largest_ac_size = 10;

CopiedScan* copied_scan_of(j_compress_ptr cinfo)
{
  return static_cast<SourceCodingWriter*>(cinfo->client_data)->copied_scan;
}

void make_huffman_encoder(j_compress_ptr cinfo, const JHUFF_TBL* table, HuffmanEncoder* encoder)
{
  std::memset(encoder, 0, sizeof *encoder);
  if (!table)
    return;
  unsigned code = 0;
  int index = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < table->bits[length]; ++i, ++code, ++index) {
      if (index >= 256)
        ERREXIT(cinfo, JERR_BAD_HUFF_TABLE);
      encoder->code[table->huffval[index]] = code;
      encoder->length[table->huffval[index]] = static_cast<unsigned char>(length);
    }
    code <<= 1;
  }
}

void emit_byte(j_compress_ptr cinfo, JOCTET byte)
{
  jpeg_destination_mgr* dest = cinfo->dest;
  *dest->next_output_byte++ = byte;
  if (--dest->free_in_buffer == 0 && !(*dest->empty_output_buffer)(cinfo))
    ERREXIT(cinfo, JERR_CANT_SUSPEND);
}

// Adds count bits (at most 32) to the scan; a whole byte 0xFF is followed
// by a stuffed zero.
void put_bits(j_compress_ptr cinfo, CopiedScan* s, std::uint64_t value, int count)
{
  s->bits = (s->bits << count) | value;
  s->bit_count += count;
  while (s->bit_count >= 8) {
    s->bit_count -= 8;
    const auto byte = static_cast<JOCTET>(s->bits >> s->bit_count);
    emit_byte(cinfo, byte);
    if (byte == 0xFF)
      emit_byte(cinfo, 0);
  }
  s->bits &= (std::uint64_t{1} << s->bit_count) - 1;
}

// The last byte filled with one-bits, as the library pads.
void pad_to_byte(j_compress_ptr cinfo, CopiedScan* s)
{
  if (s->bit_count > 0)
    put_bits(cinfo, s, (std::uint64_t{1} << (8 - s->bit_count)) - 1, 8 - s->bit_count);
}

void put_symbol(j_compress_ptr cinfo, CopiedScan* s, const HuffmanEncoder& table, int symbol)
{
  if (table.length[symbol] == 0)
    ERREXIT(cinfo, JERR_HUFF_MISSING_CODE);
  put_bits(cinfo, s, table.code[symbol], table.length[symbol]);
}

int size_of(int value)
{
  unsigned magnitude = static_cast<unsigned>(value < 0 ? -value : value);
  int size = 0;
  for (; magnitude != 0; magnitude >>= 1)
    ++size;
  return size;
}

// A value's bits after its size: a negative one as its ones' complement.
std::uint64_t value_bits(int value, int size)
{
  const int bits = value < 0 ? value - 1 : value;
  return static_cast<std::uint64_t>(static_cast<unsigned>(bits) & ((1u << size) - 1));
}

void code_block(j_compress_ptr cinfo, CopiedScan* s, const JCOEF* block, int& last_dc, const HuffmanEncoder& dc,
                const HuffmanEncoder& ac)
{
  const int difference = block[0] - last_dc;
  last_dc = block[0];
  const int dc_size = size_of(difference);
  if (dc_size > largest_dc_size)
    ERREXIT(cinfo, JERR_BAD_DCT_COEF);
  put_symbol(cinfo, s, dc, dc_size);
  if (dc_size > 0)
    put_bits(cinfo, s, value_bits(difference, dc_size), dc_size);
  int run = 0;
  for (int k = 1; k < DCTSIZE2; ++k) {
    const int value = block[jpeg_natural_order[k]];
    if (value == 0) {
      ++run;
      continue;
    }
    for (; run > 15; run -= 16)
      put_symbol(cinfo, s, ac, 0xF0);  // sixteen zeros
    const int size = size_of(value);
    if (size > largest_ac_size)
      ERREXIT(cinfo, JERR_BAD_DCT_COEF);
    put_symbol(cinfo, s, ac, (run << 4) + size);
    put_bits(cinfo, s, value_bits(value, size), size);
    run = 0;
  }
  if (run > 0)
    put_symbol(cinfo, s, ac, 0x00);  // the end of the block
}

void code_mcu(j_compress_ptr cinfo, CopiedScan* s, JBLOCKROW* blocks)
{
  for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
    const int c = cinfo->MCU_membership[b];
    const jpeg_component_info* component = cinfo->cur_comp_info[c];
    code_block(cinfo, s, blocks[b][0], s->output_dc[c], s->dc_encoders[component->dc_tbl_no],
               s->ac_encoders[component->ac_tbl_no]);
  }
}

// The source's bits [from, to) of the window, as they are.
void copy_bits(j_compress_ptr cinfo, CopiedScan* s, std::size_t from, std::size_t to)
{
  for (; to - from >= 32; from += 32)
    put_bits(cinfo, s, huffman_window_bits(&s->reader, from) >> 32, 32);
  if (to > from) {
    const int count = static_cast<int>(to - from);
    put_bits(cinfo, s, huffman_window_bits(&s->reader, from) >> (64 - count), count);
  }
}

// The rest of an interval, from a byte boundary of both scans to its
// marker: its bytes as they are, padding included.
void copy_rest_of_interval(j_compress_ptr cinfo, CopiedScan* s)
{
  HuffmanScanReader& r = s->reader;
  for (;;) {
    for (std::size_t at = r.bit >> 3; at < r.window_size; ++at) {
      emit_byte(cinfo, r.window[at]);
      if (r.window[at] == 0xFF)
        emit_byte(cinfo, 0);
    }
    r.bit = r.window_size * 8;
    if (r.marker != 0)
      return;
    if (!refill_huffman_window(&r))
      ERREXIT(cinfo, JERR_FILE_READ);
  }
}

bool mcu_replaced(const CopiedScan* s, JDIMENSION row, JDIMENSION column)
{
  return s->replaced.changed[static_cast<std::size_t>(row) * s->replaced.columns + column] != 0;
}

// Whether the interval starting at the MCU handed over next holds no
// replaced MCU.
bool interval_untouched(j_compress_ptr cinfo, const CopiedScan* s)
{
  JDIMENSION row = s->mcu_row, column = s->mcu_column;
  for (unsigned n = 0; n < cinfo->restart_interval && row < cinfo->MCU_rows_in_scan; ++n) {
    if (mcu_replaced(s, row, column))
      return false;
    if (++column == cinfo->MCUs_per_row) {
      column = 0;
      ++row;
    }
  }
  return true;
}

// The MCUs an interval starting at the MCU handed over next holds.
unsigned long long interval_length(j_compress_ptr cinfo, const CopiedScan* s)
{
  const unsigned long long left =
    static_cast<unsigned long long>(cinfo->MCU_rows_in_scan - s->mcu_row) * cinfo->MCUs_per_row - s->mcu_column;
  return left < cinfo->restart_interval ? left : cinfo->restart_interval;
}

void restart(j_compress_ptr cinfo, CopiedScan* s)
{
  pad_to_byte(cinfo, s);
  emit_byte(cinfo, 0xFF);
  emit_byte(cinfo, static_cast<JOCTET>(JPEG_RST0 + s->next_restart));
  if (s->following)
    s->following = end_huffman_interval(&s->reader) && pass_restart_marker(&s->reader, s->next_restart);
  s->next_restart = (s->next_restart + 1) & 7;
  std::memset(s->output_dc, 0, sizeof s->output_dc);
  s->mcus_to_restart = cinfo->restart_interval;
}

// Whether the source's MCU just read can be copied: it was not replaced,
// the DC predictions it was coded after are the output's, and the DC values
// of its blocks inside the picture are those the library handed over (the
// blocks past the edges are the source's own, as copied).
bool copyable(j_compress_ptr cinfo, const CopiedScan* s, JBLOCKROW* blocks, const int* predictions,
              const int* dc_values)
{
  if (mcu_replaced(s, s->mcu_row, s->mcu_column))
    return false;
  for (int c = 0; c < cinfo->comps_in_scan; ++c)
    if (predictions[c] != s->output_dc[c])
      return false;
  for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
    const jpeg_component_info* component = cinfo->cur_comp_info[cinfo->MCU_membership[b]];
    const JDIMENSION column = s->mcu_column * component->MCU_width + s->block_column[b];
    const JDIMENSION row = s->mcu_row * component->MCU_height + s->block_row[b];
    if (column < component->width_in_blocks && row < component->height_in_blocks && dc_values[b] != blocks[b][0][0])
      return false;
  }
  return true;
}

void next_mcu(j_compress_ptr cinfo, CopiedScan* s)
{
  if (++s->mcu_column == cinfo->MCUs_per_row) {
    s->mcu_column = 0;
    ++s->mcu_row;
  }
}

boolean encode_copied_mcu(j_compress_ptr cinfo, JBLOCKROW* blocks)
{
  CopiedScan* s = copied_scan_of(cinfo);
  if (s->mcus_left > 0) {  // inside an interval copied whole
    --s->mcus_left;
    next_mcu(cinfo, s);
    return TRUE;
  }
  if (cinfo->restart_interval) {
    if (s->mcus_to_restart == 0)
      restart(cinfo, s);
    const bool interval_start = s->mcus_to_restart == cinfo->restart_interval;
    if (s->following && interval_start && interval_untouched(cinfo, s)) {
      copy_rest_of_interval(cinfo, s);
      s->mcus_left = interval_length(cinfo, s) - 1;
      s->mcus_to_restart = 0;
      next_mcu(cinfo, s);
      return TRUE;
    }
    --s->mcus_to_restart;
  }
  bool copy = false;
  std::size_t start = 0;
  if (s->following) {
    if (!refill_huffman_window(&s->reader))
      ERREXIT(cinfo, JERR_FILE_READ);
    start = s->reader.bit;
    int predictions[MAX_COMPS_IN_SCAN], dc_values[C_MAX_BLOCKS_IN_MCU];
    std::memcpy(predictions, s->reader.dc, sizeof predictions);
    s->following = read_huffman_mcu(&s->reader, s->blocks, cinfo->blocks_in_MCU, dc_values);
    copy = s->following && copyable(cinfo, s, blocks, predictions, dc_values);
  }
  if (copy) {
    copy_bits(cinfo, s, start, s->reader.bit);
    std::memcpy(s->output_dc, s->reader.dc, sizeof s->output_dc);
  } else {
    code_mcu(cinfo, s, blocks);
  }
  next_mcu(cinfo, s);
  return TRUE;
}

void finish_copied_scan(j_compress_ptr cinfo) { pad_to_byte(cinfo, copied_scan_of(cinfo)); }

// The source's coding sets the scan's tables and restart interval first;
// then the tables are made ready and the MCUs come here.
void start_copied_scan(j_compress_ptr cinfo, boolean gather_statistics)
{
  CopiedScan* s = copied_scan_of(cinfo);
  (*s->source_start_pass)(cinfo, gather_statistics);
  if (gather_statistics)
    ERREXIT(cinfo, JERR_NOT_COMPILED);
  s->following = true;
  s->dc_decoders = static_cast<HuffmanDecoder*>(
    (*cinfo->mem->alloc_small)(common(cinfo), JPOOL_IMAGE, 2 * NUM_HUFF_TBLS * sizeof(HuffmanDecoder)));
  s->ac_decoders = s->dc_decoders + NUM_HUFF_TBLS;
  for (int slot = 0; slot < NUM_HUFF_TBLS; ++slot) {
    make_huffman_encoder(cinfo, cinfo->dc_huff_tbl_ptrs[slot], &s->dc_encoders[slot]);
    make_huffman_encoder(cinfo, cinfo->ac_huff_tbl_ptrs[slot], &s->ac_encoders[slot]);
    if (cinfo->dc_huff_tbl_ptrs[slot] && !make_huffman_decoder(*cinfo->dc_huff_tbl_ptrs[slot], &s->dc_decoders[slot]))
      s->following = false;
    if (cinfo->ac_huff_tbl_ptrs[slot] && !make_huffman_decoder(*cinfo->ac_huff_tbl_ptrs[slot], &s->ac_decoders[slot]))
      s->following = false;
  }
  int seen[MAX_COMPS_IN_SCAN] = {};
  for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
    const int c = cinfo->MCU_membership[b];
    const jpeg_component_info* component = cinfo->cur_comp_info[c];
    s->blocks[b] = {c, &s->dc_decoders[component->dc_tbl_no], &s->ac_decoders[component->ac_tbl_no]};
    s->block_column[b] = seen[c] % component->MCU_width;
    s->block_row[b] = seen[c] / component->MCU_width;
    ++seen[c];
  }
  auto* window = static_cast<unsigned char*>((*cinfo->mem->alloc_large)(
    common(cinfo), JPOOL_IMAGE, HuffmanScanReader::window_capacity + HuffmanScanReader::window_padding));
  auto* raw = static_cast<unsigned char*>(
    (*cinfo->mem->alloc_large)(common(cinfo), JPOOL_IMAGE, HuffmanScanReader::raw_capacity));
  start_huffman_scan_reader(&s->reader, s->source_file, s->scan_offset, window, raw);
  s->mcu_column = s->mcu_row = 0;
  s->mcus_left = 0;
  s->mcus_to_restart = cinfo->restart_interval;
  s->next_restart = 0;
  std::memset(s->output_dc, 0, sizeof s->output_dc);
  s->bits = 0;
  s->bit_count = 0;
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
