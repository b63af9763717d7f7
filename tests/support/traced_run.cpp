#include "tests/support/traced_run.h"

#include <csignal>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<char*> pointers_to(std::vector<std::string>& texts)
{
  std::vector<char*> pointers;
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the new process, before the program is loaded: only calls that are safe
// between fork and exec in a process with threads.
[[noreturn]] void become_traced_program(char* const* argv, char* const* envp)
{
  const int quiet = ::open("/dev/null", O_WRONLY);
  ::dup2(quiet, STDOUT_FILENO);
  ::dup2(quiet, STDERR_FILENO);
  const struct rlimit no_core = {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
  ::execve(argv[0], argv, envp);  // the tracer is told once the program is loaded
  ::_exit(127);
}

// Reads the stop the traced thread stands at into stop: an entry brings the
// call and its arguments, a return its result.
void read_stop(pid_t child, SystemCallStop& stop)
{
  __ptrace_syscall_info info{};
  ::ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info);
  stop.entry = info.op == PTRACE_SYSCALL_INFO_ENTRY;
  if (stop.entry) {
    stop.number = static_cast<long>(info.entry.nr);
    for (int i = 0; i < 6; ++i)
      stop.arguments[i] = info.entry.args[i];
  } else {
    stop.result = info.exit.rval;
  }
}

// The environment with leak checking off: a sanitized build's leak check
// runs at exit and cannot work under ptrace, which it takes for a failure.
std::vector<std::string> without_leak_check(std::vector<std::string> environment)
{
  const std::string asan_options = "ASAN_OPTIONS=";
  for (std::string& variable : environment)
    if (variable.rfind(asan_options, 0) == 0) {
      variable += ":detect_leaks=0";
      return environment;
    }
  environment.push_back(asan_options + "detect_leaks=0");
  return environment;
}

}  // namespace

int run_traced(const std::vector<std::string>& command, const std::vector<std::string>& environment,
               const std::function<void(pid_t, const SystemCallStop&)>& at_stop)
{
  std::vector<std::string> arguments = command, variables = without_leak_check(environment);
  const std::vector<char*> argv = pointers_to(arguments), envp = pointers_to(variables);
  const pid_t child = ::fork();
  if (child == 0)
    become_traced_program(argv.data(), envp.data());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
    return status;
  // The stop after the program was loaded is the tracer's own: nothing to deliver.
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  SystemCallStop stop;
  int signal_to_deliver = 0;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, child, nullptr, signal_to_deliver);
    signal_to_deliver = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
      return status;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      read_stop(child, stop);
      at_stop(child, stop);
    } else if (status >> 16 == 0) {
      signal_to_deliver = WSTOPSIG(status);  // a signal on its way to the program, handed on
    }
  }
}

std::string descriptor_path(pid_t process, long long descriptor)
{
  const std::string link = "/proc/" + std::to_string(process) + "/fd/" + std::to_string(descriptor);
  char target[4096];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}
