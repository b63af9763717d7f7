// Merges end to end, checked at coefficient level against oracles made
// without Kestrin: the changed cells come from comparing djpeg's decoding
// with the retouched pixels, and the replaced blocks from cjpeg's encoding
// of the retouched BMP with the source's quality and sampling.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jobs/job.h"
#include "jobs/merge_job.h"
#include "tests/support/bmp_bytes.h"
#include "tests/support/coefficient_dump.h"
#include "tests/support/test_support.h"

namespace {

struct SourceCase {
  const char* name;
  const char* sampling;  // cjpeg options that fix colour space and sampling
  const char* extra;     // coding options that do not change the coefficients
};

const SourceCase source_cases[] = {
  {"ycc420", "-sample 2x2", ""},
  {"ycc422", "-sample 2x1", ""},
  {"ycc444", "-sample 1x1", ""},
  {"gray", "-grayscale", ""},
  {"progressive420", "-sample 2x2", "-progressive"},
  {"restart422", "-sample 2x1", "-restart 2"},
  {"arithmetic420", "-sample 2x2", "-arithmetic"},
};

using PixelChange = std::function<bool(int x, int y, int width, int height)>;

struct Retouch {
  const char* name;
  PixelChange changed;
};

const Retouch retouches[] = {
  {"inside_one_mcu", [](int x, int y, int, int) { return x >= 19 && x < 22 && y >= 3 && y < 6; }},
  {"across_mcu_borders", [](int x, int y, int, int) { return x >= 12 && x < 36 && y >= 14 && y < 20; }},
  {"bottom_right_pixel", [](int x, int y, int w, int h) { return x == w - 1 && y == h - 1; }},
  {"ring",
   [](int x, int y, int, int) {
     const int dx = x - 40, dy = y - 28, r2 = dx * dx + dy * dy;
     return r2 >= 100 && r2 <= 144;
   }},
  {"nothing", [](int, int, int, int) { return false; }},
};

constexpr int picture_width = 75, picture_height = 53;  // partial MCUs on both edges

struct MergeResult {
  int success;
  int step_code;
  std::string text;
};

MergeResult merge(const std::string& source, const std::string& bmp, const std::string& output,
                  TintMode tint = tint_none, bool quality100 = false,
                  const ProgressChannel& progress = ProgressChannel{})
{
  JobRequest request;
  request.source_jpeg_path = source;
  request.picture_path = bmp;
  request.output_jpeg_path = output;
  request.tint_mode = tint;
  request.quality100 = quality100;
  const JobOutcome outcome = run_merge_job(request, progress);
  return {outcome.success, outcome.step_code, outcome.text};
}

// The result's second line as a reader checks it: the counts written out
// with thousands separators.
std::string with_commas(std::size_t count)
{
  const std::string digits = std::to_string(count);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0)
      text.push_back(',');
    text.push_back(digits[i]);
  }
  return text;
}

std::string replaced_line(std::size_t replaced, std::size_t total)
{
  if (replaced == 0)
    return "Nothing was replaced: every MCU keeps the original's exact coefficients.";
  if (replaced == total)
    return "Replaced all " + with_commas(total) + " MCUs: none keeps the original's exact coefficients.";
  return "Replaced " + with_commas(replaced) + " of " + with_commas(total) + " MCUs; the other " +
    with_commas(total - replaced) + (total - replaced == 1 ? " keeps" : " keep") +
    " the original's exact coefficients.";
}

// Temporary files go to a folder of the test's own, so it can see them.
class MergeTest : public ::testing::Test {
protected:
  std::vector<std::string> leftovers() const { return list_folder(temp_.path()); }

  // Flips a channel of columns 3-8 in the given rows of the source's decode
  // (djpeg's), merges that retouch, and holds the output to the source's
  // coefficients outside the changed 16x16 MCUs and to cjpeg's at quality 75
  // (the source's tables) inside them.
  void expect_rows_retouched_and_spliced(const std::string& source, std::initializer_list<int> rows, int channel,
                                         long expected_changed);

  ScratchDir dir_;
  JobTemporaryFolder temp_{dir_.file("tmp")};
};

// Which MCU cells (first component's sampling x 8) hold a changed pixel.
std::vector<bool> changed_cells(const ParsedBmp& before, const ParsedBmp& after, int cell_width, int cell_height,
                                int& columns)
{
  columns = (before.width + cell_width - 1) / cell_width;
  const int rows = (before.height + cell_height - 1) / cell_height;
  std::vector<bool> cells(static_cast<std::size_t>(columns) * rows, false);
  for (int y = 0; y < before.height; ++y)
    for (int x = 0; x < before.width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * before.width + x) * 3;
      if (before.rgb[at] != after.rgb[at] || before.rgb[at + 1] != after.rgb[at + 1] ||
          before.rgb[at + 2] != after.rgb[at + 2])
        cells[static_cast<std::size_t>(y / cell_height) * columns + x / cell_width] = true;
    }
  return cells;
}

// Every block of the output must be the source's (dequantized values) where
// its cell is unchanged, and the oracle re-encoding's where it changed.
void expect_spliced(const InspectedJpeg& source, const InspectedJpeg& oracle, const InspectedJpeg& output,
                    const std::vector<bool>& cells, int columns)
{
  ASSERT_TRUE(source.ok && oracle.ok && output.ok) << source.error << oracle.error << output.error;
  ASSERT_EQ(output.components.size(), source.components.size());
  EXPECT_EQ(output.progressive, source.progressive);
  int max_h = 1, max_v = 1;
  for (const auto& c : source.components) {
    max_h = std::max(max_h, c.h_samp);
    max_v = std::max(max_v, c.v_samp);
  }
  if (source.components.size() == 1)
    max_h = max_v = 1;
  int replaced_blocks = 0, kept_blocks = 0;
  for (std::size_t ci = 0; ci < source.components.size(); ++ci) {
    const auto& src = source.components[ci];
    const auto& drop = oracle.components[ci];
    const auto& out = output.components[ci];
    ASSERT_EQ(out.id, src.id);
    ASSERT_EQ(out.width_in_blocks, src.width_in_blocks);
    ASSERT_EQ(out.height_in_blocks, src.height_in_blocks);
    const int h = source.components.size() == 1 ? 1 : src.h_samp, v = source.components.size() == 1 ? 1 : src.v_samp;
    for (int row = 0; row < src.height_in_blocks; ++row)
      for (int column = 0; column < src.width_in_blocks; ++column) {
        const bool changed = cells[static_cast<std::size_t>(row / v) * columns + column / h];
        const auto& expected = changed ? drop : src;
        for (int k = 0; k < 64; ++k) {
          const int want = expected.block(row, column)[k] * expected.quant[k];
          const int got = out.block(row, column)[k] * out.quant[k];
          ASSERT_EQ(got, want) << "component " << ci << " block row " << row << " column " << column << " coefficient "
                               << k << (changed ? " (replaced)" : " (kept)");
        }
        (changed ? replaced_blocks : kept_blocks)++;
      }
  }
  (void)max_h;
  (void)max_v;
  SUCCEED() << replaced_blocks << " blocks replaced, " << kept_blocks << " kept";
}

std::string case_name(const SourceCase& source, const Retouch& retouch)
{
  return std::string(source.name) + "/" + retouch.name;
}

}  // namespace

class MergeShapes : public MergeTest, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(MergeShapes, KeepsUntouchedMcusAndReplacesChangedOnes)
{
  const SourceCase& source_case = source_cases[std::get<0>(GetParam())];
  const Retouch& retouch = retouches[std::get<1>(GetParam())];
  SCOPED_TRACE(case_name(source_case, retouch));
  const bool gray = std::string(source_case.sampling) == "-grayscale";
  const std::string source = dir_.file("source.jpg"), bmp = dir_.file("retouched.bmp"), output = dir_.file("out.jpg");
  make_jpeg(source, "wizard:", "-resize " + std::to_string(picture_width) + "x" + std::to_string(picture_height) + "!",
            std::string("-quality 80 ") + source_case.sampling + " " + source_case.extra);
  const Bytes source_bytes = read_bytes(source);

  // The retouch: change the chosen pixels of djpeg's decoding.
  const ParsedBmp decoded = parse_bmp24(djpeg_bmp(source, gray));
  ASSERT_TRUE(decoded.ok);
  ParsedBmp retouched = decoded;
  for (int y = 0; y < decoded.height; ++y)
    for (int x = 0; x < decoded.width; ++x)
      if (retouch.changed(x, y, decoded.width, decoded.height)) {
        unsigned char* pixel = &retouched.rgb[(static_cast<std::size_t>(y) * decoded.width + x) * 3];
        pixel[0] = static_cast<unsigned char>(255 - pixel[0]);
        pixel[1] = static_cast<unsigned char>(pixel[1] ^ 0x5A);
      }
  write_bytes(bmp, bmp24_from_rgb(decoded.width, decoded.height, retouched.rgb));

  for (int quality100 : {0, 1}) {
    SCOPED_TRACE(quality100 ? "-merge100" : "-merge");
    const MergeResult result = merge(source, bmp, output, tint_none, quality100);
    ASSERT_EQ(result.success, 1) << result.text;
    EXPECT_EQ(result.step_code, 5);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(read_bytes(source), source_bytes);

    const InspectedJpeg src = inspect_jpeg(source);
    ASSERT_TRUE(src.ok);
    const int cell_width = (gray ? 1 : src.components[0].h_samp) * 8;
    const int cell_height = (gray ? 1 : src.components[0].v_samp) * 8;
    int columns = 0;
    const std::vector<bool> cells = changed_cells(decoded, retouched, cell_width, cell_height, columns);
    // The result counts the MCUs the oracle finds changed.
    EXPECT_EQ(result.text, "OK\n" + replaced_line(std::count(cells.begin(), cells.end(), true), cells.size()));

    const std::string oracle = dir_.file("oracle.jpg");
    run_or_fail("cjpeg " + std::string(quality100 ? "-quality 100 " : "-quality 80 ") + source_case.sampling + " " +
                shell_quote(bmp) + " > " + shell_quote(oracle));
    expect_spliced(src, inspect_jpeg(oracle), inspect_jpeg(output), cells, columns);
    // A merge that replaced nothing gives the source, -merge100 too: its
    // tables would only re-express the same values.
    if (std::count(cells.begin(), cells.end(), true) == 0) {
      EXPECT_EQ(read_bytes(output), source_bytes);
    } else if (quality100) {
      for (const auto& component : inspect_jpeg(output).components)
        for (int k = 0; k < 64; ++k)
          ASSERT_EQ(component.quant[k], 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SourcesAndShapes, MergeShapes,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(source_cases))),
                                            ::testing::Range(0, static_cast<int>(std::size(retouches)))),
                         [](const auto& param_info) {
                           std::string name = case_name(source_cases[std::get<0>(param_info.param)],
                                                        retouches[std::get<1>(param_info.param)]);
                           std::replace(name.begin(), name.end(), '/', '_');
                           return name;
                         });

TEST_F(MergeTest, TintShowsOnlyOnReplacedMcus)
{
  const std::string source = dir_.file("source.jpg"), bmp = dir_.file("retouched.bmp"), output = dir_.file("out.jpg");
  make_jpeg(source, "logo:", "-resize 64x48!", "-quality 75 -sample 2x2");
  const ParsedBmp decoded = parse_bmp24(djpeg_bmp(source, false));
  ParsedBmp retouched = decoded;
  for (int y = 20; y < 24; ++y)
    for (int x = 33; x < 40; ++x)
      retouched.rgb[(static_cast<std::size_t>(y) * decoded.width + x) * 3] ^= 0xFF;
  write_bytes(bmp, bmp24_from_rgb(decoded.width, decoded.height, retouched.rgb));
  int columns = 0;
  const std::vector<bool> cells = changed_cells(decoded, retouched, 16, 16, columns);

  // The oracle of a tinted merge: cjpeg of the retouched picture with the
  // tint applied by ImageMagick.
  struct TintCase {
    TintMode mode;
    const char* convert_options;
  };
  const TintCase tints[] = {{tint_invert, "-negate"},
                            {tint_red, "-channel GB -evaluate set 0 +channel"},
                            {tint_dark, "-fx 'floor(u*255/4+0.001)/255'"}};
  for (const TintCase& tint : tints) {
    SCOPED_TRACE(tint_mode_names[tint.mode]);
    ASSERT_EQ(merge(source, bmp, output, tint.mode).success, 1);
    const std::string oracle = dir_.file("oracle.jpg");
    run_or_fail("convert " + shell_quote(bmp) + " " + tint.convert_options +
                " -type TrueColor BMP3:- | cjpeg -quality 75 -sample 2x2 > " + shell_quote(oracle));
    expect_spliced(inspect_jpeg(source), inspect_jpeg(oracle), inspect_jpeg(output), cells, columns);
  }
}

TEST_F(MergeTest, SourceMarkersSurviveInOrder)
{
  const std::string plain = dir_.file("plain.jpg"), source = dir_.file("source.jpg");
  make_jpeg(plain, "logo:", "-resize 48x32!", "-sample 2x2");
  Bytes bytes = read_bytes(plain);
  // After the JFIF APP0 (SOI + 18 bytes): Exif APP1, an APP2, a COM, an APP13.
  Bytes extra;
  for (const Bytes& part :
       {marker_segment(0xE1, std::string("Exif\0\0MM\0*fake-tiff", 20)), marker_segment(0xE2, "ICC_PROFILE-ish"),
        marker_segment(0xFE, "retouched with care"), marker_segment(0xED, "Photoshop 3.0")})
    extra.insert(extra.end(), part.begin(), part.end());
  bytes.insert(bytes.begin() + 20, extra.begin(), extra.end());
  write_bytes(source, bytes);

  const ParsedBmp decoded = parse_bmp24(djpeg_bmp(source, false));
  ParsedBmp retouched = decoded;
  retouched.rgb[0] ^= 0xFF;
  write_bytes(dir_.file("r.bmp"), bmp24_from_rgb(decoded.width, decoded.height, retouched.rgb));
  ASSERT_EQ(merge(source, dir_.file("r.bmp"), dir_.file("out.jpg")).success, 1);

  const InspectedJpeg in = inspect_jpeg(source), out = inspect_jpeg(dir_.file("out.jpg"));
  ASSERT_TRUE(out.ok);
  std::vector<std::pair<int, std::vector<unsigned char>>> expected;
  for (const auto& marker : in.markers)
    if (marker.first != 0xE0)  // the library writes its own JFIF header
      expected.push_back(marker);
  ASSERT_EQ(out.markers.size(), expected.size() + 1);
  EXPECT_EQ(out.markers[0].first, 0xE0);
  EXPECT_EQ(std::vector(out.markers.begin() + 1, out.markers.end()), expected);
}

// The failure rows: message, step code, and which files are left.
TEST_F(MergeTest, FailuresLeaveNothingBehindAndNeverTouchTheSource)
{
  const std::string source = dir_.file("source.jpg"), bmp = dir_.file("retouched.bmp");
  make_jpeg(source, "logo:", "-resize 40x32!", "-sample 2x2");
  const Bytes source_bytes = read_bytes(source);
  write_bytes(bmp, djpeg_bmp(source, false));
  make_jpeg(dir_.file("other.jpg"), "logo:", "-resize 48x32!", "-sample 2x2");
  write_bytes(dir_.file("wrong-size.bmp"), djpeg_bmp(dir_.file("other.jpg"), false));
  write_bytes(dir_.file("not-a-bmp.bmp"), Bytes(100, 'x'));
  ASSERT_EQ(::symlink(source.c_str(), dir_.file("link.jpg").c_str()), 0);
  ASSERT_EQ(::symlink(bmp.c_str(), dir_.file("bmp-link.jpg").c_str()), 0);
  ::mkdir(dir_.file("sub").c_str(), 0755);

  struct FailureCase {
    std::string source, bmp, output;
    int step_code;
    std::string text;
  };
  const std::string out = dir_.file("out.jpg");
  const FailureCase cases[] = {
    {source, bmp, source, 1, "Source and Destination JPEG files must be diffrenet"},
    {source, bmp, dir_.file("sub/../source.jpg"), 1, "Source and Destination JPEG files must be diffrenet"},
    {source, bmp, dir_.file("link.jpg"), 1, "Source and Destination JPEG files must be diffrenet"},
    {source, bmp, bmp, 1, "The retouched BMP and Destination JPEG files must be different"},
    {source, bmp, dir_.file("bmp-link.jpg"), 1, "The retouched BMP and Destination JPEG files must be different"},
    {"", bmp, out, 2, "File open error\n: No such file or directory"},
    {dir_.file("missing.jpg"), bmp, out, 2,
     "File open error\n" + dir_.file("missing.jpg") + ": No such file or directory"},
    {bmp, bmp, out, 2, "Not a JPEG file: starts with 0x42 0x4d"},
    {source, dir_.file("missing.bmp"), out, 3,
     "File open error\n" + dir_.file("missing.bmp") + ": No such file or directory"},
    {source, dir_.file("wrong-size.bmp"), out, 3, "Picture size is different"},
    {source, dir_.file("not-a-bmp.bmp"), out, 3,
     "Fail to read modified BMP header error\n" + dir_.file("not-a-bmp.bmp") +
       ": is neither a BMP nor a PNG: save it as a BMP or a PNG"},
    {source, bmp, "", 1, "File open error\n: No such file or directory"},
    {source, bmp, dir_.file("no-such-folder/out.jpg"), 1,
     "File open error\n" + dir_.file("no-such-folder/out.jpg") + ": No such file or directory"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.source + " + " + c.bmp + " -> " + c.output);
    const MergeResult result = merge(c.source, c.bmp, c.output);
    EXPECT_EQ(result.success, 0);
    EXPECT_EQ(result.step_code, c.step_code);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_FALSE(file_exists(out));
    EXPECT_EQ(read_bytes(source), source_bytes);
    EXPECT_TRUE(file_exists(bmp));
  }
}

// A cancel while the first step reads the source ends the job there, with
// nothing left behind, whether the source is read while it is compared (one
// scan) or read whole first (several scans).
TEST_F(MergeTest, ACancelWhileTheSourceIsReadEndsTheFirstStep)
{
  struct CancelInFirstStep {
    std::string label;
    std::atomic<bool> cancel{false};
  };
  ProgressChannel channel;
  CancelInFirstStep listener;
  channel.listener = &listener;
  channel.cancel = &listener.cancel;
  channel.show_step_text = [](void* self, const char* label) { static_cast<CancelInFirstStep*>(self)->label = label; };
  channel.step = [](void* self) {
    CancelInFirstStep& me = *static_cast<CancelInFirstStep*>(self);
    if (me.label == "Step 1/4")
      me.cancel = true;
  };
  for (const char* coding : {"-sample 2x2", "-sample 2x2 -progressive", "-sample 2x1 -restart 1"}) {
    SCOPED_TRACE(coding);
    const std::string source = dir_.file("source.jpg"), bmp = dir_.file("retouched.bmp");
    make_jpeg(source, "wizard:", "-resize 400x300!", coding);
    write_bytes(bmp, djpeg_bmp(source, false));
    listener.cancel = false;
    listener.label.clear();
    const MergeResult result = merge(source, bmp, dir_.file("out.jpg"), tint_none, 0, channel);
    EXPECT_EQ(result.success, 0);
    EXPECT_EQ(result.step_code, 2);
    EXPECT_EQ(result.text, "The job was cancelled");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_FALSE(file_exists(dir_.file("out.jpg")));
  }
}

TEST_F(MergeTest, RefusesAPictureLargerThanTheMemoryAllowedAtTheFirstStep)
{
  const std::string bomb = dir_.file("bomb.jpg"), bmp = dir_.file("retouched.bmp");
  make_jpeg_claiming_size(bomb, "-sample 2x2", 60000, 40000);
  write_bytes(bmp, Bytes(100, 'x'));
  WithJpegmem limit("500m");
  const MergeResult result = merge(bomb, bmp, dir_.file("out.jpg"));
  EXPECT_EQ(result.success, 0);
  EXPECT_EQ(result.step_code, 2);
  EXPECT_EQ(result.text,
            "Picture too large: 60000x40000 pixels need 14400 MB of memory, more than the 500 MB available");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(file_exists(dir_.file("out.jpg")));
}

TEST_F(MergeTest, DiskFullInTheLastStepLeavesNothing)
{
  struct stat status {};
  if (::stat("/dev/full", &status) != 0 || !S_ISCHR(status.st_mode))
    GTEST_SKIP() << "no /dev/full here";
  const std::string source = dir_.file("source.jpg"), bmp = dir_.file("retouched.bmp");
  make_jpeg(source, "logo:", "-resize 40x32!", "-sample 2x2");
  write_bytes(bmp, djpeg_bmp(source, false));
  const MergeResult result = merge(source, bmp, "/dev/full");
  EXPECT_EQ(result.success, 0);
  EXPECT_EQ(result.step_code, 5);
  EXPECT_EQ(result.text, "Output file write error --- out of disk space?");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(::stat("/dev/full", &status), 0);
}

TEST_F(MergeTest, InterruptedMergeRemovesItsFiles)
{
  const std::string source = dir_.file("source.jpg"), fifo = dir_.file("retouched.bmp");
  make_jpeg(source, "logo:", "-resize 40x32!", "-sample 2x2");
  const Bytes source_bytes = read_bytes(source);
  // Step 2 blocks opening the retouched BMP, a pipe nobody writes to.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(kestrin_binary().c_str(), "kestrin", "-merge", source.c_str(), fifo.c_str(), dir_.file("out.jpg").c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The staged output comes first, beside its destination.
  const std::vector<std::string> inputs = {"retouched.bmp", "source.jpg", "tmp"};
  bool started = false;
  for (int wait = 0; wait < 500 && !started; ++wait) {
    started = list_folder(dir_.path()).size() > inputs.size();
    if (!started)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(started) << "the merge never created its staged output";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(child, SIGINT);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_EQ(list_folder(dir_.path()), inputs);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(read_bytes(source), source_bytes);
}

// An editor's own BMP: ImageMagick writes a 124-byte header, 32 bits, bit fields.
TEST_F(MergeTest, AcceptsAnEditorsThirtyTwoBitBmp)
{
  const std::string source = dir_.file("source.jpg"), bmp = dir_.file("edited.bmp"), output = dir_.file("out.jpg");
  make_jpeg(source, "wizard:", "-resize 70x50!", "-quality 85 -sample 2x2");
  write_bytes(dir_.file("decoded.bmp"), djpeg_bmp(source, false));
  run_or_fail("convert " + shell_quote(dir_.file("decoded.bmp")) + " -fill red -draw 'rectangle 20,10 30,18' " +
              shell_quote(bmp));
  const Bytes edited = read_bytes(bmp);
  ASSERT_EQ(read_u32(edited, 14), 124u);
  ASSERT_EQ(edited[28], 32);

  ASSERT_EQ(merge(source, bmp, output).success, 1);
  const std::string flat = dir_.file("flat.bmp"), oracle = dir_.file("oracle.jpg");
  run_or_fail("convert " + shell_quote(bmp) + " -type TrueColor BMP3:" + shell_quote(flat));
  run_or_fail("cjpeg -quality 85 -sample 2x2 " + shell_quote(flat) + " > " + shell_quote(oracle));
  int columns = 0;
  const std::vector<bool> cells =
    changed_cells(parse_bmp24(read_bytes(dir_.file("decoded.bmp"))), parse_bmp24(read_bytes(flat)), 16, 16, columns);
  EXPECT_EQ(std::count(cells.begin(), cells.end(), true), 2);  // columns 1 (16..31), rows 0 and 1 (10..18)
  expect_spliced(inspect_jpeg(source), inspect_jpeg(oracle), inspect_jpeg(output), cells, columns);
}

// Any info header of 40 bytes or more is read, whatever its size: an
// editor may write one no list of known sizes holds. The comparison and the
// encoder must agree on it.
TEST_F(MergeTest, AcceptsAnyInfoHeaderOfFortyBytesOrMore)
{
  const std::string source = dir_.file("source.jpg"), bmp = dir_.file("retouched.bmp"), output = dir_.file("out.jpg");
  make_jpeg(source, "wizard:", "-resize 70x50!", "-quality 85 -sample 2x2");
  const ParsedBmp decoded = parse_bmp24(djpeg_bmp(source, false));
  ASSERT_TRUE(decoded.ok);
  ParsedBmp retouched = decoded;
  for (int y = 12; y < 22; ++y)  // four MCUs of 16x16
    for (int x = 28; x < 38; ++x)
      retouched.rgb[(static_cast<std::size_t>(y) * decoded.width + x) * 3] ^= 0x77;
  const Bytes plain = bmp24_from_rgb(decoded.width, decoded.height, retouched.rgb);
  const std::string flat = dir_.file("flat.bmp"), oracle = dir_.file("oracle.jpg");
  write_bytes(flat, plain);
  run_or_fail("cjpeg -quality 85 -sample 2x2 " + shell_quote(flat) + " > " + shell_quote(oracle));
  int columns = 0;
  const std::vector<bool> cells = changed_cells(decoded, retouched, 16, 16, columns);
  ASSERT_EQ(std::count(cells.begin(), cells.end(), true), 4);

  for (unsigned header_size : {41u, 64u, 100u, 200u}) {
    SCOPED_TRACE("info header of " + std::to_string(header_size) + " bytes");
    // The 40-byte header grown with zeros, the pixels moved along.
    Bytes bytes = plain;
    bytes.insert(bytes.begin() + 54, header_size - 40, 0);
    for (int i = 0; i < 4; ++i) {
      bytes[14 + i] = static_cast<unsigned char>(header_size >> (8 * i));
      bytes[10 + i] = static_cast<unsigned char>((14 + header_size) >> (8 * i));
      bytes[2 + i] = static_cast<unsigned char>(bytes.size() >> (8 * i));
    }
    write_bytes(bmp, bytes);
    const MergeResult result = merge(source, bmp, output);
    ASSERT_EQ(result.success, 1) << result.step_code << ": " << result.text;
    expect_spliced(inspect_jpeg(source), inspect_jpeg(oracle), inspect_jpeg(output), cells, columns);
  }
}

void MergeTest::expect_rows_retouched_and_spliced(const std::string& source, std::initializer_list<int> rows,
                                                  int channel, long expected_changed)
{
  const std::string bmp = dir_.file("retouched.bmp"), output = dir_.file("out.jpg"), oracle = dir_.file("oracle.jpg");
  const InspectedJpeg src = inspect_jpeg(source);
  ASSERT_TRUE(src.ok) << src.error;
  const ParsedBmp decoded = parse_bmp24(djpeg_bmp(source, false));
  ASSERT_TRUE(decoded.ok);
  ParsedBmp retouched = decoded;
  for (const int y : rows)
    for (int x = 3; x < 9; ++x)
      retouched.rgb[(static_cast<std::size_t>(y) * decoded.width + x) * 3 + channel] ^= 0x3C;
  write_bytes(bmp, bmp24_from_rgb(decoded.width, decoded.height, retouched.rgb));

  const MergeResult result = merge(source, bmp, output);
  ASSERT_EQ(result.success, 1) << result.step_code << ": " << result.text;
  run_or_fail("cjpeg -quality 75 -sample 2x2 " + shell_quote(bmp) + " > " + shell_quote(oracle));
  int columns = 0;
  const std::vector<bool> cells = changed_cells(decoded, retouched, 16, 16, columns);
  EXPECT_EQ(std::count(cells.begin(), cells.end(), true), expected_changed);
  expect_spliced(src, inspect_jpeg(oracle), inspect_jpeg(output), cells, columns);
}

// A source whose scans select Huffman tables 2 and 3 (an extended
// sequential file): the re-encoding of the changed rows needs tables there.
TEST_F(MergeTest, SourceSelectingHuffmanTablesTwoAndThreeMerges)
{
  const std::string source = dir_.file("source.jpg");
  make_jpeg(source, "rose:", "-resize 67x45!", "-quality 75 -sample 2x2");
  write_bytes(source, with_huffman_slots_2_and_3(read_bytes(source)));
  const InspectedJpeg src = inspect_jpeg(source);
  ASSERT_TRUE(src.ok) << src.error;
  ASSERT_EQ(src.components[1].dc_tbl_no, 3);
  expect_rows_retouched_and_spliced(source, {20, 21, 22, 23, 24, 25}, 2, 1);
}

// A source of one scan per component whose last scan is missing: the
// library decodes the component no scan covered as zeros, with no warning
// (djpeg too). A merge replacing MCUs far apart keeps those zeros in every
// other MCU; the rows never coded do not stop it.
TEST_F(MergeTest, ASourceWithAComponentNoScanCoversMerges)
{
  const std::string source = dir_.file("source.jpg"), scans = dir_.file("scans.txt");
  const std::string script = "0;\n1;\n2;\n";
  write_bytes(scans, Bytes(script.begin(), script.end()));
  make_jpeg(source, "rose:", "-resize 48x96!", "-quality 75 -sample 2x2 -scans " + shell_quote(scans));
  Bytes jpeg = read_bytes(source);
  const unsigned char sos[] = {0xFF, 0xDA};
  const auto last_scan = std::find_end(jpeg.begin(), jpeg.end(), std::begin(sos), std::end(sos));
  ASSERT_NE(last_scan, jpeg.end());
  jpeg.erase(last_scan, jpeg.end() - 2);  // up to the EOI
  write_bytes(source, jpeg);
  ASSERT_EQ(run_command("djpeg " + shell_quote(source) + " > /dev/null 2>&1").exit_status, 0);
  expect_rows_retouched_and_spliced(source, {2, 90}, 0, 2);
}

// The source or the retouched BMP changed while the merge ran: it fails at
// the next open, or before the output goes into place, and leaves the
// earlier output as it was.
namespace {

struct ChangeDuringMerge {
  const char* name;
  const char* at_label;  // the change happens when this step starts
  bool in_step_work;     // ... or once the step's codec work has begun
  std::function<void(const std::string& source, const std::string& bmp)> change;
  int step_code;
  const char* text;
};

const ChangeDuringMerge* pending_change = nullptr;
std::string change_source, change_bmp, current_label;

void make_pending_change()
{
  const ChangeDuringMerge* change = pending_change;
  pending_change = nullptr;
  change->change(change_source, change_bmp);
}

void change_at_label(void*, const char* label)
{
  current_label = label;
  if (pending_change && !pending_change->in_step_work && current_label == pending_change->at_label)
    make_pending_change();
}

void change_at_progress(void*, unsigned)
{
  if (pending_change && pending_change->in_step_work && current_label == pending_change->at_label)
    make_pending_change();
}

// Writes a new file and moves it over the old one, as many editors save.
void save_by_rename(const std::string& path, const Bytes& bytes)
{
  write_bytes(path + ".new", bytes);
  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
}

void set_modified_time(const std::string& path, long seconds_ahead)
{
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += seconds_ahead;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

// Merges source.jpg and retouched.bmp over an earlier out.jpg once for each
// change, made at its moment: each must fail with its step and text, keep
// the earlier output and leave nothing behind.
class MergeChangeTest : public MergeTest {
protected:
  template <std::size_t count>
  void expect_each_change_fails(const ChangeDuringMerge (&changes)[count], const Bytes& source_bytes,
                                const Bytes& bmp_bytes)
  {
    const std::string source = dir_.file("source.jpg"), bmp = dir_.file("retouched.bmp"), output = dir_.file("out.jpg");
    const Bytes earlier_output = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    ProgressChannel progress;
    progress.show_step_text = change_at_label;
    progress.begin = change_at_progress;
    for (const ChangeDuringMerge& change : changes) {
      SCOPED_TRACE(change.name);
      write_bytes(source, source_bytes);
      write_bytes(bmp, bmp_bytes);
      write_bytes(output, earlier_output);
      change_source = source;
      change_bmp = bmp;
      pending_change = &change;
      const MergeResult result = merge(source, bmp, output, tint_none, 0, progress);
      EXPECT_EQ(pending_change, nullptr) << "the change was never made";
      EXPECT_EQ(result.success, 0);
      EXPECT_EQ(result.step_code, change.step_code);
      EXPECT_EQ(result.text, change.text);
      EXPECT_EQ(read_bytes(output), earlier_output);
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
      EXPECT_EQ(list_folder(dir_.path()), (std::vector<std::string>{"out.jpg", "retouched.bmp", "source.jpg", "tmp"}));
    }
    pending_change = nullptr;
  }
};

TEST_F(MergeChangeTest, ASourceOrBmpChangedDuringTheMergeFailsIt)
{
  const std::string source = dir_.file("source.jpg");
  make_jpeg(source, "logo:", "-resize 64x48!", "-sample 2x2");
  const Bytes source_bytes = read_bytes(source);
  const ParsedBmp decoded = parse_bmp24(djpeg_bmp(source, false));
  ParsedBmp retouched = decoded;
  retouched.rgb[300] ^= 0xFF;
  const Bytes bmp_bytes = bmp24_from_rgb(decoded.width, decoded.height, retouched.rgb);

  const ChangeDuringMerge changes[] = {
    {"source truncated", "Step 3/4", false,
     [](const std::string& s, const std::string&) {
       Bytes bytes = read_bytes(s);
       bytes.resize(bytes.size() / 2);
       write_bytes(s, bytes);
     },
     4, "The source JPEG changed during the merge"},
    {"source touched", "Step 2/4", false, [](const std::string& s, const std::string&) { set_modified_time(s, 10); }, 4,
     "The source JPEG changed during the merge"},
    {"source replaced", "Step 4/4", false,
     [](const std::string& s, const std::string&) { save_by_rename(s, read_bytes(s)); }, 5,
     "The source JPEG changed during the merge"},
    {"source grown while the last step reads it", "Step 4/4", true,
     [](const std::string& s, const std::string&) {
       Bytes bytes = read_bytes(s);
       bytes.push_back(0);
       write_bytes(s, bytes);
     },
     5, "The source JPEG changed during the merge"},
    {"retouched BMP saved again", "Step 3/4", false,
     [](const std::string&, const std::string& b) {
       Bytes bytes = read_bytes(b);
       bytes[60] ^= 0xFF;
       save_by_rename(b, bytes);
     },
     4, "The retouched BMP changed during the merge"},
  };
  expect_each_change_fails(changes, source_bytes, bmp_bytes);
}

// An editor or a sync tool that rewrites a file in place and sets its time
// back: same file, same size, same modification time. At every step, while
// the step reads the files and between steps, the merge fails with the
// message for the file that changed and leaves the earlier output as it was.
TEST_F(MergeChangeTest, AFileRewrittenInPlaceWithItsTimeSetBackFailsTheMerge)
{
  const std::string source = dir_.file("source.jpg"), bmp = dir_.file("retouched.bmp"), output = dir_.file("out.jpg");
  make_jpeg(source, "logo:", "-resize 64x48!", "-sample 2x2");
  Bytes source_bytes = read_bytes(source);
  const Bytes comment = {0xFF, 0xFE, 0x00, 0x08, 't', 'a', 'k', 'e', ' ', '1'};
  source_bytes.insert(source_bytes.begin() + 2, comment.begin(), comment.end());
  write_bytes(source, source_bytes);
  const ParsedBmp decoded = parse_bmp24(djpeg_bmp(source, false));
  ParsedBmp retouched = decoded;
  for (int i = 0; i < 48; ++i)
    retouched.rgb[static_cast<std::size_t>(i) * 64 * 3 + 30] ^= 0xFF;  // a line down the middle
  const Bytes bmp_bytes = bmp24_from_rgb(decoded.width, decoded.height, retouched.rgb);

  // The source gets another comment, the BMP another retouch; both stay valid.
  const auto edit_source = [](const std::string& s, const std::string&) {
    Bytes bytes = read_bytes(s);
    const std::string take = "take 1";
    const auto at = std::search(bytes.begin(), bytes.end(), take.begin(), take.end());
    ASSERT_NE(at, bytes.end());
    at[5] = '2';
    rewrite_in_place_keeping_times(s, bytes);
  };
  const auto edit_bmp = [](const std::string&, const std::string& b) {
    Bytes bytes = read_bytes(b);
    for (std::size_t i = 54; i < bytes.size(); i += 7)
      bytes[i] ^= 0x55;
    rewrite_in_place_keeping_times(b, bytes);
  };
  const char* const source_changed = "The source JPEG changed during the merge";
  const char* const bmp_changed = "The retouched BMP changed during the merge";
  const ChangeDuringMerge changes[] = {
    {"source, while steps 1 and 2 read it", "Step 1/4", true, edit_source, 2, source_changed},
    {"BMP, while steps 1 and 2 read it", "Step 1/4", true, edit_bmp, 3, bmp_changed},
    {"source, after steps 1 and 2", "Step 2/4", false, edit_source, 4, source_changed},
    {"BMP, after steps 1 and 2", "Step 2/4", false, edit_bmp, 3, bmp_changed},
    {"source, before step 3", "Step 3/4", false, edit_source, 4, source_changed},
    {"BMP, before step 3", "Step 3/4", false, edit_bmp, 4, bmp_changed},
    {"source, while step 3 reads it", "Step 3/4", true, edit_source, 4, source_changed},
    {"BMP, while step 3 reads it", "Step 3/4", true, edit_bmp, 4, bmp_changed},
    {"source, before step 4", "Step 4/4", false, edit_source, 5, source_changed},
    {"source, while step 4 reads it", "Step 4/4", true, edit_source, 5, source_changed},
    {"BMP, during step 4", "Step 4/4", true, edit_bmp, 5, bmp_changed},
  };
  expect_each_change_fails(changes, source_bytes, bmp_bytes);
  // Unchanged, the same files merge.
  write_bytes(source, source_bytes);
  write_bytes(bmp, bmp_bytes);
  EXPECT_EQ(merge(source, bmp, output).text.rfind("OK\nReplaced ", 0), 0u);
}

namespace {

// cjpeg's -qtables file: one table of 64 entries per line, natural order.
void write_qtables(const std::string& path, const InspectedJpeg& jpeg)
{
  std::string text;
  std::vector<int> written;
  for (const InspectedComponent& component : jpeg.components) {
    if (std::find(written.begin(), written.end(), component.quant_tbl_no) != written.end())
      continue;
    written.push_back(component.quant_tbl_no);
    for (int k = 0; k < 64; ++k)
      text += std::to_string(component.quant[k] ? component.quant[k] : 1) + " ";
    text += "\n";
  }
  write_bytes(path, Bytes(text.begin(), text.end()));
}

}  // namespace

// A damaged source whose table holds zero entries (the library never makes
// them) merges: a coefficient under a zero entry decodes to nothing whatever
// its value, and the output keeps it at nothing, under an entry of 1.
TEST_F(MergeTest, ZeroQuantizationEntriesMerge)
{
  const std::string plain = dir_.file("plain.jpg"), source = dir_.file("source.jpg"), bmp = dir_.file("retouched.bmp"),
                    output = dir_.file("out.jpg"), oracle = dir_.file("oracle.jpg");
  make_jpeg(plain, "wizard:", "-resize 64x48!", "-quality 75 -sample 2x2");
  Bytes bytes = read_bytes(plain);
  const unsigned char dqt_marker[] = {0xFF, 0xDB};
  const auto dqt = std::search(bytes.begin(), bytes.end(), std::begin(dqt_marker), std::end(dqt_marker));
  ASSERT_NE(dqt, bytes.end());
  for (int zigzag : {0, 3, 10})
    dqt[5 + zigzag] = 0;
  write_bytes(source, bytes);
  const InspectedJpeg src = inspect_jpeg(source);
  ASSERT_TRUE(src.ok) << src.error;
  ASSERT_EQ(std::count(src.components[0].quant.begin(), src.components[0].quant.end(), 0), 3);

  const ParsedBmp decoded = parse_bmp24(djpeg_bmp(source, false));
  ParsedBmp retouched = decoded;
  for (int y = 20; y < 30; ++y)
    for (int x = 5; x < 20; ++x)
      retouched.rgb[(static_cast<std::size_t>(y) * decoded.width + x) * 3 + 1] ^= 0x3C;
  write_bytes(bmp, bmp24_from_rgb(decoded.width, decoded.height, retouched.rgb));
  int columns = 0;
  const std::vector<bool> cells = changed_cells(decoded, retouched, 16, 16, columns);
  write_qtables(dir_.file("tables.txt"), src);

  for (int quality100 : {0, 1}) {
    SCOPED_TRACE(quality100 ? "-merge100" : "-merge");
    const MergeResult result = merge(source, bmp, output, tint_none, quality100);
    ASSERT_EQ(result.success, 1) << result.text;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // The re-encoding's tables: the source's with zeros raised to 1, or all ones.
    run_or_fail(
      "cjpeg -sample 2x2 " +
      std::string(quality100 ? "-quality 100 " : "-quality 50 -qtables " + shell_quote(dir_.file("tables.txt"))) + " " +
      shell_quote(bmp) + " > " + shell_quote(oracle));
    expect_spliced(src, inspect_jpeg(oracle), inspect_jpeg(output), cells, columns);
  }
}

// Quality 100 on high-contrast content: a source value rounded to a multiple
// of its table entry can exceed what sequential Huffman coding carries. It
// is clamped to that range, a change smaller than the entry.
namespace {

// Black and white stripes 8 pixels wide, 64 x 16, at quality 50: a value
// rescaled to a table entry of 1 can pass what baseline coding carries.
void make_stripes_jpeg(const ScratchDir& dir, const std::string& path)
{
  constexpr int width = 64, height = 16;
  Bytes stripes(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        stripes[(static_cast<std::size_t>(y) * width + x) * 3 + c] = (x / 8) % 2 ? 255 : 0;
  write_bytes(dir.file("stripes.bmp"), bmp24_from_rgb(width, height, stripes));
  run_or_fail("cjpeg -quality 50 -sample 1x1 " + shell_quote(dir.file("stripes.bmp")) + " > " + shell_quote(path));
}

}  // namespace

TEST_F(MergeTest, QualityHundredClampsRescaledValuesToTheCodableRange)
{
  constexpr int width = 64;
  const std::string source = dir_.file("source.jpg"), bmp = dir_.file("retouched.bmp"), output = dir_.file("out.jpg"),
                    oracle = dir_.file("oracle.jpg");
  make_stripes_jpeg(dir_, source);
  const ParsedBmp decoded = parse_bmp24(djpeg_bmp(source, false));
  ParsedBmp retouched = decoded;
  for (int y = 12; y < 16; ++y)
    for (int x = 60; x < 64; ++x) {
      unsigned char* pixel = &retouched.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      pixel[0] = 255, pixel[1] = 0, pixel[2] = 0;
    }
  write_bytes(bmp, bmp24_from_rgb(width, decoded.height, retouched.rgb));

  const MergeResult result = merge(source, bmp, output, tint_none, 1);
  ASSERT_EQ(result.success, 1) << result.text;
  run_or_fail("cjpeg -quality 100 -sample 1x1 " + shell_quote(bmp) + " > " + shell_quote(oracle));
  const InspectedJpeg src = inspect_jpeg(source), drop = inspect_jpeg(oracle), out = inspect_jpeg(output);
  ASSERT_TRUE(src.ok && drop.ok && out.ok);
  int clamped = 0;
  for (std::size_t ci = 0; ci < src.components.size(); ++ci) {
    const InspectedComponent &s = src.components[ci], &d = drop.components[ci], &o = out.components[ci];
    for (int row = 0; row < s.height_in_blocks; ++row)
      for (int column = 0; column < s.width_in_blocks; ++column) {
        const bool changed = row == 1 && column == 7;  // the 4x4 patch lies in the last block
        for (int k = 0; k < 64; ++k) {
          ASSERT_EQ(o.quant[k], 1);
          const int value = s.block(row, column)[k] * s.quant[k];
          const int codable = std::clamp(value, k == 0 ? -1024 : -1023, 1023);
          clamped += !changed && codable != value;
          ASSERT_EQ(o.block(row, column)[k], changed ? d.block(row, column)[k] : codable)
            << "component " << ci << " block " << row << "," << column << " coefficient " << k;
        }
      }
  }
  EXPECT_GT(clamped, 0) << "the picture no longer needs the clamp";
}

// The lines after "OK" count in the units the merge keeps apart, the
// source's iMCUs, and say only what holds of the kept ones. The oracle
// works from coefficient dumps of the source and the output and from the
// pixels the retouch changed: an iMCU holding a changed pixel is replaced;
// a kept one holding a value that sequential coding can carry only by
// moving it a step of the source's table or more (only a damaged source has
// one) is clamped; every other kept one keeps its dequantized values
// exactly, or, where a rescale to the output's tables passed that range,
// within the old table's step.
namespace {

int codable(int value, int k) { return std::clamp(value, k == 0 ? -1024 : -1023, 1023); }

// The iMCUs as the JPEG library codes them: one block of a lone component,
// else the blocks of the largest sampling factors.
struct ImcuLayout {
  int width = 8, height = 8;  // pixels
  int columns = 0, rows = 0;
  int count() const { return columns * rows; }
};

ImcuLayout imcu_layout_of(const InspectedJpeg& jpeg)
{
  ImcuLayout layout;
  if (jpeg.components.size() > 1)
    for (const InspectedComponent& c : jpeg.components) {
      layout.width = std::max(layout.width, c.h_samp * 8);
      layout.height = std::max(layout.height, c.v_samp * 8);
    }
  layout.columns = (jpeg.width + layout.width - 1) / layout.width;
  layout.rows = (jpeg.height + layout.height - 1) / layout.height;
  return layout;
}

// visit(component, block row, block column) for every block of iMCU imcu
// that lies inside its component.
template <typename Visit>
void for_each_block(const InspectedJpeg& jpeg, const ImcuLayout& layout, int imcu, Visit visit)
{
  const bool lone = jpeg.components.size() == 1;
  for (const InspectedComponent& c : jpeg.components) {
    const int h = lone ? 1 : c.h_samp, v = lone ? 1 : c.v_samp;
    const int top = imcu / layout.columns * v, left = imcu % layout.columns * h;
    for (int row = top; row < top + v && row < c.height_in_blocks; ++row)
      for (int column = left; column < left + h && column < c.width_in_blocks; ++column)
        visit(c, row, column);
  }
}

// Which iMCUs hold a value that sequential coding carries only once moved
// by a step of the source's table or more: a value outside its range as
// read, or at quality 100 (a table of ones) a dequantized value outside it
// by a step or more.
std::vector<bool> damaged_imcus(const InspectedJpeg& jpeg, bool quality100)
{
  const ImcuLayout layout = imcu_layout_of(jpeg);
  std::vector<bool> damaged(layout.count(), false);
  for (int i = 0; i < layout.count(); ++i)
    for_each_block(jpeg, layout, i, [&](const InspectedComponent& c, int row, int column) {
      for (int k = 0; k < 64; ++k) {
        const int step = quality100 ? c.quant[k] : 1, value = c.block(row, column)[k] * step;
        damaged[i] = damaged[i] || std::abs(codable(value, k) - value) >= std::max(step, 1);
      }
    });
  return damaged;
}

// A copy of a clean JPEG with bytes [from, to) turned to garbage (never
// 0xFF: no marker), as a damaged card leaves it: the first of a fixed
// series of garbage runs that leaves two iMCUs or more holding a value
// sequential coding cannot carry, and at least one that holds none.
void write_damaged(const std::string& clean_path, std::size_t from, std::size_t to, const std::string& path)
{
  const Bytes clean = read_bytes(clean_path);
  ASSERT_LT(from, to);
  ASSERT_LE(to, clean.size());
  for (unsigned seed = 0; seed < 100; ++seed) {
    std::mt19937 random(seed);
    Bytes damaged = clean;
    for (std::size_t at = from; at < to; ++at)
      damaged[at] = static_cast<unsigned char>(random() % 255);
    write_bytes(path, damaged);
    const std::vector<bool> damaged_ones = damaged_imcus(inspect_jpeg(path), false);
    const auto count = std::count(damaged_ones.begin(), damaged_ones.end(), true);
    if (count >= 2 && count < static_cast<long>(damaged_ones.size()))
      return;
  }
  ADD_FAILURE() << "no garbage run gave values that sequential coding cannot carry";
}

// Where the marker FF code first appears at or after from.
std::size_t marker_at(const Bytes& bytes, std::size_t from, unsigned char code)
{
  const unsigned char marker[] = {0xFF, code};
  return static_cast<std::size_t>(
    std::search(bytes.begin() + static_cast<long>(from), bytes.end(), std::begin(marker), std::end(marker)) -
    bytes.begin());
}

// Where the entropy-coded data from from ends: its first marker (a 0xFF
// followed by 0 is a data byte).
std::size_t end_of_coded_data(const Bytes& bytes, std::size_t from)
{
  while (from + 1 < bytes.size() && !(bytes[from] == 0xFF && bytes[from + 1] != 0))
    ++from;
  return from;
}

enum class KeptLineSource {
  sampled_1x1_2x2_1x1,  // 80 x 64: the decode's MCUs are 8x8 cells of 16x16 iMCUs
  stripes,              // make_stripes_jpeg
  photo,                // 96 x 64, 4:2:0 at quality 75
  one_huge_value,       // the photo arithmetic-coded, with 3000 in its first block
  arithmetic_garbage,   // 160 x 96, 4:2:0, a restart each iMCU row, garbage in the second row
  progressive_garbage,  // 160 x 96, 4:2:0, garbage in its first scan, of the DC values
};

void make_kept_line_source(KeptLineSource kind, const ScratchDir& dir, const std::string& path)
{
  const std::string clean = dir.file("clean.jpg");
  switch (kind) {
  case KeptLineSource::sampled_1x1_2x2_1x1:
    return make_jpeg(path, "logo:", "-resize 80x64!", "-sample 1x1,2x2,1x1");
  case KeptLineSource::stripes:
    return make_stripes_jpeg(dir, path);
  case KeptLineSource::photo:
    return make_jpeg(path, "wizard:", "-resize 96x64!", "-sample 2x2");
  case KeptLineSource::one_huge_value:
    make_jpeg(clean, "wizard:", "-resize 96x64!", "-sample 2x2");
    ASSERT_EQ(write_arithmetic_with_coefficient(clean, path, 1, 3000), "");
    return;
  case KeptLineSource::arithmetic_garbage: {
    make_jpeg(clean, "logo:", "-resize 160x96!", "-arithmetic -sample 2x2 -restart 1");
    const Bytes bytes = read_bytes(clean);
    const std::size_t second_row = marker_at(bytes, 0, 0xD0) + 2;
    return write_damaged(clean, second_row + 2, marker_at(bytes, second_row, 0xD1), path);
  }
  case KeptLineSource::progressive_garbage: {
    make_jpeg(clean, "logo:", "-resize 160x96!", "-progressive -sample 2x2");
    const Bytes bytes = read_bytes(clean);
    const std::size_t scan = marker_at(bytes, 0, 0xDA);
    const std::size_t data = scan + 2 + ((bytes[scan + 2] << 8) | bytes[scan + 3]);
    return write_damaged(clean, data + 8, std::min(data + 108, end_of_coded_data(bytes, data)), path);
  }
  }
}

struct KeptLineCase {
  const char* name;
  KeptLineSource source;
  PixelChange retouch;
  int quality100;
  // The lines after "OK" and before any warning: {replaced}, {total},
  // {kept}, {exact} and {clamped} stand for the oracle's counts.
  std::string lines;
  bool values_move;  // whether a rescale moved kept values, as the oracle finds
};

const std::string full_reencode_line =
  "The retouched picture differs from the decoded one almost everywhere: the editor may have converted its colours, "
  "dithered, shifted or resized it, or decoded the JPEG its own way. The output is in effect a full re-encode.";

const PixelChange nothing = [](int, int, int, int) { return false; };
const PixelChange everywhere = [](int, int, int, int) { return true; };
const PixelChange one_cell = [](int x, int y, int, int) { return x >= 40 && x < 48 && y >= 24 && y < 32; };
const PixelChange corner = [](int x, int y, int w, int h) { return x >= w - 4 && y >= h - 4; };
const PixelChange left_half = [](int x, int, int w, int) { return x < w / 2; };

const KeptLineCase kept_line_cases[] = {
  {"one_cell_of_1x1_2x2_1x1", KeptLineSource::sampled_1x1_2x2_1x1, one_cell, 0,
   "Replaced {replaced} of {total} MCUs (16x16 pixels each, where the decode reported 8,8); the other {kept} keep the "
   "original's exact coefficients.",
   false},
  {"all_of_1x1_2x2_1x1", KeptLineSource::sampled_1x1_2x2_1x1, everywhere, 0,
   "Replaced all {total} MCUs (16x16 pixels each, where the decode reported 8,8): none keeps the original's exact "
   "coefficients.\n" +
     full_reencode_line,
   false},
  {"stripes_patched_at_100", KeptLineSource::stripes, corner, 1,
   "Replaced {replaced} of {total} MCUs; the other {kept} keep the original's exact values within the old table's "
   "step.",
   true},
  {"stripes_untouched_at_100", KeptLineSource::stripes, nothing, 1,
   "Nothing was replaced: every MCU keeps the original's exact values within the old table's step.", true},
  {"photo_patched_at_100", KeptLineSource::photo, corner, 1,
   "Replaced {replaced} of {total} MCUs; the other {kept} keep the original's exact coefficients.", false},
  {"one_huge_value_untouched", KeptLineSource::one_huge_value, nothing, 0,
   "Nothing was replaced: {exact} of {total} MCUs keep the original's exact coefficients.\n"
   "1 MCU of the damaged source was clamped to what JPEG can carry.",
   false},
  {"arithmetic_garbage_untouched", KeptLineSource::arithmetic_garbage, nothing, 0,
   "Nothing was replaced: {exact} of {total} MCUs keep the original's exact coefficients.\n"
   "{clamped} MCUs of the damaged source were clamped to what JPEG can carry.",
   false},
  {"arithmetic_garbage_half_retouched", KeptLineSource::arithmetic_garbage, left_half, 0,
   "Replaced {replaced} of {total} MCUs; {exact} of the other {kept} keep the original's exact coefficients.\n"
   "{clamped} MCUs of the damaged source were clamped to what JPEG can carry.",
   false},
  {"progressive_garbage_untouched", KeptLineSource::progressive_garbage, nothing, 0,
   "Nothing was replaced: {exact} of {total} MCUs keep the original's exact coefficients.\n"
   "{clamped} MCUs of the damaged source were clamped to what JPEG can carry.",
   false},
  {"progressive_garbage_half_retouched_at_100", KeptLineSource::progressive_garbage, left_half, 1,
   "Replaced {replaced} of {total} MCUs; {exact} of the other {kept} keep the original's exact coefficients.\n"
   "{clamped} MCUs of the damaged source were clamped to what JPEG can carry.",
   false},
};

void PrintTo(const KeptLineCase& c, std::ostream* os) { *os << c.name; }

std::string filled(std::string text, const std::map<std::string, std::size_t>& counts)
{
  for (const auto& [name, count] : counts)
    for (std::size_t at; (at = text.find("{" + name + "}")) != std::string::npos;)
      text.replace(at, name.size() + 2, with_commas(count));
  return text;
}

}  // namespace

class KeptLine : public MergeTest, public ::testing::WithParamInterface<KeptLineCase> {};

TEST_P(KeptLine, CountsImcusAndSaysWhatTheKeptOnesKeep)
{
  const KeptLineCase& c = GetParam();
  const std::string source = dir_.file("source.jpg"), bmp = dir_.file("retouched.bmp"), output = dir_.file("out.jpg");
  make_kept_line_source(c.source, dir_, source);
  const std::string decoding = run_command("djpeg -bmp " + shell_quote(source) + " 2>/dev/null").output;
  const ParsedBmp decoded = parse_bmp24(Bytes(decoding.begin(), decoding.end()));
  ASSERT_TRUE(decoded.ok);
  ParsedBmp retouched = decoded;
  for (int y = 0; y < decoded.height; ++y)
    for (int x = 0; x < decoded.width; ++x)
      if (c.retouch(x, y, decoded.width, decoded.height)) {
        unsigned char* pixel = &retouched.rgb[(static_cast<std::size_t>(y) * decoded.width + x) * 3];
        pixel[0] = static_cast<unsigned char>(255 - pixel[0]);
        pixel[1] = static_cast<unsigned char>(pixel[1] ^ 0x5A);
      }
  write_bytes(bmp, bmp24_from_rgb(decoded.width, decoded.height, retouched.rgb));
  const MergeResult result = merge(source, bmp, output, tint_none, c.quality100);
  ASSERT_EQ(result.success, 1) << result.text;

  const InspectedJpeg src = inspect_jpeg(source), out = inspect_jpeg(output);
  ASSERT_TRUE(src.ok && out.ok) << src.error << out.error;
  const ImcuLayout layout = imcu_layout_of(src);
  std::vector<bool> replaced(layout.count(), false);
  for (int y = 0; y < decoded.height; ++y)
    for (int x = 0; x < decoded.width; ++x)
      if (c.retouch(x, y, decoded.width, decoded.height))
        replaced[y / layout.height * layout.columns + x / layout.width] = true;
  const std::vector<bool> damaged = damaged_imcus(src, c.quality100);

  std::size_t replaced_count = 0, clamped = 0, moved = 0, damaged_replaced = 0;
  for (int i = 0; i < layout.count(); ++i) {
    bool differs = false, clamped_only = true, within_step = true;
    for_each_block(src, layout, i, [&](const InspectedComponent& s, int row, int column) {
      const InspectedComponent& o = out.components[static_cast<std::size_t>(&s - src.components.data())];
      for (int k = 0; k < 64; ++k) {
        const int value = s.block(row, column)[k], written = o.block(row, column)[k];
        if (value * s.quant[k] == written * o.quant[k])
          continue;
        differs = true;
        clamped_only = clamped_only && written == codable(value * s.quant[k] / o.quant[k], k);
        within_step = within_step && std::abs(written * o.quant[k] - value * s.quant[k]) < s.quant[k];
      }
    });
    SCOPED_TRACE("iMCU " + std::to_string(i));
    if (replaced[i]) {
      ++replaced_count;
      damaged_replaced += damaged[i];
      EXPECT_TRUE(differs);
    } else if (damaged[i]) {
      ++clamped;
      EXPECT_TRUE(differs && clamped_only);
    } else if (differs) {
      ++moved;
      EXPECT_TRUE(clamped_only && within_step);
    }
  }
  EXPECT_EQ(moved > 0, c.values_move) << moved << " kept iMCUs moved";
  if (replaced_count > 0 && clamped + damaged_replaced > 0) {
    EXPECT_TRUE(clamped > 0 && damaged_replaced > 0) << "the retouch should cover part of the damage only";
  }

  const std::size_t total = layout.count(), kept = total - replaced_count;
  const std::string lines = filled(
    c.lines,
    {{"replaced", replaced_count}, {"total", total}, {"kept", kept}, {"exact", kept - clamped}, {"clamped", clamped}});
  EXPECT_EQ(result.text.substr(0, result.text.find("\nWarning: ")), "OK\n" + lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptLine, ::testing::ValuesIn(kept_line_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Two merges in one process at once, each with its own channel: each hears
// only its own steps, a cancel reaches only the job whose channel carries
// it, and the one that runs on gives the same bytes as when it runs alone.
namespace {

// Both jobs wait at their first step until the other has reached its own,
// so that they surely run at the same time.
struct MeetingPoint {
  std::mutex lock;
  std::condition_variable arrived;
  int count = 0;
};

struct Listener {
  MeetingPoint* meeting = nullptr;
  std::vector<std::string> labels;
  std::atomic<bool> cancel{false};
  bool cancel_at_encode = false;
  unsigned passes = 0;
};

void note_label(void* listener, const char* label)
{
  Listener& self = *static_cast<Listener*>(listener);
  self.labels.push_back(label);
  if (self.labels.size() == 1) {
    std::unique_lock<std::mutex> hold(self.meeting->lock);
    self.meeting->count++;
    self.meeting->arrived.notify_all();
    self.meeting->arrived.wait_for(hold, std::chrono::seconds(30), [&] { return self.meeting->count == 2; });
  }
  if (self.cancel_at_encode && self.labels.back() == "Step 3/4")
    self.cancel = true;
}

void note_pass(void* listener, unsigned) { static_cast<Listener*>(listener)->passes++; }

ProgressChannel channel_of(Listener& listener)
{
  ProgressChannel channel;
  channel.listener = &listener;
  channel.show_step_text = note_label;
  channel.begin = note_pass;
  channel.cancel = &listener.cancel;
  return channel;
}

}  // namespace

TEST_F(MergeTest, TwoJobsAtOnceKeepToThemselves)
{
  const std::string first = dir_.file("first.jpg"), second = dir_.file("second.jpg");
  make_jpeg(first, "wizard:", "-resize 400x300!", "-sample 2x2");
  make_jpeg(second, "logo:", "-resize 320x240!", "-sample 1x1 -progressive");
  for (const std::string& source : {first, second}) {
    ParsedBmp picture = parse_bmp24(djpeg_bmp(source, false));
    for (std::size_t i = 0; i < 3 * 40; ++i)
      picture.rgb[i] ^= 0x5A;
    write_bytes(source + ".bmp", bmp24_from_rgb(picture.width, picture.height, picture.rgb));
  }
  const MergeResult alone = merge(second, second + ".bmp", dir_.file("alone.jpg"));
  ASSERT_EQ(alone.success, 1) << alone.text;

  MeetingPoint meeting;
  Listener cancelled, running;
  cancelled.meeting = running.meeting = &meeting;
  cancelled.cancel_at_encode = true;
  const ProgressChannel cancelled_channel = channel_of(cancelled), running_channel = channel_of(running);
  MergeResult first_result, second_result;
  std::thread first_job(
    [&] { first_result = merge(first, first + ".bmp", dir_.file("first-out.jpg"), tint_none, 0, cancelled_channel); });
  std::thread second_job([&] {
    second_result = merge(second, second + ".bmp", dir_.file("second-out.jpg"), tint_none, 0, running_channel);
  });
  first_job.join();
  second_job.join();

  EXPECT_EQ(meeting.count, 2);
  EXPECT_EQ(first_result.success, 0);
  EXPECT_EQ(first_result.step_code, step_merge_encode);
  EXPECT_EQ(first_result.text, "The job was cancelled");
  EXPECT_FALSE(file_exists(dir_.file("first-out.jpg")));
  EXPECT_EQ(cancelled.labels, (std::vector<std::string>{"Step 1/4", "Step 2/4", "Step 3/4"}));

  ASSERT_EQ(second_result.success, 1) << second_result.text;
  EXPECT_EQ(running.labels, (std::vector<std::string>{"Step 1/4", "Step 2/4", "Step 3/4", "Step 4/4"}));
  EXPECT_GT(running.passes, 0u);
  EXPECT_EQ(read_bytes(dir_.file("second-out.jpg")), read_bytes(dir_.file("alone.jpg")));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The lines after "OK" say what the merge kept: nothing replaced, a few
// MCUs, or practically all of them, as an editor that shifts the picture by
// a pixel makes it.
TEST_F(MergeTest, TheResultSaysWhatWasKept)
{
  const std::string source = dir_.file("source.jpg"), bmp = dir_.file("retouched.bmp"), output = dir_.file("out.jpg");
  // A photo-like picture: no flat area that a shift would leave as it was.
  make_jpeg(source, "-size 400x296 -seed 7 xc:gray50", "+noise Random -blur 0x1", "-sample 1x1");  // 50 x 37 MCUs
  const ParsedBmp decoded = parse_bmp24(djpeg_bmp(source, false));
  ASSERT_TRUE(decoded.ok);

  struct ResultCase {
    const char* name;
    std::function<void(ParsedBmp&)> edit;
    std::string expected;  // empty: as the oracle counts, with the full re-encode line
  };
  const ResultCase cases[] = {
    {"nothing", [](ParsedBmp&) {}, "OK\nNothing was replaced: every MCU keeps the original's exact coefficients."},
    {"one MCU", [](ParsedBmp& p) { p.rgb[(3 * 400 + 19) * 3] ^= 0x40; },
     "OK\nReplaced 1 of 1,850 MCUs; the other 1,849 keep the original's exact coefficients."},
    {"two MCU rows",
     [](ParsedBmp& p) {
       for (int x = 0; x < 400; ++x)
         p.rgb[(8 * 400 + x) * 3 + 1] ^= 0x40, p.rgb[(16 * 400 + x) * 3 + 1] ^= 0x40;
     },
     "OK\nReplaced 100 of 1,850 MCUs; the other 1,750 keep the original's exact coefficients."},
    {"shifted by a pixel",
     [](ParsedBmp& p) {
       for (int y = 0; y < p.height; ++y)
         std::rotate(p.rgb.begin() + y * p.width * 3, p.rgb.begin() + (y * p.width + 1) * 3,
                     p.rgb.begin() + (y + 1) * p.width * 3);
     },
     ""},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedBmp retouched = decoded;
    c.edit(retouched);
    write_bytes(bmp, bmp24_from_rgb(decoded.width, decoded.height, retouched.rgb));
    const MergeResult result = merge(source, bmp, output);
    ASSERT_EQ(result.success, 1) << result.text;
    if (!c.expected.empty()) {
      EXPECT_EQ(result.text, c.expected);
      continue;
    }
    int columns = 0;
    const std::vector<bool> cells = changed_cells(decoded, retouched, 8, 8, columns);
    const std::size_t changed = std::count(cells.begin(), cells.end(), true);
    EXPECT_GE(changed * 100, cells.size() * 95);
    EXPECT_EQ(result.text,
              "OK\n" + replaced_line(changed, cells.size()) +
                "\nThe retouched picture differs from the decoded one almost everywhere: the editor "
                "may have converted its colours, dithered, shifted or resized it, or decoded the JPEG "
                "its own way. The output is in effect a full re-encode.");
  }
}
