// The pass of the first two steps on a source of one scan, whose reader
// thread reads the scan while the comparison makes pixels of the rows it has
// read: a cancel that the reader sees first, while the comparison waits for
// a row the reader has not read, ends the pass as a failure with nothing
// kept, and the comparison never takes a row the reader did not fill. The
// source comes through a pipe, so that the test decides how much of it the
// reader has; the comparing thread's progress reports tell where it is.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "codec/codec_call.h"
#include "codec/difference_map.h"
#include "codec/kept_source.h"
#include "codec/progress.h"
#include "steps/decode_and_compare.h"
#include "tests/support/test_support.h"

namespace {

// Long enough for a sanitizer build on a busy machine; reached only when
// the pass hangs.
constexpr auto patience = std::chrono::seconds(120);

// The pass, on a thread of its own, and what the test sees of it. The
// comparing thread's progress reports (one a scanline, each made after its
// own look at the cancel flag) are counted, and the thread is held at the
// report numbered hold_at until released. Shared with the pass's thread, which
// keeps it alive should the pass hang.
struct PassUnderTest {
  std::FILE* source = nullptr;  // the pipe's read end; the pass's thread closes it
  std::FILE* retouched = nullptr;
  std::atomic<bool> cancel{false};
  ProgressChannel channel;

  std::mutex lock;  // guards what follows
  std::condition_variable changed;
  unsigned reports = 0;
  unsigned hold_at = 0;
  bool released = false;
  bool done = false;
  pid_t comparing_thread = 0;

  DecodeAndCompareResult result = both_steps_done;
  char decode_text[step_error_text_size] = "";
  char compare_text[step_error_text_size] = "";
  DifferenceMap map = {};
  KeptSource kept = {};
};

void count_report(void* listener)
{
  auto* pass = static_cast<PassUnderTest*>(listener);
  std::unique_lock<std::mutex> hold(pass->lock);
  ++pass->reports;
  pass->changed.notify_all();
  pass->changed.wait(hold, [pass] { return pass->reports != pass->hold_at || pass->released; });
}

void start_pass(const std::shared_ptr<PassUnderTest>& pass)
{
  pass->channel.listener = pass.get();
  pass->channel.begin = [](void* listener, unsigned) { count_report(listener); };
  pass->channel.step = count_report;
  pass->channel.cancel = &pass->cancel;
  std::thread([pass] {
    {
      std::lock_guard<std::mutex> hold(pass->lock);
      pass->comparing_thread = ::gettid();
    }
    ComparisonFindings findings;
    const DecodeAndCompareResult result =
      decode_and_compare(pass->source, pass->retouched, &pass->map, ComparisonRule::automatic, pass->channel,
                         pass->decode_text, pass->compare_text, &pass->kept, &findings);
    if (result == both_steps_done)
      release_kept_source(&pass->kept);
    free_difference_map(pass->map);
    std::fclose(pass->source);
    std::fclose(pass->retouched);
    std::lock_guard<std::mutex> hold(pass->lock);
    pass->result = result;
    pass->done = true;
    pass->changed.notify_all();
  }).detach();
}

template <typename Condition>
bool wait_for(PassUnderTest& pass, Condition condition)
{
  std::unique_lock<std::mutex> hold(pass.lock);
  return pass.changed.wait_for(hold, patience, condition);
}

void release(PassUnderTest& pass)
{
  std::lock_guard<std::mutex> hold(pass.lock);
  pass.released = true;
  pass.changed.notify_all();
}

// The threads of this process, by their ids, in order.
std::vector<std::string> threads() { return list_folder("/proc/self/task"); }

// Waits until a thread has ended; false when it has not in time.
bool thread_ends(const std::string& id)
{
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (file_exists("/proc/self/task/" + id)) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Where the scan's rows end: the offset of each restart marker, which
// cjpeg -restart 1 puts before every row of MCUs but the first.
std::vector<std::size_t> restart_markers(const Bytes& jpeg)
{
  const unsigned char sos[] = {0xFF, 0xDA};
  const auto scan = std::search(jpeg.begin(), jpeg.end(), std::begin(sos), std::end(sos));
  std::vector<std::size_t> markers;
  if (scan == jpeg.end())
    return markers;
  for (std::size_t at = static_cast<std::size_t>(scan - jpeg.begin()) + 2; at + 1 < jpeg.size(); ++at)
    if (jpeg[at] == 0xFF && jpeg[at + 1] >= 0xD0 && jpeg[at + 1] <= 0xD7)
      markers.push_back(at);
  return markers;
}

// How much of the source to give the reader first, and the row it then
// stops in. The library reads its source 4096 bytes at a time, so the cut
// is a multiple of that: every row before the stopping row, and the marker
// after it, lie before the cut; the stopping row, which is not the last,
// ends well after it.
struct Cut {
  std::size_t bytes = 0;
  unsigned row = 0;
};

Cut cut_in_the_scan(const Bytes& jpeg)
{
  const std::vector<std::size_t> markers = restart_markers(jpeg);
  for (std::size_t bytes = 4096; bytes < jpeg.size(); bytes += 4096) {
    const auto whole_rows = static_cast<unsigned>(
      std::count_if(markers.begin(), markers.end(), [bytes](std::size_t at) { return at + 2 <= bytes; }));
    if (whole_rows >= 1 && whole_rows + 1 < markers.size() && bytes + 16 <= markers[whole_rows])
      return {bytes, whole_rows};
  }
  return {};
}

bool write_all(int fd, const unsigned char* bytes, std::size_t count)
{
  while (count > 0) {
    const ssize_t written = ::write(fd, bytes, count);
    if (written <= 0)
      return false;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

// The comparing thread is held just after its own look at the cancel flag,
// in the scanline that needs the row the reader is still reading (it waits
// for that row whether held or not). The cancel is raised and the rest of
// the source written: the reader finishes its row and, seeing the cancel,
// ends. When the flag stays raised, the comparison sees it too once it has
// that row. When it is lowered again as soon as the reader has ended (as if
// the reader had seen it in the instant before the comparison looked), only
// the reader saw it: the comparison must stop at the first row the reader
// never filled, with the reader's reason, rather than wait for it or take it.
TEST(DecodeAndCompare, ACancelTheReaderSeesFirstEndsThePassWhereTheReadRowsEnd)
{
  ScratchDir dir;
  make_jpeg(dir.file("source.jpg"), "wizard:", "-resize 128x256!", "-sample 1x1 -restart 1");
  write_bytes(dir.file("retouched.bmp"), djpeg_bmp(dir.file("source.jpg"), false));
  const Bytes jpeg = read_bytes(dir.file("source.jpg"));
  ASSERT_LT(jpeg.size(), 60000u) << "the whole source must fit in the pipe while nobody reads it";
  const Cut cut = cut_in_the_scan(jpeg);
  ASSERT_GT(cut.bytes, 0u) << "no cut leaves the reader inside a row of the scan";
  const unsigned rows_per_imcu_row = 8;  // sampling 1x1

  for (const bool only_the_reader_sees_it : {false, true}) {
    SCOPED_TRACE(only_the_reader_sees_it ? "lowered once the reader has ended" : "raised");
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    auto pass = std::make_shared<PassUnderTest>();
    pass->source = ::fdopen(pipe_ends[0], "rb");
    pass->retouched = std::fopen(dir.file("retouched.bmp").c_str(), "rb");
    ASSERT_TRUE(pass->source && pass->retouched);
    pass->hold_at = cut.row * rows_per_imcu_row + 1;  // the report of the first scanline of the stopping row
    const std::vector<std::string> threads_before = threads();
    start_pass(pass);
    ASSERT_TRUE(write_all(pipe_ends[1], jpeg.data(), cut.bytes));

    unsigned reports_when_held = 0;
    bool ended_early = false;
    const bool held = wait_for(*pass,
                               [&] {
                                 reports_when_held = pass->reports;
                                 ended_early = pass->done;
                                 return pass->reports == pass->hold_at || pass->done;
                               }) &&
      !ended_early;
    std::vector<std::string> started;
    const std::vector<std::string> threads_now = threads();
    std::set_difference(threads_now.begin(), threads_now.end(), threads_before.begin(), threads_before.end(),
                        std::back_inserter(started));
    started.erase(std::remove(started.begin(), started.end(), std::to_string(pass->comparing_thread)), started.end());
    pass->cancel = true;
    const bool rest_written = write_all(pipe_ends[1], jpeg.data() + cut.bytes, jpeg.size() - cut.bytes);
    ::close(pipe_ends[1]);
    EXPECT_TRUE(held) << "the comparison did not stop at the rows read: report " << reports_when_held;
    EXPECT_TRUE(rest_written);
    EXPECT_EQ(started.size(), 1u) << "one reader thread";
    if (only_the_reader_sees_it && held && started.size() == 1) {
      EXPECT_TRUE(thread_ends(started[0])) << "the reader did not end";
      pass->cancel = false;
    }
    release(*pass);

    ASSERT_TRUE(wait_for(*pass, [&] { return pass->done; })) << "the pass hangs";
    EXPECT_EQ(pass->result, decode_step_failed);
    EXPECT_STREQ(pass->decode_text, "The job was cancelled");
    EXPECT_EQ(pass->kept.arrays, nullptr);
    EXPECT_EQ(pass->kept.cinfo.mem, nullptr) << "the decompressor is gone";
    // Raised, the comparison sees the cancel at the stopping row's second
    // scanline; lowered, it takes the whole stopping row and ends at the
    // first scanline of the next, which the reader never read.
    const unsigned last_row = only_the_reader_sees_it ? cut.row + 1 : cut.row;
    EXPECT_EQ(pass->reports, last_row * rows_per_imcu_row + 1);
  }
}
