// The one reader of the retouched BMP and the comparison's band reader on
// two fuzzer-made BMPs, with each MCU size the decoder can report.
#include <cstdint>
#include <cstdio>

#include "jobs/job.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/whole_picture_steps.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  scratch_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  TwoFiles input;
  if (!split_input(data, size, input))
    return 0;
  const int mcu_width = 8 << (input.options & 1);
  const int mcu_height = 8 << ((input.options >> 1) & 1);

  const int descriptors = open_descriptor_count();
  std::FILE* source = open_scratch_bytes("source.bmp", input.first, input.first_size);
  std::FILE* retouched = open_scratch_bytes("retouched.bmp", input.second, input.second_size);
  std::FILE* map = std::fopen(scratch_path("map.bin").c_str(), "wb");
  const char* failure = compare_bmp_files(source, retouched, map, mcu_width, mcu_height);
  const char* text = failure ? failure : "";
  check_step_outcome(!failure, text, descriptors);
  return 0;
}
