// The decode step and the decode job against djpeg, and their failures.
#include <gtest/gtest.h>

#include "jobs/decode_job.h"
#include "jobs/job_context.h"
#include "steps/jpeg_to_bmp.h"
#include "tests/support/bmp_bytes.h"
#include "tests/support/test_support.h"

TEST(Placeholder, Builds) { SUCCEED(); }
