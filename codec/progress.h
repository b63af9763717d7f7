// Progress reporting and cancelling, as the steps and their codec calls
// see them: a channel of three operations that a front end may fill, the
// cancel request a front end may make, and the library's progress monitor
// that reports to the channel and ends a call on a cancel or an endless
// file. It holds no picture and knows no job.
//
// The channel and the cancel flag are one per process: they belong to the
// one front end running (the dialog fills the channel from its thread, the
// command line leaves it empty), and an atomic flag is how a front end
// reaches a job already deep in the library.
#pragma once

#include "codec/codec_call.h"
#include "codec/jpeg_compat.h"
#include "platform/platform.h"

// Progress: a sink with three operations. Without a window (the command
// line) every operation does nothing.
struct ProgressChannel {
  void (*begin)(unsigned count) = nullptr;
  void (*step)() = nullptr;
  void (*show_step_text)(const PathChar* text) = nullptr;
};
extern ProgressChannel progress_channel;
void progress_begin(unsigned count);
void progress_step();
void show_step_text(const PathChar* text);

// A front end that must stop a running job (the dialog being closed) asks
// here; the job's next progress report ends its step as a failure, and the
// job cleans up as after any failure. The front end clears the request
// before it starts a job.
void request_job_cancel();
void clear_job_cancel();
bool job_cancel_requested();

// The most scans a source may have. A progressive file from cjpeg has 10
// (6 in grey); a scan for the DC and one for each AC coefficient of each of
// four components would make 256.
constexpr int most_scans = 256;

// Codec progress, kept in the codec call cinfo belongs to: a new pass
// (counter went down) starts a new range. The monitor also ends the call
// when the job is cancelled, or when a source being read has more than
// most_scans scans.
void attach_codec_progress(j_common_ptr cinfo);
void codec_progress_monitor(j_common_ptr cinfo);
