#include "codec/huffman_scan_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/optimal_huffman_tables.h"
#include "platform/platform.h"

namespace {

// Reads more raw bytes after those not yet taken, which move to the start.
// False at the file's end or on a read error.
bool read_raw(HuffmanScanReader* r)
{
  const std::size_t kept = r->raw_end - r->raw_at;
  std::memmove(r->raw, r->raw + r->raw_at, kept);
  r->raw_at = 0;
  r->raw_end = kept;
  if (!seek_file(r->file, r->file_at))
    return false;
  const std::size_t got = std::fread(r->raw + kept, 1, HuffmanScanReader::raw_capacity - kept, r->file);
  r->file_at += static_cast<long long>(got);
  r->raw_end += got;
  return got > 0;
}

// The raw byte at raw_at + ahead, reading more when needed; -1 past the file's end.
int raw_byte(HuffmanScanReader* r, std::size_t ahead)
{
  while (r->raw_at + ahead >= r->raw_end)
    if (!read_raw(r))
      return -1;
  return r->raw[r->raw_at + ahead];
}

// Undoes byte stuffing into the window until it is full or the interval
// ends, as the library reads a scan: 0xFF 0x00 is a data byte 0xFF, fill
// bytes 0xFF before either are passed over, anything else ends the interval
// at its marker.
void destuff(HuffmanScanReader* r)
{
  while (r->window_size < HuffmanScanReader::window_capacity && r->marker == 0) {
    if (r->raw_at == r->raw_end && !read_raw(r)) {
      r->marker = -1;
      break;
    }
    const std::size_t room = HuffmanScanReader::window_capacity - r->window_size;
    std::size_t available = r->raw_end - r->raw_at;
    if (available > room)
      available = room;
    const unsigned char* from = r->raw + r->raw_at;
    const auto* ff = static_cast<const unsigned char*>(std::memchr(from, 0xFF, available));
    const std::size_t plain = ff ? static_cast<std::size_t>(ff - from) : available;
    std::memcpy(r->window + r->window_size, from, plain);
    r->window_size += plain;
    r->raw_at += plain;
    if (!ff)
      continue;
    std::size_t ahead = 1;
    int next;
    while ((next = raw_byte(r, ahead)) == 0xFF)
      ++ahead;
    if (next < 0) {
      r->marker = -1;
      break;
    }
    r->raw_at += ahead + 1;
    if (next == 0)
      r->window[r->window_size++] = 0xFF;
    else
      r->marker = next;
  }
  // Bits are looked at eight bytes at a time, and a block read wrongly may
  // run on past the end before it is found out: there they read zero.
  std::memset(r->window + r->window_size, 0, HuffmanScanReader::window_padding);
}

int extend(int bits, int size) { return bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits; }

// An AC symbol's entry for HuffmanDecoder::values, with the bits it
// takes and its value: a symbol of no value but sixteen zeros ends the
// block, as the library reads it.
std::uint32_t ac_entry(int symbol, int bits, int value)
{
  const int run = symbol >> 4, size = symbol & 15;
  int steps = run + 1, flags = 0;
  if (size == 0 && run == 15) {
    steps = 16;
    flags = HuffmanDecoder::zeros_before_value;
  } else if (size == 0) {
    steps = HuffmanDecoder::end_of_block;
  }
  return (static_cast<std::uint32_t>(value & 0xFFFF) << 16) | static_cast<std::uint32_t>(flags | (bits << 8) | steps);
}

// The bits ahead of a block's reading, held in a register and taken from
// the window again only when fewer are left than the longest code and
// value take (16 + 11): the reading of a block is one long chain of
// dependent steps, which a memory load for every code would lengthen.
struct BitsAhead {
  const HuffmanScanReader* reader;
  std::size_t at;  // the window's bit that ahead starts with
  std::uint64_t ahead;
  int held;  // bits of ahead that are the window's

  explicit BitsAhead(const HuffmanScanReader* r) : reader(r), at(r->bit) { load(); }
  void load()
  {
    ahead = huffman_window_bits(reader, at);
    held = 64 - static_cast<int>(at & 7);
  }
  void make_room()
  {
    if (held < 32)
      load();
  }
  int peek(int count) const { return static_cast<int>(ahead >> (64 - count)); }
  void take(int count)
  {
    ahead <<= count;
    held -= count;
    at += static_cast<std::size_t>(count);
  }
};

// The symbol whose code the bits ahead start with, and the code's length;
// symbol -1 for a code the table does not have. Takes and returns values
// only, so that the bits ahead stay in registers through the block.
struct CodeAhead {
  int symbol;
  int length;
};
CodeAhead code_ahead(std::uint64_t ahead, const HuffmanDecoder& table)
{
  const unsigned entry = table.lookup[ahead >> (64 - HuffmanDecoder::lookahead_bits)];
  if (entry != 0)
    return {static_cast<int>(entry & 0xFF), static_cast<int>(entry >> 8)};
  for (int length = HuffmanDecoder::lookahead_bits + 1; length <= 16; ++length) {
    const int code = static_cast<int>(ahead >> (64 - length));
    if (code <= table.max_code[length])
      return {table.symbols[table.value_offset[length] + code], length};
  }
  return {-1, 0};
}

// The entry of an AC code too long to be looked up with its value, its
// bits those of the code and the value. 0 when the table has no such
// code, or its value is longer than 8-bit samples give.
std::uint32_t long_ac_entry(std::uint64_t ahead, const HuffmanDecoder& ac)
{
  const CodeAhead code = code_ahead(ahead, ac);
  const int size = code.symbol & 15;
  if (code.symbol < 0 || size > largest_ac_bits)
    return 0;
  const int value = size == 0 ? 0 : extend(static_cast<int>((ahead << code.length) >> (64 - size)), size);
  return ac_entry(code.symbol, code.length + size, value);
}

// One block's bits; its DC difference is added to the prediction. With
// values, in a block of zeros, its values are kept there, in natural
// order. k is the next zigzag place to fill: a value must land before the
// block's end, and sixteen zeros must leave room for a value after them.
template <bool with_values>
bool read_block(HuffmanScanReader* r, const ScanBlock& block, int* dc_value, JCOEF* coefficients)
{
  BitsAhead bits(r);
  const CodeAhead dc = code_ahead(bits.ahead, *block.dc);
  if (dc.symbol < 0 || dc.symbol > largest_dc_difference_bits)
    return false;
  bits.take(dc.length);
  if (dc.symbol > 0) {
    int& prediction = r->dc[block.component];
    prediction += extend(bits.peek(dc.symbol), dc.symbol);
    bits.take(dc.symbol);
    // Past what 8-bit samples give: the library's path clamps it.
    if (prediction < smallest_dc || prediction > largest_dc)
      return false;
  }
  *dc_value = r->dc[block.component];
  if constexpr (with_values)
    coefficients[0] = static_cast<JCOEF>(*dc_value);
  const HuffmanDecoder& ac = *block.ac;
  int k = 1;
  while (k < DCTSIZE2) {
    bits.make_room();
    // A code and its value in one look, where they fit.
    std::uint32_t entry = ac.values[bits.peek(HuffmanDecoder::value_bits)];
    if (entry == 0 && (entry = long_ac_entry(bits.ahead, ac)) == 0)
      return false;
    bits.take(static_cast<int>((entry >> 8) & 0x1F));
    const int steps = static_cast<int>(entry & 0xFF);
    if (steps == HuffmanDecoder::end_of_block)
      break;
    k += steps;
    if (k + ((entry & HuffmanDecoder::zeros_before_value) != 0) > DCTSIZE2)
      return false;
    if constexpr (with_values)
      coefficients[jpeg_natural_order[k - 1]] = static_cast<JCOEF>(static_cast<std::int16_t>(entry >> 16));
  }
  r->bit = bits.at;
  return true;
}

}  // namespace

std::uint64_t huffman_window_bits(const HuffmanScanReader* reader, std::size_t bit)
{
  std::uint64_t value;
  std::memcpy(&value, reader->window + (bit >> 3), sizeof value);
  if constexpr (std::endian::native == std::endian::little)
    value = __builtin_bswap64(value);
  return value << (bit & 7);
}

bool make_huffman_decoder(const JHUFF_TBL& table, HuffmanDecoder* decoder)
{
  std::memset(decoder, 0, sizeof *decoder);
  int code = 0, index = 0;
  for (int length = 1; length <= 16; ++length) {
    const int count = table.bits[length];
    if (index + count > 256 || code + count > (1 << length))
      return false;
    decoder->value_offset[length] = index - code;
    decoder->max_code[length] = count > 0 ? code + count - 1 : -1;
    for (int i = 0; i < count; ++i, ++code, ++index) {
      decoder->symbols[index] = table.huffval[index];
      if (length <= HuffmanDecoder::lookahead_bits) {
        const int shift = HuffmanDecoder::lookahead_bits - length;
        for (int fill = code << shift; fill < (code + 1) << shift; ++fill)
          decoder->lookup[fill] = static_cast<unsigned short>((length << 8) | table.huffval[index]);
      }
    }
    code <<= 1;
  }
  decoder->max_code[17] = -1;
  // Every AC code with the value after it that fits in value_bits.
  for (int fill = 0; fill < (1 << HuffmanDecoder::value_bits); ++fill) {
    const unsigned entry = decoder->lookup[fill >> (HuffmanDecoder::value_bits - HuffmanDecoder::lookahead_bits)];
    if (entry == 0)
      continue;
    const int length = static_cast<int>(entry >> 8), symbol = static_cast<int>(entry & 0xFF);
    const int size = symbol & 15;
    if (length + size > HuffmanDecoder::value_bits)
      continue;
    const int bits = (fill >> (HuffmanDecoder::value_bits - length - size)) & ((1 << size) - 1);
    decoder->values[fill] = ac_entry(symbol, length + size, size == 0 ? 0 : extend(bits, size));
  }
  return true;
}

void start_huffman_scan_reader(HuffmanScanReader* reader, std::FILE* file, long long scan_offset, unsigned char* window,
                               unsigned char* raw)
{
  std::memset(reader, 0, sizeof *reader);
  reader->file = file;
  reader->file_at = scan_offset;
  reader->window = window;
  reader->raw = raw;
  std::memset(window, 0, HuffmanScanReader::window_padding);
}

namespace {

// Drops the bytes read and destuffs more after those left.
void slide_window(HuffmanScanReader* r)
{
  const std::size_t from = r->bit >> 3;
  std::memmove(r->window, r->window + from, r->window_size - from);
  r->window_size -= from;
  r->bit -= from * 8;
  r->dropped_bits += from * 8;
  destuff(r);
}

}  // namespace

bool refill_huffman_window(HuffmanScanReader* reader)
{
  if (reader->marker != 0 || reader->window_size - (reader->bit >> 3) >= HuffmanScanReader::largest_mcu_bytes)
    return true;
  slide_window(reader);
  return reader->marker != -1 || !std::ferror(reader->file);
}

bool read_huffman_mcu(HuffmanScanReader* reader, const ScanBlock* blocks, int block_count, int* dc_values,
                      JBLOCKROW* coefficients)
{
  for (int b = 0; b < block_count; ++b)
    if (!(coefficients ? read_block<true>(reader, blocks[b], &dc_values[b], coefficients[b][0])
                       : read_block<false>(reader, blocks[b], &dc_values[b], nullptr)) ||
        reader->bit > reader->window_size * 8)
      return false;
  return true;
}

bool end_huffman_interval(HuffmanScanReader* reader)
{
  reader->bit = (reader->bit + 7) & ~std::size_t{7};
  if (reader->bit > reader->window_size * 8)
    return false;
  if (reader->marker == 0)
    slide_window(reader);
  return reader->marker > 0 && reader->bit == reader->window_size * 8;
}

bool pass_restart_marker(HuffmanScanReader* reader, int number)
{
  if (reader->marker != 0xD0 + number)
    return false;
  reader->marker = 0;
  reader->window_size = reader->bit = 0;
  reader->dropped_bits = 0;
  std::memset(reader->dc, 0, sizeof reader->dc);
  destuff(reader);
  return true;
}
