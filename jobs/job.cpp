#include "jobs/job.h"

void append_warning(JobOutcome& outcome, const char* warning)
{
  if (!warning || !*warning)
    return;
  outcome.text += "\n";
  outcome.text += messages::warning_prefix;
  outcome.text += warning;
}
