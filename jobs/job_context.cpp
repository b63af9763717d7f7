#include "jobs/job_context.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "jobs/messages.h"

const PathChar* const TintModeNames[tint_mode_count] = {
  KS_TEXT("None"), KS_TEXT("Invert"), KS_TEXT("Light"), KS_TEXT("Dark"),
  KS_TEXT("R"),    KS_TEXT("G"),      KS_TEXT("B"),
};

const PathChar* const ErrorCaptions[step_code_count] = {
  KS_TEXT("Error:Source JPEG Decode"),
  KS_TEXT("Error:Step.0 Check file name"),
  KS_TEXT("Error:Step.1 Source JPEG Decode"),
  KS_TEXT("Error:Step.2 Compare"),
  KS_TEXT("Error:Step.3 Encode modified BMP"),
  KS_TEXT("Error:Step.4 Collage"),
};

JobRequest job_request;
JobOutcome job_outcome;
PathString ResultText;
ProgressChannel progress_channel;

namespace {

std::atomic<bool> cancel_requested{false};

}  // namespace

void request_job_cancel() { cancel_requested = true; }
void clear_job_cancel() { cancel_requested = false; }
bool job_cancel_requested() { return cancel_requested; }

// The table a fresh manager points at is the library's own, static and constant.
const char* library_message(int code)
{
  jpeg_error_mgr library;
  jpeg_std_error(&library);
  return code > 0 && code <= library.last_jpeg_message ? library.jpeg_message_table[code] : "";
}

void close_open_files(std::initializer_list<std::FILE*> files)
{
  for (std::FILE* file : files)
    if (file)
      std::fclose(file);
}

void progress_begin(unsigned count)
{
  if (progress_channel.begin)
    progress_channel.begin(count);
}

void progress_step()
{
  if (progress_channel.step)
    progress_channel.step();
}

void show_step_text(const PathChar* text)
{
  if (progress_channel.show_step_text)
    progress_channel.show_step_text(text);
}

void report_outcome(JobOwner owner, int success, int step_code)
{
  job_outcome.success = success;
  job_outcome.step_code = step_code;
  if (owner)
    owner(success, step_code);
}

void report_refusal(JobOwner owner, const PathChar* text, int step_code)
{
  ResultText = text;
  report_outcome(owner, 0, step_code);
}

void result_from_step_text(const char* text)
{
  if (!text_from_narrow(text, ResultText))
    ResultText = messages::conversion_error;
}

void format_decode_result(int mcu_width, int mcu_height)
{
  std::string text = "OK\nMCU Size = " + std::to_string(mcu_width) + "," + std::to_string(mcu_height);
  text_from_narrow(text.c_str(), ResultText);
}

void append_warning(const char* warning)
{
  PathString text;
  if (!warning || !*warning || !text_from_narrow(warning, text))
    return;
  ResultText += KS_TEXT("\n");
  ResultText += messages::warning_prefix;
  ResultText += text;
}

void attach_codec_progress(j_common_ptr cinfo)
{
  if (cinfo->err->trace_level != 0)
    return;
  jpeg_progress_mgr* progress = &codec_call_of(cinfo)->progress;
  progress->progress_monitor = codec_progress_monitor;
  cinfo->progress = progress;
}

void codec_progress_monitor(j_common_ptr cinfo)
{
  if (job_cancel_requested())
    fail_codec_call(cinfo, messages::job_cancelled);
  // Each scan costs a pass over the picture's blocks, however few its bytes:
  // a file of endless scans is refused as the library reads their headers.
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > most_scans) {
    char text[step_error_text_size];
    std::snprintf(text, sizeof text, messages::too_many_scans, most_scans);
    fail_codec_call(cinfo, text);
  }
  CodecCall* call = codec_call_of(cinfo);
  long counter = cinfo->progress->pass_counter;
  if (counter < call->last_pass_counter)
    progress_begin(static_cast<unsigned>(cinfo->progress->pass_limit));
  else
    progress_step();
  call->last_pass_counter = counter;
}
