// POSIX side of the platform layer: narrow UTF-8 paths, O_EXCL creation,
// $TMPDIR, device-and-inode identity.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>

#include "platform/platform.h"
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <mutex>
#include <random>
#include <system_error>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

std::size_t max_path_length() { return PATH_MAX - 1; }

std::FILE* open_file(const PathString& path, const char* mode)
{
  std::FILE* file = std::fopen(path.c_str(), mode);
  // A folder opens for reading on POSIX; it is not a file we can use.
  struct stat status {};
  if (file && ::fstat(::fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

namespace {

// A stream on a descriptor just opened, which it then owns; null, with the
// descriptor closed, when either fails. mode agrees with the open's flags.
std::FILE* stream_of(int fd, const char* mode = "wb")
{
  if (fd < 0)
    return nullptr;
  std::FILE* file = ::fdopen(fd, mode);
  if (!file)
    ::close(fd);
  return file;
}

}  // namespace

std::FILE* create_new_file(const PathString& path, bool private_to_user)
{
  const mode_t mode = private_to_user ? 0600 : 0666;  // the umask applies to the latter
  return stream_of(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode), "w+b");
}

namespace {

constexpr std::size_t unique_suffix_length = 10;  // of unique_suffix()
constexpr char staging_mark[] = ".kstemp-";

// The file a destination names: a link is followed to its target, so that
// replacing the file keeps the link. A dangling link is replaced itself.
PathString destination_target(const PathString& destination)
{
  struct stat status {};
  if (::lstat(destination.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
    return destination;
  char* resolved = ::realpath(destination.c_str(), nullptr);
  if (!resolved)
    return destination;
  PathString target = resolved;
  std::free(resolved);
  return target;
}

// The staging file's name up to its random part: the target's name and a
// mark, with the name cut (at a whole UTF-8 character) where the folder's
// name limit would not take them all.
PathString staging_prefix(const PathString& target)
{
  const std::size_t slash = target.rfind('/');
  const PathString folder = slash == PathString::npos ? PathString(".") : target.substr(0, slash + 1);
  PathString name = slash == PathString::npos ? target : target.substr(slash + 1);
  long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0)
    limit = NAME_MAX;
  const std::size_t added = sizeof staging_mark - 1 + unique_suffix_length;
  const std::size_t room = static_cast<std::size_t>(limit) > added ? static_cast<std::size_t>(limit) - added : 0;
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
      --cut;
    name.resize(cut);
  }
  return (slash == PathString::npos ? PathString() : folder) + name + staging_mark;
}

// A stream of its own on the program's standard output. It shares the
// output's open file, and with it its position and its append mode: bytes go
// where the shell's redirection put them, after anything a file held.
std::FILE* standard_output_stream()
{
  std::fflush(stdout);
  return stream_of(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool is_standard_output(const PathString& path)
{
  struct stat named {
  }, output{};
  return !path.empty() && ::fstat(STDOUT_FILENO, &output) == 0 && ::stat(path.c_str(), &named) == 0 &&
    same_inode(named, output);
}

bool writes_at_any_offset(std::FILE* file)
{
  struct stat status {
  }, output{};
  const int fd = file ? ::fileno(file) : -1;
  if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    return false;
  return ::fstat(STDOUT_FILENO, &output) != 0 || !same_inode(status, output);
}

std::FILE* create_staged_output(const PathString& destination, StagedOutput& staged)
{
  staged = StagedOutput{};
  if (destination.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  // Never renamed over: the file stays the one the output's reader holds.
  if (is_standard_output(destination)) {
    staged.target = destination;
    return standard_output_stream();
  }
  const PathString target = destination_target(destination);
  struct stat status {};
  const bool exists = ::stat(target.c_str(), &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return nullptr;
  }
  if (exists && !S_ISREG(status.st_mode)) {
    staged.target = target;
    return open_file(target, "wb");
  }
  // A file the user made read-only is not replaced behind their back.
  if (exists && ::access(target.c_str(), W_OK) != 0)
    return nullptr;

  PathString staging;
  std::FILE* file = create_unique_file(staging_prefix(target), PathString(), false, staging);
  if (!file)
    return nullptr;
  if (exists)
    ::fchmod(::fileno(file), status.st_mode & 07777);  // the replaced file's access stays
  staged.staging = staging;
  staged.target = target;
  return file;
}

bool commit_staged_output(const StagedOutput& staged)
{
  if (staged.staging.empty())
    return true;
  return ::rename(staged.staging.c_str(), staged.target.c_str()) == 0;
}

namespace {

FileStamp stamp_from_status(const struct stat& status)
{
  FileStamp stamp;
  stamp.volume = static_cast<unsigned long long>(status.st_dev);
  stamp.index = static_cast<unsigned long long>(status.st_ino);
  stamp.size = static_cast<unsigned long long>(status.st_size);
  stamp.modified = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
  stamp.changed = static_cast<long long>(status.st_ctim.tv_sec) * 1000000000LL + status.st_ctim.tv_nsec;
  return stamp;
}

}  // namespace

bool stamp_of_file(std::FILE* file, FileStamp& stamp)
{
  struct stat status {};
  if (!file || ::fstat(::fileno(file), &status) != 0)
    return false;
  stamp = stamp_from_status(status);
  return true;
}

bool stamp_of_path(const PathString& path, FileStamp& stamp)
{
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0)
    return false;
  stamp = stamp_from_status(status);
  return true;
}

unsigned long long physical_memory_bytes()
{
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0)
    return 0;
  return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
}

bool seek_file(std::FILE* file, long long offset)
{
  const off_t position = static_cast<off_t>(offset);
  if (position != offset)
    return false;
  return ::fseeko(file, position, SEEK_SET) == 0;
}

long long file_position(std::FILE* file) { return static_cast<long long>(::ftello(file)); }

void remove_file(const PathString& path)
{
  // Only files and links: an output named /dev/full or a FIFO is not ours to delete.
  struct stat status {};
  if (!path.empty() && ::lstat(path.c_str(), &status) == 0 && (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)))
    ::unlink(path.c_str());
}

long long file_size(std::FILE* file)
{
  struct stat status {};
  int fd = file ? ::fileno(file) : -1;
  if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    return -1;
  return static_cast<long long>(status.st_size);
}

bool empty_file(std::FILE* file)
{
  return std::fflush(file) == 0 && ::ftruncate(::fileno(file), 0) == 0 && seek_file(file, 0);
}

bool file_exists(const PathString& path)
{
  const int error = errno;
  struct stat status {};
  const bool exists = ::lstat(path.c_str(), &status) == 0;
  errno = error;
  return exists;
}

std::string last_system_error() { return std::generic_category().message(errno); }

PathString temporary_folder()
{
  const char* folder = std::getenv("TMPDIR");
  PathString result = (folder && *folder) ? folder : "/tmp";
  if (result.back() != '/')
    result += '/';
  return result;
}

PathString unique_suffix()
{
  // One generator a thread: jobs on two threads make names at the same time.
  thread_local std::mt19937_64 generator{std::random_device{}() ^ (static_cast<unsigned long long>(::getpid()) << 32)};
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  PathString suffix;
  for (std::size_t i = 0; i < unique_suffix_length; ++i)
    suffix += digits[generator() % 36];
  return suffix;
}

bool same_file(const PathString& a, const PathString& b)
{
  struct stat first {
  }, second{};
  if (a.empty() || b.empty() || ::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0)
    return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

PathString user_text(const std::string& utf8) { return utf8; }

std::string path_text(const PathString& path) { return path; }

void keep_freed_memory_for_reuse()
{
#ifdef __GLIBC__
  // Large blocks would be separate mappings, unmapped on free; from the heap
  // they are reused by the next step. The heap is not trimmed until exit.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
}

namespace {

// Advice for the whole units of the given size inside the range only: the
// memory around it is someone else's. Advice the system does not take
// changes nothing.
void advise_whole_units(void* start, std::size_t length, std::uintptr_t unit, int advice)
{
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(start) + unit - 1) & ~(unit - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(start) + length) & ~(unit - 1);
  if (to > from)
    ::madvise(reinterpret_cast<void*>(from), to - from, advice);
}

}  // namespace

void prefer_large_pages(void* start, std::size_t length)
{
#ifdef MADV_HUGEPAGE
  // 2 MB, the large page of x86-64 and of arm64 with 4 KB pages.
  advise_whole_units(start, length, std::uintptr_t{2} << 20, MADV_HUGEPAGE);
#else
  (void)start;
  (void)length;
#endif
}

void fault_in_pages(void* start, std::size_t length)
{
#ifdef MADV_POPULATE_WRITE
  // A kernel older than 5.14 refuses: the writer then faults them in itself.
  advise_whole_units(start, length, static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)), MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)length;
#endif
}

namespace {

bool console_on_error_output = false;

}  // namespace

void attach_console() {}

void console_write(const PathString& text)
{
  std::FILE* console = console_on_error_output ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), console);
  std::fflush(console);
}

void move_console_to_error_output() { console_on_error_output = true; }

bool error_output_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void write_error_output(const PathString& text)
{
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written <= 0)
      return;
    done += static_cast<std::size_t>(written);
  }
}

namespace {

// A slot's path is whole before it is marked ready, and unmarked before it
// changes: the handler, which may run on any thread, reads only ready ones.
char cleanup_paths[interrupt_cleanup_slots][PATH_MAX];
std::atomic<bool> cleanup_ready[interrupt_cleanup_slots];
std::mutex claiming;  // two jobs claiming at once never take one slot
bool slot_taken[interrupt_cleanup_slots];

// Every signal whose default action ends the process and that can be caught.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2};

// What an interrupt does, one for the process as the signals are: it ends
// the process, until the job's last word holds it until exit. The handler
// claims the process's end before it removes anything, and the job claims
// the hold before its file moves, each only from the first state: so an
// interrupt never ends the process once the file may be in place, and the
// file never moves once an interrupt is ending the process.
enum InterruptState : int { interrupt_ends_process, interrupt_ending_process, interrupt_held_until_exit };
std::atomic<int> interrupt_state{interrupt_ends_process};
static_assert(std::atomic<int>::is_always_lock_free, "read and written by a signal handler");

void remove_on_interrupt(int signal_number, siginfo_t* info, void*)
{
  // The process's own write to a pipe whose reader has gone: returning lets
  // the write fail with EPIPE, and the job fail and clean up as after any
  // failed write. The same signal sent by another process ends it below.
  if (signal_number == SIGPIPE && info && info->si_pid == ::getpid())
    return;
  // Held until exit, the process goes on to end with the job's status; or
  // another thread's interrupt is ending it already.
  int state = interrupt_ends_process;
  if (!interrupt_state.compare_exchange_strong(state, interrupt_ending_process))
    return;
  for (int slot = 0; slot < interrupt_cleanup_slots; ++slot)
    if (cleanup_ready[slot].load(std::memory_order_acquire))
      ::unlink(cleanup_paths[slot]);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);  // delivered, as the default action, once this handler returns
}

}  // namespace

void watch_interrupts()
{
  struct sigaction action {};
  action.sa_sigaction = remove_on_interrupt;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal_number : ending_signals)
    sigaddset(&action.sa_mask, signal_number);  // one clean-up at a time
  for (int signal_number : ending_signals)
    ::sigaction(signal_number, &action, nullptr);
}

namespace {

thread_local sigset_t held_mask;  // each thread holds its own

sigset_t watched_signals()
{
  sigset_t watched;
  sigemptyset(&watched);
  for (int signal_number : ending_signals)
    sigaddset(&watched, signal_number);
  return watched;
}

// Blocks the watched signals and returns the mask that was in force.
sigset_t block_watched_signals()
{
  const sigset_t watched = watched_signals();
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &watched, &previous);
  return previous;
}

// A watched signal that has come and waits, blocked, to be acted on.
bool watched_signal_pending()
{
  sigset_t pending;
  if (::sigpending(&pending) != 0)
    return false;
  for (int signal_number : ending_signals)
    if (sigismember(&pending, signal_number) == 1)
      return true;
  return false;
}

}  // namespace

void hold_interrupts() { held_mask = block_watched_signals(); }

void release_interrupts() { ::pthread_sigmask(SIG_SETMASK, &held_mask, nullptr); }

bool hold_interrupts_until_exit()
{
  const sigset_t watched = watched_signals();
  const sigset_t previous = block_watched_signals();
  // A signal that came while blocked is acted on first, as it would have
  // been: it ends the process, unless it is the process's own SIGPIPE.
  while (watched_signal_pending()) {
    ::pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
    ::pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  }
  int state = interrupt_ends_process;
  interrupt_state.compare_exchange_strong(state, interrupt_held_until_exit);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return state != interrupt_ending_process;
}

int add_interrupt_cleanup(const PathString& path)
{
  std::lock_guard<std::mutex> hold(claiming);
  for (int slot = 0; slot < interrupt_cleanup_slots; ++slot) {
    if (slot_taken[slot])
      continue;
    slot_taken[slot] = true;
    const std::size_t length = std::min(path.size(), sizeof cleanup_paths[slot] - 1);
    std::memcpy(cleanup_paths[slot], path.data(), length);
    cleanup_paths[slot][length] = '\0';
    cleanup_ready[slot].store(true, std::memory_order_release);
    return slot;
  }
  return -1;
}

void remove_interrupt_cleanup(int slot)
{
  if (slot < 0 || slot >= interrupt_cleanup_slots)
    return;
  std::lock_guard<std::mutex> hold(claiming);
  cleanup_ready[slot].store(false, std::memory_order_release);
  slot_taken[slot] = false;
}
