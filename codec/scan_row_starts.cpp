#include "codec/scan_row_starts.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/block_symbols.h"
#include "codec/codec_call.h"
#include "codec/own_scan_decoding.h"
#include "platform/platform.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Each coefficient's place in zigzag order, as a bit, looked up by a byte of
// a mask in natural order (the eight coefficients it covers, row by row).
struct ZigzagBits {
  std::uint64_t by_byte[8][256] = {};
  constexpr ZigzagBits()
  {
    int zigzag_of[DCTSIZE2] = {};
    for (int k = 0; k < DCTSIZE2; ++k)
      zigzag_of[natural_order[k]] = k;
    for (int byte = 0; byte < 8; ++byte)
      for (int value = 0; value < 256; ++value)
        for (int bit = 0; bit < 8; ++bit)
          if (value & (1 << bit))
            by_byte[byte][value] |= std::uint64_t{1} << zigzag_of[byte * 8 + bit];
  }
  // The library's jpeg_natural_order, which a constant expression cannot read.
  static constexpr int natural_order[DCTSIZE2] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
};
constexpr ZigzagBits zigzag_bits;

// The block's nonzero values as bits in zigzag order.
std::uint64_t nonzero_in_zigzag_order(const JCOEF* block)
{
  std::uint64_t natural = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int at = 0; at < DCTSIZE2; at += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at + 8));
    const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
    natural |= std::uint64_t(~static_cast<unsigned>(_mm_movemask_epi8(zeros)) & 0xFFFF) << at;
  }
#else
  for (int k = 0; k < DCTSIZE2; ++k)
    natural |= std::uint64_t{block[k] != 0} << k;
#endif
  std::uint64_t zigzag = 0;
  for (int byte = 0; byte < 8; ++byte)
    zigzag |= zigzag_bits.by_byte[byte][(natural >> (8 * byte)) & 0xFF];
  return zigzag;
}

// The bits a block takes as the library codes it: the symbols
// walk_block_symbols walks, found through the mask of the nonzero values,
// which is faster where most are zero.
unsigned long long block_bits(const JCOEF* block, int& last_dc, const unsigned char* dc, const unsigned char* ac)
{
  const int dc_size = value_size(block[0] - last_dc);
  last_dc = block[0];
  unsigned long long bits = dc[dc_size] + dc_size;
  std::uint64_t values = nonzero_in_zigzag_order(block) & ~std::uint64_t{1};
  int last = 0;
  while (values != 0) {
    const int k = std::countr_zero(values);
    values &= values - 1;
    int run = k - last - 1;
    for (; run > 15; run -= 16)
      bits += ac[0xF0];
    const int size = value_size(block[ZigzagBits::natural_order[k]]);
    bits += ac[((run << 4) + size) & 0xFF] + size;
    last = k;
  }
  if (last < DCTSIZE2 - 1)
    bits += ac[0];
  return bits;
}

void record_row_start(ScanRowStarts* s, JDIMENSION row, unsigned long long bit, const int* dc)
{
  s->rows[row].bit = bit;
  std::memcpy(s->rows[row].dc, dc, sizeof s->rows[row].dc);
}

void next_place(j_decompress_ptr cinfo, ScanRowStarts* s)
{
  if (++s->column == cinfo->MCUs_per_row) {
    s->column = 0;
    ++s->row;
  }
}

// An MCU the library decodes: measured, while the starts are learnt from
// the blocks. An MCU passed by, which the library would decode to nowhere,
// is decoded where it can be measured.
boolean library_mcu(j_decompress_ptr cinfo, ScanRowStarts* s, JBLOCKROW* blocks)
{
  if (!blocks) {
    blocks = s->passed_by;
    for (int b = 0; s->measuring && b < cinfo->blocks_in_MCU; ++b)
      std::memset(blocks[b], 0, sizeof(JBLOCK));
  }
  if (!(*s->library_decode_mcu)(cinfo, blocks))
    return FALSE;
  if (s->measuring) {
    if (s->column == 0 && s->row < s->mcu_rows)
      record_row_start(s, s->row, s->bit, s->dc);
    for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
      const int c = cinfo->MCU_membership[b];
      const jpeg_component_info* component = cinfo->cur_comp_info[c];
      s->bit += block_bits(blocks[b][0], s->dc[c], s->dc_codes[component->dc_tbl_no].length,
                           s->ac_codes[component->ac_tbl_no].length);
    }
  }
  next_place(cinfo, s);
  if (s->measuring && s->row == s->mcu_rows && s->column == 0)
    record_row_start(s, s->row, s->bit, s->dc);
  return TRUE;
}

boolean measured_mcu(j_decompress_ptr cinfo, JBLOCKROW* blocks)
{
  return library_mcu(cinfo, static_cast<ScanRowStarts*>(cinfo->client_data), blocks);
}

// The reader found the bits irregular: the library, whose own reading has
// not moved from the scan's start, passes by every MCU handed over so far
// and decodes from there on, as it would have from the start.
void hand_over(j_decompress_ptr cinfo, ScanRowStarts* s)
{
  OwnScanDecoding* own = s->own;
  stop_reading_ahead(own);
  // The reader moved the file the library reads on from where it stood.
  if (!seek_file(own->reader.file, own->library_file_at))
    ERREXIT(cinfo, JERR_FILE_READ);
  s->own = nullptr;
  cinfo->entropy->decode_mcu = measured_mcu;
  for (unsigned long long m = 0; m < own->mcus_read; ++m)
    if (!(*s->library_decode_mcu)(cinfo, s->passed_by))
      ERREXIT(cinfo, JERR_CANT_SUSPEND);  // a file source never suspends
}

// The MCU the reader found irregular (blocks null when it is passed by),
// and every one after it, decoded by the library. The starts left are
// measured from where it starts.
boolean take_over(j_decompress_ptr cinfo, ScanRowStarts* s, JBLOCKROW* blocks, const ScanRowStart& start)
{
  hand_over(cinfo, s);
  s->measuring = s->learnt;
  s->bit = start.bit;
  std::memcpy(s->dc, start.dc, sizeof s->dc);
  // The library decodes into zeroed blocks, which the reader may have begun to fill.
  for (int b = 0; blocks && b < cinfo->blocks_in_MCU; ++b)
    std::memset(blocks[b], 0, sizeof(JBLOCK));
  return library_mcu(cinfo, s, blocks);
}

// After the scan's last MCU: its bits must end at a marker, where the
// library's source manager (which reads the same file) is put, as its own
// decoding would have left it, to read the markers after the scan.
boolean end_own_reading(j_decompress_ptr cinfo, ScanRowStarts* s)
{
  ScanRowStart end;
  long long marker_at = 0;
  const bool ended =
    s->own->ahead ? end_of_scan_ahead(s->own, &end, &marker_at) : end_own_scan(s->own, &end, &marker_at);
  if (s->learnt)
    record_row_start(s, s->mcu_rows, end.bit, end.dc);
  if (ended && seek_file(s->own->reader.file, marker_at)) {
    cinfo->src->bytes_in_buffer = 0;
    s->own = nullptr;
  } else {
    hand_over(cinfo, s);  // every MCU handed over: the library's decoding ends where it finds the scan's end
  }
  return TRUE;
}

// The next MCU, read by the reader here or taken from the row read ahead.
bool next_own_mcu(OwnScanDecoding* own, JDIMENSION row, JDIMENSION column, JBLOCKROW* blocks, ScanRowStart* start)
{
  if (!own->ahead)
    return read_next_mcu(own, blocks, start);
  if (column == 0)
    own->row_ahead = wait_for_row_ahead(own, row);
  const RowReadAhead& read = own->row_ahead;
  if (column >= read.regular_mcus) {
    *start = read.irregular;
    return false;
  }
  *start = read.start;  // what counts is the row's first MCU's
  const JBLOCK* mcu = read.blocks + std::size_t(column) * std::size_t(own->block_count);
  for (int b = 0; blocks && b < own->block_count; ++b)
    std::memcpy(blocks[b], mcu + b, sizeof(JBLOCK));
  return true;
}

boolean own_mcu(j_decompress_ptr cinfo, JBLOCKROW* blocks)
{
  auto* s = static_cast<ScanRowStarts*>(cinfo->client_data);
  OwnScanDecoding* own = s->own;
  ScanRowStart start = {};
  if (!next_own_mcu(own, s->row, s->column, blocks, &start))
    return take_over(cinfo, s, blocks, start);
  ++own->mcus_read;
  if (s->learnt && s->column == 0)
    record_row_start(s, s->row, start.bit, start.dc);
  next_place(cinfo, s);
  if (own->ahead && s->column == 0)
    release_row_ahead(own, s->row - 1);
  if (s->row == s->mcu_rows)
    return end_own_reading(cinfo, s);
  return TRUE;
}

}  // namespace

void learn_scan_row_starts(j_decompress_ptr cinfo, std::FILE* file, ScanRowStarts* starts, bool reading_ahead)
{
  std::memset(starts, 0, sizeof *starts);
  if (cinfo->comps_in_scan > MAX_COMPS_IN_SCAN)
    return;
  j_common_ptr pool = common(cinfo);
  starts->mcu_rows = cinfo->MCU_rows_in_scan;
  starts->rows = static_cast<ScanRowStart*>(
    (*cinfo->mem->alloc_large)(pool, JPOOL_IMAGE, (std::size_t{starts->mcu_rows} + 1) * sizeof(ScanRowStart)));
  starts->dc_codes = static_cast<HuffmanEncoder*>(
    (*cinfo->mem->alloc_small)(pool, JPOOL_IMAGE, 2 * NUM_HUFF_TBLS * sizeof(HuffmanEncoder)));
  starts->ac_codes = starts->dc_codes + NUM_HUFF_TBLS;
  for (int slot = 0; slot < NUM_HUFF_TBLS; ++slot)
    if (!make_huffman_encoder(cinfo->dc_huff_tbl_ptrs[slot], &starts->dc_codes[slot]) ||
        !make_huffman_encoder(cinfo->ac_huff_tbl_ptrs[slot], &starts->ac_codes[slot]))
      return;  // a table no decoder takes: nothing is learnt
  auto* passed_by =
    static_cast<JBLOCKROW>((*cinfo->mem->alloc_small)(pool, JPOOL_IMAGE, C_MAX_BLOCKS_IN_MCU * sizeof(JBLOCK)));
  for (int b = 0; b < C_MAX_BLOCKS_IN_MCU; ++b)
    starts->passed_by[b] = passed_by + b;
  starts->learnt = cinfo->restart_interval == 0;
  starts->library_decode_mcu = cinfo->entropy->decode_mcu;
  cinfo->client_data = starts;
  starts->own = start_own_scan_decoding(cinfo, file);
  if (starts->own) {
    if (reading_ahead)
      start_reading_ahead(starts->own);  // else the reading is done here
    cinfo->entropy->decode_mcu = own_mcu;
  } else {
    starts->measuring = starts->learnt;
    cinfo->entropy->decode_mcu = measured_mcu;
  }
}

void stop_learning_scan_row_starts(j_decompress_ptr cinfo, ScanRowStarts* starts)
{
  if (!starts->library_decode_mcu)
    return;
  abandon_scan_row_starts(starts);
  cinfo->entropy->decode_mcu = starts->library_decode_mcu;
  cinfo->client_data = nullptr;
  starts->learnt = starts->learnt && starts->row == starts->mcu_rows;
}

void abandon_scan_row_starts(ScanRowStarts* starts)
{
  stop_reading_ahead(starts->own);
  starts->own = nullptr;
}
