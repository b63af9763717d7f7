// What the front ends, the jobs and the image steps share: the request, the
// outcome, the texts, the progress channel, and the codec progress monitor
// that reports to it. The codec error handling is per call (codec/codec_call.h).
//
// The dialog's request, the outcome and the result text are still one per
// process, filled and read by the front ends and the jobs; no step reads them. The progress
// channel and the cancel flag are the front end's, one per process too.
#pragma once

#include <cstdio>
#include <initializer_list>

#include "codec/codec_call.h"
#include "codec/jpeg_compat.h"
#include "platform/platform.h"

enum TintMode { TINT_NONE, TINT_INVERT, TINT_LIGHT, TINT_DARK, TINT_RED, TINT_GREEN, TINT_BLUE };
constexpr int tint_mode_count = 7;
extern const PathChar* const TintModeNames[tint_mode_count];

struct JobRequest {
  PathString source_jpeg_path;
  PathString bmp_path;          // decode: the BMP to write; merge: the retouched BMP
  PathString output_jpeg_path;  // merge only
  int tint_mode = TINT_NONE;    // merge only
  int quality100 = 0;           // merge only
};
// The dialog's request, which its job thread reads; the command line and
// the tests hand the jobs a request of their own.
extern JobRequest job_request;

// Where a job ended. A successful decode ends at 0, a successful merge at 5.
enum StepCode {
  STEP_DECODE = 0,
  STEP_CHECK_FILE_NAMES = 1,
  STEP_MERGE_DECODE = 2,
  STEP_MERGE_COMPARE = 3,
  STEP_MERGE_ENCODE = 4,
  STEP_MERGE_COLLAGE = 5,
};
constexpr int step_code_count = 6;
extern const PathChar* const ErrorCaptions[step_code_count];

struct JobOutcome {
  int success = 0;
  int step_code = 0;
};
extern JobOutcome job_outcome;

// The text a front end shows or prints when a job is over.
extern PathString ResultText;

// Closes every handle that is not null: a step owns the handles it is
// given, also those it is given next to one that failed to open.
void close_open_files(std::initializer_list<std::FILE*> files);

// The JPEG library's own text for one of its message codes, for a step that
// meets the library's kind of failure outside the library.
const char* library_message(int code);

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

// The completion signal of a job: null on the command line.
using JobOwner = void (*)(int success, int step_code);
void report_outcome(JobOwner owner, int success, int step_code);
// A job refused before it opened anything: the text, then the outcome.
void report_refusal(JobOwner owner, const PathChar* text, int step_code);

// Converts a step's narrow text into ResultText ("error" if it cannot be).
void result_from_step_text(const char* text);
void format_decode_result(int mcu_width, int mcu_height);
// A job that succeeded despite damaged data says so: a line "Warning: "
// and the library's first warning after the result. Nothing when empty.
void append_warning(const char* warning);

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
