// The scan reader on blocks coded by hand with a table of short codes for
// runs of fifteen zeros before a value: each value lands in its place, a
// value may take the block's last place after such a run, and zero runs
// that reach past the block's end, or to it with no value after them, are
// irregular. Read with and without the values, the reading ends at the same
// bit, where the next block's bits start.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/huffman_scan_reader.h"

namespace {

// DC: size 0 only, coded 0. AC: the end of block 0, fifteen zeros and a
// value of size 1 (0xF1) 10, sixteen zeros (0xF0) 110, a value of size 1
// (0x01) 1110, fourteen zeros and a value of size 1 (0xE1) 11110.
JHUFF_TBL table(std::initializer_list<int> symbols)
{
  JHUFF_TBL t{};
  int length = 1, index = 0;
  for (const int symbol : symbols) {
    t.bits[length++] = 1;
    t.huffval[index++] = static_cast<UINT8>(symbol);
  }
  return t;
}

// The bits, padded with ones, byte-stuffed, and ended with EOI.
std::vector<unsigned char> scan_bytes(std::string bits)
{
  while (bits.size() % 8 != 0)
    bits += '1';
  std::vector<unsigned char> bytes;
  for (std::size_t at = 0; at < bits.size(); at += 8) {
    const auto byte = static_cast<unsigned char>(std::stoi(bits.substr(at, 8), nullptr, 2));
    bytes.push_back(byte);
    if (byte == 0xFF)
      bytes.push_back(0x00);
  }
  bytes.push_back(0xFF);
  bytes.push_back(0xD9);
  return bytes;
}

struct HandCodedBlock {
  const char* name;
  std::string bits;              // the DC's and the AC symbols' codes and values
  bool regular;                  // as the reader must find it
  std::map<int, int> in_zigzag;  // the values, by zigzag place
};

// A block after each case: DC 0, a value of +1 first, the end of block.
const std::string next_block = "0"
                               "1110"
                               "1"
                               "0";

const HandCodedBlock blocks[] = {
  {"runs of fifteen before values",
   "0"
   "10"
   "1"
   "10"
   "0"
   "0",
   true,
   {{16, 1}, {32, -1}}},
  {"a value in the last place after a run",
   "0"
   "11110"
   "1"
   "10"
   "1"
   "10"
   "0"
   "10"
   "1",
   true,
   {{15, 1}, {31, 1}, {47, -1}, {63, 1}}},
  {"sixteen zeros thrice, then the last place",
   "0"
   "110"
   "110"
   "110"
   "11110"
   "0",
   true,
   {{63, -1}}},
  {"sixteen zeros past the end",
   "0"
   "110"
   "110"
   "110"
   "110"
   "0",
   false,
   {}},
  {"sixteen zeros to the end, with no value after",
   "0"
   "11110"
   "1"
   "110"
   "110"
   "110",
   false,
   {}},
  {"a run of fifteen past the end",
   "0"
   "1110"
   "1"
   "10"
   "1"
   "10"
   "1"
   "10"
   "1"
   "10"
   "1",
   false,
   {}},
};

}  // namespace

TEST(HuffmanScanReader, PutsEveryValueInItsPlaceAndFindsRunsPastTheEnd)
{
  const JHUFF_TBL dc_table = table({0x00});
  const JHUFF_TBL ac_table = table({0x00, 0xF1, 0xF0, 0x01, 0xE1});
  HuffmanDecoder dc, ac;
  ASSERT_TRUE(make_huffman_decoder(dc_table, &dc));
  ASSERT_TRUE(make_huffman_decoder(ac_table, &ac));
  const ScanBlock block = {0, &dc, &ac};
  std::vector<unsigned char> window(HuffmanScanReader::window_capacity + HuffmanScanReader::window_padding);
  std::vector<unsigned char> raw(HuffmanScanReader::raw_capacity);

  for (const HandCodedBlock& coded : blocks) {
    SCOPED_TRACE(coded.name);
    const std::vector<unsigned char> bytes = scan_bytes(coded.bits + next_block);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::size_t end_bits[2] = {};
    for (const bool with_values : {true, false}) {
      HuffmanScanReader reader;
      start_huffman_scan_reader(&reader, file, 0, window.data(), raw.data());
      JBLOCK values[2] = {};
      JBLOCKROW rows[2] = {&values[0], &values[1]};
      int dc_values[1];
      ASSERT_TRUE(refill_huffman_window(&reader));
      const bool regular = read_huffman_mcu(&reader, &block, 1, dc_values, with_values ? &rows[0] : nullptr);
      EXPECT_EQ(regular, coded.regular);
      if (!regular)
        continue;
      EXPECT_EQ(reader.bit, coded.bits.size());
      ASSERT_TRUE(read_huffman_mcu(&reader, &block, 1, dc_values, with_values ? &rows[1] : nullptr));
      EXPECT_TRUE(end_huffman_interval(&reader));
      end_bits[with_values] = reader.bit;
      if (!with_values)
        continue;
      for (int k = 0; k < DCTSIZE2; ++k) {
        const auto value = coded.in_zigzag.find(k);
        EXPECT_EQ(values[0][jpeg_natural_order[k]], value == coded.in_zigzag.end() ? 0 : value->second)
          << "at zigzag place " << k;
        EXPECT_EQ(values[1][jpeg_natural_order[k]], k == 1 ? 1 : 0) << "the next block, at zigzag place " << k;
      }
    }
    EXPECT_EQ(end_bits[0], end_bits[1]);
    std::fclose(file);
  }
}
