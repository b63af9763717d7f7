// The decode job: the request's source JPEG becomes the BMP at its BMP path.
#pragma once

#include "jobs/job_context.h"

void run_decode_job(const JobRequest& request, JobOwner owner);
// The same on job_request, for the dialog until it holds its own request.
void run_decode_job(JobOwner owner);
