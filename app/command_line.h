// The console front end: arguments in, one job, outcome printed.
#pragma once

#include "platform/platform.h"

// Exit statuses of the command line.
constexpr int exit_success = 0;
constexpr int exit_job_failed = 1;
constexpr int exit_usage = 2;

// Runs the command in argv[1..] and returns the process's exit status.
int run_command_line(int argc, PathChar** argv);
