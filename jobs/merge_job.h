// The merge job: the request's source JPEG with every MCU changed in the
// retouched picture (a BMP or a PNG) replaced, and every other MCU keeping
// its exact coefficients.
#pragma once

#include "jobs/job.h"

JobOutcome run_merge_job(const JobRequest& request, const ProgressChannel& progress);
