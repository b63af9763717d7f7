// The one place that knows POSIX from Win32.
//
// Paths and user-facing texts are narrow UTF-8 on POSIX and wide UTF-16 on
// Windows; everything else in Kestrin is written once against these names.
#pragma once

#include <cstdio>
#include <string>

#ifdef _WIN32
using PathChar = wchar_t;
#define KS_TEXT(s) L##s
#else
using PathChar = char;
#define KS_TEXT(s) s
#endif

using PathString = std::basic_string<PathChar>;

// Longest path the platform can open, in characters, terminator excluded.
std::size_t max_path_length();

// fopen with a platform path; mode is "rb" or "wb".
std::FILE* open_file(const PathString& path, const char* mode);

// Creates a new file for writing, failing if anything (a file or a link)
// already stands at the path. Private to the user where the platform allows.
std::FILE* create_new_file(const PathString& path);

// Moves a stream to a byte offset from the start of its file, with offsets
// wider than long (pixel data past 2 GiB). Returns false on failure.
bool seek_file(std::FILE* file, long long offset);

// The size in bytes of the regular file behind a stream; -1 when the stream
// is not a regular file or its size cannot be learned.
long long file_size(std::FILE* file);

// Removes a file or link; a missing file is not an error worth reporting,
// and devices and pipes are never removed.
void remove_file(const PathString& path);

// True when something (a file, folder or link) stands at the path.
bool file_exists(const PathString& path);

// The user's temporary folder, ending with a path separator; empty on failure.
PathString temporary_folder();

// A short random text for unique file names.
PathString unique_suffix();

// True when both paths name one existing file (by any spelling or link).
bool same_file(const PathString& a, const PathString& b);

// Converts a narrow text of the JPEG library or a step into a user text.
// Returns false when it cannot be converted.
bool text_from_narrow(const char* narrow, PathString& out);

// Makes the allocator keep freed memory for reuse instead of returning it to
// the system: each step of a merge allocates picture-sized arrays again, and
// reusing pages already touched saves faulting in and zeroing fresh ones.
void keep_freed_memory_for_reuse();

// Console output: the console is reached once, then texts are printed as is.
void attach_console();
void console_write(const PathString& text);

// Interrupts (Ctrl-C, termination): the listed files are removed before the
// process ends. Slots hold copies, so the handler needs no allocation.
constexpr int interrupt_cleanup_slots = 4;
void watch_interrupts();
void set_interrupt_cleanup(int slot, const PathString& path);
void clear_interrupt_cleanup(int slot);
