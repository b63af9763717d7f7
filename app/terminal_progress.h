// Progress on a terminal, for the command line: the step and how far its
// current pass has gone, on one line of standard error ("Step 3/4  42%"),
// redrawn at most ten times a second. Nothing is shown when standard error
// is not a terminal, so that scripts see the same text as ever.
#pragma once

#include <chrono>
#include <string>

#include "codec/progress.h"

struct TerminalProgress {
  std::string step;          // "Step 1/4"
  unsigned pass_length = 0;  // 0 until a pass begins
  unsigned done = 0;
  std::chrono::steady_clock::time_point last_draw{};
  std::size_t drawn_length = 0;  // of what the line shows now
};

// The channel a job reports to: it draws on the terminal, if there is one;
// otherwise it is empty.
ProgressChannel progress_on_terminal(TerminalProgress& line);
// Clears the line, before the result is printed.
void erase_terminal_progress(TerminalProgress& line);
