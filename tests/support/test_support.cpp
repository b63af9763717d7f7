#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

ScratchDir::ScratchDir()
{
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrin-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data()))
    ADD_FAILURE() << "cannot make a scratch folder";
  path_ = buffer.data();
}

ScratchDir::~ScratchDir()
{
  std::system(("chmod -R u+rwx " + shell_quote(path_) + " 2>/dev/null; rm -rf " + shell_quote(path_)).c_str());
}

std::string shell_quote(const std::string& text)
{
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
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.output.append(buffer, count);
  int status = ::pclose(pipe);
  if (WIFEXITED(status))
    result.exit_status = WEXITSTATUS(status);
  return result;
}

void run_or_fail(const std::string& command)
{
  CommandResult result = run_command(command);
  ASSERT_EQ(result.exit_status, 0) << "command failed: " << command;
}

Bytes read_bytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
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

void make_jpeg(const std::string& path, const std::string& picture, const std::string& convert_options,
               const std::string& cjpeg_options)
{
  run_or_fail("convert " + picture + " " + convert_options + " ppm:- | cjpeg " + cjpeg_options + " > " +
              shell_quote(path));
}

Bytes djpeg_bmp(const std::string& jpeg_path, bool grayscale)
{
  CommandResult result = run_command(std::string("djpeg ") + (grayscale ? "-rgb " : "") + "-bmp " + shell_quote(jpeg_path));
  EXPECT_EQ(result.exit_status, 0) << "djpeg failed on " << jpeg_path;
  return Bytes(result.output.begin(), result.output.end());
}

std::string kestrin_binary() { return KESTRIN_BINARY; }
