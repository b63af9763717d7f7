#include "codec/progress.h"

#include <atomic>
#include <cstdio>

#include "codec/messages.h"

ProgressChannel progress_channel;

namespace {

std::atomic<bool> cancel_requested{false};

}  // namespace

void request_job_cancel() { cancel_requested = true; }
void clear_job_cancel() { cancel_requested = false; }
bool job_cancel_requested() { return cancel_requested; }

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
