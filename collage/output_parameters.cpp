// Quantization tables reconciled to their common divisors, coefficients
// rescaled to them, a lone component's sampling set to 1x1, the JFIF header
// left out of Exif files, and every coefficient clamped to what sequential
// Huffman coding carries.
#include "collage/output_parameters.h"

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

// What sequential Huffman coding of 8-bit data carries: AC values of at most
// 10 bits, and DC values whose differences fit 11 bits.
constexpr int largest_ac = 1023;
constexpr int smallest_dc = -1024;
constexpr int largest_dc = 1023;

// A rescaled value can fall just outside that range: the source's value
// was rounded to a multiple of its table entry, which may exceed what the
// transform can give. The clamp moves it by less than that entry. A damaged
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

// What each entry of a block quantized with own must be multiplied by to be
// quantized with target, whose entries divide own's.
void rescale_factors(const JQUANT_TBL* own, const JQUANT_TBL* target, int factor[DCTSIZE2])
{
  for (int k = 0; k < DCTSIZE2; ++k)
    factor[k] = own->quantval[k] != target->quantval[k] && target->quantval[k] != 0
                    ? own->quantval[k] / target->quantval[k]
                    : 1;
}

// Requantizes one component's array from its own table to target, whose
// entries divide the own table's. The array is reached through cinfo's
// memory manager.
void rescale_coefficients(j_decompress_ptr cinfo, jpeg_component_info* component, jvirt_barray_ptr array,
                          const JQUANT_TBL* target)
{
  int factor[DCTSIZE2];
  rescale_factors(component->quant_table, target, factor);

  JDIMENSION group = static_cast<JDIMENSION>(component->v_samp_factor);
  for (JDIMENSION y = 0; y < component->height_in_blocks; y += group) {
    JBLOCKARRAY rows =
      (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), array, y, group, TRUE);
    for (JDIMENSION r = 0; r < group; ++r)
      for (JDIMENSION x = 0; x < component->width_in_blocks; ++x)
        rescale_block(rows[r][x], factor);
  }
}

}  // namespace

void rescale_block(JCOEF* block, const int factor[DCTSIZE2])
{
  for (int k = 0; k < DCTSIZE2; ++k)
    if (factor[k] != 1)
      block[k] = clamp_to_codable(static_cast<int>(block[k]) * factor[k], k);
}

// The compressor's table gets the greatest common divisor of each differing
// entry, and the source's coefficients are rescaled to it.
// Design: a component without a table (it never appeared in a scan of its
// file) is neither compared nor rescaled.
bool reconcile_component_table(j_decompress_ptr source, j_compress_ptr compressor, jvirt_barray_ptr* source_arrays,
                               int ci, const JQUANT_TBL* replacing_table, int replacing_factor[DCTSIZE2])
{
  for (int k = 0; k < DCTSIZE2; ++k)
    replacing_factor[k] = 1;
  jpeg_component_info* source_component = &source->comp_info[ci];
  const JQUANT_TBL* s = source_component->quant_table;
  const JQUANT_TBL* d = replacing_table;
  if (!s || !d || tables_equal(s, d))
    return false;

  // Components sharing a table number each write the same divisors into
  // it and rescale their own coefficients.
  JQUANT_TBL* t = compressor->quant_tbl_ptrs[source_component->quant_tbl_no];
  for (int k = 0; k < DCTSIZE2; ++k)
    if (s->quantval[k] != d->quantval[k])
      t->quantval[k] = greatest_common_divisor(s->quantval[k], d->quantval[k]);

  rescale_coefficients(source, source_component, source_arrays[ci], t);
  rescale_factors(d, t, replacing_factor);
  return true;
}

void clamp_to_codable_range(j_decompress_ptr cinfo, j_compress_ptr compressor, jvirt_barray_ptr* arrays)
{
  static constexpr CodableBounds bounds;
  for (int ci = 0; ci < compressor->num_components; ++ci) {
    const jpeg_component_info& component = compressor->comp_info[ci];
    for (JDIMENSION y = 0; y < component.height_in_blocks; ++y) {
      JBLOCKROW row =
        (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), arrays[ci], y, 1, TRUE)[0];
      for (JDIMENSION x = 0; x < component.width_in_blocks; ++x) {
        JCOEF* block = row[x];
        for (int k = 0; k < DCTSIZE2; ++k)
          block[k] = block[k] < bounds.low[k] ? bounds.low[k] : block[k] > bounds.high[k] ? bounds.high[k] : block[k];
      }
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
