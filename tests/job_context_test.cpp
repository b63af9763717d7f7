// The texts a job makes of what its steps hand back.
#include <gtest/gtest.h>

#include "jobs/job_context.h"

TEST(JobTexts, StepTextsBecomeTheResult)
{
  result_from_step_text("Not a JPEG file: starts with 0x42 0x4d");
  EXPECT_EQ(ResultText, "Not a JPEG file: starts with 0x42 0x4d");
  result_from_step_text("");
  EXPECT_EQ(ResultText, "");
  format_decode_result(16, 8);
  EXPECT_EQ(ResultText, "OK\nMCU Size = 16,8");
}
