#include "app/command_line.h"

#include <string>

#include "app/terminal_progress.h"
#include "jobs/decode_job.h"
#include "jobs/job_context.h"
#include "jobs/merge_job.h"

namespace {

const PathChar* const usage_lines[] = {
  KS_TEXT("Kestrin V1.05\n"),
  KS_TEXT(" Usage\n"),
  KS_TEXT("  kestrin -decode original.jpg output.bmp\n"),
  KS_TEXT("  kestrin -merge original.jpg retouched.bmp output.jpg [Debugmode]\n"),
  KS_TEXT("  kestrin -merge100 original.jpg retouched.bmp output.jpg [Debugmode]\n"),
  KS_TEXT("   Debugmode:Invert|Light|Dark|R|G|B\n"),
};

const PathChar* const program_version_line = usage_lines[0];

bool is_help_switch(const PathString& argument)
{
  return argument == KS_TEXT("-h") || argument == KS_TEXT("--help") || argument == KS_TEXT("/?");
}

// The JPEG library Kestrin was built with, "libjpeg-turbo 2.1.5 (libjpeg API 6.2)".
PathString library_version_line()
{
  const int version = LIBJPEG_TURBO_VERSION_NUMBER;
  const std::string line = "libjpeg-turbo " + std::to_string(version / 1000000) + "." +
                           std::to_string(version / 1000 % 1000) + "." + std::to_string(version % 1000) +
                           " (libjpeg API " + std::to_string(JPEG_LIB_VERSION / 10) + "." +
                           std::to_string(JPEG_LIB_VERSION % 10) + ")\n";
  return PathString(line.begin(), line.end());
}

bool is_decode_switch(const PathString& argument)
{
  return argument == KS_TEXT("-decode") || argument == KS_TEXT("-DECODE");
}

bool is_merge_switch(const PathString& argument, int& quality100)
{
  if (argument == KS_TEXT("-merge") || argument == KS_TEXT("-MERGE"))
    quality100 = 0;
  else if (argument == KS_TEXT("-merge100") || argument == KS_TEXT("-MERGE100"))
    quality100 = 1;
  else
    return false;
  return true;
}

// The index of the tint name, or -1 when it names none.
int tint_mode_named(const PathString& name)
{
  for (int mode = 0; mode < tint_mode_count; ++mode)
    if (name == TintModeNames[mode])
      return mode;
  return -1;
}

// The process-wide settings a job on the command line wants: an interrupt
// removes what the job has written so far, freed memory is kept for the
// next step's arrays, and progress shows on a terminal.
void prepare_process_for_job()
{
  watch_interrupts();
  keep_freed_memory_for_reuse();
  show_progress_on_terminal();
}

// The file a job is asked to write: the BMP of a decode, the output of a
// merge; null when the arguments ask for neither.
const PathChar* destination_argument(int argc, PathChar** argv)
{
  const PathString command = argc >= 2 ? argv[1] : KS_TEXT("");
  int quality100 = 0;
  if (is_decode_switch(command) && argc >= 4)
    return argv[3];
  if (is_merge_switch(command, quality100) && argc >= 5)
    return argv[4];
  return nullptr;
}

int finish_job()
{
  erase_terminal_progress();
  print_outcome();
  return job_outcome.success ? exit_success : exit_job_failed;
}

}  // namespace

void console_print(const PathString& text) { console_write(text); }

void print_usage()
{
  for (const PathChar* line : usage_lines)
    console_print(line);
}

void print_outcome()
{
  if (!job_outcome.success)
    console_print(PathString(ErrorCaptions[job_outcome.step_code]) + KS_TEXT("\n"));
  console_print(ResultText + KS_TEXT("\n"));
}

int run_command_line(int argc, PathChar** argv)
{
  attach_console();
  const PathString command = argc >= 2 ? argv[1] : KS_TEXT("");
  // The version alone, for scripts that read its first line.
  if (command == KS_TEXT("--version")) {
    console_print(program_version_line);
    console_print(library_version_line());
    return exit_success;
  }
  // A job writing its file to standard output leaves that stream to the
  // file alone: its text, the first line included, goes to standard error.
  const PathChar* destination = destination_argument(argc, argv);
  if (destination && is_standard_output(destination))
    move_console_to_error_output();
  console_print(KS_TEXT("\n"));
  if (is_help_switch(command)) {
    print_usage();
    return exit_success;
  }
  if (is_decode_switch(command) && argc >= 4) {
    JobRequest request;
    request.source_jpeg_path = argv[2];
    request.bmp_path = argv[3];
    prepare_process_for_job();
    run_decode_job(request, nullptr);
    return finish_job();
  }
  int quality100 = 0;
  if (is_merge_switch(command, quality100) && argc >= 5) {
    const int tint_mode = argc >= 6 ? tint_mode_named(argv[5]) : TINT_NONE;
    if (tint_mode >= 0) {
      JobRequest request;
      request.source_jpeg_path = argv[2];
      request.bmp_path = argv[3];
      request.output_jpeg_path = argv[4];
      request.tint_mode = tint_mode;
      request.quality100 = quality100;
      prepare_process_for_job();
      run_merge_job(request, nullptr);
      return finish_job();
    }
  }
  print_usage();
  return exit_usage;
}
