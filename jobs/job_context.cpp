/*
 * Holds the one-per-process request, outcome and result text that front ends and jobs share.
 * report_outcome stores the success and step code in job_outcome, then signals the owner if there
 * is one. The other helpers fill ResultText from narrow text.
 */
#include "jobs/job_context.h"

#include <cstdio>
#include <string>

#include "codec/messages.h"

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

void report_outcome(JobOwner owner, int success, int step_code)
{
  job_outcome.success = success;
  job_outcome.step_code = step_code;
  if (owner)
    owner(success, step_code);
}

void report_refusal(JobOwner owner, const PathChar* text, int step_code)
{
  // Set before the outcome, so an owner signalled by it already reads the refusal's text.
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
  // A null, empty or unconvertible warning adds nothing, not even the line break.
  if (!warning || !*warning || !text_from_narrow(warning, text))
    return;
  ResultText += KS_TEXT("\n");
  ResultText += messages::warning_prefix;
  ResultText += text;
}

