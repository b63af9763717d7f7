// The symbols sequential Huffman coding codes one block with, in order, as
// the library's encoder chooses them: the DC difference's size, then for
// each nonzero AC value in zigzag order the run of zeros before it (with a
// ZRL for each sixteen) and its size, then an end of block unless the last
// value is the 64th; and each symbol's code in a Huffman table. Leaves out
// what is done with them: whoever walks the symbols counts, measures or
// writes them.
#pragma once

#include <bit>
#include <cstdlib>

#include "codec/jpeg_compat.h"

// One Huffman table made ready for coding: each symbol's code and its
// length, 0 for a symbol the table has no code for.
struct HuffmanEncoder {
  unsigned code[256];
  unsigned char length[256];
};

// The codes a table defines, as the JPEG standard assigns them; false when
// it defines more than 256. A null table codes nothing.
bool make_huffman_encoder(const JHUFF_TBL* table, HuffmanEncoder* encoder);

// A value's size category: the bits its magnitude takes.
inline int value_size(int value) { return std::bit_width(static_cast<unsigned>(std::abs(value))); }

// Calls dc(size, difference) once, then ac(symbol, value, size) for each AC
// symbol (ZRL and end of block with a value and size of 0). last_dc becomes
// the block's DC.
template <typename Dc, typename Ac>
void walk_block_symbols(const JCOEF* block, int& last_dc, Dc dc, Ac ac)
{
  const int difference = block[0] - last_dc;
  last_dc = block[0];
  dc(value_size(difference), difference);
  int run = 0;
  for (int k = 1; k < DCTSIZE2; ++k) {
    const int value = block[jpeg_natural_order[k]];
    if (value == 0) {
      ++run;
      continue;
    }
    for (; run > 15; run -= 16)
      ac(0xF0, 0, 0);  // sixteen zeros
    const int size = value_size(value);
    ac((run << 4) + size, value, size);
    run = 0;
  }
  if (run > 0)
    ac(0x00, 0, 0);  // the end of the block
}
