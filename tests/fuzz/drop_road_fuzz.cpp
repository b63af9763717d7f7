// The drop road's collage (tests/support/drop_road.h) with one fuzzer-made
// JPEG, as the source or as the drop, against a valid partner of one of
// several samplings, and a map that marks every cell or every other one.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "jobs/job.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/drop_road.h"
#include "tests/support/whole_picture_steps.h"

namespace {

std::vector<std::string> partners;
// Larger than any partner's grid needs; a fuzzed source with more cells
// gets a map of no cells, which the step refuses.
std::vector<unsigned char> full_map(1 << 16, 1), alternate_map(1 << 16);

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  limit_picture_memory();
  // Samplings whose iMCUs differ in width and height, and one whose factors
  // are all alike but not 1, so that drops in the same ratios pad otherwise.
  partners = {write_partner_jpeg("p420.jpg", false, 2, 2),         write_partner_jpeg("p444.jpg", false, 1, 1),
              write_partner_jpeg("p21.jpg", false, 2, 1),          write_partner_jpeg("p21all.jpg", false, 2, 1, 2, 1),
              write_partner_jpeg("p12all.jpg", false, 1, 2, 1, 2), write_partner_jpeg("gray.jpg", true)};
  for (std::size_t i = 0; i < alternate_map.size(); ++i)
    alternate_map[i] = static_cast<unsigned char>(i % 2);
  return 0;
}

// The first byte chooses the fuzzer's role, the partner and the map; the
// rest is the fuzzer's JPEG.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  const bool fuzzed_source = data[0] & 1;
  const std::string& partner = partners[(data[0] >> 1 & 7) % partners.size()];
  const std::string fuzzed = write_scratch_file("fuzzed.jpg", data + 1, size - 1);

  const int descriptors = open_descriptor_count();
  std::FILE* source = std::fopen((fuzzed_source ? fuzzed : partner).c_str(), "rb");
  std::FILE* output = std::fopen("/dev/null", "wb");
  std::FILE* drop = std::fopen((fuzzed_source ? partner : fuzzed).c_str(), "rb");
  DifferenceMap map = {map_grid_of_file(fuzzed_source ? fuzzed : partner), nullptr};
  std::vector<unsigned char>& cells = data[0] >> 4 & 1 ? alternate_map : full_map;
  if (cell_count(map.grid) <= cells.size())
    map.cells = cells.data();
  char text[step_error_text_size];
  const int ok = collage_jpeg(source, output, drop, map, 0, ProgressChannel{}, text);
  close_open_files({source, output, drop});
  check_step_outcome(ok, text, descriptors);
  return 0;
}
