// The symbol counts of one sequential Huffman scan, split at an MCU row
// between two threads (the DC prediction carries across the split as the
// DC of the block before it), and the tables made from their sum. Counting
// reads only block rows looked up beforehand and makes no library call, so
// nothing on the second thread can fail; the library is called on the
// caller's thread only.
#include "codec/optimal_huffman_tables.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "codec/block_symbols.h"

namespace {

// One component as the scan visits it.
struct ScanComponent {
  const JBLOCKROW* rows;               // its block rows
  JDIMENSION width, height;            // in blocks
  JDIMENSION mcu_width, mcu_height;    // its blocks in one MCU
  JDIMENSION imcu_width, imcu_height;  // its blocks in one iMCU, for the mask
  int dc_table, ac_table;
};

struct Scan {
  ScanComponent components[MAX_COMPS_IN_SCAN];
  int count;
  JDIMENSION mcus_per_row, mcu_rows;
  unsigned restart_interval;    // in MCUs; 0: none
  const ChangedImcuMask* mask;  // null: every block counts
};

void count_block(const JCOEF* block, int& last_dc, long* dc, long* ac, bool& out_of_range)
{
  walk_block_symbols(
    block, last_dc,
    [&](int size, int) {
      if (size > largest_dc_difference_bits)
        out_of_range = true;
      else
        dc[size]++;
    },
    [&](int symbol, int, int size) {
      if (size > largest_ac_bits)
        out_of_range = true;
      else
        ac[symbol]++;
    });
}

// MCU rows [first, end). Past a component's right and bottom edges an MCU
// holds dummy blocks, as the library makes them in a transcode: the DC of
// the block before, no AC; each codes a zero difference and an end of block.
void count_mcu_rows(const Scan& scan, JDIMENSION first, JDIMENSION end, SymbolCounts* counts)
{
  int last_dc[MAX_COMPS_IN_SCAN];
  // Whether the block before, in coding order, changed (taken so at the start).
  bool after_changed[MAX_COMPS_IN_SCAN] = {true, true, true, true};
  for (int c = 0; c < scan.count; ++c) {
    const ScanComponent& component = scan.components[c];
    // The block before the row, in coding order: the last of the row above.
    last_dc[c] = first == 0 ? 0 : component.rows[first * component.mcu_height - 1][component.width - 1][0];
  }
  unsigned long long mcu = static_cast<unsigned long long>(first) * scan.mcus_per_row;
  for (JDIMENSION mcu_row = first; mcu_row < end; ++mcu_row)
    for (JDIMENSION mcu_column = 0; mcu_column < scan.mcus_per_row; ++mcu_column, ++mcu) {
      // A restart marker resets every prediction.
      if (scan.restart_interval != 0 && mcu % scan.restart_interval == 0)
        for (int c = 0; c < scan.count; ++c)
          last_dc[c] = 0;
      for (int c = 0; c < scan.count; ++c) {
        const ScanComponent& component = scan.components[c];
        long* dc = counts->dc[component.dc_table];
        long* ac = counts->ac[component.ac_table];
        for (JDIMENSION y = 0; y < component.mcu_height; ++y) {
          const JDIMENSION row = mcu_row * component.mcu_height + y;
          for (JDIMENSION x = 0; x < component.mcu_width; ++x) {
            const JDIMENSION column = mcu_column * component.mcu_width + x;
            if (row < component.height && column < component.width) {
              const JCOEF* block = component.rows[row][column];
              const bool changed = !scan.mask ||
                scan.mask->changed[std::size_t(row / component.imcu_height) * scan.mask->columns +
                                   column / component.imcu_width];
              // A block after a changed one has a new DC difference.
              if (changed || after_changed[c])
                count_block(block, last_dc[c], dc, ac, counts->out_of_range);
              else
                last_dc[c] = block[0];
              after_changed[c] = changed;
            } else {
              dc[0]++;
              ac[0]++;
            }
          }
        }
      }
    }
}

// The second half on a thread of its own, when one can be started. Its frame
// owns the thread; nothing here can longjmp.
void count_on_two_threads(const Scan& scan, SymbolCounts* first_half, SymbolCounts* second_half)
{
  const JDIMENSION middle = scan.mcu_rows / 2;
  std::thread helper;
  try {
    helper = std::thread(count_mcu_rows, std::cref(scan), middle, scan.mcu_rows, second_half);
  } catch (const std::system_error&) {
    count_mcu_rows(scan, 0, scan.mcu_rows, first_half);
    return;
  }
  count_mcu_rows(scan, 0, middle, first_half);
  helper.join();
}

Scan scan_of(j_compress_ptr cinfo, jvirt_barray_ptr* arrays, const CountedScan& counted)
{
  Scan scan{};
  scan.count = counted.count;
  scan.restart_interval = counted.restart_interval;
  const bool interleaved = scan.count > 1;
  const JDIMENSION mcu_pixels = static_cast<JDIMENSION>(cinfo->max_h_samp_factor * DCTSIZE);
  for (int c = 0; c < scan.count; ++c) {
    const int ci = counted.component[c];
    const jpeg_component_info& info = cinfo->comp_info[ci];
    ScanComponent& component = scan.components[c];
    component.width = info.width_in_blocks;
    component.height = info.height_in_blocks;
    component.mcu_width = interleaved ? static_cast<JDIMENSION>(info.h_samp_factor) : 1;
    component.mcu_height = interleaved ? static_cast<JDIMENSION>(info.v_samp_factor) : 1;
    // A lone component's iMCU is one block, whatever its factors say.
    component.imcu_width = cinfo->num_components > 1 ? static_cast<JDIMENSION>(info.h_samp_factor) : 1;
    component.imcu_height = cinfo->num_components > 1 ? static_cast<JDIMENSION>(info.v_samp_factor) : 1;
    component.dc_table = counted.dc_table[c];
    component.ac_table = counted.ac_table[c];
    JBLOCKROW* rows = static_cast<JBLOCKROW*>(
      (*cinfo->mem->alloc_small)(common(cinfo), JPOOL_IMAGE, sizeof(JBLOCKROW) * std::size_t{component.height}));
    for (JDIMENSION y = 0; y < component.height; ++y)
      rows[y] = (*cinfo->mem->access_virt_barray)(common(cinfo), arrays[ci], y, 1, FALSE)[0];
    component.rows = rows;
  }
  scan.mcus_per_row = interleaved ? (cinfo->image_width + mcu_pixels - 1) / mcu_pixels : scan.components[0].width;
  scan.mcu_rows = interleaved ? cinfo->total_iMCU_rows : scan.components[0].height;
  return scan;
}

// Every component in one scan, with the tables the compressor gives it.
CountedScan whole_frame_scan(j_compress_ptr cinfo)
{
  CountedScan counted{};
  counted.count = cinfo->num_components;
  for (int ci = 0; ci < counted.count; ++ci) {
    counted.component[ci] = ci;
    counted.dc_table[ci] = cinfo->comp_info[ci].dc_tbl_no;
    counted.ac_table[ci] = cinfo->comp_info[ci].ac_tbl_no;
  }
  return counted;
}

// One table from the two halves' counts, in the compressor's slot.
void make_table(j_compress_ptr cinfo, JHUFF_TBL*& slot, long* counts, const long* more_counts)
{
  for (int symbol = 0; symbol < 257; ++symbol)
    counts[symbol] += more_counts[symbol];
  if (!slot)
    slot = jpeg_alloc_huff_table(common(cinfo));
  jpeg_gen_optimal_table(cinfo, slot, counts);
}

}  // namespace

bool writes_one_sequential_huffman_scan(j_compress_ptr cinfo)
{
  return !cinfo->arith_code && !cinfo->scan_info && cinfo->restart_interval == 0 && cinfo->restart_in_rows == 0 &&
    cinfo->data_precision == 8 && cinfo->num_components >= 1 && cinfo->num_components <= MAX_COMPS_IN_SCAN;
}

void count_scan_symbols(j_compress_ptr cinfo, jvirt_barray_ptr* arrays, const CountedScan& counted,
                        SymbolCounts* counts, const ChangedImcuMask* mask)
{
  Scan scan = scan_of(cinfo, arrays, counted);
  scan.mask = mask;
  SymbolCounts* halves =
    static_cast<SymbolCounts*>((*cinfo->mem->alloc_small)(common(cinfo), JPOOL_IMAGE, 2 * sizeof(SymbolCounts)));
  std::memset(halves, 0, 2 * sizeof(SymbolCounts));
  count_on_two_threads(scan, &halves[0], &halves[1]);
  for (int t = 0; t < NUM_HUFF_TBLS; ++t)
    for (int symbol = 0; symbol < 257; ++symbol) {
      counts->dc[t][symbol] += halves[0].dc[t][symbol] + halves[1].dc[t][symbol];
      counts->ac[t][symbol] += halves[0].ac[t][symbol] + halves[1].ac[t][symbol];
    }
  counts->out_of_range = counts->out_of_range || halves[0].out_of_range || halves[1].out_of_range;
}

void make_optimal_huffman_tables(j_compress_ptr cinfo, jvirt_barray_ptr* arrays)
{
  const Scan scan = scan_of(cinfo, arrays, whole_frame_scan(cinfo));
  SymbolCounts* counts =
    static_cast<SymbolCounts*>((*cinfo->mem->alloc_small)(common(cinfo), JPOOL_IMAGE, 2 * sizeof(SymbolCounts)));
  std::memset(counts, 0, 2 * sizeof(SymbolCounts));
  count_on_two_threads(scan, &counts[0], &counts[1]);
  if (counts[0].out_of_range || counts[1].out_of_range)
    ERREXIT(cinfo, JERR_BAD_DCT_COEF);

  // Components that share a table count into it together; each table is
  // made once, as the library's statistics pass makes it.
  bool made_dc[NUM_HUFF_TBLS] = {}, made_ac[NUM_HUFF_TBLS] = {};
  for (int c = 0; c < scan.count; ++c) {
    const int dc = scan.components[c].dc_table, ac = scan.components[c].ac_table;
    if (!made_dc[dc])
      make_table(cinfo, cinfo->dc_huff_tbl_ptrs[dc], counts[0].dc[dc], counts[1].dc[dc]);
    if (!made_ac[ac])
      make_table(cinfo, cinfo->ac_huff_tbl_ptrs[ac], counts[0].ac[ac], counts[1].ac[ac]);
    made_dc[dc] = made_ac[ac] = true;
  }
}
