/*
 * Shows a job's progress on one line of standard error by filling a ProgressChannel with three
 * callbacks that share the TerminalProgress given as the listener. A new step's text resets the
 * pass and redraws at once. Beginning or advancing a pass redraws only when 100 ms have passed
 * since the last draw. Each draw starts with a carriage return, and erase_terminal_progress blanks
 * the line once something has been drawn.
 */
#include "app/terminal_progress.h"

#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto least_time_between_draws = std::chrono::milliseconds(100);

void draw(TerminalProgress& line, bool now)
{
  const Clock::time_point time = Clock::now();
  if (!now && time - line.last_draw < least_time_between_draws)
    return;
  line.last_draw = time;
  std::string text = line.step;
  if (line.pass_length > 0) {
    // done is clamped to the pass length so the figure never passes 100%; 3 of 4 gives 300 / 4 =
    // 75%.
    const unsigned done = line.done < line.pass_length ? line.done : line.pass_length;
    text += "  " + std::to_string(100ULL * done / line.pass_length) + "%";
  }
  // Spaces cover what was longer before.
  const std::size_t length = text.size();
  if (length < line.drawn_length)
    text.append(line.drawn_length - length, ' ');
  write_error_output(user_text("\r" + text));
  // The unpadded length is kept, so the next draw pads only over real text.
  line.drawn_length = length;
}

TerminalProgress& line_of(void* listener) { return *static_cast<TerminalProgress*>(listener); }

void begin_pass(void* listener, unsigned count)
{
  TerminalProgress& line = line_of(listener);
  line.pass_length = count;
  line.done = 0;
  draw(line, false);
}

void step_pass(void* listener)
{
  TerminalProgress& line = line_of(listener);
  line.done++;
  draw(line, false);
}

void show_step(void* listener, const char* text)
{
  TerminalProgress& line = line_of(listener);
  line.step = text;
  line.pass_length = 0;
  draw(line, true);
}

}  // namespace

ProgressChannel progress_on_terminal(TerminalProgress& line)
{
  ProgressChannel channel;
  if (!error_output_is_terminal())
    return channel;
  channel.listener = &line;
  channel.begin = begin_pass;
  channel.step = step_pass;
  channel.show_step_text = show_step;
  return channel;
}

void erase_terminal_progress(TerminalProgress& line)
{
  if (line.drawn_length == 0)
    return;
  // The line is a carriage return, drawn_length plus one spaces, and a carriage return, leaving
  // the cursor at the start of the now-blank line.
  std::string blank(line.drawn_length + 2, ' ');
  blank.front() = blank.back() = '\r';
  write_error_output(user_text(blank));
  line.drawn_length = 0;
}
