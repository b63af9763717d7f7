// A whole merge of a fuzzer-made source JPEG and retouched BMP, over an
// existing output: whatever happens, the inputs stay as they were, the
// output is either the old file or a new JPEG, and nothing else is left.
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>

#include "jobs/job.h"
#include "jobs/merge_job.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Written as the existing output before each merge; a failed merge must leave exactly these bytes
// in place.
const std::uint8_t old_output[] = {'t', 'h', 'e', ' ', 'u', 's', 'e', 'r', '\'', 's', ' ', 'f', 'i', 'l', 'e'};

// True only when the file holds exactly these bytes, same count and same values.
bool same_bytes(const std::string& path, const std::uint8_t* data, std::size_t size)
{
  const std::vector<std::uint8_t> bytes = read_file_bytes(path);
  return bytes == std::vector<std::uint8_t>(data, data + size);
}

std::set<std::string> scratch_names()
{
  std::set<std::string> names;
  // Names starting with '.' are skipped, which drops "." and "..". A folder that cannot be opened
  // gives an empty set, so the check at the end then fails.
  if (DIR* dir = ::opendir(scratch_folder().c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.')
        names.insert(entry->d_name);
    ::closedir(dir);
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  limit_picture_memory();
  scratch_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  TwoFiles input;
  if (!split_input(data, size, input))
    return 0;
  JobRequest request;
  request.source_jpeg_path = write_scratch_file("source.jpg", input.first, input.first_size);
  request.picture_path = write_scratch_file("retouched.bmp", input.second, input.second_size);
  request.output_jpeg_path = write_scratch_file("out.jpg", old_output, sizeof old_output);
  // The tint is the options byte modulo the mode count; bit 3 alone asks for quality 100.
  request.tint_mode = static_cast<TintMode>(input.options % tint_mode_count);
  request.quality100 = ((input.options >> 3) & 1) != 0;

  // Counted before the merge, so any handle the job leaves open shows as a difference afterwards.
  const int descriptors = open_descriptor_count();
  const JobOutcome outcome = run_merge_job(request, ProgressChannel{});
  if (open_descriptor_count() != descriptors)
    fuzz_fail("a handle left open");
  if (!same_bytes(request.source_jpeg_path, input.first, input.first_size) ||
      !same_bytes(request.picture_path, input.second, input.second_size))
    fuzz_fail("an input file changed");
  const std::vector<std::uint8_t> output = read_file_bytes(request.output_jpeg_path);
  // A success needs at least four bytes that begin with the JPEG start marker FF D8.
  if (outcome.success && (output.size() < 4 || output[0] != 0xFF || output[1] != 0xD8))
    fuzz_fail("a successful merge without a JPEG");
  if (!outcome.success && !same_bytes(request.output_jpeg_path, old_output, sizeof old_output))
    fuzz_fail("a failed merge touched the existing output");
  // Only the three files written above may remain, so any temporary the job left behind fails the
  // run.
  if (scratch_names() != std::set<std::string>{"out.jpg", "retouched.bmp", "source.jpg"})
    fuzz_fail("a file left behind");
  return 0;
}
