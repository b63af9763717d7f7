#include "codec/progress.h"

#include <cstdio>

#include "codec/codec_texts.h"

void progress_begin(const ProgressChannel* channel, unsigned count)
{
  if (channel && channel->begin)
    channel->begin(channel->listener, count);
}

void progress_step(const ProgressChannel* channel)
{
  if (channel && channel->step)
    channel->step(channel->listener);
}

void show_step_text(const ProgressChannel& channel, const char* text)
{
  if (channel.show_step_text)
    channel.show_step_text(channel.listener, text);
}

bool job_cancel_requested(const ProgressChannel* channel)
{
  return channel && channel->cancel && channel->cancel->load();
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
  CodecCall* call = codec_call_of(cinfo);
  if (job_cancel_requested(call->channel))
    fail_codec_call(cinfo, messages::job_cancelled);
  // Each scan costs a pass over the picture's blocks, however few its bytes:
  // a file of endless scans is refused as the library reads their headers.
  // A source of one scan never has more (another scan header is the
  // library's own error), and while a second thread reads it, the scan count
  // is that thread's to write.
  const j_decompress_ptr source = cinfo->is_decompressor ? reinterpret_cast<j_decompress_ptr>(cinfo) : nullptr;
  if (source && source->inputctl->has_multiple_scans && source->input_scan_number > most_scans) {
    char text[step_error_text_size];
    std::snprintf(text, sizeof text, messages::too_many_scans, most_scans);
    fail_codec_call(cinfo, text);
  }
  long counter = cinfo->progress->pass_counter;
  if (counter < call->last_pass_counter)
    progress_begin(call->channel, static_cast<unsigned>(cinfo->progress->pass_limit));
  else
    progress_step(call->channel);
  call->last_pass_counter = counter;
}
