// What the front ends and the jobs share: the request, the outcome and the
// result text. What the steps need below them (progress, the cancel flag,
// the per-call error handling) lives in codec/.
//
// The dialog's request, the outcome and the result text are still one per
// process, filled and read by the front ends and the jobs; no step reads them.
#pragma once

#include <cstdio>
#include <initializer_list>

#include "codec/codec_call.h"
#include "codec/progress.h"
#include "platform/platform.h"
#include "steps/tint.h"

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

