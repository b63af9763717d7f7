// The decode job: the request's source JPEG becomes the BMP at its BMP path.
#pragma once

#include "jobs/job_context.h"

void run_decode_job(JobOwner owner);
