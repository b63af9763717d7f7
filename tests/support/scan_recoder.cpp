/*
 * Parses a JPEG's header segments, decodes its one interleaved sequential Huffman scan into blocks
 * of coefficients, then codes those blocks again with the file's own tables and restart interval,
 * changed only as ScanQuirks asks. read_frame collects the tables, the components in scan order
 * and where the scan's data starts. split_intervals cuts that data at its restart markers and
 * undoes byte stuffing. decode_scan turns each interval into per-MCU block lists, resetting DC
 * prediction at each interval. recode_scan keeps every byte before the scan and from the scan's
 * closing marker on, and writes only the data between through ScanWriter.
 */
#include "tests/support/scan_recoder.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// Coefficients per 8x8 block; index 0 is the DC term, which Block keeps in dc rather than in
// values.
const int zigzag_count = 64;

// A table as a DHT segment gives it, plus each symbol's canonical code and length, built by
// make_codes for the writer; the reader decodes from counts and symbols alone.
struct Table {
  bool defined = false;
  std::array<int, 17> counts{};  // codes per length, [1] to [16]
  std::vector<int> symbols;
  std::array<unsigned, 256> code{};  // per symbol, for coding
  std::array<int, 256> length{};     // 0: no code
};

// The block counts are the component's own extent before MCU padding, and decode_scan uses them to
// tell dummy blocks.
struct Component {
  int id = 0, h = 1, v = 1;
  int dc_table = 0, ac_table = 0;
  int width_in_blocks = 0, height_in_blocks = 0;
};

struct Block {
  int component = 0;
  bool dummy = false;  // past the picture's edges
  // The absolute DC, with the prediction already added, so the recoder can work out new
  // differences after a quirk changes a dummy block's DC.
  int dc = 0;
  std::array<int, zigzag_count> values{};  // zigzag order; [0] unused
};

struct Frame {
  int width = 0, height = 0;
  std::vector<Component> components;  // in the scan's order
  Table dc[4], ac[4];
  unsigned restart_interval = 0;
  std::size_t scan_start = 0, scan_end = 0;  // the entropy-coded data: after SOS, up to the marker after it
  // The MCU grid comes from the largest sampling factors; a single-component scan uses 8x8 MCUs
  // (see read_frame).
  int mcus_per_row = 0, mcu_rows = 0;
};

// Canonical codes: codes of one length are consecutive, and the next length starts one past them,
// shifted left. Example: counts[1]=0 and counts[2]=2 give codes 00 and 01, and length 3 starts at
// 100.
void make_codes(Table& table)
{
  unsigned code = 0;
  std::size_t index = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < table.counts[length]; ++i, ++code, ++index) {
      table.code[table.symbols[index]] = code;
      table.length[table.symbols[index]] = length;
    }
    code <<= 1;
  }
}

// Big-endian 16-bit value, the form of every JPEG length and dimension; callers keep at + 1 in
// range.
int word(const Bytes& bytes, std::size_t at) { return bytes[at] << 8 | bytes[at + 1]; }

// Reads each table of one DHT body [at, end): a class and slot byte (high nibble 0 for DC,
// anything else AC), 16 counts, then that many symbols. A slot above 3 or a table running past end
// fails.
bool read_tables(const Bytes& bytes, std::size_t at, std::size_t end, Frame& frame)
{
  while (at < end) {
    const int kind = bytes[at] >> 4, slot = bytes[at] & 15;
    if (slot > 3 || at + 17 > end)
      return false;
    Table& table = kind == 0 ? frame.dc[slot] : frame.ac[slot];
    // Reset, so a table redefined by a later DHT keeps none of the earlier codes.
    table = Table{};
    table.defined = true;
    std::size_t total = 0;
    for (int length = 1; length <= 16; ++length)
      total += table.counts[length] = bytes[at + length];
    at += 17;
    if (at + total > end)
      return false;
    table.symbols.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + total));
    at += total;
    make_codes(table);
  }
  return true;
}

// The segments up to the scan's data, and where the data ends.
bool read_frame(const Bytes& bytes, Frame& frame, std::string& error)
{
  // frame_components are in SOF order; frame.components is rebuilt in SOS order with table
  // selectors, which is the order of blocks inside an MCU.
  std::vector<Component> frame_components;
  int h_max = 1, v_max = 1;
  // Starts right after SOI and walks segment by segment up to the first SOS.
  std::size_t at = 2;
  for (;;) {
    if (at + 4 > bytes.size() || bytes[at] != 0xFF) {
      error = "no scan";
      return false;
    }
    const int marker = bytes[at + 1];
    const std::size_t length = static_cast<std::size_t>(word(bytes, at + 2)), body = at + 4;
    if (at + 2 + length > bytes.size()) {
      error = "a segment past the end";
      return false;
    }
    if (marker == 0xC4 && !read_tables(bytes, body, at + 2 + length, frame)) {
      error = "a bad table";
      return false;
    }
    // Refuses progressive, lossless, arithmetic and differential frames; 0xC4 is DHT, 0xC8 is
    // reserved and 0xCC is DAC, so they pass.
    if (marker == 0xC2 || marker == 0xC3 || (marker >= 0xC5 && marker <= 0xCF && marker != 0xC8 && marker != 0xCC)) {
      error = "not a sequential Huffman frame";
      return false;
    }
    if (marker == 0xC0 || marker == 0xC1) {
      frame.height = word(bytes, body + 1);
      frame.width = word(bytes, body + 3);
      for (int c = 0; c < bytes[body + 5]; ++c) {
        const std::size_t entry = body + 6 + 3 * static_cast<std::size_t>(c);
        frame_components.push_back({bytes[entry], bytes[entry + 1] >> 4, bytes[entry + 1] & 15});
        h_max = std::max(h_max, bytes[entry + 1] >> 4);
        v_max = std::max(v_max, bytes[entry + 1] & 15);
      }
    }
    // An interval of 0 leaves restarts off.
    if (marker == 0xDD)
      frame.restart_interval = static_cast<unsigned>(word(bytes, body));
    if (marker == 0xDA) {
      // Scan entries whose id is not in the SOF are skipped, and the count check below then
      // refuses the file.
      for (int c = 0; c < bytes[body]; ++c) {
        const std::size_t entry = body + 1 + 2 * static_cast<std::size_t>(c);
        for (const Component& known : frame_components)
          if (known.id == bytes[entry]) {
            frame.components.push_back(known);
            frame.components.back().dc_table = bytes[entry + 1] >> 4;
            frame.components.back().ac_table = bytes[entry + 1] & 15;
          }
      }
      frame.scan_start = at + 2 + length;
      break;
    }
    at += 2 + length;
  }
  // Only a scan that carries as many components as the SOF is accepted, so multi-scan files stop
  // here.
  if (frame.components.empty() || frame.components.size() != frame_components.size()) {
    error = "not one scan of every component";
    return false;
  }
  // A single-component scan codes one block per MCU whatever its sampling factors, so they are set
  // to 1.
  if (frame.components.size() == 1)
    h_max = v_max = frame.components[0].h = frame.components[0].v = 1;
  for (Component& c : frame.components) {
    // Scaled samples rounded up, then rounded up to blocks. Example: width 100 with h 1 of h_max 2
    // gives 50 samples, then 7 blocks.
    c.width_in_blocks = ((frame.width * c.h + h_max - 1) / h_max + 7) / 8;
    c.height_in_blocks = ((frame.height * c.v + v_max - 1) / v_max + 7) / 8;
  }
  // Example: width 100 with h_max 2 gives ceil(100/16) = 7 MCUs per row.
  frame.mcus_per_row = (frame.width + 8 * h_max - 1) / (8 * h_max);
  frame.mcu_rows = (frame.height + 8 * v_max - 1) / (8 * v_max);
  return true;
}

// One restart interval's data, stuffing undone, read bit by bit.
struct IntervalBits {
  // data is already unstuffed by split_intervals; bit is the next bit to read, most significant
  // first.
  Bytes data;
  std::size_t bit = 0;
  // Reads past the data give zero bits and set this; decode_block reports it after the block.
  bool overrun = false;

  int take(int count)
  {
    int value = 0;
    for (int i = 0; i < count; ++i, ++bit) {
      const std::size_t byte = bit >> 3;
      overrun = overrun || byte >= data.size();
      const int one = byte < data.size() ? data[byte] >> (7 - (bit & 7)) & 1 : 0;
      value = value << 1 | one;
    }
    return value;
  }

  // Walks lengths 1 to 16: a code is valid once it falls among the counts[length] codes that start
  // at first_code. Returns -1 if nothing matches within 16 bits, as for an undefined table whose
  // counts are all zero.
  int symbol(const Table& table)
  {
    int code = 0;
    std::size_t first_index = 0;
    int first_code = 0;
    for (int length = 1; length <= 16; ++length) {
      code = code << 1 | take(1);
      if (code - first_code < table.counts[length])
        return table.symbols[first_index + static_cast<std::size_t>(code - first_code)];
      first_index += static_cast<std::size_t>(table.counts[length]);
      // The next length's first code is one past this length's codes, shifted left, as in
      // make_codes.
      first_code = (first_code + table.counts[length]) << 1;
    }
    return -1;
  }
};

// Sign extension: a size-bit value below 2^(size-1) is negative. Example: size 3 with bits 2 gives
// 2 - 8 + 1 = -5, and bits 5 stays 5.
int extend(int bits, int size) { return bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits; }

// The scan's data split at its restart markers; false unless it ends at a marker.
bool split_intervals(const Bytes& bytes, Frame& frame, std::vector<IntervalBits>& intervals)
{
  // There is always at least one interval; any RST0 to RST7 starts the next, and their numbers are
  // not compared.
  intervals.emplace_back();
  for (std::size_t at = frame.scan_start; at < bytes.size(); ++at) {
    if (bytes[at] != 0xFF) {
      intervals.back().data.push_back(bytes[at]);
      continue;
    }
    std::size_t next = at + 1;
    // Fill bytes are skipped, so FF FF 00 still counts as one stuffed 0xFF.
    while (next < bytes.size() && bytes[next] == 0xFF)
      ++next;
    if (next == bytes.size())
      return false;
    if (bytes[next] == 0) {
      intervals.back().data.push_back(0xFF);
    } else if (bytes[next] >= 0xD0 && bytes[next] <= 0xD7) {
      intervals.emplace_back();
    } else {
      // Any other marker ends the scan; scan_end is the first 0xFF of its run.
      frame.scan_end = at;
      return true;
    }
    at = next;
  }
  // Data that runs to the end of the file without a marker fails.
  return false;
}

// Decodes one block into block, updating the component's running DC prediction. A DC size above 11
// fails. 0xF0 skips sixteen zeros, and any other symbol of size 0 ends the block. An unknown code,
// a run past position 63 or an overrun also fails.
bool decode_block(IntervalBits& bits, const Frame& frame, Block& block, int& prediction)
{
  const Component& c = frame.components[static_cast<std::size_t>(block.component)];
  const int dc_size = bits.symbol(frame.dc[c.dc_table]);
  if (dc_size < 0 || dc_size > 11)
    return false;
  prediction += dc_size ? extend(bits.take(dc_size), dc_size) : 0;
  block.dc = prediction;
  for (int k = 1; k < zigzag_count; ++k) {
    const int symbol = bits.symbol(frame.ac[c.ac_table]);
    if (symbol < 0)
      return false;
    const int run = symbol >> 4, size = symbol & 15;
    if (size == 0) {
      if (run != 15)
        break;
      // Together with the loop's ++k this skips sixteen positions.
      k += 15;
      continue;
    }
    k += run;
    if (k >= zigzag_count)
      return false;
    block.values[static_cast<std::size_t>(k)] = extend(bits.take(size), size);
  }
  return !bits.overrun;
}

using Mcu = std::vector<Block>;

// Predictions reset at each interval start. The interval count must be exactly ceil(MCUs /
// interval): for example, 70 MCUs with an interval of 8 need 9 intervals.
bool decode_scan(const Bytes& bytes, Frame& frame, std::vector<Mcu>& mcus, std::string& error)
{
  std::vector<IntervalBits> intervals;
  if (!split_intervals(bytes, frame, intervals)) {
    error = "a scan without an end";
    return false;
  }
  const std::size_t count = static_cast<std::size_t>(frame.mcus_per_row) * frame.mcu_rows;
  const std::size_t per_interval = frame.restart_interval ? frame.restart_interval : count;
  if (intervals.size() != (count + per_interval - 1) / per_interval) {
    error = "restart markers other than the interval's";
    return false;
  }
  std::vector<int> predictions;
  for (std::size_t m = 0; m < count; ++m) {
    if (m % per_interval == 0)
      predictions.assign(frame.components.size(), 0);
    IntervalBits& bits = intervals[m / per_interval];
    const int row = static_cast<int>(m) / frame.mcus_per_row, column = static_cast<int>(m) % frame.mcus_per_row;
    Mcu mcu;
    for (std::size_t c = 0; c < frame.components.size(); ++c) {
      const Component& component = frame.components[c];
      for (int y = 0; y < component.v; ++y)
        for (int x = 0; x < component.h; ++x) {
          Block block;
          block.component = static_cast<int>(c);
          // Blocks past the component's extent pad partial MCUs at the right or bottom edge; they
          // are decoded as usual but marked so that a quirk can recode their DC.
          block.dummy = column * component.h + x >= component.width_in_blocks ||
            row * component.v + y >= component.height_in_blocks;
          if (!decode_block(bits, frame, block, predictions[c])) {
            error = "irregular bits in MCU " + std::to_string(m);
            return false;
          }
          mcu.push_back(block);
        }
    }
    mcus.push_back(mcu);
  }
  return true;
}

// Codes bits with byte stuffing, remembering where each MCU starts.
struct ScanWriter {
  // out starts as the copied header bytes, so its indices are file offsets; pending holds the bits
  // of a byte not yet full.
  Bytes out;
  std::uint32_t pending = 0;
  int pending_count = 0;

  // Writes value's low count bits, most significant first; each full byte equal to 0xFF gets a
  // stuffed 0x00 after it.
  void put(unsigned value, int count)
  {
    for (int i = count - 1; i >= 0; --i) {
      pending = pending << 1 | (value >> i & 1);
      if (++pending_count == 8) {
        out.push_back(static_cast<unsigned char>(pending));
        if (pending == 0xFF)
          out.push_back(0);
        pending = 0;
        pending_count = 0;
      }
    }
  }

  void symbol(const Table& table, int value)
  {
    put(table.code[static_cast<std::size_t>(value)], table.length[static_cast<std::size_t>(value)]);
  }

  // Fills the partial byte with ones or zeros; when the output is already on a byte boundary,
  // nothing is written.
  void pad(bool ones)
  {
    if (pending_count > 0)
      put(ones ? (1u << (8 - pending_count)) - 1 : 0u, 8 - pending_count);
  }
};

// The magnitude category: bits in |value|. Example: -5 gives 3, and 0 gives 0.
int size_of(int value)
{
  int size = 0;
  for (unsigned magnitude = static_cast<unsigned>(value < 0 ? -value : value); magnitude; magnitude >>= 1)
    ++size;
  return size;
}

// Negative values are written as value - 1 masked to size bits. Example: -5 with size 3 gives -6 &
// 7 = 2, which extend turns back into -5.
unsigned value_bits(int value, int size)
{
  return static_cast<unsigned>(value < 0 ? value - 1 : value) & ((1u << size) - 1);
}

void code_block(ScanWriter& w, const Frame& frame, const Block& block, int& prediction, const ScanQuirks& quirks)
{
  const Component& c = frame.components[static_cast<std::size_t>(block.component)];
  const Table &dc = frame.dc[c.dc_table], &ac = frame.ac[c.ac_table];
  // A dummy block with an offset set takes prediction plus the offset instead of its decoded DC,
  // and that value becomes the next prediction.
  const int value = block.dummy && quirks.dummy_dc_offset ? prediction + quirks.dummy_dc_offset : block.dc;
  const int difference = value - prediction, dc_size = size_of(difference);
  prediction = value;
  w.symbol(dc, dc_size);
  w.put(value_bits(difference, dc_size), dc_size);
  int run = 0, last = 0;
  for (int k = 1; k < zigzag_count; ++k)
    if (block.values[static_cast<std::size_t>(k)] != 0)
      last = k;
  for (int k = 1; k <= last; ++k) {
    const int coefficient = block.values[static_cast<std::size_t>(k)];
    if (coefficient == 0) {
      ++run;
      continue;
    }
    // Each full sixteen zeros before a nonzero coefficient needs one ZRL.
    for (; run > 15; run -= 16)
      w.symbol(ac, 0xF0);
    const int size = size_of(coefficient);
    w.symbol(ac, run << 4 | size);
    w.put(value_bits(coefficient, size), size);
    run = 0;
  }
  // Zeros after the last nonzero coefficient. When position 63 is nonzero there are none and no
  // EOB is coded; an all-zero AC block has 63.
  const int trailing = zigzag_count - 1 - last;
  if (trailing == 0)
    return;
  // Only 16, 32 or 48 trailing zeros divide by 16, and those are coded as ZRLs alone.
  if (quirks.zero_runs_to_the_end && trailing % 16 == 0) {
    for (int i = 0; i < trailing / 16; ++i)
      w.symbol(ac, 0xF0);
    return;
  }
  // Example: a block ending in 20 zeros codes one ZRL and then EOB.
  if (quirks.zero_run_before_end && trailing > 16)
    w.symbol(ac, 0xF0);
  w.symbol(ac, 0x00);
}

}  // namespace

// On a file that is not a JPEG, an unsupported frame or a scan that can't be decoded, returns ok
// false with error set; otherwise returns the whole file with only the entropy-coded data
// rewritten.
RecodedScan recode_scan(const Bytes& jpeg, const ScanQuirks& quirks)
{
  RecodedScan result;
  Frame frame;
  std::vector<Mcu> mcus;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
    result.error = "not a JPEG";
    return result;
  }
  if (!read_frame(jpeg, frame, result.error) || !decode_scan(jpeg, frame, mcus, result.error))
    return result;
  ScanWriter w;
  // Everything through the SOS header is kept byte for byte, so the MCU offsets below are file
  // offsets.
  w.out.assign(jpeg.begin(), jpeg.begin() + static_cast<long>(frame.scan_start));
  const std::size_t per_interval = frame.restart_interval ? frame.restart_interval : mcus.size();
  std::vector<int> predictions;
  for (std::size_t m = 0; m < mcus.size(); ++m) {
    if (m % per_interval == 0) {
      if (m > 0) {
        // Each interval ends on a byte boundary before its marker, and the markers cycle through
        // D0 to D7. Example: with an interval of 4, MCU 36 is preceded by (9 - 1) % 8 = RST0.
        w.pad(!quirks.zero_padding);
        w.out.push_back(0xFF);
        w.out.push_back(static_cast<unsigned char>(0xD0 + (m / per_interval - 1) % 8));
      }
      predictions.assign(frame.components.size(), 0);
    }
    // Taken after any marker, so this is the byte that the MCU's first bit lands in.
    result.mcu_offsets.push_back(w.out.size());
    for (const Block& block : mcus[m])
      code_block(w, frame, block, predictions[static_cast<std::size_t>(block.component)], quirks);
  }
  w.pad(!quirks.zero_padding);
  // Copies from the marker that ended the scan through the file's end, EOI and anything after it
  // included.
  w.out.insert(w.out.end(), jpeg.begin() + static_cast<long>(frame.scan_end), jpeg.end());
  result.jpeg = std::move(w.out);
  result.ok = true;
  return result;
}
