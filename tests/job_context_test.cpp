// The codec error manager and the progress channel.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jobs/job_context.h"

namespace {

// Raises library messages on a real decompressor with Kestrin's error manager.
class CodecMessages : public ::testing::Test {
protected:
  void SetUp() override
  {
    cinfo_.err = init_codec_error_manager(&error_manager_);
    jpeg_create_decompress(&cinfo_);
    StepErrorText[0] = '\0';
  }
  void TearDown() override { jpeg_destroy_decompress(&cinfo_); }

  void warn(int code)
  {
    cinfo_.err->msg_code = code;
    (*cinfo_.err->emit_message)(reinterpret_cast<j_common_ptr>(&cinfo_), -1);
  }

  // Returns true when the error came back through RecoveryPoint.
  bool raise_error(int code, int parameter)
  {
    if (setjmp(RecoveryPoint))
      return true;
    cinfo_.err->msg_code = code;
    cinfo_.err->msg_parm.i[0] = parameter;
    (*cinfo_.err->error_exit)(reinterpret_cast<j_common_ptr>(&cinfo_));
    return false;
  }

  jpeg_decompress_struct cinfo_ {};
  jpeg_error_mgr error_manager_ {};
};

}  // namespace

TEST_F(CodecMessages, OnlyTheFirstWarningIsKept)
{
  warn(JWRN_JPEG_EOF);
  EXPECT_STREQ(StepErrorText, "Premature end of JPEG file");
  warn(JWRN_HIT_MARKER);
  EXPECT_STREQ(StepErrorText, "Premature end of JPEG file");
  EXPECT_EQ(error_manager_.num_warnings, 2);
}

TEST_F(CodecMessages, AnErrorReplacesTheWarningAndReturnsToTheStep)
{
  warn(JWRN_JPEG_EOF);
  EXPECT_TRUE(raise_error(JERR_OUT_OF_MEMORY, 7));
  EXPECT_STREQ(StepErrorText, "Insufficient memory (case 7)");
}

TEST_F(CodecMessages, UnknownCodesAreBogus)
{
  EXPECT_TRUE(raise_error(5000, 0));
  EXPECT_STREQ(StepErrorText, "Bogus message code 5000");
}

TEST_F(CodecMessages, TraceMessagesAreNotOutput)
{
  cinfo_.err->msg_code = JTRC_EOI;
  (*cinfo_.err->emit_message)(reinterpret_cast<j_common_ptr>(&cinfo_), 1);
  EXPECT_STREQ(StepErrorText, "");
}

namespace {

std::vector<std::string> progress_events;
void record_begin(unsigned count) { progress_events.push_back("begin " + std::to_string(count)); }
void record_step() { progress_events.push_back("step"); }

}  // namespace

TEST(CodecProgressMonitor, NewPassesStartNewRanges)
{
  progress_channel.begin = record_begin;
  progress_channel.step = record_step;
  progress_events.clear();

  jpeg_decompress_struct cinfo {};
  jpeg_error_mgr error_manager {};
  CodecProgress progress {};
  cinfo.err = init_codec_error_manager(&error_manager);
  jpeg_create_decompress(&cinfo);
  attach_codec_progress(reinterpret_cast<j_common_ptr>(&cinfo), &progress);
  ASSERT_EQ(cinfo.progress, &progress);

  last_pass_counter = INT_MAX;
  // counter, limit: the first call always begins; a lower counter begins
  // again; equal or higher counters step by one whatever the distance.
  const long calls[][2] = {{5, 100}, {6, 100}, {50, 100}, {50, 100}, {0, 70000}, {3, 70000}};
  for (const auto& call : calls) {
    progress.pass_counter = call[0];
    progress.pass_limit = call[1];
    codec_progress_monitor(reinterpret_cast<j_common_ptr>(&cinfo));
  }
  jpeg_destroy_decompress(&cinfo);
  progress_channel = ProgressChannel{};

  const std::vector<std::string> expected = {"begin 100", "step", "step", "step", "begin 70000", "step"};
  EXPECT_EQ(progress_events, expected);
}

TEST(JobTexts, StepTextsBecomeTheResult)
{
  result_from_step_text("Not a JPEG file: starts with 0x42 0x4d");
  EXPECT_EQ(ResultText, "Not a JPEG file: starts with 0x42 0x4d");
  result_from_step_text("");
  EXPECT_EQ(ResultText, "");
  format_decode_result(16, 8);
  EXPECT_EQ(ResultText, "OK\nMCU Size = 16,8");
}
