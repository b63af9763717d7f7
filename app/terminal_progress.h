// Progress on a terminal, for the command line: the step and how far its
// current pass has gone, on one line of standard error ("Step 3/4  42%"),
// redrawn at most ten times a second. Nothing is shown when standard error
// is not a terminal, so that scripts see the same text as ever.
#pragma once

// Makes the jobs' progress channel draw on the terminal, if there is one.
void show_progress_on_terminal();
// Clears the line, before the result is printed.
void erase_terminal_progress();
