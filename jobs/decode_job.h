// The decode job: the request's source JPEG becomes the BMP, or the PNG when
// the name ends in .png, at its picture path.
#pragma once

#include "jobs/job.h"

JobOutcome run_decode_job(const JobRequest& request, const ProgressChannel& progress);
