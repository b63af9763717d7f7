/*
 * Implements the shared test helpers: scratch folders and a TMPDIR override that undo themselves
 * on destruction, shell commands run through popen with their standard output captured, whole-file
 * reads and writes, recursive folder snapshots, and fixture makers that pipe ImageMagick into
 * cjpeg and then patch the JPEG's bytes. Failures are reported to the running test through gtest's
 * ADD_FAILURE and ASSERT macros; an ASSERT only returns from the helper, so a caller that must
 * stop checks for a fatal failure itself.
 */
#include "tests/support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

ScratchDir::ScratchDir()
{
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six X's in place, so it
  // needs a writable, NUL-terminated copy of the pattern.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrin-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data()))
    ADD_FAILURE() << "cannot make a scratch folder";
  path_ = buffer.data();
}

ScratchDir::~ScratchDir()
{
  // The chmod comes first so that folders a test made unreadable or unwritable can still be
  // removed; its errors are discarded, and the shell's status is rm's, as the last command.
  if (std::system(("chmod -R u+rwx " + shell_quote(path_) + " 2>/dev/null; rm -rf " + shell_quote(path_)).c_str()) != 0)
    ADD_FAILURE() << "cannot remove " << path_;
}

JobTemporaryFolder::JobTemporaryFolder(const std::string& path) : path_(path)
{
  if (::mkdir(path_.c_str(), 0700) != 0)
    ADD_FAILURE() << "cannot make " << path_;
  const char* previous = std::getenv("TMPDIR");
  // Presence is kept apart from the value so the destructor can tell an unset TMPDIR from an empty
  // one and restore either.
  had_tmpdir_ = previous != nullptr;
  saved_ = previous ? previous : "";
  ::setenv("TMPDIR", path_.c_str(), 1);
}

JobTemporaryFolder::~JobTemporaryFolder()
{
  if (had_tmpdir_)
    ::setenv("TMPDIR", saved_.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

std::string shell_quote(const std::string& text)
{
  // Each single quote inside becomes '\'' (close, escaped quote, reopen), so it's turns into
  // 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

CommandResult run_command(const std::string& command)
{
  CommandResult result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run: " << command;
    return result;
  }
  char buffer[4096];
  std::size_t count;
  // Only standard output is read; standard error is not redirected by this function.
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.output.append(buffer, count);
  int status = ::pclose(pipe);
  // A command ended by a signal leaves exit_status at -1, which run_or_fail then counts as a
  // failure.
  if (WIFEXITED(status))
    result.exit_status = WEXITSTATUS(status);
  return result;
}

void rewrite_in_place_keeping_times(const std::string& path, const Bytes& bytes)
{
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0) << path;
  // The size must match because the file is rewritten without truncation; shorter bytes would
  // leave the old tail in place.
  ASSERT_EQ(static_cast<std::size_t>(before.st_size), bytes.size()) << path;
  // File times come from a clock that may tick coarsely: wait until it has
  // passed the file's last change.
  for (struct timespec now{};;) {
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > before.st_ctim.tv_sec ||
        (now.tv_sec == before.st_ctim.tv_sec && now.tv_nsec > before.st_ctim.tv_nsec))
      break;
    ::usleep(500);
  }
  // "r+b" writes over the existing file rather than making a new one, so the device and inode
  // checked below stay the same.
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr) << path;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ASSERT_EQ(std::fclose(file), 0);
  // The file is closed before the write's result is asserted, so a short write does not leave it
  // open.
  ASSERT_TRUE(written);
  // Only access and modification times can be set; the change time becomes the current time, which
  // the wait above put past the old one.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  ASSERT_TRUE(after.st_dev == before.st_dev && after.st_ino == before.st_ino && after.st_size == before.st_size &&
              after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec);
  ASSERT_FALSE(after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec)
    << "the change time did not move";
}

void run_or_fail(const std::string& command)
{
  CommandResult result = run_command(command);
  ASSERT_EQ(result.exit_status, 0) << "command failed: " << command;
}

Bytes read_bytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this a variable rather than a function declaration; a file that
  // cannot be opened reads as no bytes.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<std::string> list_folder(const std::string& path)
{
  std::vector<std::string> names;
  // An unreadable folder gives an empty list; sorting makes the order independent of readdir's.
  if (DIR* dir = ::opendir(path.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..")
        names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

void add_to_snapshot(const std::string& root, const std::string& relative, FolderSnapshot& snapshot)
{
  for (const std::string& name : list_folder(root + relative)) {
    const std::string path = relative + name;
    struct stat status {};
    // lstat keeps a symbolic link to a folder from being descended; it is recorded as a file, and
    // read_bytes follows it.
    if (::lstat((root + path).c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      snapshot[path + "/"] = {};
      add_to_snapshot(root, path + "/", snapshot);
    } else {
      snapshot[path] = read_bytes(root + path);
    }
  }
}

}  // namespace

FolderSnapshot snapshot_folder(const std::string& path)
{
  FolderSnapshot snapshot;
  // The root gets a trailing slash and relative paths start empty, giving keys such as "sub/" and
  // "sub/a.jpg".
  add_to_snapshot(path + "/", "", snapshot);
  return snapshot;
}

void make_jpeg(const std::string& path, const std::string& picture, const std::string& convert_options,
               const std::string& cjpeg_options)
{
  // The picture and options go in unquoted so callers can pass several convert options; only the
  // output path is quoted.
  run_or_fail("convert " + picture + " " + convert_options + " ppm:- | cjpeg " + cjpeg_options + " > " +
              shell_quote(path));
}

void make_jpeg_claiming_size(const std::string& path, const std::string& cjpeg_options, int width, int height)
{
  make_jpeg(path, "logo:", "-resize 32x32!", cjpeg_options);
  Bytes bytes = read_bytes(path);
  // A baseline frame header, or a progressive one.
  const unsigned char baseline[] = {0xFF, 0xC0}, progressive[] = {0xFF, 0xC2};
  // A marker that is absent yields end(), which is never the smaller, so min picks whichever
  // header comes first.
  const auto frame = std::min(std::search(bytes.begin(), bytes.end(), std::begin(baseline), std::end(baseline)),
                              std::search(bytes.begin(), bytes.end(), std::begin(progressive), std::end(progressive)));
  ASSERT_NE(frame, bytes.end()) << "no baseline or progressive frame header in " << path;
  // After FF Cx come a two-byte length and a precision byte, so height is bytes 5-6 and width 7-8,
  // big-endian; only the low 16 bits are kept, e.g. 40000 becomes 9C 40.
  frame[5] = static_cast<unsigned char>(height >> 8);
  frame[6] = static_cast<unsigned char>(height);
  frame[7] = static_cast<unsigned char>(width >> 8);
  frame[8] = static_cast<unsigned char>(width);
  write_bytes(path, bytes);
}

WithJpegmem::WithJpegmem(const char* value) { ::setenv("JPEGMEM", value, 1); }
WithJpegmem::~WithJpegmem() { ::unsetenv("JPEGMEM"); }

Bytes djpeg_bmp(const std::string& jpeg_path, bool grayscale)
{
  CommandResult result =
    run_command(std::string("djpeg ") + (grayscale ? "-rgb " : "") + "-bmp " + shell_quote(jpeg_path));
  EXPECT_EQ(result.exit_status, 0) << "djpeg failed on " << jpeg_path;
  return Bytes(result.output.begin(), result.output.end());
}

std::string kestrin_binary() { return KESTRIN_BINARY; }

Bytes with_huffman_slots_2_and_3(Bytes bytes)
{
  // Walks segments from just after SOI: each is FF, code and a big-endian length that counts
  // itself but not the marker, so the next starts at at + 2 + length.
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
    const int code = bytes[at + 1];
    const std::size_t length = (static_cast<std::size_t>(bytes[at + 2]) << 8) | bytes[at + 3];
    const std::size_t body = at + 4, end = at + 2 + length;
    if (code == 0xC0) {
      // SOF1 is the extended sequential process, which allows Huffman tables 2 and 3.
      bytes[at + 1] = 0xC1;
    } else if (code == 0xC4) {
      // A DHT may hold several tables, each a class/id byte, 16 counts and then that many values;
      // adding 2 to the id moves 0x00 to 0x02 and 0x11 to 0x13. Counts summing to 12 advance t by
      // 29.
      for (std::size_t t = body; t < end;) {
        bytes[t] = static_cast<unsigned char>(bytes[t] + 2);
        std::size_t values = 0;
        for (int i = 1; i <= 16; ++i)
          values += bytes[t + i];
        t += 17 + values;
      }
    } else if (code == 0xDA) {
      // In SOS, bytes[body] is the component count, and each component has an id byte and a
      // selector byte (DC high nibble, AC low); adding 0x22 turns 0x00 into 0x22 and 0x11 into
      // 0x33. The walk stops here because entropy-coded data follows.
      for (int i = 0; i < bytes[body]; ++i)
        bytes[body + 2 + 2 * i] = static_cast<unsigned char>(bytes[body + 2 + 2 * i] + 0x22);
      break;
    }
    at = end;
  }
  return bytes;
}

std::string without_kept_lines(const std::string& output)
{
  const auto is_kept_line = [](const std::string& line) {
    for (const char* start :
         {"Replaced ", "Nothing was replaced", "The retouched picture differs", "The comparison was tolerant"})
      if (line.rfind(start, 0) == 0)
        return true;
    return line.find(" of the damaged source w") != std::string::npos;
  };
  // Only lines right after the first "OK\n" are dropped; output without it comes back unchanged.
  const std::size_t ok = output.find("OK\n");
  if (ok == std::string::npos)
    return output;
  std::size_t line = ok + 3;
  std::string rest = output.substr(0, line);
  while (line < output.size()) {
    const std::size_t end = output.find('\n', line);
    const std::string text = output.substr(line, end == std::string::npos ? std::string::npos : end - line);
    if (!is_kept_line(text))
      break;
    line = end == std::string::npos ? output.size() : end + 1;
  }
  rest += output.substr(line);
  // When the dropped lines ran to an output without a final newline, the newline after OK goes
  // too: "x\nOK\nReplaced 3" gives "x\nOK".
  if (line == output.size() && !rest.empty() && rest.back() == '\n' && output.back() != '\n')
    rest.pop_back();
  return rest;
}
