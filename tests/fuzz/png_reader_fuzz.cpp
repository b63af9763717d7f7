// The one reader of the retouched picture on a fuzzer-made PNG: opened at
// the size its header states (or one pixel off), as stored or turned by an
// orientation, as the first byte chooses, every row read down to the end of
// the file. Whatever the bytes, the reader returns a reason or the rows,
// and frees what it took.
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "codec/orientation.h"
#include "steps/retouched_picture.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The most pixels a run reads: a merge meets no larger picture than its
// source, which the picture-memory check bounds.
constexpr std::uint64_t most_pixels = 1 << 22;
constexpr std::int32_t longest_side = 1 << 16;  // as a JPEG's

std::uint32_t big_endian(const std::uint8_t* at)
{
  return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  scratch_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1 + 24)
    return 0;
  const std::uint8_t options = data[0];
  const std::uint8_t* png = data + 1;
  std::int32_t width = static_cast<std::int32_t>(big_endian(png + 16) & 0x7fffffff);
  std::int32_t height = static_cast<std::int32_t>(big_endian(png + 20) & 0x7fffffff);
  if (width > longest_side || height > longest_side || std::uint64_t(width) * std::uint64_t(height) > most_pixels)
    return 0;
  if (options & 1)
    width += 1;
  // Bits 1 to 3 choose the orientation the picture is turned by, bit 4
  // whether it may be as stored too; the decoded picture is the one that,
  // turned so, has the header's size.
  const RetouchedTurn turn = {1 + (options >> 1 & 7), (options & 16) != 0};
  if (swaps_sides(turn.orientation))
    std::swap(width, height);

  const int descriptors = open_descriptor_count();
  std::FILE* file = open_scratch_bytes("retouched.png", png, size - 1);
  if (!file)
    fuzz_fail("the scratch file cannot be opened");
  RetouchedPicture picture = {};
  const char* failure = open_retouched_picture(&picture, file, width, height, turn);
  std::vector<unsigned char> row(std::size_t(width) * 3 + 1), turned_back(row.size());
  for (std::int32_t y = 0; !failure && y < height; ++y)
    failure = picture.turn_undecided ? read_retouched_row_both_ways(&picture, row.data(), turned_back.data())
                                     : read_retouched_row(&picture, row.data());
  if (!failure)
    failure = finish_retouched_picture(&picture);
  if (failure && !*failure)
    fuzz_fail("a failure without a reason");
  close_retouched_picture(&picture);
  std::fclose(file);
  if (open_descriptor_count() != descriptors)
    fuzz_fail("a handle left open");
  return 0;
}
