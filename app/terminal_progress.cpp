#include "app/terminal_progress.h"

#include <chrono>
#include <string>

#include "jobs/job_context.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto least_time_between_draws = std::chrono::milliseconds(100);

struct TerminalLine {
  PathString step;         // "Step 1/4"
  unsigned pass_length;    // 0 until a pass begins
  unsigned done;
  Clock::time_point last_draw;
  std::size_t drawn_length;  // of what the line shows now
};

TerminalLine line;

PathString number_text(unsigned number)
{
  const std::string digits = std::to_string(number);
  return PathString(digits.begin(), digits.end());
}

void draw(bool now)
{
  const Clock::time_point time = Clock::now();
  if (!now && time - line.last_draw < least_time_between_draws)
    return;
  line.last_draw = time;
  PathString text = line.step;
  if (line.pass_length > 0) {
    const unsigned done = line.done < line.pass_length ? line.done : line.pass_length;
    text += KS_TEXT("  ") + number_text(static_cast<unsigned>(100ULL * done / line.pass_length)) + KS_TEXT("%");
  }
  // Spaces cover what was longer before.
  const std::size_t length = text.size();
  if (length < line.drawn_length)
    text.append(line.drawn_length - length, KS_TEXT(' '));
  text.insert(text.begin(), KS_TEXT('\r'));
  write_error_output(text);
  line.drawn_length = length;
}

void begin_pass(unsigned count)
{
  line.pass_length = count;
  line.done = 0;
  draw(false);
}

void step_pass()
{
  line.done++;
  draw(false);
}

void show_step(const PathChar* text)
{
  line.step = text;
  line.pass_length = 0;
  draw(true);
}

}  // namespace

void show_progress_on_terminal()
{
  if (!error_output_is_terminal())
    return;
  line = TerminalLine{};
  progress_channel.begin = begin_pass;
  progress_channel.step = step_pass;
  progress_channel.show_step_text = show_step;
}

void erase_terminal_progress()
{
  if (line.drawn_length == 0)
    return;
  PathString blank(line.drawn_length + 2, KS_TEXT(' '));
  blank.front() = blank.back() = KS_TEXT('\r');
  write_error_output(blank);
  line.drawn_length = 0;
}
