// A program run under ptrace and stopped at each system call of its first
// thread, on entry and on return, so that a test can act at an exact point of
// its run (send it a signal just before it moves a file into place) with no
// timing involved. What the program does in between is its own. Linux only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

struct SystemCallStop {
  bool entry = false;                    // entering the call; else returning from it
  long number = -1;                      // the call, as <sys/syscall.h> numbers it
  unsigned long long arguments[6] = {};  // as the call was entered, kept for its return
  long long result = 0;                  // on return
};

// Runs a program (command[0], by its path) with the given environment, its
// standard output and error sent to /dev/null, no core file and, in a
// sanitized build, no leak check. At each stop of its first thread at_stop
// is called while the program stands still; a signal sent to it then
// arrives as one sent at that point of its run.
// Signals reach the program as they would untraced. Returns the wait status
// of its end.
int run_traced(const std::vector<std::string>& command, const std::vector<std::string>& environment,
               const std::function<void(pid_t, const SystemCallStop&)>& at_stop);

// The path an open descriptor of a process names; empty when it names none.
std::string descriptor_path(pid_t process, long long descriptor);
