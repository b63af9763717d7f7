// Progress reporting and cancelling, as a job and its codec calls see them:
// a channel that a front end fills for the one job it runs, and the
// library's progress monitor that reports to the call's channel and ends the
// call on a cancel or an endless file. It holds no picture and knows no job,
// and nothing here is one per process: two jobs, each with its own channel,
// never see each other's reports.
#pragma once

#include <atomic>

#include "codec/codec_call.h"
#include "codec/jpeg_compat.h"

// Progress: a listener with three operations, and the flag a front end sets
// to stop the job (the dialog being closed); the job's next progress report
// then ends its step as a failure, and the job cleans up as after any
// failure. An empty channel (the command line without a terminal, the
// tests) hears nothing and never cancels.
struct ProgressChannel {
  void* listener = nullptr;
  void (*begin)(void* listener, unsigned count) = nullptr;
  void (*step)(void* listener) = nullptr;
  void (*show_step_text)(void* listener, const char* text) = nullptr;  // UTF-8
  const std::atomic<bool>* cancel = nullptr;
};
void progress_begin(const ProgressChannel* channel, unsigned count);
void progress_step(const ProgressChannel* channel);
void show_step_text(const ProgressChannel& channel, const char* text);
bool job_cancel_requested(const ProgressChannel* channel);

// The most scans a source may have. A progressive file from cjpeg has 10
// (6 in grey); a scan for the DC and one for each AC coefficient of each of
// four components would make 256.
constexpr int most_scans = 256;

// Codec progress, kept in the codec call cinfo belongs to and reported to
// the call's channel: a new pass (counter went down) starts a new range. The
// monitor also ends the call when the job is cancelled, or when a source
// being read has more than most_scans scans.
void attach_codec_progress(j_common_ptr cinfo);
void codec_progress_monitor(j_common_ptr cinfo);
