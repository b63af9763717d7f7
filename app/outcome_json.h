// A job's outcome, or the usage, as one JSON object for the command line's
// --json: plain figures a program reads without parsing the texts. The keys
// are README's and the manual page's.
#pragma once

#include <string>

#include "jobs/job.h"

enum class JobKind { decode, merge };

// The object for a job's outcome, ended by a line break.
std::string outcome_json(JobKind job, const JobOutcome& outcome, int exit_status);

// The object for arguments the program did not take: the usage's lines.
std::string usage_json(int exit_status);
