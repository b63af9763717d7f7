// What the fuzz targets share: a scratch folder of the process's own, the
// fuzzer's bytes as files, the split of one input into two files, and the
// checks every target makes after a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/codec_call.h"

// A folder of this process's own, made on first use; it is also TMPDIR,
// so the jobs' temporary files go there.
const std::string& scratch_folder();
std::string scratch_path(const char* name);

// Writes the bytes to a scratch file of that name and returns its path.
std::string write_scratch_file(const char* name, const std::uint8_t* data, std::size_t size);
std::FILE* open_scratch_bytes(const char* name, const std::uint8_t* data, std::size_t size);

// One input holding two files: an options byte, the first file's length
// (4 bytes, little-endian), the first file, then the second file.
struct TwoFiles {
  std::uint8_t options = 0;
  const std::uint8_t* first = nullptr;
  std::size_t first_size = 0;
  const std::uint8_t* second = nullptr;
  std::size_t second_size = 0;
};
bool split_input(const std::uint8_t* data, std::size_t size, TwoFiles& files);

// A small valid JPEG of 40x24 pixels, made with the library: colour with
// the given sampling factors (luma, then both chroma components), or
// grayscale.
std::string write_partner_jpeg(const char* name, bool grayscale, int luma_h = 2, int luma_v = 2, int chroma_h = 1,
                               int chroma_v = 1);

// Keeps the pictures fuzzing makes small: the jobs refuse any picture
// whose working memory exceeds this limit.
void limit_picture_memory();

std::vector<std::uint8_t> read_file_bytes(const std::string& path);

int open_descriptor_count();
// What every step promises, whatever its input: its text, in the caller's
// buffer of step_error_text_size bytes, ends within it, a failure says why,
// and every handle it was given is closed.
void check_step_outcome(int ok, const char* text, int descriptors_before);
// A broken promise of the code under test: reported as a crash.
[[noreturn]] void fuzz_fail(const char* what);
