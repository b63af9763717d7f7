/*
 * Turns a library Huffman table into each symbol's code and length as canonical codes: codes count
 * up through huffval within one length and shift left one bit before the next.
 */
#include "codec/block_symbols.h"

#include <cstring>

bool make_huffman_encoder(const JHUFF_TBL* table, HuffmanEncoder* encoder)
{
  std::memset(encoder, 0, sizeof *encoder);
  if (!table)
    return true;
  unsigned code = 0;
  int index = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < table->bits[length]; ++i, ++code, ++index) {
      // More codes than huffval's 256 entries would read past the table.
      if (index >= 256)
        return false;
      encoder->code[table->huffval[index]] = code;
      encoder->length[table->huffval[index]] = static_cast<unsigned char>(length);
    }
    code <<= 1;
  }
  return true;
}
