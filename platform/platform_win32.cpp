// Win32 side of the platform layer: wide paths through the C runtime's wide
// calls, CREATE_NEW creation, %TEMP%, identity by volume and file index.
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <random>

#include <fcntl.h>
#include <io.h>

#include "platform/platform.h"

namespace {

// The Windows limit the paths of a request are held to (MAX_PATH less the terminator).
constexpr std::size_t longest_path = MAX_PATH - 1;

HANDLE handle_of(std::FILE* file)
{
  const int fd = file ? _fileno(file) : -1;
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Opens a path for its attributes only; folders included.
HANDLE open_for_information(const PathString& path)
{
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool is_disk_file(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK; }

// A device (NUL, CON, COM1...) rather than a file or folder.
bool is_device(const PathString& path)
{
  HANDLE handle = open_for_information(path);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  const bool device = GetFileType(handle) != FILE_TYPE_DISK;
  CloseHandle(handle);
  return device;
}

FileStamp stamp_from_information(const BY_HANDLE_FILE_INFORMATION& information, const FILE_BASIC_INFO& basic)
{
  FileStamp stamp;
  stamp.volume = information.dwVolumeSerialNumber;
  stamp.index = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  stamp.size = (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  stamp.modified =
    static_cast<long long>((static_cast<unsigned long long>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                           information.ftLastWriteTime.dwLowDateTime);
  stamp.changed = basic.ChangeTime.QuadPart;
  return stamp;
}

bool stamp_of_handle(HANDLE handle, FileStamp& stamp)
{
  BY_HANDLE_FILE_INFORMATION information;
  FILE_BASIC_INFO basic;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
    return false;
  stamp = stamp_from_information(information, basic);
  return true;
}

// The program's standard output when it is a file on a disk.
HANDLE standard_output_file()
{
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return output && is_disk_file(output) ? output : INVALID_HANDLE_VALUE;
}

bool same_identity(const FileStamp& a, const FileStamp& b) { return a.volume == b.volume && a.index == b.index; }

// A stream of its own on the program's standard output. The duplicated
// handle shares the output's open file and its position: bytes go where the
// shell's redirection put them, after anything the file held.
std::FILE* standard_output_stream()
{
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(copy);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (!file)
    _close(fd);
  return file;
}

// The absolute long form of an existing path ("C:\Users\Name\Photo.jpg" for
// "..\PHOTO~1.JPG"); empty when it cannot be had.
PathString long_absolute_path(const PathString& path)
{
  wchar_t long_form[MAX_PATH + 1];
  const DWORD long_length = GetLongPathNameW(path.c_str(), long_form, MAX_PATH + 1);
  if (long_length == 0 || long_length > MAX_PATH)
    return PathString();
  wchar_t absolute[MAX_PATH + 1];
  const DWORD absolute_length = GetFullPathNameW(long_form, MAX_PATH + 1, absolute, nullptr);
  if (absolute_length == 0 || absolute_length > MAX_PATH)
    return PathString();
  return PathString(absolute, absolute_length);
}

constexpr std::size_t unique_suffix_length = 10;  // of unique_suffix()
constexpr std::size_t longest_name = 255;         // a file name's limit on NTFS, FAT32 and exFAT
constexpr wchar_t staging_mark[] = L".kstemp-";

// Where the staging file of a destination goes: beside it, under its name
// (cut, at a whole character, where the name limit would not take it with
// the suffix) and a suffix. Near the path limit the name takes the
// extended-length form, so that the suffix never makes it too long to create.
PathString staging_prefix(const PathString& destination)
{
  const std::size_t separator = destination.find_last_of(L"\\/:");
  const std::size_t name_start = separator == PathString::npos ? 0 : separator + 1;
  const std::size_t room = longest_name - (sizeof staging_mark / sizeof(wchar_t) - 1) - unique_suffix_length;
  std::size_t name_length = destination.size() - name_start;
  if (name_length > room) {
    name_length = room;
    if (IS_LOW_SURROGATE(destination[name_start + name_length]))
      --name_length;
  }
  const PathString prefix = destination.substr(0, name_start + name_length) + staging_mark;
  if (prefix.size() + unique_suffix_length <= longest_path)
    return prefix;
  std::wstring full(32768, L'\0');
  const DWORD length = GetFullPathNameW(prefix.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size())
    return prefix;
  full.resize(length);
  if (full.rfind(L"\\\\", 0) == 0)
    return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

std::size_t max_path_length() { return longest_path; }

std::FILE* open_file(const PathString& path, const char* mode)
{
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  const wchar_t* wide_mode = mode[0] == 'w' ? L"wb" : L"rb";
  std::FILE* file = _wfopen(path.c_str(), wide_mode);
  if (file && !is_disk_file(handle_of(file)) && mode[0] == 'r') {
    // Reading a console or a pipe named as a file is not what a user means.
    std::fclose(file);
    SetLastError(ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  return file;
}

std::FILE* create_new_file(const PathString& path, bool)
{
  // Files of the temporary folder are private through that folder's own access.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "w+b");
  if (!file)
    _close(fd);
  return file;
}

bool is_standard_output(const PathString& path)
{
  FileStamp named, output;
  return !path.empty() && stamp_of_handle(standard_output_file(), output) && stamp_of_path(path, named) &&
    same_identity(named, output);
}

bool writes_at_any_offset(std::FILE* file)
{
  HANDLE handle = handle_of(file);
  if (!is_disk_file(handle))
    return false;
  FileStamp own, output;
  return !stamp_of_handle(standard_output_file(), output) || !stamp_of_handle(handle, own) ||
    !same_identity(own, output);
}

std::FILE* create_staged_output(const PathString& destination, StagedOutput& staged)
{
  staged = StagedOutput{};
  if (destination.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  // Never moved over: the file stays the one the output's reader holds.
  if (is_standard_output(destination)) {
    staged.target = destination;
    return standard_output_stream();
  }
  const DWORD attributes = GetFileAttributesW(destination.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_ACCESS_DENIED);  // as opening a folder for writing says
    return nullptr;
  }
  if (is_device(destination)) {
    staged.target = destination;
    return _wfopen(destination.c_str(), L"wb");
  }
  // A file the user made read-only is not replaced behind their back.
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }

  PathString staging;
  std::FILE* file = create_unique_file(staging_prefix(destination), PathString(), false, staging);
  if (!file)
    return nullptr;
  staged.staging = staging;
  staged.target = destination;
  return file;
}

bool commit_staged_output(const StagedOutput& staged)
{
  if (staged.staging.empty())
    return true;
  return MoveFileExW(staged.staging.c_str(), staged.target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool stamp_of_file(std::FILE* file, FileStamp& stamp) { return stamp_of_handle(handle_of(file), stamp); }

bool stamp_of_path(const PathString& path, FileStamp& stamp)
{
  if (path.empty())
    return false;
  // The change time comes with the basic information, which needs the right to read attributes.
  HANDLE handle =
    CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool stamped = stamp_of_handle(handle, stamp);
  if (handle != INVALID_HANDLE_VALUE)
    CloseHandle(handle);
  return stamped;
}

unsigned long long physical_memory_bytes()
{
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

bool seek_file(std::FILE* file, long long offset) { return _fseeki64(file, offset, SEEK_SET) == 0; }

long long file_position(std::FILE* file) { return _ftelli64(file); }

long long file_size(std::FILE* file)
{
  HANDLE handle = handle_of(file);
  LARGE_INTEGER size;
  if (!is_disk_file(handle) || !GetFileSizeEx(handle, &size))
    return -1;
  return size.QuadPart;
}

bool empty_file(std::FILE* file)
{
  return std::fflush(file) == 0 && _chsize_s(_fileno(file), 0) == 0 && seek_file(file, 0);
}

void remove_file(const PathString& path)
{
  // Only files: an output named NUL or a folder is not ours to delete.
  if (path.empty())
    return;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) || is_device(path))
    return;
  DeleteFileW(path.c_str());
}

bool file_exists(const PathString& path)
{
  const DWORD error = GetLastError();
  const bool exists = !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  SetLastError(error);
  return exists;
}

std::string last_system_error()
{
  const DWORD error = GetLastError();
  if (error == ERROR_SUCCESS)  // a failure of the C library's own
    return std::strerror(errno);
  wchar_t* text = nullptr;
  const DWORD length =
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = length ? std::wstring(text, length) : L"Error " + std::to_wstring(error);
  LocalFree(text);
  // The system's texts end with a full stop and a line break.
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L'.' || wide.back() == L' '))
    wide.pop_back();
  return path_text(wide);
}

PathString temporary_folder()
{
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH)
    return PathString();
  return PathString(folder, length);  // ends with a backslash
}

PathString unique_suffix()
{
  // One generator a thread: jobs on two threads make names at the same time.
  thread_local std::mt19937_64 generator{
    std::random_device{}() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ GetTickCount64()};
  static const wchar_t digits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
  PathString suffix;
  for (std::size_t i = 0; i < unique_suffix_length; ++i)
    suffix += digits[generator() % 36];
  return suffix;
}

bool same_file(const PathString& a, const PathString& b)
{
  if (a.empty() || b.empty())
    return false;
  // The long absolute forms, compared without regard to letter case...
  const PathString long_a = long_absolute_path(a), long_b = long_absolute_path(b);
  if (!long_a.empty() && !long_b.empty() &&
      CompareStringOrdinal(long_a.c_str(), -1, long_b.c_str(), -1, TRUE) == CSTR_EQUAL)
    return true;
  // ... and the files themselves, which also catches hard links.
  FileStamp first, second;
  return stamp_of_path(a, first) && stamp_of_path(b, second) && first.volume == second.volume &&
    first.index == second.index;
}

PathString user_text(const std::string& utf8)
{
  if (utf8.empty())
    return {};
  // Invalid bytes become U+FFFD rather than failing the whole text.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string path_text(const PathString& path)
{
  const int size = static_cast<int>(path.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, path.c_str(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0)
    WideCharToMultiByte(CP_UTF8, 0, path.c_str(), size, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

void keep_freed_memory_for_reuse() {}

// Large pages on Windows need a privilege users do not have.
void prefer_large_pages(void*, std::size_t) {}
void fault_in_pages(void*, std::size_t) {}

namespace {

// Where the console text goes: standard output (or standard error, when
// standard output carries a job's file) as the program found it, a file or a
// pipe when redirected, else the console reached by attach_console.
HANDLE output_handle = INVALID_HANDLE_VALUE;
bool output_is_console = false;

// The console text goes to one of the standard streams: where it is
// redirected, or else to the console.
void reach_console_through(DWORD standard_stream)
{
  HANDLE inherited = GetStdHandle(standard_stream);
  const DWORD type = inherited && inherited != INVALID_HANDLE_VALUE ? GetFileType(inherited) : FILE_TYPE_UNKNOWN;
  if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) {
    output_handle = inherited;  // redirected: the text goes there, in UTF-8
    output_is_console = false;
    return;
  }
  if (!AttachConsole(ATTACH_PARENT_PROCESS))
    AllocConsole();
  output_handle = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  output_is_console = output_handle != INVALID_HANDLE_VALUE && GetConsoleMode(output_handle, &mode);
}

}  // namespace

void attach_console() { reach_console_through(STD_OUTPUT_HANDLE); }

void move_console_to_error_output() { reach_console_through(STD_ERROR_HANDLE); }

void console_write(const PathString& text)
{
  if (output_handle == INVALID_HANDLE_VALUE || text.empty())
    return;
  DWORD written = 0;
  if (output_is_console) {
    WriteConsoleW(output_handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const int length =
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length, nullptr, nullptr);
  WriteFile(output_handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

// Progress goes to the console the program reached, unless standard error
// was redirected to a file or a pipe.
bool error_output_is_terminal()
{
  HANDLE error_output = GetStdHandle(STD_ERROR_HANDLE);
  const DWORD type =
    error_output && error_output != INVALID_HANDLE_VALUE ? GetFileType(error_output) : FILE_TYPE_UNKNOWN;
  return type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE && output_is_console;
}

void write_error_output(const PathString& text)
{
  DWORD written = 0;
  if (output_is_console)
    WriteConsoleW(output_handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

namespace {

// The console's control handler runs on a thread of its own: the slots are
// guarded, and the job holds the guard while a file and its slot are made.
constexpr std::size_t longest_cleanup_path = 1024;                         // extended-length staging names included
wchar_t cleanup_paths[interrupt_cleanup_slots][longest_cleanup_path + 1];  // empty: a free slot
CRITICAL_SECTION cleanup_guard;
INIT_ONCE guard_ready = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK make_guard(PINIT_ONCE, PVOID, PVOID*)
{
  InitializeCriticalSection(&cleanup_guard);
  return TRUE;
}

CRITICAL_SECTION* guard()
{
  InitOnceExecuteOnce(&guard_ready, make_guard, nullptr, nullptr);
  return &cleanup_guard;
}

// What an interrupt does, guarded as the slots are: it ends the process,
// until the job's last word holds it until exit; once the handler has begun
// to end the process, the job's file no longer moves into place.
bool interrupts_held_until_exit = false;
bool interrupt_ending_process = false;

// Ctrl+C, Ctrl+Break, the console's close box, logoff and shutdown: the
// files go, then the default handling ends the process. Once held until
// exit, the process ends with the job's own status instead: Ctrl+C and
// Ctrl+Break are taken here, and since the system ends the process once
// the handler of a close, logoff or shutdown returns, that one waits for
// the job to end it first.
BOOL WINAPI remove_on_interrupt(DWORD event)
{
  EnterCriticalSection(guard());
  const bool held = interrupts_held_until_exit;
  if (!held) {
    interrupt_ending_process = true;
    for (auto& path : cleanup_paths)
      if (path[0])
        DeleteFileW(path);
  }
  LeaveCriticalSection(guard());
  if (!held)
    return FALSE;
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
    Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void watch_interrupts() { SetConsoleCtrlHandler(remove_on_interrupt, TRUE); }

int add_interrupt_cleanup(const PathString& path)
{
  if (path.empty())
    return -1;
  EnterCriticalSection(guard());
  int taken = -1;
  for (int slot = 0; slot < interrupt_cleanup_slots && taken < 0; ++slot) {
    if (cleanup_paths[slot][0])
      continue;
    const std::size_t length = path.size() < longest_cleanup_path ? path.size() : longest_cleanup_path;
    wmemcpy(cleanup_paths[slot], path.data(), length);
    cleanup_paths[slot][length] = L'\0';
    taken = slot;
  }
  LeaveCriticalSection(guard());
  return taken;
}

void remove_interrupt_cleanup(int slot)
{
  if (slot < 0 || slot >= interrupt_cleanup_slots)
    return;
  EnterCriticalSection(guard());
  cleanup_paths[slot][0] = L'\0';
  LeaveCriticalSection(guard());
}

void hold_interrupts() { EnterCriticalSection(guard()); }

void release_interrupts() { LeaveCriticalSection(guard()); }

bool hold_interrupts_until_exit()
{
  EnterCriticalSection(guard());
  interrupts_held_until_exit = !interrupt_ending_process;
  const bool held = interrupts_held_until_exit;
  LeaveCriticalSection(guard());
  return held;
}
