// The command line: the switches, options and arguments read, one job run
// with progress on the terminal, and the outcome printed, as text or as
// JSON, with its exit status.
//
// The form: the job's switch first (-decode, -merge or -merge100), then a
// merge's own switches (-exact, -tolerant) right after it, then the files
// (and a merge's tint). The options that start with "--" may stand anywhere
// after the job's switch, before, between or after the files.
#include "app/command_line.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_texts.h"
#include "app/outcome_json.h"
#include "app/terminal_progress.h"
#include "jobs/decode_job.h"
#include "jobs/merge_job.h"

namespace {

bool is_help_switch(const PathString& argument)
{
  return argument == KS_TEXT("-h") || argument == KS_TEXT("--help") || argument == KS_TEXT("/?");
}

// The JPEG library Kestrin was built with, "libjpeg-turbo 2.1.5 (libjpeg API 6.2)".
std::string library_version_line()
{
  const int version = LIBJPEG_TURBO_VERSION_NUMBER;
  return "libjpeg-turbo " + std::to_string(version / 1000000) + "." + std::to_string(version / 1000 % 1000) + "." +
    std::to_string(version % 1000) + " (libjpeg API " + std::to_string(JPEG_LIB_VERSION / 10) + "." +
    std::to_string(JPEG_LIB_VERSION % 10) + ")\n";
}

bool is_decode_switch(const PathString& argument)
{
  return argument == KS_TEXT("-decode") || argument == KS_TEXT("-DECODE");
}

bool is_merge_switch(const PathString& argument, bool& quality100)
{
  if (argument == KS_TEXT("-merge") || argument == KS_TEXT("-MERGE"))
    quality100 = false;
  else if (argument == KS_TEXT("-merge100") || argument == KS_TEXT("-MERGE100"))
    quality100 = true;
  else
    return false;
  return true;
}

// A merge's own switches, right after the merge switch, in any order: each
// sets its part of the request. -exact marks every MCU with any changed
// pixel, -tolerant only the clearly edited ones; without either the
// comparison picks the rule for the picture. -optimize writes one
// sequential scan with optimized tables instead of the source's coding.
struct MergeSwitch {
  const PathChar* name;
  const PathChar* upper_case;
  void (*apply)(JobRequest& request);
};
const MergeSwitch merge_switches[] = {
  {KS_TEXT("-exact"), KS_TEXT("-EXACT"), [](JobRequest& r) { r.comparison_rule = ComparisonRule::exact; }},
  {KS_TEXT("-tolerant"), KS_TEXT("-TOLERANT"), [](JobRequest& r) { r.comparison_rule = ComparisonRule::tolerant; }},
  {KS_TEXT("-optimize"), KS_TEXT("-OPTIMIZE"), [](JobRequest& r) { r.optimize = true; }},
};

const MergeSwitch* merge_switch_named(const PathString& argument)
{
  for (const MergeSwitch& merge_switch : merge_switches)
    if (argument == merge_switch.name || argument == merge_switch.upper_case)
      return &merge_switch;
  return nullptr;
}

// The index of the tint name, or -1 when it names none.
int tint_mode_named(const PathString& name)
{
  for (int mode = 0; mode < tint_mode_count; ++mode)
    if (name == user_text(tint_mode_names[mode]))
      return mode;
  return -1;
}

// A share in percent, 0 to 100, with or without a "%" after it; false when
// the text is not one.
bool percent_named(const PathString& text, double& percent)
{
  std::string number = path_text(text);
  if (!number.empty() && number.back() == '%')
    number.pop_back();
  if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos)
    return false;
  char* end = nullptr;
  percent = std::strtod(number.c_str(), &end);
  return *end == '\0' && percent >= 0 && percent <= 100;
}

// Whole numbers separated by commas, as many as count asks for ("10,20"
// for a place, "10,20,300,200" for a rectangle); false when the text is
// not that, or a number passes 32 bits.
bool numbers_named(const PathString& text, std::uint32_t* numbers, int count)
{
  const std::string list = path_text(text);
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    const std::size_t end = i + 1 < count ? list.find(',', at) : list.size();
    if (end == std::string::npos || end == at || end - at > 10)
      return false;
    const std::string digits = list.substr(at, end - at);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    const unsigned long long value = std::stoull(digits);
    if (value > UINT32_MAX)
      return false;
    numbers[i] = static_cast<std::uint32_t>(value);
    at = end + 1;
  }
  return true;
}

// The arguments read: the job and its request, or nothing a job can run.
struct Command {
  bool runs_job = false;
  JobKind job = JobKind::decode;
  JobRequest request;
  bool json = false;
  bool quiet = false;
};

// Reads the "--" options out of the arguments after the job's switch,
// leaving the rest in order; false on an option unknown, without its value,
// or not the job's own (--max-replaced and --at are a merge's, --region a
// decode's).
bool take_options(const std::vector<PathString>& arguments, Command& command, std::vector<PathString>& rest)
{
  const bool merge = command.job == JobKind::merge;
  JobRequest& request = command.request;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const PathString& argument = arguments[i];
    if (argument.rfind(KS_TEXT("--"), 0) != 0) {
      rest.push_back(argument);
    } else if (argument == KS_TEXT("--json")) {
      command.json = true;
    } else if (argument == KS_TEXT("--quiet")) {
      command.quiet = true;
    } else if (argument == KS_TEXT("--max-replaced") && merge && i + 1 < arguments.size() &&
               percent_named(arguments[i + 1], request.max_replaced_percent)) {
      ++i;
    } else if (argument == KS_TEXT("--region") && !merge && i + 1 < arguments.size()) {
      std::uint32_t numbers[4];
      if (!numbers_named(arguments[++i], numbers, 4))
        return false;
      request.region = PictureRect{numbers[0], numbers[1], numbers[2], numbers[3]};
    } else if (argument == KS_TEXT("--at") && merge && i + 1 < arguments.size()) {
      std::uint32_t numbers[2];
      if (!numbers_named(arguments[++i], numbers, 2))
        return false;
      request.patch_at = PatchPlace{numbers[0], numbers[1]};
    } else {
      return false;
    }
  }
  return true;
}

// The decode's two files, or the merge's own switches, three files and the
// tint, if any.
bool read_job_arguments(const std::vector<PathString>& rest, Command& command)
{
  JobRequest& request = command.request;
  if (command.job == JobKind::decode) {
    if (rest.size() != 2)
      return false;
    request.source_jpeg_path = rest[0];
    request.picture_path = rest[1];
    return true;
  }
  std::size_t first_file = 0;
  while (first_file < rest.size())
    if (const MergeSwitch* merge_switch = merge_switch_named(rest[first_file])) {
      merge_switch->apply(request);
      ++first_file;
    } else {
      break;
    }
  const std::size_t files = rest.size() - first_file;
  if (files != 3 && files != 4)
    return false;
  request.source_jpeg_path = rest[first_file];
  request.picture_path = rest[first_file + 1];
  request.output_jpeg_path = rest[first_file + 2];
  const int tint_mode = files == 4 ? tint_mode_named(rest[first_file + 3]) : tint_none;
  request.tint_mode = static_cast<TintMode>(tint_mode);
  return tint_mode >= 0;
}

Command command_of(int argc, PathChar** argv)
{
  Command command;
  for (int i = 1; i < argc; ++i)
    command.json = command.json || PathString(argv[i]) == KS_TEXT("--json");
  if (argc < 2)
    return command;
  const PathString job_switch = argv[1];
  if (is_merge_switch(job_switch, command.request.quality100))
    command.job = JobKind::merge;
  else if (!is_decode_switch(job_switch))
    return command;
  std::vector<PathString> rest;
  if (!take_options(std::vector<PathString>(argv + 2, argv + argc), command, rest))
    return command;
  command.runs_job = read_job_arguments(rest, command);
  return command;
}

// The process-wide settings a job on the command line wants: an interrupt
// removes what the job has written so far, and freed memory is kept for the
// next step's arrays.
void prepare_process_for_job()
{
  watch_interrupts();
  keep_freed_memory_for_reuse();
}

// The file a job is asked to write: the BMP or PNG of a decode, the output
// of a merge; empty when the arguments ask for neither.
const PathString& destination_of(const Command& command)
{
  return command.job == JobKind::decode ? command.request.picture_path : command.request.output_jpeg_path;
}

void console_print(const std::string& text) { console_write(user_text(text)); }

void print_usage()
{
  for (const char* line : messages::usage_lines)
    console_print(line);
}

// The text form: an empty line first, as the program has always printed
// it, then the caption of a failure's step, then the result or the
// failure's text. Nothing for a success when quiet.
void print_outcome(const Command& command, const JobOutcome& outcome, int exit_status)
{
  if (command.json) {
    console_print(outcome_json(command.job, outcome, exit_status));
    return;
  }
  if (command.quiet && outcome.success)
    return;
  console_print("\n");
  if (!outcome.success)
    console_print(std::string(messages::error_captions[outcome.step_code]) + "\n");
  console_print(outcome.text + "\n");
}

// Runs the job with progress on the terminal, if there is one, and prints
// its outcome.
int run_job(const Command& command)
{
  prepare_process_for_job();
  TerminalProgress terminal;
  const auto job = command.job == JobKind::decode ? run_decode_job : run_merge_job;
  const JobOutcome outcome = job(command.request, progress_on_terminal(terminal));
  erase_terminal_progress(terminal);
  const int exit_status = outcome.success ? exit_success : exit_job_failed;
  print_outcome(command, outcome, exit_status);
  return exit_status;
}

}  // namespace

int run_command_line(int argc, PathChar** argv)
{
  attach_console();
  const PathString first = argc >= 2 ? argv[1] : KS_TEXT("");
  // The version alone, for scripts that read its first line.
  if (first == KS_TEXT("--version")) {
    console_print(messages::usage_lines[0]);
    console_print(library_version_line());
    return exit_success;
  }
  if (is_help_switch(first)) {
    console_print("\n");
    print_usage();
    return exit_success;
  }
  const Command command = command_of(argc, argv);
  // A job writing its file to standard output leaves that stream to the
  // file alone: its text, the first line included, goes to standard error.
  if (command.runs_job && is_standard_output(destination_of(command)))
    move_console_to_error_output();
  if (command.runs_job)
    return run_job(command);
  if (command.json) {
    console_print(usage_json(exit_usage));
  } else {
    console_print("\n");
    print_usage();
  }
  return exit_usage;
}
