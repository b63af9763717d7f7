// The command line: the switches and arguments read, one job run with
// progress on the terminal, and the outcome printed with its exit status.
#include "app/command_line.h"

#include <string>

#include "app/app_texts.h"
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

// A merge's rule switch, right after the merge switch: -exact marks every
// MCU with any changed pixel, -tolerant only the clearly edited ones;
// without either the comparison picks the rule for the picture.
bool is_rule_switch(const PathString& argument, ComparisonRule& rule)
{
  if (argument == KS_TEXT("-exact") || argument == KS_TEXT("-EXACT"))
    rule = ComparisonRule::exact;
  else if (argument == KS_TEXT("-tolerant") || argument == KS_TEXT("-TOLERANT"))
    rule = ComparisonRule::tolerant;
  else
    return false;
  return true;
}

// A merge's coding switch, next to its rule switch: -optimize writes one
// sequential scan with optimized tables instead of the source's coding.
bool is_optimize_switch(const PathString& argument)
{
  return argument == KS_TEXT("-optimize") || argument == KS_TEXT("-OPTIMIZE");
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

// The index of the tint name, or -1 when it names none.
int tint_mode_named(const PathString& name)
{
  for (int mode = 0; mode < tint_mode_count; ++mode)
    if (name == user_text(tint_mode_names[mode]))
      return mode;
  return -1;
}

// The process-wide settings a job on the command line wants: an interrupt
// removes what the job has written so far, and freed memory is kept for the
// next step's arrays.
void prepare_process_for_job()
{
  watch_interrupts();
  keep_freed_memory_for_reuse();
}

// A merge's arguments: its switches, then the three files and the tint, if
// any, from files on.
struct MergeArguments {
  bool quality100 = false;
  bool optimize = false;
  ComparisonRule rule = ComparisonRule::automatic;
  PathChar** files = nullptr;  // null: the arguments are not a merge's
  int file_count = 0;          // with the tint
};

MergeArguments merge_arguments(int argc, PathChar** argv)
{
  MergeArguments merge;
  if (argc < 2 || !is_merge_switch(argv[1], merge.quality100))
    return merge;
  // The rule and coding switches, each once, in either order.
  int first_file = 2;
  bool rule_given = false;
  for (; first_file < argc; ++first_file) {
    if (!rule_given && is_rule_switch(argv[first_file], merge.rule))
      rule_given = true;
    else if (!merge.optimize && is_optimize_switch(argv[first_file]))
      merge.optimize = true;
    else
      break;
  }
  if (argc - first_file >= 3) {
    merge.files = argv + first_file;
    merge.file_count = argc - first_file;
  }
  return merge;
}

// The file a job is asked to write: the BMP or PNG of a decode, the output
// of a merge; null when the arguments ask for neither.
const PathChar* destination_argument(int argc, PathChar** argv)
{
  const PathString command = argc >= 2 ? argv[1] : KS_TEXT("");
  if (is_decode_switch(command) && argc >= 4)
    return argv[3];
  const MergeArguments merge = merge_arguments(argc, argv);
  return merge.files ? merge.files[2] : nullptr;
}

void console_print(const std::string& text) { console_write(user_text(text)); }

void print_usage()
{
  for (const char* line : messages::usage_lines)
    console_print(line);
}

// The caption of a failure's step, then the result or the failure's text.
void print_outcome(const JobOutcome& outcome)
{
  if (!outcome.success)
    console_print(std::string(messages::error_captions[outcome.step_code]) + "\n");
  console_print(outcome.text + "\n");
}

// Runs one job with progress on the terminal, if there is one, and prints
// its outcome.
int run_job(JobOutcome (*job)(const JobRequest&, const ProgressChannel&), const JobRequest& request)
{
  prepare_process_for_job();
  TerminalProgress terminal;
  const JobOutcome outcome = job(request, progress_on_terminal(terminal));
  erase_terminal_progress(terminal);
  print_outcome(outcome);
  return outcome.success ? exit_success : exit_job_failed;
}

}  // namespace

int run_command_line(int argc, PathChar** argv)
{
  attach_console();
  const PathString command = argc >= 2 ? argv[1] : KS_TEXT("");
  // The version alone, for scripts that read its first line.
  if (command == KS_TEXT("--version")) {
    console_print(messages::usage_lines[0]);
    console_print(library_version_line());
    return exit_success;
  }
  // A job writing its file to standard output leaves that stream to the
  // file alone: its text, the first line included, goes to standard error.
  const PathChar* destination = destination_argument(argc, argv);
  if (destination && is_standard_output(destination))
    move_console_to_error_output();
  console_print("\n");
  if (is_help_switch(command)) {
    print_usage();
    return exit_success;
  }
  if (is_decode_switch(command) && argc >= 4) {
    JobRequest request;
    request.source_jpeg_path = argv[2];
    request.picture_path = argv[3];
    return run_job(run_decode_job, request);
  }
  const MergeArguments merge = merge_arguments(argc, argv);
  if (merge.files) {
    const int tint_mode = merge.file_count >= 4 ? tint_mode_named(merge.files[3]) : tint_none;
    if (tint_mode >= 0) {
      JobRequest request;
      request.source_jpeg_path = merge.files[0];
      request.picture_path = merge.files[1];
      request.output_jpeg_path = merge.files[2];
      request.tint_mode = static_cast<TintMode>(tint_mode);
      request.quality100 = merge.quality100;
      request.optimize = merge.optimize;
      request.comparison_rule = merge.rule;
      return run_job(run_merge_job, request);
    }
  }
  print_usage();
  return exit_usage;
}
