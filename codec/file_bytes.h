// Bytes of a file by position: a read at an offset, and a copy of a range
// into another file a chunk at a time, never a range held whole. Every
// reader of a file's layout and every writer of the output uses these.
#pragma once

#include <cstddef>
#include <cstdio>

// Reads count bytes at offset; false when the file holds fewer.
bool read_bytes_at(std::FILE* file, long long offset, unsigned char* bytes, std::size_t count);

// Copies [offset, offset + length) of `from` to the end of what `to` holds.
// False when a read (read_failed is then set) or a write failed.
bool copy_file_range(std::FILE* from, long long offset, long long length, std::FILE* to, bool& read_failed);
