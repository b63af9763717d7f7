#include "codec/scan_row_starts.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/block_symbols.h"
#include "codec/codec_call.h"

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

boolean learn_mcu(j_decompress_ptr cinfo, JBLOCKROW* blocks)
{
  auto* s = static_cast<ScanRowStarts*>(cinfo->client_data);
  // An MCU passed by, which the library would decode to nowhere, is
  // decoded to be measured.
  if (!blocks) {
    blocks = s->passed_by;
    for (int b = 0; b < cinfo->blocks_in_MCU; ++b)
      std::memset(blocks[b], 0, sizeof(JBLOCK));
  }
  if (!(*s->library_decode_mcu)(cinfo, blocks))
    return FALSE;
  if (s->column == 0 && s->row < s->mcu_rows) {
    s->rows[s->row].bit = s->bit;
    std::memcpy(s->rows[s->row].dc, s->dc, sizeof s->dc);
  }
  for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
    const int c = cinfo->MCU_membership[b];
    const jpeg_component_info* component = cinfo->cur_comp_info[c];
    s->bit += block_bits(blocks[b][0], s->dc[c], s->dc_codes[component->dc_tbl_no].length,
                         s->ac_codes[component->ac_tbl_no].length);
  }
  if (++s->column == cinfo->MCUs_per_row) {
    s->column = 0;
    if (++s->row == s->mcu_rows) {
      s->rows[s->row].bit = s->bit;
      std::memcpy(s->rows[s->row].dc, s->dc, sizeof s->dc);
    }
  }
  return TRUE;
}

}  // namespace

void learn_scan_row_starts(j_decompress_ptr cinfo, ScanRowStarts* starts)
{
  std::memset(starts, 0, sizeof *starts);
  if (cinfo->restart_interval != 0 || cinfo->comps_in_scan > MAX_COMPS_IN_SCAN)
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
  starts->learnt = true;
  starts->library_decode_mcu = cinfo->entropy->decode_mcu;
  cinfo->entropy->decode_mcu = learn_mcu;
  cinfo->client_data = starts;
}

void stop_learning_scan_row_starts(j_decompress_ptr cinfo, ScanRowStarts* starts)
{
  if (!starts->library_decode_mcu)
    return;
  cinfo->entropy->decode_mcu = starts->library_decode_mcu;
  cinfo->client_data = nullptr;
  starts->learnt = starts->learnt && starts->row == starts->mcu_rows;
}
