// Checks on the request's paths that every job makes before opening files,
// and what kind of file stands at a path, by its first bytes.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

#include "platform/platform.h"

// True when every path fits what the platform can open.
bool paths_fit(std::initializer_list<const PathString*> paths);

// True when the path names a PNG: it ends in ".png", in any case.
bool names_png(const PathString& path);

// True when the path ends in ".jpg" or ".jpeg", in any case.
bool names_jpeg(const PathString& path);

// The kinds a file is told by its first bytes: the two a merge reads, and
// the ones users save by mistake.
// Those with a name come last, in the order of messages::file_kind_names.
enum class FileKind { empty, other, bmp, png, gif, tiff, jpeg, webp };
// The stream is read from its current place.
FileKind kind_of_stream(std::FILE* file);
// Only regular files have a kind to keep: empty for a missing file, a
// device or a pipe.
FileKind kind_of_file_at(const PathString& path);
// "is a GIF picture", "is neither a BMP nor a PNG".
std::string kind_phrase(FileKind kind);
