/*
 * Reads bytes at a file offset, and copies a file range to another file through a 64 KiB stack
 * chunk, telling a failed read from a failed write.
 */
#include "codec/file_bytes.h"

#include "platform/platform.h"

bool read_bytes_at(std::FILE* file, long long offset, unsigned char* bytes, std::size_t count)
{
  return offset >= 0 && seek_file(file, offset) && std::fread(bytes, 1, count, file) == count;
}

bool copy_file_range(std::FILE* from, long long offset, long long length, std::FILE* to, bool& read_failed)
{
  unsigned char chunk[65536];
  // A zero or negative length copies nothing and returns true without seeking.
  if (length > 0 && !seek_file(from, offset)) {
    read_failed = true;
    return false;
  }
  while (length > 0) {
    const std::size_t count =
      length < static_cast<long long>(sizeof chunk) ? static_cast<std::size_t>(length) : sizeof chunk;
    if (std::fread(chunk, 1, count, from) != count) {
      read_failed = true;
      return false;
    }
    // A failed write leaves read_failed untouched, so the caller knows the output failed.
    if (std::fwrite(chunk, 1, count, to) != count)
      return false;
    length -= static_cast<long long>(count);
  }
  return true;
}
