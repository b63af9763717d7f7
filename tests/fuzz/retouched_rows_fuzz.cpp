// The one reader of the retouched picture and its rows for the compressor
// with every tint, through the encode step: a fuzzer-made BMP or PNG
// re-encoded whole with the parameters of a valid 40x24 source JPEG.
#include <cstdint>
#include <cstdio>
#include <string>

#include "jobs/job.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/whole_picture_steps.h"

namespace {

std::string colour_source, gray_source;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  limit_picture_memory();
  colour_source = write_partner_jpeg("colour.jpg", false);
  gray_source = write_partner_jpeg("gray.jpg", true);
  return 0;
}

// The first byte chooses the tint, quality 100 and the source; the rest is the picture.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1)
    return 0;
  const EncodeOptions options = {static_cast<TintMode>(data[0] % tint_mode_count), ((data[0] >> 3) & 1) != 0};
  const std::string& source_path = (data[0] >> 4) & 1 ? gray_source : colour_source;

  const int descriptors = open_descriptor_count();
  std::FILE* bmp = open_scratch_bytes("retouched.bmp", data + 1, size - 1);
  std::FILE* temp = std::fopen("/dev/null", "wb");
  std::FILE* source = std::fopen(source_path.c_str(), "rb");
  char text[step_error_text_size];
  const int ok = encode_whole_retouched_picture(bmp, temp, source, options, text);
  check_step_outcome(ok, text, descriptors);
  return 0;
}
