// The one place that knows POSIX from Win32.
//
// Paths are narrow UTF-8 on POSIX and wide UTF-16 on Windows; texts are
// UTF-8 everywhere, widened by user_text where a front end shows them.
// Everything else in Kestrin is written once against these names.
#pragma once

#include <cstddef>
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

// Creates a new file for writing and reading back, failing if anything (a
// file or a link) already stands at the path. Private to the user where the platform allows,
// unless it is a file made for the user, which gets the usual access.
std::FILE* create_new_file(const PathString& path, bool private_to_user = true);

// A new file (as create_new_file) named prefix, a random part and suffix,
// so that no two runs share one; its name goes to path. Null when the
// folder cannot take a new file.
std::FILE* create_unique_file(const PathString& prefix, const PathString& suffix, bool private_to_user,
                              PathString& path);

// A file written for the user goes to a new file beside its destination and
// replaces the destination only once it is complete, in one step, so that a
// failure or an interrupt never leaves the destination emptied or half
// written. A destination that is a device or a pipe has no content to keep:
// it is written directly, and staging stays empty. So is one that is the
// program's own standard output, under any name: it is written through that
// stream, where the stream stands (at the end of a file opened to append),
// so that what a file held before is kept. The staging file's name is cut to
// the folder's name limit when the destination's name is long.
struct StagedOutput {
  PathString staging;  // the new file, in the target's folder; empty when written directly
  PathString target;   // the destination, with a link followed to the file it names
};

// Null when the destination cannot be written: its folder is missing or
// read-only, it is a folder, or it is a file the user made read-only.
std::FILE* create_staged_output(const PathString& destination, StagedOutput& staged);
// Moves the complete staging file over the target. False when it cannot.
bool commit_staged_output(const StagedOutput& staged);

// True when the path names the file, pipe or terminal the program's
// standard output writes to, by any name (/dev/stdout, a link, the file a
// shell redirected it to).
bool is_standard_output(const PathString& path);

// True when a stream may be written at any offset: a regular file of the
// job's own. Devices, pipes and standard output take their bytes in order.
bool writes_at_any_offset(std::FILE* file);

// What identifies a file's content from one open to the next: the file
// itself, its size, its modification time, and the time its content or
// attributes last changed, which the system sets and no ordinary tool can
// set back (an editor that restores the modification time still changes it).
struct FileStamp {
  unsigned long long volume = 0;
  unsigned long long index = 0;
  unsigned long long size = 0;
  long long modified = 0;  // in the platform's finest unit
  long long changed = 0;   // likewise
  bool operator==(const FileStamp&) const = default;
};
bool stamp_of_file(std::FILE* file, FileStamp& stamp);
bool stamp_of_path(const PathString& path, FileStamp& stamp);

// Bytes of physical memory in the machine; 0 when unknown.
unsigned long long physical_memory_bytes();

// Moves a stream to a byte offset from the start of its file, with offsets
// wider than long (pixel data past 2 GiB). Returns false on failure.
bool seek_file(std::FILE* file, long long offset);

// Where a stream stands, as a byte offset from the start of its file; -1
// when it cannot be told (a pipe).
long long file_position(std::FILE* file);

// The size in bytes of the regular file behind a stream; -1 when the stream
// is not a regular file or its size cannot be learned.
long long file_size(std::FILE* file);

// Empties a file the program is writing and moves its stream to the
// start, for it to be written again. Returns false on failure.
bool empty_file(std::FILE* file);

// Removes a file or link; a missing file is not an error worth reporting,
// and devices and pipes are never removed.
void remove_file(const PathString& path);

// True when something (a file, folder or link) stands at the path. The
// system's last error stays as it was, so a failure's reason outlives it.
bool file_exists(const PathString& path);

// Why the thread's last failed file call failed, as the system words it, in
// UTF-8 ("No such file or directory"): errno on POSIX, the Win32 error on
// Windows. Ask at once, before another call changes it. Calls above that
// fail for a reason of their own (a folder where a file was asked for) set it.
std::string last_system_error();

// The user's temporary folder, ending with a path separator; empty on failure.
PathString temporary_folder();

// A short random text for unique file names.
PathString unique_suffix();

// True when both paths name one existing file (by any spelling or link).
bool same_file(const PathString& a, const PathString& b);

// A UTF-8 text (every text of Kestrin's and of the JPEG library) as the
// platform shows it: itself on POSIX, UTF-16 on Windows.
PathString user_text(const std::string& utf8);

// A path as UTF-8 text, for a message that names the file: itself on POSIX,
// from UTF-16 on Windows.
std::string path_text(const PathString& path);

// Makes the allocator keep freed memory for reuse instead of returning it to
// the system: each step of a merge allocates picture-sized arrays again, and
// reusing pages already touched saves faulting in and zeroing fresh ones.
void keep_freed_memory_for_reuse();

// Asks the system to back the given memory, a picture-sized array not yet
// written, with large pages where it offers them: faulting in tens of
// megabytes 4 KB at a time costs more than decoding into them. Advice only:
// nothing changes where the system does not take it.
void prefer_large_pages(void* start, std::size_t length);
// Has the system fault in the given memory, not yet written, as if it were
// written, without writing it: another thread can meanwhile write to it, and
// finds it ready. Advice only, as above.
void fault_in_pages(void* start, std::size_t length);

// Console output: the console is reached once, then texts are printed as is.
void attach_console();
void console_write(const PathString& text);
// From now on the console text goes to standard error: standard output
// carries a file the job writes.
void move_console_to_error_output();

// Standard error, when it is a terminal a person watches (not a file or a
// pipe): where the command line shows its progress, written at once.
bool error_output_is_terminal();
void write_error_output(const PathString& text);

// Interrupts (Ctrl-C, termination, and every other signal that would end
// the process): the listed files are removed before the process ends, until
// a job holds interrupts until exit (below). A write to a pipe whose reader
// has gone does not end the process: the write fails, and the job with it.
// The list is one per process, as the signals are: each job claims slots
// for its own files, so that jobs running at once never clear each other's.
// Slots hold copies, so the handler needs no allocation. watch_interrupts
// is for a front end that wants it, once.
constexpr int interrupt_cleanup_slots = 16;
void watch_interrupts();
// Returns the slot the path took, or -1 when all are taken (the file is then
// left to the job's own clean-up).
int add_interrupt_cleanup(const PathString& path);
void remove_interrupt_cleanup(int slot);

// Holds interrupts back until released, so that a file and its clean-up
// slot come into being together. Not nested.
void hold_interrupts();
void release_interrupts();

// The job's last word, said just before its file moves into place: from
// here until the process ends, an interrupt no longer ends it but waits, and
// the process ends with the job's own status, so that it never ends by an
// interrupt with the new file in place. An interrupt that came before, even
// one not yet acted on, ends the process as before (its files removed, the
// destination as it was); false when one is doing so on another thread. For
// the rest of the process: a front end that watches interrupts runs one job.
bool hold_interrupts_until_exit();
