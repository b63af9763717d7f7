// The text a job makes of its result and of a step's warning.
#include <gtest/gtest.h>

#include "jobs/job.h"

TEST(JobTexts, AWarningFollowsTheResultOnItsOwnLine)
{
  JobOutcome outcome;
  outcome.text = "OK";
  append_warning(outcome, "");
  append_warning(outcome, nullptr);
  EXPECT_EQ(outcome.text, "OK");
  append_warning(outcome, "Premature end of JPEG file");
  EXPECT_EQ(outcome.text, "OK\nWarning: Premature end of JPEG file");
}
