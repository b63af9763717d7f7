// The last part of the collage, which reads the Exif and multi-picture
// segments and the bytes after EOI, on a fuzzer-made JPEG standing for both
// the source and the merged picture, with or without a replaced MCU.
#include <cstdint>
#include <cstdio>
#include <string>

#include "extras/stored_extras.h"
#include "jobs/job.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  limit_picture_memory();
  return 0;
}

// The first byte says whether any MCU was replaced and whether the source
// counts as damaged; the rest is the JPEG.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  const std::string jpeg = write_scratch_file("picture.jpg", data + 1, size - 1);
  const int descriptors = open_descriptor_count();
  std::FILE* source = std::fopen(jpeg.c_str(), "rb");
  std::FILE* merged = std::fopen(jpeg.c_str(), "rb");
  std::FILE* output = std::fopen("/dev/null", "wb");
  char text[step_error_text_size];
  KeptPictures kept;
  const int ok = carry_stored_extras(source, merged, {(data[0] & 1) != 0, (data[0] & 2) != 0}, output, text, &kept);
  close_open_files({source, merged, output});
  check_step_outcome(ok, text, descriptors);
  return 0;
}
