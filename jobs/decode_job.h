// The decode job: the request's source JPEG becomes the BMP at its BMP path.
#pragma once

#include "jobs/job.h"

JobOutcome run_decode_job(const JobRequest& request, const ProgressChannel& progress);
