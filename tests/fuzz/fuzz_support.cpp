/*
 * Shared helpers for the fuzz targets: a scratch folder made once per process under the old TMPDIR
 * (or /tmp), which then becomes TMPDIR and has its files removed at exit; fuzzer bytes written
 * there as files; one input split into two files; small valid JPEGs built with libjpeg; and the
 * checks run after each step. Any broken check prints a reason and aborts.
 */
#include "tests/fuzz/fuzz_support.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <unistd.h>

extern "C" {
#include <jpeglib.h>
}

namespace {

// The folder holds plain files only.
void remove_scratch_folder()
{
  const std::string& folder = scratch_folder();
  if (DIR* dir = ::opendir(folder.c_str())) {
    // Skips only "." and ".."; other names starting with a dot are still unlinked.
    while (dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.' || (entry->d_name[1] && entry->d_name[1] != '.'))
        ::unlink((folder + "/" + entry->d_name).c_str());
    ::closedir(dir);
  }
  ::rmdir(folder.c_str());
}

}  // namespace

const std::string& scratch_folder()
{
  // The lambda runs once, on first call; mkdtemp rewrites the XXXXXX in place, so it needs a
  // writable, null-terminated copy.
  static const std::string folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrin-fuzz-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // TMPDIR is overwritten only after the folder exists, because the pattern above was built from
    // its old value.
    if (!::mkdtemp(buffer.data()))
      fuzz_fail("cannot make a scratch folder");
    ::setenv("TMPDIR", buffer.data(), 1);
    return std::string(buffer.data());
  }();
  static const bool removed_at_exit = std::atexit(remove_scratch_folder) == 0;
  (void)removed_at_exit;
  return folder;
}

std::string scratch_path(const char* name) { return scratch_folder() + "/" + name; }

std::string write_scratch_file(const char* name, const std::uint8_t* data, std::size_t size)
{
  const std::string path = scratch_path(name);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // A zero size skips fwrite, since data may then be null; a failed fclose counts as a failed
  // write too.
  if (!file || (size && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
    fuzz_fail("cannot write a scratch file");
  return path;
}

std::FILE* open_scratch_bytes(const char* name, const std::uint8_t* data, std::size_t size)
{
  return std::fopen(write_scratch_file(name, data, size).c_str(), "rb");
}

bool split_input(const std::uint8_t* data, std::size_t size, TwoFiles& files)
{
  if (size < 5)
    return false;
  files.options = data[0];
  // data[4] is widened first so that shifting it by 24 cannot overflow an int. Example: a declared
  // 10 with 15 bytes after the header gives files of 10 and 5 bytes; a declared 100 gives the
  // first file all 15 and the second none.
  const std::size_t declared = data[1] | (data[2] << 8) | (data[3] << 16) | (std::size_t(data[4]) << 24);
  const std::size_t rest = size - 5;
  files.first = data + 5;
  files.first_size = declared < rest ? declared : rest;
  files.second = files.first + files.first_size;
  files.second_size = rest - files.first_size;
  return true;
}

std::string write_partner_jpeg(const char* name, bool grayscale, int luma_h, int luma_v, int chroma_h, int chroma_v)
{
  constexpr int width = 40, height = 24;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &bytes, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = grayscale ? 1 : 3;
  cinfo.in_color_space = grayscale ? JCS_GRAYSCALE : JCS_RGB;
  // Sampling factors are set after jpeg_set_defaults, which would otherwise reset them.
  jpeg_set_defaults(&cinfo);
  if (!grayscale) {
    cinfo.comp_info[0].h_samp_factor = luma_h;
    cinfo.comp_info[0].v_samp_factor = luma_v;
    for (int ci = 1; ci < 3; ++ci) {
      cinfo.comp_info[ci].h_samp_factor = chroma_h;
      cinfo.comp_info[ci].v_samp_factor = chroma_v;
    }
  }
  jpeg_start_compress(&cinfo, TRUE);
  // Sized for three components, so it also covers the single-component grayscale row.
  std::vector<JSAMPLE> row(width * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < width * cinfo.input_components; ++x)
      row[x] = static_cast<JSAMPLE>((x * 7 + cinfo.next_scanline * 11) & 0xFF);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  const std::string path = write_scratch_file(name, bytes, size);
  // jpeg_mem_dest allocated this buffer with malloc, so it is released with free once the bytes
  // are on disk.
  std::free(bytes);
  return path;
}

void limit_picture_memory() { ::setenv("JPEGMEM", "16m", 1); }

std::vector<std::uint8_t> read_file_bytes(const std::string& path)
{
  std::vector<std::uint8_t> bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(file)) != EOF)
      bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(file);
  }
  return bytes;
}

void check_step_outcome(int ok, const char* text, int descriptors_before)
{
  // Fails unless a terminator lies within the first step_error_text_size bytes.
  if (!std::memchr(text, '\0', step_error_text_size))
    fuzz_fail("the step's text runs past its buffer");
  if (!ok && !*text)
    fuzz_fail("a failure without a reason");
  if (open_descriptor_count() != descriptors_before)
    fuzz_fail("a handle left open");
}

int open_descriptor_count()
{
  int count = 0;
  // The count includes ".", ".." and the descriptor opendir itself uses, but these are the same on
  // every call, so only a change between two counts matters.
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir))
      ++count;
    ::closedir(dir);
  }
  return count;
}

void fuzz_fail(const char* what)
{
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
