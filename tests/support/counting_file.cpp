// The counting stream: a cookie stream whose read, seek and close go to the
// file's descriptor, the read adding what it got to the count.
#include "tests/support/counting_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

struct Cookie {
  int descriptor;
  long long* bytes_read;
};

ssize_t read_counted(void* cookie, char* buffer, std::size_t size)
{
  const Cookie* file = static_cast<Cookie*>(cookie);
  const ssize_t count = ::read(file->descriptor, buffer, size);
  if (count > 0)
    *file->bytes_read += count;
  return count;
}

int seek(void* cookie, off64_t* offset, int whence)
{
  const off64_t at = ::lseek64(static_cast<Cookie*>(cookie)->descriptor, *offset, whence);
  if (at < 0)
    return -1;
  *offset = at;
  return 0;
}

int close_cookie(void* cookie)
{
  delete static_cast<Cookie*>(cookie);
  return 0;
}

}  // namespace

CountingFile::CountingFile(const std::string& path) : descriptor_(::open(path.c_str(), O_RDONLY))
{
  if (descriptor_ < 0)
    return;
  const cookie_io_functions_t functions = {read_counted, nullptr, seek, close_cookie};
  Cookie* cookie = new Cookie{descriptor_, &bytes_read_};
  stream_ = ::fopencookie(cookie, "r", functions);
  if (!stream_)
    delete cookie;
}

CountingFile::~CountingFile()
{
  if (stream_)
    std::fclose(stream_);
  if (descriptor_ >= 0)
    ::close(descriptor_);
}
