// Helpers shared by the tests: scratch folders, files, and the command-line
// tools (cjpeg, djpeg, jpegtran, ImageMagick) used to make fixtures and as
// independent oracles.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"  // file_exists

using Bytes = std::vector<unsigned char>;

// A fresh folder under the temporary folder, removed with its contents.
class ScratchDir {
public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// The jobs' temporary folder (TMPDIR) set to a new folder at `path` while
// this lives, so that a test sees what a job leaves there.
class JobTemporaryFolder {
public:
  explicit JobTemporaryFolder(const std::string& path);
  ~JobTemporaryFolder();
  JobTemporaryFolder(const JobTemporaryFolder&) = delete;
  JobTemporaryFolder& operator=(const JobTemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

private:
  std::string path_;
  std::string saved_;
  bool had_tmpdir_;
};

struct CommandResult {
  int exit_status = -1;  // -1 when the command did not exit normally
  std::string output;    // standard output
};

// Runs a shell command; fails the current test if it cannot be started.
CommandResult run_command(const std::string& command);
// Runs a shell command that must succeed (fixture making).
void run_or_fail(const std::string& command);
std::string shell_quote(const std::string& text);

Bytes read_bytes(const std::string& path);
void write_bytes(const std::string& path, const Bytes& bytes);

// Rewrites a file in place to bytes of the same length and sets its access
// and modification times back, as an editor or a sync tool that keeps the
// time stamp does. The rewrite falls at a later tick of the system's clock
// than the file's last change, so its change time differs. Fails the
// current test if the file is then not the same file, size and time.
void rewrite_in_place_keeping_times(const std::string& path, const Bytes& bytes);
std::vector<std::string> list_folder(const std::string& path);

// Every file below a folder, by its path relative to the folder, with its
// bytes; a folder itself appears with a trailing '/' and no bytes.
using FolderSnapshot = std::map<std::string, Bytes>;
FolderSnapshot snapshot_folder(const std::string& path);

// Makes a JPEG from an ImageMagick picture (for example "logo:" with
// "-resize 120x90!") encoded by cjpeg with the given options.
void make_jpeg(const std::string& path, const std::string& picture, const std::string& convert_options,
               const std::string& cjpeg_options);

// A small JPEG whose frame header claims width x height: a decompression bomb.
void make_jpeg_claiming_size(const std::string& path, const std::string& cjpeg_options, int width, int height);

// Sets JPEGMEM, the library's memory limit, while it lives.
class WithJpegmem {
public:
  explicit WithJpegmem(const char* value);
  ~WithJpegmem();
  WithJpegmem(const WithJpegmem&) = delete;
  WithJpegmem& operator=(const WithJpegmem&) = delete;
};

// What djpeg makes of a JPEG as a BMP (-rgb for grayscale sources).
Bytes djpeg_bmp(const std::string& jpeg_path, bool grayscale);

std::string kestrin_binary();

// Moves a baseline file's Huffman tables 0/1 to slots 2/3 (an extended
// sequential file, SOF1), so that its components use selectors 2 and 3.
Bytes with_huffman_slots_2_and_3(Bytes bytes);

// A merge's output with the lines that say what it kept taken out (the ones
// after "OK": the count, the tolerant comparison's line, the clamped MCUs of
// a damaged source and the full re-encode line, if any), for tests that
// check the rest of it exactly.
std::string without_kept_lines(const std::string& output);
