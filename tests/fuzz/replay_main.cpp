// Runs a fuzz target once on each file named (or found in a folder named),
// for builds without libFuzzer: the regression inputs are replayed this
// way by the test suite. Arguments starting with '-' are libFuzzer's and
// are ignored.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run_one(const std::string& path)
{
  const std::vector<std::uint8_t> bytes = read_file_bytes(path);
  std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv)
{
  LLVMFuzzerInitialize(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.empty() || argument[0] == '-')
      continue;
    struct stat status {};
    if (::stat(argument.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      if (DIR* dir = ::opendir(argument.c_str())) {
        while (dirent* entry = ::readdir(dir))
          if (entry->d_name[0] != '.')
            run_one(argument + "/" + entry->d_name);
        ::closedir(dir);
      }
    } else {
      run_one(argument);
    }
  }
  return 0;
}
