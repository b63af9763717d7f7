// What a merge keeps of the source's coding, for every coding and sampling
// cjpeg makes: an unretouched merge gives the source's bytes; a retouched
// one keeps the frame type, every scan header, restart interval and
// segment, its bytes before the first replaced MCU and every restart
// interval without one, and the coefficients of the -optimize output. The
// segments are read by a walk of the tests' own (tests/support/segment_walk.h),
// the coefficients by the library (tests/support/coefficient_dump.h), the
// source's first MCU rows' bits by jpegtran's crop of the same coefficients
// with the same tables. A source whose scan another encoder could have
// written (tests/support/scan_recoder.h) keeps its own bits wherever the
// merge kept its MCUs.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "jobs/job.h"
#include "jobs/merge_job.h"
#include "tests/support/bmp_bytes.h"
#include "tests/support/coefficient_dump.h"
#include "tests/support/scan_recoder.h"
#include "tests/support/segment_walk.h"
#include "tests/support/test_support.h"

namespace {

struct Coding {
  const char* name;
  const char* options;
  const char* scan_script = nullptr;  // cjpeg -scans
  bool extended = false;              // SOF1: the Huffman tables moved to slots 2 and 3
};

const Coding codings[] = {
  {"baseline_420", "-sample 2x2"},
  {"baseline_422", "-sample 2x1"},
  {"baseline_444", "-sample 1x1"},
  {"baseline_411", "-sample 4x1"},
  {"baseline_grey", "-grayscale"},
  {"extended_420", "-sample 2x2", nullptr, true},
  {"extended_422", "-sample 2x1", nullptr, true},
  {"extended_444", "-sample 1x1", nullptr, true},
  {"extended_411", "-sample 4x1", nullptr, true},
  {"extended_grey", "-grayscale", nullptr, true},
  {"progressive", "-progressive -sample 2x2"},
  {"progressive_script", "-sample 2x1",
   "0,1,2: 0-0, 0, 1;\n0: 1-5, 0, 0;\n2: 1-63, 0, 0;\n1: 1-63, 0, 0;\n0: 6-63, 0, 0;\n0,1,2: 0-0, 1, 0;\n"},
  {"arithmetic", "-arithmetic -sample 2x2"},
  {"arithmetic_progressive", "-arithmetic -progressive -sample 1x1"},
  {"restart_rows", "-restart 1 -sample 2x2"},
  {"restart_blocks", "-restart 1B -sample 2x1"},
  {"restart_blocks_grey", "-restart 5B -grayscale"},
  {"scan_per_component", "-sample 2x2", "0;\n1;\n2;\n"},
};

bool is_grey(const Coding& coding) { return std::strstr(coding.options, "grayscale") != nullptr; }

class KeptCoding : public ::testing::Test {
protected:
  ScratchDir dir_;
  JobTemporaryFolder temp_{dir_.file("tmp")};
  const std::string source_ = dir_.file("source.jpg"), bmp_ = dir_.file("retouched.bmp"),
                    output_ = dir_.file("output.jpg"), optimized_ = dir_.file("optimized.jpg");

  void make_source(const Coding& coding)
  {
    std::string options = std::string("-quality 80 ") + coding.options;
    if (coding.scan_script) {
      const std::string script = coding.scan_script;
      write_bytes(dir_.file("scans.txt"), Bytes(script.begin(), script.end()));
      options += " -scans " + shell_quote(dir_.file("scans.txt"));
    }
    make_jpeg(source_, "wizard:", "-resize 120x90!", options);
    if (coding.extended)
      write_bytes(source_, with_huffman_slots_2_and_3(read_bytes(source_)));
  }

  // The source as djpeg decodes it, with the green of a rectangle flipped
  // (none when the rectangle is empty).
  void write_retouch(bool grey, int left, int top, int right, int bottom)
  {
    ParsedBmp picture = parse_bmp24(djpeg_bmp(source_, grey));
    ASSERT_TRUE(picture.ok);
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x)
        picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3 + 1] ^= 0x6B;
    write_bytes(bmp_, bmp24_from_rgb(picture.width, picture.height, picture.rgb));
  }

  JobOutcome merge(const std::string& output, bool optimize, bool quality100 = false)
  {
    JobRequest request;
    request.source_jpeg_path = source_;
    request.picture_path = bmp_;
    request.output_jpeg_path = output;
    request.quality100 = quality100;
    request.optimize = optimize;
    request.comparison_rule = ComparisonRule::exact;
    return run_merge_job(request, ProgressChannel{});
  }
};

void expect_same_coefficients(const std::string& a_path, const std::string& b_path)
{
  const InspectedJpeg a = inspect_jpeg(a_path), b = inspect_jpeg(b_path);
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  ASSERT_EQ(a.components.size(), b.components.size());
  for (std::size_t c = 0; c < a.components.size(); ++c) {
    EXPECT_EQ(a.components[c].quant, b.components[c].quant) << "component " << c;
    EXPECT_EQ(a.components[c].coefficients, b.components[c].coefficients) << "component " << c;
  }
}

// The first MCU the retouch replaced, counted row by row.
std::size_t first_changed_mcu(const ChangedMcus& changed)
{
  for (std::size_t i = 0; i < changed.changed.size(); ++i)
    if (changed.changed[i])
      return i;
  return changed.changed.size();
}

// Every restart interval of the first scan without a replaced MCU, byte for
// byte with its marker; returns how many there are.
std::size_t expect_untouched_intervals_kept(const WalkedJpeg& source, const WalkedJpeg& output,
                                            const ChangedMcus& changed)
{
  const Bytes restart = source.all(0xDD).at(0);
  const std::size_t interval = std::size_t{restart[4]} << 8 | restart[5];
  const std::vector<Bytes>& from = source.scans[0].intervals;
  const std::vector<Bytes>& to = output.scans[0].intervals;
  EXPECT_EQ(to.size(), from.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < from.size() && i < to.size(); ++i) {
    bool replaced = false;
    for (std::size_t mcu = i * interval; mcu < (i + 1) * interval && mcu < changed.changed.size(); ++mcu)
      replaced = replaced || changed.changed[mcu];
    if (!replaced) {
      EXPECT_TRUE(to[i] == from[i]) << "restart interval " << i;
      ++kept;
    }
  }
  return kept;
}

}  // namespace

TEST_F(KeptCoding, AMergeKeepsTheSourcesCodingAndItsUntouchedBytes)
{
  for (const Coding& coding : codings) {
    SCOPED_TRACE(coding.name);
    make_source(coding);
    const Bytes source_bytes = read_bytes(source_);

    // Nothing replaced: the source itself, with -merge100 too.
    write_retouch(is_grey(coding), 0, 0, 0, 0);
    for (bool quality100 : {false, true}) {
      const JobOutcome outcome = merge(output_, false, quality100);
      ASSERT_TRUE(outcome.success) << outcome.text;
      EXPECT_EQ(read_bytes(output_), source_bytes) << (quality100 ? "-merge100" : "-merge");
    }

    write_retouch(is_grey(coding), 50, 40, 70, 52);
    const JobOutcome outcome = merge(output_, false);
    ASSERT_TRUE(outcome.success) << outcome.text;
    EXPECT_EQ(outcome.text.find(messages::new_huffman_tables), std::string::npos) << outcome.text;
    ASSERT_TRUE(merge(optimized_, true).success);
    expect_same_coefficients(output_, optimized_);

    // Every segment as the source's, but a progressive Huffman scan's tables.
    const Bytes output_bytes = read_bytes(output_);
    const WalkedJpeg source = walk_jpeg(source_bytes), output = walk_jpeg(output_bytes);
    ASSERT_TRUE(source.ok && output.ok);
    const bool tables_made_anew = source.frame_marker() == 0xC2;
    EXPECT_EQ(output.frame_marker(), source.frame_marker());
    EXPECT_EQ(output.scans.size(), source.scans.size());
    ASSERT_EQ(output.segments.size(), source.segments.size());
    for (std::size_t i = 0; i < source.segments.size(); ++i) {
      EXPECT_EQ(output.segments[i].marker, source.segments[i].marker) << "segment " << i;
      if (!(tables_made_anew && source.segments[i].marker == 0xC4)) {
        EXPECT_EQ(output.segments[i].bytes, source.segments[i].bytes) << "segment " << i;
      }
    }

    const ChangedMcus changed = changed_mcus(inspect_jpeg(source_), inspect_jpeg(output_));
    const std::size_t first_changed = first_changed_mcu(changed);
    ASSERT_LT(first_changed, changed.changed.size());
    if (!source.all(0xDD).empty()) {
      const std::size_t kept = expect_untouched_intervals_kept(source, output, changed);
      EXPECT_GT(kept, 0u);
      EXPECT_LT(kept, source.scans[0].intervals.size());
    } else if (source.scans.size() == 1 && source.frame_marker() != 0xC9) {
      // The MCU rows above the first replaced MCU, as jpegtran codes them
      // with the same standard tables: the source's first bytes of scan
      // data, and the output's.
      const std::size_t rows = first_changed / static_cast<std::size_t>(changed.columns);
      ASSERT_GT(rows, 0u);
      const std::string crop = dir_.file("crop.jpg");
      run_or_fail("jpegtran -crop 120x" + std::to_string(rows * changed.mcu_height) + "+0+0 " + shell_quote(source_) +
                  " > " + shell_quote(crop));
      const WalkedJpeg top = walk_jpeg(read_bytes(crop));
      ASSERT_TRUE(top.ok);
      const Bytes& top_data = top.scans[0].intervals[0];
      const std::size_t data = source.scans[0].data_offset, whole_bytes = top_data.size() - 1;
      ASSERT_GT(common_prefix(Bytes(source_bytes.begin() + static_cast<long>(data), source_bytes.end()), top_data),
                whole_bytes - 1);
      EXPECT_GE(common_prefix(output_bytes, source_bytes), data + whole_bytes);
    }
  }
}

// Sources whose one sequential scan another encoder wrote, its bits not
// those libjpeg codes for the same coefficients (tests/support/scan_recoder.h
// codes cjpeg's scan again with the freedoms taken), retouched at the edges
// the copy of the source's bits must get right. Where the copy can follow
// the source, the output keeps its bytes up to the first replaced MCU, every
// untouched restart interval and nearly all the bits the freedoms cost;
// everywhere, it decodes cleanly to the -optimize output's coefficients.
namespace {

struct QuirkyScan {
  const char* name;
  const char* size;  // ImageMagick's -resize
  const char* options;
  ScanQuirks quirks;
  int left, top, right, bottom;  // the retouch
  bool followed = true;          // false: the source's bits are irregular to the copy, which codes them
};

const QuirkyScan quirky_scans[] = {
  {"restart_rows_zero_padding", "320x240!", "-restart 1 -sample 2x2", {true}, 150, 100, 180, 120},
  {"restart_every_interval_touched", "320x240!", "-restart 1 -sample 2x2", {true, true}, 100, 0, 110, 240},
  {"restart_one_mcu", "120x90!", "-restart 1B -sample 2x2", {true, true}, 50, 40, 70, 52},
  {"restart_across_rows", "320x240!", "-restart 7B -sample 2x1", {true, true}, 150, 100, 180, 120},
  {"zero_run_before_end_420", "320x240!", "-sample 2x2", {false, true}, 150, 100, 180, 120},
  {"zero_run_before_end_422", "320x240!", "-sample 2x1", {false, true}, 150, 100, 180, 120},
  {"zero_run_before_end_411", "325x243!", "-sample 4x1", {false, true, false, 5}, 150, 100, 180, 120},
  {"zero_run_before_end_grey", "320x240!", "-grayscale -restart 5B", {true, true}, 150, 100, 180, 120},
  {"dummy_blocks_dc", "325x243!", "-sample 2x2", {false, false, false, 5}, 150, 100, 180, 120},
  {"first_mcu", "325x243!", "-sample 2x2", {false, true, false, -3}, 0, 0, 4, 4},
  {"last_mcu", "325x243!", "-sample 2x2", {false, true, false, -3}, 321, 241, 325, 243},
  // Rows whose last MCUs are replaced, rows after them untouched.
  {"right_edge", "325x243!", "-sample 2x2", {false, false, false, 5}, 290, 100, 325, 140},
  {"right_edge_zero_run", "325x243!", "-sample 2x2", {false, true}, 290, 100, 325, 140},
  {"last_mcu_restart", "325x243!", "-restart 2B -sample 2x2", {true, true, false, 7}, 321, 241, 325, 243},
  {"zero_runs_to_the_end", "320x240!", "-restart 3 -sample 2x2", {true, true, true}, 150, 100, 180, 120, false},
};

}  // namespace

TEST_F(KeptCoding, AScanCodedOtherwiseKeepsItsUntouchedBits)
{
  for (const QuirkyScan& scan : quirky_scans) {
    SCOPED_TRACE(scan.name);
    const bool grey = std::strstr(scan.options, "grayscale") != nullptr;
    make_jpeg(source_, "wizard:", std::string("-resize ") + scan.size, std::string("-quality 80 ") + scan.options);
    const Bytes canonical = read_bytes(source_);
    ASSERT_EQ(recode_scan(canonical, ScanQuirks{}).jpeg, canonical);  // the re-coder codes as cjpeg does
    const RecodedScan quirky = recode_scan(canonical, scan.quirks);
    ASSERT_TRUE(quirky.ok) << quirky.error;
    ASSERT_NE(quirky.jpeg, canonical);
    write_bytes(source_, quirky.jpeg);
    ASSERT_EQ(run_command("djpeg " + shell_quote(source_) + " 2>&1 >/dev/null").output, "");

    write_retouch(grey, scan.left, scan.top, scan.right, scan.bottom);
    const JobOutcome outcome = merge(output_, false);
    ASSERT_TRUE(outcome.success) << outcome.text;
    ASSERT_TRUE(merge(optimized_, true).success);
    expect_same_coefficients(output_, optimized_);
    EXPECT_EQ(run_command("djpeg " + shell_quote(output_) + " 2>&1 >/dev/null").output, "");
    if (!scan.followed)
      continue;

    const Bytes output_bytes = read_bytes(output_);
    const ChangedMcus changed = changed_mcus(inspect_jpeg(source_), inspect_jpeg(output_));
    const std::size_t first_changed = first_changed_mcu(changed);
    ASSERT_LT(first_changed, changed.changed.size());
    EXPECT_GE(common_prefix(output_bytes, quirky.jpeg), quirky.mcu_offsets[first_changed]);
    const WalkedJpeg source = walk_jpeg(quirky.jpeg), output = walk_jpeg(output_bytes);
    ASSERT_TRUE(source.ok && output.ok);
    if (!source.all(0xDD).empty())
      expect_untouched_intervals_kept(source, output, changed);
    // What the freedoms cost over libjpeg's coding of the same blocks: the
    // output loses only the replaced MCUs' share, and those coded again after them.
    const auto cost = [](const Bytes& jpeg) {
      return static_cast<long>(jpeg.size()) - static_cast<long>(recode_scan(jpeg, ScanQuirks{}).jpeg.size());
    };
    const long source_cost = cost(quirky.jpeg), output_cost = cost(output_bytes);
    EXPECT_GE(output_cost, source_cost * 3 / 4);
    EXPECT_LE(output_cost, source_cost + 16);
  }
}

// A source whose optimized tables code only what a flat picture needs: the
// retouch's noise needs more, so the tables are made anew and the merge
// says so; the rest of the coding stays, and the output decodes like the
// -optimize output. With a scan a component, each scan has tables of its
// own, one slot defined again between scans.
TEST_F(KeptCoding, TablesLackingACodeAreMadeAnew)
{
  write_bytes(dir_.file("scans.txt"), {'0', ';', '\n', '1', ';', '\n', '2', ';', '\n'});
  const std::string scan_a_component = "-scans " + shell_quote(dir_.file("scans.txt")) + " -restart 2B";
  for (const std::string& coding : {std::string("-restart 2"), scan_a_component}) {
    SCOPED_TRACE(coding);
    run_or_fail("convert -size 64x48 xc:gray50 ppm:- | cjpeg -optimize -sample 2x2 " + coding + " > " +
                shell_quote(source_));
    ParsedBmp picture = parse_bmp24(djpeg_bmp(source_, false));
    ASSERT_TRUE(picture.ok);
    unsigned noise = 12345;
    for (int y = 20; y < 36; ++y)
      for (int x = 8; x < 40; ++x)
        for (int c = 0; c < 3; ++c) {
          noise = noise * 1103515245u + 12345u;
          picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3 + c] =
            static_cast<unsigned char>(noise >> 16);
        }
    write_bytes(bmp_, bmp24_from_rgb(picture.width, picture.height, picture.rgb));

    const JobOutcome outcome = merge(output_, false);
    ASSERT_TRUE(outcome.success) << outcome.text;
    EXPECT_NE(outcome.text.find(std::string("\n") + messages::new_huffman_tables), std::string::npos) << outcome.text;
    const JobOutcome optimized = merge(optimized_, true);
    ASSERT_TRUE(optimized.success);
    EXPECT_EQ(optimized.text.find(messages::new_huffman_tables), std::string::npos) << optimized.text;

    const WalkedJpeg source = walk_jpeg(read_bytes(source_)), output = walk_jpeg(read_bytes(output_));
    ASSERT_TRUE(source.ok && output.ok);
    EXPECT_EQ(output.frame_marker(), source.frame_marker());
    EXPECT_EQ(output.all(0xDA), source.all(0xDA));
    EXPECT_EQ(output.all(0xDD), source.all(0xDD));
    EXPECT_EQ(output.all(0xC4).size(), source.all(0xC4).size());
    EXPECT_NE(output.all(0xC4), source.all(0xC4));
    expect_same_coefficients(output_, optimized_);
    EXPECT_EQ(djpeg_bmp(output_, false), djpeg_bmp(optimized_, false));
  }
}

// A source that decodes with a warning is coded again as one sequential
// scan, never given back with its damage, even when nothing was replaced.
// Only the replaced blocks, and the block after each, can need a symbol the
// source's tables lack: here the replaced block's own DC difference has a
// code, and only the next block's, which the replacement made larger, lacks
// one. Three flat 8x8 blocks of grey 128, 129 and 130 at quality 100 code
// DC differences of 0, 8 and 8; the middle one made 128 leaves 0, 0 and 16.
TEST_F(KeptCoding, TheBlockAfterAReplacedOneIsCountedToo)
{
  Bytes pgm = {'P', '5', '\n', '2', '4', ' ', '8', '\n', '2', '5', '5', '\n'};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 24; ++x)
      pgm.push_back(static_cast<unsigned char>(128 + x / 8));
  write_bytes(dir_.file("steps.pgm"), pgm);
  run_or_fail("cjpeg -grayscale -quality 100 -optimize " + shell_quote(dir_.file("steps.pgm")) + " > " +
              shell_quote(source_));
  ParsedBmp picture = parse_bmp24(djpeg_bmp(source_, true));
  ASSERT_TRUE(picture.ok);
  for (int y = 0; y < 8; ++y)
    for (int x = 8; x < 16; ++x)
      for (int c = 0; c < 3; ++c)
        picture.rgb[(static_cast<std::size_t>(y) * 24 + x) * 3 + c] = 128;
  write_bytes(bmp_, bmp24_from_rgb(24, 8, picture.rgb));

  const JobOutcome outcome = merge(output_, false);
  ASSERT_TRUE(outcome.success) << outcome.text;
  EXPECT_NE(outcome.text.find(std::string("\n") + messages::new_huffman_tables), std::string::npos) << outcome.text;
  EXPECT_EQ(djpeg_bmp(output_, true), bmp24_from_rgb(24, 8, picture.rgb));
}

TEST_F(KeptCoding, ADamagedSourceIsCodedAgain)
{
  make_jpeg(source_, "wizard:", "-resize 120x90!", "-progressive -restart 1 -sample 2x2");
  Bytes bytes = read_bytes(source_);
  bytes.resize(bytes.size() * 2 / 3);
  write_bytes(source_, bytes);
  ASSERT_EQ(run_command(shell_quote(kestrin_binary()) + " -decode " + shell_quote(source_) + " " + shell_quote(bmp_))
              .exit_status,
            0);

  const JobOutcome outcome = merge(output_, false);
  ASSERT_TRUE(outcome.success) << outcome.text;
  EXPECT_NE(outcome.text.find("Warning: "), std::string::npos) << outcome.text;
  const WalkedJpeg output = walk_jpeg(read_bytes(output_));
  ASSERT_TRUE(output.ok);
  EXPECT_NE(read_bytes(output_), bytes);
  EXPECT_EQ(output.scans.size(), 1u);
  EXPECT_TRUE(output.all(0xDD).empty());
  const CommandResult decoded = run_command("djpeg " + shell_quote(output_) + " 2>&1 >/dev/null");
  EXPECT_EQ(decoded.output, "");
}

// -optimize, right after the merge switch, next to a rule switch in either
// order: one sequential scan with optimized tables and no restart marker,
// whatever the source's coding, with the coefficients of the merge that
// keeps it.
TEST_F(KeptCoding, OptimizeWritesOneOptimizedSequentialScan)
{
  make_jpeg(source_, "wizard:", "-resize 120x90!", "-progressive -restart 1 -sample 2x2");
  write_retouch(false, 50, 40, 70, 52);
  ASSERT_TRUE(merge(output_, false).success);
  for (const char* switches : {"-merge -optimize", "-merge -exact -optimize", "-merge100 -optimize -exact"}) {
    SCOPED_TRACE(switches);
    const CommandResult run = run_command(shell_quote(kestrin_binary()) + " " + switches + " " + shell_quote(source_) +
                                          " " + shell_quote(bmp_) + " " + shell_quote(optimized_));
    ASSERT_EQ(run.exit_status, 0) << run.output;
    const WalkedJpeg optimized = walk_jpeg(read_bytes(optimized_));
    ASSERT_TRUE(optimized.ok);
    EXPECT_EQ(optimized.frame_marker(), 0xC0);
    EXPECT_EQ(optimized.scans.size(), 1u);
    EXPECT_TRUE(optimized.all(0xDD).empty());
    if (std::strstr(switches, "100") == nullptr)
      expect_same_coefficients(output_, optimized_);
  }
}
