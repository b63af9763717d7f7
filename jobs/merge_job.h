// The merge job: the request's source JPEG with every MCU changed in the
// retouched BMP replaced, and every other MCU keeping its exact coefficients.
#pragma once

#include "jobs/job_context.h"

void run_merge_job(const JobRequest& request, JobOwner owner);
// The same on job_request, for the dialog until it holds its own request.
void run_merge_job(JobOwner owner);
