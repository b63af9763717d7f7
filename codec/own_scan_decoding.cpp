#include "codec/own_scan_decoding.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "codec/codec_call.h"
#include "platform/platform.h"

OwnScanDecoding* start_own_scan_decoding(j_decompress_ptr cinfo, std::FILE* file)
{
  const long long position = file_position(file);
  if (position < 0 || position < static_cast<long long>(cinfo->src->bytes_in_buffer))
    return nullptr;
  j_common_ptr pool = common(cinfo);
  auto* own = static_cast<OwnScanDecoding*>((*cinfo->mem->alloc_large)(pool, JPOOL_IMAGE, sizeof(OwnScanDecoding)));
  std::memset(own, 0, sizeof *own);
  for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
    const int c = cinfo->MCU_membership[b];
    const jpeg_component_info* component = cinfo->cur_comp_info[c];
    const JHUFF_TBL* dc = cinfo->dc_huff_tbl_ptrs[component->dc_tbl_no];
    const JHUFF_TBL* ac = cinfo->ac_huff_tbl_ptrs[component->ac_tbl_no];
    HuffmanDecoder* dc_decoder = &own->decoders[component->dc_tbl_no];
    HuffmanDecoder* ac_decoder = &own->decoders[NUM_HUFF_TBLS + component->ac_tbl_no];
    if (!dc || !ac || !make_huffman_decoder(*dc, dc_decoder) || !make_huffman_decoder(*ac, ac_decoder))
      return nullptr;
    own->blocks[b] = {c, dc_decoder, ac_decoder};
  }
  auto* window = static_cast<unsigned char*>((*cinfo->mem->alloc_large)(
    pool, JPOOL_IMAGE, HuffmanScanReader::window_capacity + HuffmanScanReader::window_padding));
  auto* raw =
    static_cast<unsigned char*>((*cinfo->mem->alloc_large)(pool, JPOOL_IMAGE, HuffmanScanReader::raw_capacity));
  // The library has read on past the scan's start into its buffer.
  start_huffman_scan_reader(&own->reader, file, position - static_cast<long long>(cinfo->src->bytes_in_buffer), window,
                            raw);
  own->block_count = cinfo->blocks_in_MCU;
  own->mcus_per_row = cinfo->MCUs_per_row;
  own->mcu_rows = cinfo->MCU_rows_in_scan;
  own->restart_interval = cinfo->restart_interval;
  own->library_file_at = position;
  own->mcus_to_restart = own->restart_interval;
  return own;
}

bool read_next_mcu(OwnScanDecoding* own, JBLOCKROW* blocks, ScanRowStart* start)
{
  HuffmanScanReader& r = own->reader;
  if (own->restart_interval != 0) {
    if (own->mcus_to_restart == 0) {
      if (!end_huffman_interval(&r) || !pass_restart_marker(&r, own->next_restart))
        return false;
      own->next_restart = (own->next_restart + 1) & 7;
      own->mcus_to_restart = own->restart_interval;
    }
    --own->mcus_to_restart;
  }
  start->bit = r.dropped_bits + r.bit;
  std::memcpy(start->dc, r.dc, sizeof start->dc);
  int dc_values[C_MAX_BLOCKS_IN_MCU];
  return refill_huffman_window(&r) && read_huffman_mcu(&r, own->blocks, own->block_count, dc_values, blocks);
}

bool end_own_scan(OwnScanDecoding* own, ScanRowStart* end, long long* marker_at)
{
  HuffmanScanReader& r = own->reader;
  end->bit = r.dropped_bits + r.bit;
  std::memcpy(end->dc, r.dc, sizeof end->dc);
  if (!end_huffman_interval(&r))
    return false;
  // The reader stands past the marker's second byte.
  *marker_at = r.file_at - static_cast<long long>(r.raw_end - r.raw_at) - 2;
  return true;
}

// The thread and the ring of rows it reads into. A row's place in the ring
// is the reader's from the time the library released the row that held it
// until the row is read, and the library's from then on.
struct ScanReadAhead {
  static constexpr JDIMENSION ring_rows = 4;
  std::size_t row_blocks = 0;
  std::unique_ptr<JBLOCK[]> ring;  // ring_rows rows of row_blocks blocks
  RowReadAhead rows[ring_rows] = {};

  std::thread thread;
  std::mutex lock;  // guards what follows
  std::condition_variable changed;
  JDIMENSION read = 0;      // rows read, the one the reading stopped in included
  JDIMENSION released = 0;  // rows the library is done with
  bool stopped = false;     // the reading stopped: an irregular MCU, or the scan's end
  bool stop = false;        // asked to stop
  bool ended_at_marker = false;
  ScanRowStart end = {};
  long long marker_at = 0;
};

namespace {

void publish(ScanReadAhead* a, JDIMENSION read, bool stopped)
{
  std::lock_guard<std::mutex> hold(a->lock);
  a->read = read;
  a->stopped = stopped;
  a->changed.notify_all();
}

// Waits until the row has a place in the ring; false when asked to stop.
bool wait_for_place(ScanReadAhead* a, JDIMENSION row)
{
  std::unique_lock<std::mutex> hold(a->lock);
  a->changed.wait(hold, [&] { return a->stop || row - a->released < ScanReadAhead::ring_rows; });
  return !a->stop;
}

void read_rows(OwnScanDecoding* own)
{
  ScanReadAhead* a = own->ahead;
  for (JDIMENSION row = 0; row < own->mcu_rows; ++row) {
    if (!wait_for_place(a, row))
      return;
    RowReadAhead& out = a->rows[row % ScanReadAhead::ring_rows];
    JBLOCK* blocks = &a->ring[(row % ScanReadAhead::ring_rows) * a->row_blocks];
    out.blocks = blocks;
    out.regular_mcus = 0;
    for (JDIMENSION column = 0; column < own->mcus_per_row; ++column) {
      // Zeroed an MCU at a time, just before it is read: its blocks stay in the cache for the reading.
      JBLOCK* first = blocks + std::size_t(column) * std::size_t(own->block_count);
      std::memset(first, 0, std::size_t(own->block_count) * sizeof(JBLOCK));
      JBLOCKROW mcu[C_MAX_BLOCKS_IN_MCU];
      for (int b = 0; b < own->block_count; ++b)
        mcu[b] = first + b;
      ScanRowStart start = {};
      if (!read_next_mcu(own, mcu, &start)) {
        out.irregular = start;
        publish(a, row + 1, true);
        return;
      }
      if (column == 0)
        out.start = start;
      ++out.regular_mcus;
    }
    publish(a, row + 1, false);
  }
  a->ended_at_marker = end_own_scan(own, &a->end, &a->marker_at);
  publish(a, own->mcu_rows, true);
}

}  // namespace

bool start_reading_ahead(OwnScanDecoding* own)
{
  auto* a = new (std::nothrow) ScanReadAhead;
  if (!a)
    return false;
  try {
    a->row_blocks = std::size_t(own->mcus_per_row) * std::size_t(own->block_count);
    a->ring.reset(new JBLOCK[ScanReadAhead::ring_rows * a->row_blocks]);
    own->ahead = a;
    a->thread = std::thread(read_rows, own);
  } catch (...) {
    own->ahead = nullptr;
    delete a;
    return false;
  }
  return true;
}

RowReadAhead wait_for_row_ahead(OwnScanDecoding* own, JDIMENSION row)
{
  ScanReadAhead* a = own->ahead;
  std::unique_lock<std::mutex> hold(a->lock);
  a->changed.wait(hold, [&] { return a->read > row; });
  return a->rows[row % ScanReadAhead::ring_rows];
}

void release_row_ahead(OwnScanDecoding* own, JDIMENSION row)
{
  ScanReadAhead* a = own->ahead;
  std::lock_guard<std::mutex> hold(a->lock);
  a->released = row + 1;
  a->changed.notify_all();
}

bool end_of_scan_ahead(OwnScanDecoding* own, ScanRowStart* end, long long* marker_at)
{
  ScanReadAhead* a = own->ahead;
  {
    std::unique_lock<std::mutex> hold(a->lock);
    a->changed.wait(hold, [&] { return a->stopped; });
  }
  const bool ended = a->ended_at_marker;
  *end = a->end;
  *marker_at = a->marker_at;
  stop_reading_ahead(own);
  return ended;
}

void stop_reading_ahead(OwnScanDecoding* own)
{
  if (!own || !own->ahead)
    return;
  ScanReadAhead* a = own->ahead;
  {
    std::lock_guard<std::mutex> hold(a->lock);
    a->stop = true;
    a->changed.notify_all();
  }
  a->thread.join();
  own->ahead = nullptr;
  delete a;
}
