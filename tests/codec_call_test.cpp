// The per-call codec error manager, and the codec progress monitor that
// reports a call's passes to the job.
#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec_call.h"
#include "codec/codec_texts.h"
#include "jobs/job.h"

namespace {

// Raises library messages on a real decompressor with Kestrin's error manager.
class CodecMessages : public ::testing::Test {
protected:
  void SetUp() override
  {
    begin_codec_call(&call_, nullptr);
    cinfo_.err = init_codec_error_manager(&manager_, &call_);
    jpeg_create_decompress(&cinfo_);
  }
  void TearDown() override { jpeg_destroy_decompress(&cinfo_); }

  static void warn(j_decompress_ptr cinfo, int code)
  {
    cinfo->err->msg_code = code;
    (*cinfo->err->emit_message)(reinterpret_cast<j_common_ptr>(cinfo), -1);
  }
  void warn(int code) { warn(&cinfo_, code); }

  // Returns true when the error came back through the call's recovery point.
  bool raise_error(int code, int parameter)
  {
    if (setjmp(call_.recovery_point))
      return true;
    cinfo_.err->msg_code = code;
    cinfo_.err->msg_parm.i[0] = parameter;
    (*cinfo_.err->error_exit)(reinterpret_cast<j_common_ptr>(&cinfo_));
    return false;
  }

  // Returns true when a step's own failure came back the same road.
  bool fail_with(const char* text)
  {
    if (setjmp(call_.recovery_point))
      return true;
    fail_codec_call(reinterpret_cast<j_common_ptr>(&cinfo_), text);
  }

  CodecCall call_;
  CodecErrorManager manager_;
  jpeg_decompress_struct cinfo_{};
};

}  // namespace

TEST_F(CodecMessages, OnlyTheFirstWarningIsKept)
{
  warn(JWRN_JPEG_EOF);
  EXPECT_STREQ(call_.text, "Premature end of JPEG file");
  warn(JWRN_HIT_MARKER);
  EXPECT_STREQ(call_.text, "Premature end of JPEG file");
  EXPECT_EQ(manager_.library.num_warnings, 2);
}

TEST_F(CodecMessages, AnErrorReplacesTheWarningAndReturnsToTheStep)
{
  warn(JWRN_JPEG_EOF);
  EXPECT_TRUE(raise_error(JERR_OUT_OF_MEMORY, 7));
  EXPECT_STREQ(call_.text, "Insufficient memory (case 7)");
}

TEST_F(CodecMessages, UnknownCodesAreBogus)
{
  EXPECT_TRUE(raise_error(5000, 0));
  EXPECT_STREQ(call_.text, "Bogus message code 5000");
}

TEST_F(CodecMessages, TraceMessagesAreNotOutput)
{
  cinfo_.err->msg_code = JTRC_EOI;
  (*cinfo_.err->emit_message)(reinterpret_cast<j_common_ptr>(&cinfo_), 1);
  EXPECT_STREQ(call_.text, "");
}

TEST_F(CodecMessages, AStepsOwnFailureIsCutToFit)
{
  const std::string long_text(3 * step_error_text_size, 'x');
  EXPECT_TRUE(fail_with(long_text.c_str()));
  EXPECT_EQ(std::string(call_.text), long_text.substr(0, step_error_text_size - 1));
}

// A call's objects share its text and recovery point, each counting its own
// warnings, and the first warning any of them met is the call's; another
// call's objects touch neither.
TEST_F(CodecMessages, ObjectsShareTheirCallAndNoOther)
{
  CodecErrorManager second_manager;
  jpeg_decompress_struct second{};
  second.err = init_codec_error_manager(&second_manager, &call_);
  jpeg_create_decompress(&second);
  CodecCall other_call;
  begin_codec_call(&other_call, nullptr);
  CodecErrorManager other_manager;
  jpeg_decompress_struct other{};
  other.err = init_codec_error_manager(&other_manager, &other_call);
  jpeg_create_decompress(&other);

  warn(JWRN_JPEG_EOF);
  warn(&second, JWRN_HIT_MARKER);  // the second object's first warning, met later
  EXPECT_STREQ(call_.text, "Premature end of JPEG file");
  EXPECT_EQ(manager_.library.num_warnings, 1);
  EXPECT_EQ(second_manager.library.num_warnings, 1);
  EXPECT_STREQ(other_call.text, "");

  warn(&other, JWRN_JPEG_EOF);
  EXPECT_STREQ(other_call.text, "Premature end of JPEG file");
  EXPECT_TRUE(raise_error(JERR_OUT_OF_MEMORY, 3));
  EXPECT_STREQ(call_.text, "Insufficient memory (case 3)");
  EXPECT_STREQ(other_call.text, "Premature end of JPEG file");
  EXPECT_EQ(codec_call_of(reinterpret_cast<j_common_ptr>(&second)), &call_);
  EXPECT_EQ(codec_call_of(reinterpret_cast<j_common_ptr>(&other)), &other_call);

  jpeg_destroy_decompress(&other);
  jpeg_destroy_decompress(&second);
}

namespace {

void record_begin(void* events, unsigned count)
{
  static_cast<std::vector<std::string>*>(events)->push_back("begin " + std::to_string(count));
}
void record_step(void* events) { static_cast<std::vector<std::string>*>(events)->push_back("step"); }

}  // namespace

// counter, limit: a call's first report always begins; a lower counter
// begins again; equal or higher counters step by one whatever the distance.
// A new call begins afresh whatever the last call reached.
TEST(CodecProgressMonitor, NewPassesStartNewRanges)
{
  std::vector<std::string> progress_events;
  ProgressChannel channel;
  channel.listener = &progress_events;
  channel.begin = record_begin;
  channel.step = record_step;

  const long calls[][2] = {{5, 100}, {6, 100}, {50, 100}, {50, 100}, {0, 70000}, {3, 70000}};
  for (int run = 0; run < 2; ++run) {
    CodecCall call;
    begin_codec_call(&call, &channel);
    CodecErrorManager error_manager;
    jpeg_decompress_struct cinfo{};
    cinfo.err = init_codec_error_manager(&error_manager, &call);
    jpeg_create_decompress(&cinfo);
    attach_codec_progress(reinterpret_cast<j_common_ptr>(&cinfo));
    ASSERT_EQ(cinfo.progress, &call.progress);
    for (const auto& report : calls) {
      // The second call starts above where the first ended.
      call.progress.pass_counter = report[0] + run * 10;
      call.progress.pass_limit = report[1];
      codec_progress_monitor(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    jpeg_destroy_decompress(&cinfo);
  }

  const std::vector<std::string> expected = {"begin 100", "step", "step", "step", "begin 70000", "step",
                                             "begin 100", "step", "step", "step", "begin 70000", "step"};
  EXPECT_EQ(progress_events, expected);
}

// The cancel flag is the channel's: a call on another channel goes on.
TEST(CodecProgressMonitor, ACancelledJobEndsTheCall)
{
  std::atomic<bool> cancel{true};
  ProgressChannel cancelled;
  cancelled.cancel = &cancel;
  CodecCall other;
  begin_codec_call(&other, nullptr);
  CodecErrorManager other_manager;
  jpeg_decompress_struct other_cinfo{};
  other_cinfo.err = init_codec_error_manager(&other_manager, &other);
  jpeg_create_decompress(&other_cinfo);
  attach_codec_progress(reinterpret_cast<j_common_ptr>(&other_cinfo));
  codec_progress_monitor(reinterpret_cast<j_common_ptr>(&other_cinfo));  // no jump: it returns
  jpeg_destroy_decompress(&other_cinfo);

  CodecCall call;
  begin_codec_call(&call, &cancelled);
  CodecErrorManager error_manager;
  jpeg_decompress_struct cinfo{};
  cinfo.err = init_codec_error_manager(&error_manager, &call);
  jpeg_create_decompress(&cinfo);
  attach_codec_progress(reinterpret_cast<j_common_ptr>(&cinfo));
  bool returned = false;
  if (setjmp(call.recovery_point))
    returned = true;
  else
    codec_progress_monitor(reinterpret_cast<j_common_ptr>(&cinfo));
  jpeg_destroy_decompress(&cinfo);
  EXPECT_TRUE(returned);
  EXPECT_STREQ(call.text, messages::job_cancelled);
}
