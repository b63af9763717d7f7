// A file read through a stream that counts the bytes the stream takes from
// it, so that a test can hold a reader to reading a range once, whatever
// the reader's own buffering. Linux only (fopencookie), as the tests are.
#pragma once

#include <cstdio>
#include <string>

class CountingFile {
public:
  explicit CountingFile(const std::string& path);
  ~CountingFile();
  CountingFile(const CountingFile&) = delete;
  CountingFile& operator=(const CountingFile&) = delete;

  // Null when the file could not be opened.
  std::FILE* stream() const { return stream_; }
  // Every byte the stream has read from the file so far, each time it read it.
  long long bytes_read() const { return bytes_read_; }

private:
  int descriptor_ = -1;
  long long bytes_read_ = 0;
  std::FILE* stream_ = nullptr;
};
