// The decode step on arbitrary bytes: it succeeds or fails with a reason,
// and closes both handles either way.
#include <cstdint>
#include <cstdio>

#include "jobs/job.h"
#include "steps/jpeg_to_picture.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  limit_picture_memory();
  scratch_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const int descriptors = open_descriptor_count();
  std::FILE* jpeg = open_scratch_bytes("source.jpg", data, size);
  std::FILE* bmp = std::fopen("/dev/null", "wb");
  char text[step_error_text_size];
  int mcu_width = 0, mcu_height = 0;
  const int ok = decode_jpeg_to_picture(jpeg, bmp, ProgressChannel{}, text, &mcu_width, &mcu_height, decoded_bmp);
  close_open_files({jpeg, bmp});
  if (ok && (mcu_width <= 0 || mcu_height <= 0))
    fuzz_fail("a decode without an MCU size");
  check_step_outcome(ok, text, descriptors);
  return 0;
}
