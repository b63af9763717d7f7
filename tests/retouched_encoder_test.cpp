// The straightforward road's encode against cjpeg, on the whole picture:
// the drop carries the source's components, sampling, tables and selectors
// (as the merge's re-encode takes them, clone_source_parameters), and its
// coefficients equal those cjpeg makes of the same BMP with the same tables.
// The merge's own re-encode is held to this drop by MergeEquivalence.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "jobs/job.h"
#include "tests/support/bmp_bytes.h"
#include "tests/support/coefficient_dump.h"
#include "tests/support/drop_road.h"
#include "tests/support/test_support.h"
#include "tests/support/whole_picture_steps.h"

namespace {

// An ImageMagick built-in picture, forced by the "!" geometry to exactly 67x45. Neither side is a
// multiple of 8 or 16, so the edge MCUs are partial: at 4:2:0 that is 5 MCU columns (67/16 rounded
// up) and 3 MCU rows (45/16 rounded up).
const char* const picture = "rose:";
const char* const picture_options = "-resize 67x45!";

// result is encode_drop's return value, which the tests expect to be 1 on success and 0 on
// failure. error holds the step's text buffer, which must be empty on a plain success.
struct EncodeOutcome {
  int result = 0;
  std::string error;
  bool handles_kept_open = false;
};

// fcntl F_GETFD fails with EBADF only when the number names no open descriptor. Both conditions
// are checked, so any other failure does not count as closed.
bool descriptor_closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Opens the three files as the merge job does and encodes the whole
// picture. The step borrows the handles: they must still be open on return,
// whatever the outcome.
EncodeOutcome encode(const std::string& bmp, const std::string& temp, const std::string& source,
                     TintMode tint = tint_none, bool quality100 = false)
{
  std::FILE* bmp_file = std::fopen(bmp.c_str(), "rb");
  // "wb" truncates the temporary JPEG, so an earlier case's output never survives into the next
  // inspection.
  std::FILE* temp_file = std::fopen(temp.c_str(), "wb");
  std::FILE* source_file = std::fopen(source.c_str(), "rb");
  EncodeOutcome outcome;
  // If any file fails to open, the outcome keeps result 0 and handles_kept_open false. The
  // caller's own assertions then fail as well as this one.
  if (!bmp_file || !temp_file || !source_file) {
    ADD_FAILURE() << "cannot open the step's files";
    return outcome;
  }
  // The descriptor numbers are taken before the step runs. Checking them afterwards then needs
  // only fcntl, not the FILE objects the step may have closed.
  const int fds[] = {::fileno(bmp_file), ::fileno(temp_file), ::fileno(source_file)};
  char error_text[step_error_text_size];
  outcome.result = encode_drop(bmp_file, temp_file, source_file, {tint, quality100}, error_text);
  outcome.error = error_text;
  // The step borrows all three handles, so it must leave every one of them open, on failure as
  // much as on success.
  outcome.handles_kept_open = !descriptor_closed(fds[0]) && !descriptor_closed(fds[1]) && !descriptor_closed(fds[2]);
  std::fclose(bmp_file);
  std::fclose(temp_file);
  std::fclose(source_file);
  return outcome;
}

// ASSERT_* returns only from this helper, so a mismatch in one case still lets the calling loop go
// on to later cases. Components are compared pairwise in frame order: quantisation table first,
// then every coefficient.
void expect_same_coefficients(const InspectedJpeg& ours, const InspectedJpeg& oracle, const std::string& what)
{
  ASSERT_TRUE(ours.ok) << what << ": " << ours.error;
  ASSERT_TRUE(oracle.ok) << what << ": " << oracle.error;
  ASSERT_EQ(ours.components.size(), oracle.components.size()) << what;
  for (std::size_t ci = 0; ci < ours.components.size(); ++ci) {
    EXPECT_EQ(ours.components[ci].quant, oracle.components[ci].quant) << what << ", component " << ci;
    EXPECT_TRUE(ours.components[ci].coefficients == oracle.components[ci].coefficients) << what << ", component " << ci;
  }
}

struct EncodeCase {
  const char* name;
  std::string source_options;  // cjpeg options making the source; {dir} is the scratch folder
  std::string oracle_options;  // cjpeg options giving the same tables and sampling
  bool grayscale = false;      // the BMP: 24-bit from djpeg -rgb, as a merge takes it
  // When set, the source is rewritten so that its Huffman tables sit in slots 2 and 3. The drop
  // must keep those slot numbers, which is why the case expects {2, 3, 3}.
  bool huffman_2_3 = false;
  // Used as a flag. When it is 1, the drop is asked for all-1 quantisation tables, so its oracle
  // is cjpeg at quality 100, which gives such tables, while the source stays at quality 60.
  int quality100 = 0;
  // Listed per case rather than copied from the source, because they do not always follow it. The
  // progressive and scan-script cases expect AC selector 0 for every component.
  std::vector<int> dc, ac;  // expected selectors of the temporary JPEG
  const char* note = "";    // a level-0 trace message the library outputs on success
};

// The oracle's options match the source's except where the source differs only in scan layout or
// quality-100 is requested. The drop is always checked to be sequential, so the oracle is a plain
// sequential encode with the same tables and sampling.
std::vector<EncodeCase> encode_cases()
{
  return {
    {"4:2:0", "-quality 90 -sample 2x2", "-quality 90 -sample 2x2", false, false, 0, {0, 1, 1}, {0, 1, 1}},
    {"4:2:2", "-quality 85 -sample 2x1", "-quality 85 -sample 2x1", false, false, 0, {0, 1, 1}, {0, 1, 1}},
    {"4:4:4", "-quality 95 -sample 1x1", "-quality 95 -sample 1x1", false, false, 0, {0, 1, 1}, {0, 1, 1}},
    {"odd sampling",
     "-quality 75 -sample 1x2,1x1,1x1",
     "-quality 75 -sample 1x2,1x1,1x1",
     false,
     false,
     0,
     {0, 1, 1},
     {0, 1, 1}},
    {"grayscale", "-quality 90 -grayscale", "-quality 90 -grayscale", true, false, 0, {0}, {0}},
    {"rgb", "-quality 90 -rgb -sample 1x1", "-quality 90 -rgb -sample 1x1", false, false, 0, {0, 0, 0}, {0, 0, 0}},
    {"progressive",
     "-quality 80 -sample 2x2 -progressive",
     "-quality 80 -sample 2x2",
     false,
     false,
     0,
     {0, 1, 1},
     {0, 0, 0}},
    {"progressive, first scan luma only",
     "-quality 80 -sample 2x2 -scans {dir}/luma_first.txt",
     "-quality 80 -sample 2x2",
     false,
     false,
     0,
     {0, 0, 0},
     {0, 0, 0}},
    {"sequential, one scan per component",
     "-quality 70 -sample 2x2 -scans {dir}/one_per_scan.txt",
     "-quality 70 -sample 2x2",
     false,
     false,
     0,
     {0, 0, 0},
     {0, 0, 0}},
    {"huffman slots 2 and 3",
     "-quality 75 -sample 2x2",
     "-quality 75 -sample 2x2",
     false,
     true,
     0,
     {2, 3, 3},
     {2, 3, 3}},
    {"tables above 255",
     "-qtables {dir}/big_tables.txt -sample 2x2",
     "-qtables {dir}/big_tables.txt -sample 2x2",
     false,
     false,
     0,
     {0, 1, 1},
     {0, 1, 1},
     "Caution: quantization tables are too coarse for baseline JPEG"},
    {"quality-100 4:2:0", "-quality 60 -sample 2x2", "-quality 100 -sample 2x2", false, false, 1, {0, 1, 1}, {0, 1, 1}},
    {"quality-100 grayscale", "-quality 60 -grayscale", "-quality 100 -grayscale", true, false, 1, {0}, {0}},
  };
}

std::string expand(std::string options, const ScratchDir& dir)
{
  // Each pass searches from the start again and replaces the five-character "{dir}". For example,
  // "-scans {dir}/x.txt" becomes "-scans <scratch path>/x.txt".
  for (std::size_t at; (at = options.find("{dir}")) != std::string::npos;)
    options.replace(at, 5, dir.path());
  return options;
}

void write_scripts(const ScratchDir& dir)
{
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  // A libjpeg scan script of six scans: the DC band (0-0) of each component on its own, then the
  // AC band (1-63) of each. Splitting the bands makes the file progressive, and the first scan
  // holds luma only.
  write_bytes(dir.file("luma_first.txt"),
              text("0: 0-0, 0, 0;\n1: 0-0, 0, 0;\n2: 0-0, 0, 0;\n"
                   "0: 1-63, 0, 0;\n1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n"));
  // Three full-spectrum scans, each with one component, so the file is sequential but not
  // interleaved.
  write_bytes(dir.file("one_per_scan.txt"), text("0;\n1;\n2;\n"));
  std::string tables;
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 64; ++k)
      tables += std::to_string(k < 6 ? 3 + k + t : 250 + 4 * k + 30 * t) + (k % 8 == 7 ? "\n" : " ");
  write_bytes(dir.file("big_tables.txt"), text(tables));
}

}  // namespace

TEST(RetouchedEncoder, ClonesTheSourceAndMatchesCjpeg)
{
  ScratchDir dir;
  write_scripts(dir);
  for (const EncodeCase& c : encode_cases()) {
    SCOPED_TRACE(c.name);
    const std::string source = dir.file("source.jpg"), bmp = dir.file("retouched.bmp");
    const std::string temp = dir.file("temp.jpg"), oracle = dir.file("oracle.jpg");
    make_jpeg(source, picture, picture_options, expand(c.source_options, dir));
    // The slot rewrite is applied to the source only. The oracle keeps cjpeg's standard slots,
    // because selectors do not change coefficients.
    if (c.huffman_2_3)
      write_bytes(source, with_huffman_slots_2_and_3(read_bytes(source)));
    // The BMP is decoded from the possibly rewritten source, so the drop re-encodes exactly the
    // pixels djpeg gets from it.
    write_bytes(bmp, djpeg_bmp(source, c.grayscale));
    run_or_fail("cjpeg " + expand(c.oracle_options, dir) + " " + shell_quote(bmp) + " > " + shell_quote(oracle));

    EncodeOutcome outcome = encode(bmp, temp, source, tint_none, c.quality100);
    ASSERT_EQ(outcome.result, 1) << outcome.error;
    // Empty for every case except the coarse-table one, where the library's caution about tables
    // above 255 is expected as the text.
    EXPECT_EQ(outcome.error, c.note);
    EXPECT_TRUE(outcome.handles_kept_open);

    const InspectedJpeg in = inspect_jpeg(source), out = inspect_jpeg(temp);
    ASSERT_TRUE(in.ok) << in.error;
    ASSERT_TRUE(out.ok) << out.error;
    // Whatever the source's scan layout, the drop is one sequential scan set with no restart
    // markers.
    EXPECT_FALSE(out.progressive);
    EXPECT_EQ(out.restart_interval, 0);
    EXPECT_EQ(out.width, in.width);
    EXPECT_EQ(out.height, in.height);
    ASSERT_EQ(out.components.size(), in.components.size());
    ASSERT_EQ(out.components.size(), c.dc.size());
    for (std::size_t ci = 0; ci < in.components.size(); ++ci) {
      const InspectedComponent &a = in.components[ci], &b = out.components[ci];
      EXPECT_EQ(b.id, a.id) << ci;
      EXPECT_EQ(b.h_samp, a.h_samp) << ci;
      EXPECT_EQ(b.v_samp, a.v_samp) << ci;
      EXPECT_EQ(b.quant_tbl_no, a.quant_tbl_no) << ci;
      EXPECT_EQ(b.dc_tbl_no, c.dc[ci]) << ci;
      EXPECT_EQ(b.ac_tbl_no, c.ac[ci]) << ci;
      for (int k = 0; k < 64; ++k)
        EXPECT_EQ(b.quant[k], c.quality100 ? 1 : a.quant[k]) << ci << ", entry " << k;
    }
    expect_same_coefficients(out, inspect_jpeg(oracle), c.name);
  }
}

// Guards the fixtures themselves, so that a change in cjpeg or in the scripts cannot silently turn
// a case into a copy of another one.
TEST(RetouchedEncoder, FixturesAreWhatTheCasesClaim)
{
  ScratchDir dir;
  write_scripts(dir);
  const std::string source = dir.file("source.jpg");
  make_jpeg(source, picture, picture_options, expand("-qtables {dir}/big_tables.txt -sample 2x2", dir));
  InspectedJpeg big = inspect_jpeg(source);
  ASSERT_TRUE(big.ok);
  EXPECT_EQ(big.components[0].quant[63], 250 + 4 * 63);
  // Component 1 (chroma) uses table 1, which carries the extra 30 per entry.
  EXPECT_EQ(big.components[1].quant[63], 280 + 4 * 63);

  struct Script {
    const char* name;
    bool progressive;
    long scans;
  };
  for (Script script : {Script{"one_per_scan.txt", false, 3}, Script{"luma_first.txt", true, 6}}) {
    make_jpeg(source, picture, picture_options, "-quality 70 -sample 2x2 -scans " + dir.file(script.name));
    std::vector<int> markers = marker_sequence(source);
    // 0xDA is the start-of-scan marker, so its count is the number of scans the script produced.
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xDA), script.scans) << script.name;
    EXPECT_EQ(inspect_jpeg(source).progressive, script.progressive) << script.name;
  }

  make_jpeg(source, picture, picture_options, "-quality 75 -sample 2x2");
  write_bytes(source, with_huffman_slots_2_and_3(read_bytes(source)));
  InspectedJpeg moved = inspect_jpeg(source);
  ASSERT_TRUE(moved.ok) << moved.error;
  EXPECT_EQ(moved.components[1].dc_tbl_no, 3);
  EXPECT_EQ(moved.components[0].ac_tbl_no, 2);
}

// The grayscale source's BMP from djpeg is colormapped; a 24-bit one from
// djpeg -rgb must give the same luminance.
TEST(RetouchedEncoder, GrayscaleSourceFromTwentyFourBitBmp)
{
  ScratchDir dir;
  const std::string source = dir.file("source.jpg"), bmp = dir.file("retouched.bmp");
  const std::string temp = dir.file("temp.jpg"), oracle = dir.file("oracle.jpg");
  make_jpeg(source, picture, picture_options, "-quality 90 -grayscale");
  // true selects the 24-bit BMP, not the colormapped one djpeg gives a grayscale source by
  // default.
  write_bytes(bmp, djpeg_bmp(source, true));
  run_or_fail("cjpeg -quality 90 -grayscale " + shell_quote(bmp) + " > " + shell_quote(oracle));
  EncodeOutcome outcome = encode(bmp, temp, source);
  ASSERT_EQ(outcome.result, 1) << outcome.error;
  expect_same_coefficients(inspect_jpeg(temp), inspect_jpeg(oracle), "grayscale from 24 bits");
}

// Tinted re-encodings equal cjpeg's encoding of a BMP tinted by the test.
TEST(RetouchedEncoder, TintsTheReencodedPicture)
{
  struct Case {
    TintMode tint;
    // Applied to each byte of the decoded picture, given its channel index within the pixel. The
    // result is what the step's tint must produce before encoding.
    unsigned char (*map)(int channel, unsigned char value);
  };
  // Worked value 200: invert gives 55, light gives 255 - 55/4 = 242 (integer division), and green
  // keeps it only in channel 1.
  const Case cases[] = {
    {tint_invert, [](int, unsigned char v) { return static_cast<unsigned char>(255 - v); }},
    {tint_light, [](int, unsigned char v) { return static_cast<unsigned char>(255 - (255 - v) / 4); }},
    {tint_green, [](int c, unsigned char v) { return static_cast<unsigned char>(c == 1 ? v : 0); }},
  };
  ScratchDir dir;
  const std::string source = dir.file("source.jpg"), bmp = dir.file("retouched.bmp");
  const std::string tinted = dir.file("tinted.bmp"), temp = dir.file("temp.jpg"), oracle = dir.file("oracle.jpg");
  make_jpeg(source, picture, picture_options, "-quality 90 -sample 2x2");
  const Bytes plain = djpeg_bmp(source, false);
  write_bytes(bmp, plain);
  ParsedBmp parsed = parse_bmp24(plain);
  ASSERT_TRUE(parsed.ok);
  for (const Case& c : cases) {
    Bytes rgb = parsed.rgb;
    for (std::size_t i = 0; i < rgb.size(); ++i)
      rgb[i] = c.map(static_cast<int>(i % 3), rgb[i]);
    write_bytes(tinted, bmp24_from_rgb(parsed.width, parsed.height, rgb));
    run_or_fail("cjpeg -quality 90 -sample 2x2 " + shell_quote(tinted) + " > " + shell_quote(oracle));
    // The step gets the untinted BMP plus the mode and must apply the tint itself.
    EncodeOutcome outcome = encode(bmp, temp, source, c.tint);
    ASSERT_EQ(outcome.result, 1) << outcome.error;
    expect_same_coefficients(inspect_jpeg(temp), inspect_jpeg(oracle), "tint " + std::to_string(c.tint));
  }
}

TEST(RetouchedEncoder, FailuresReportTheirTextAndCloseAllFiles)
{
  ScratchDir dir;
  const std::string source = dir.file("source.jpg"), good_bmp = dir.file("good.bmp");
  make_jpeg(source, picture, picture_options, "-quality 90 -sample 2x2");
  const Bytes good = djpeg_bmp(source, false);
  write_bytes(good_bmp, good);

  BmpFixture compressed;
  // Compression 1 is RLE8 in the BMP format, which the reader refuses at the header.
  compressed.compression = 1;
  compressed.pixels = {0, 0, 0, 0};
  BmpFixture palette;
  palette.width = 67;
  palette.height = 45;
  palette.bit_count = 8;
  palette.palette.assign(256, {1, 2, 3});
  // A well-formed 8-bit palette BMP of the right size is still refused at the header, since the
  // reader takes only the forms the comparison takes.
  palette.pixels.assign(static_cast<std::size_t>(stored_row_bytes(67, 8)) * 45, 0);
  // The header claims 60000x60000 with no pixel data behind it. The refusal is on size, not on a
  // short read.
  BmpFixture huge;
  huge.width = 60000;
  huge.height = 60000;
  BmpFixture too_wide;  // wider than any JPEG
  too_wide.width = 70000;
  // 70000 exceeds the 65535 limit of a JPEG frame dimension. One stored row is given.
  too_wide.pixels.assign(static_cast<std::size_t>(stored_row_bytes(70000, 24)), 0);
  Bytes not_bmp = good;
  not_bmp[0] = 'X';
  Bytes top_down = good;
  // Offset 22 is the info header's height field, read as little-endian.
  const std::uint32_t height = read_u32(good, 22);
  for (int i = 0; i < 4; ++i)
    top_down[22 + i] = static_cast<unsigned char>((0u - height) >> (8 * i));
  Bytes cut = good;
  // Dropping 100 bytes leaves the header intact but the last rows missing, so the failure is a
  // read error.
  cut.resize(good.size() - 100);
  Bytes empty;

  struct Case {
    const char* what;
    Bytes bmp;
    std::string source_path;  // empty: the good source
    std::string temp_path;    // empty: a file in the scratch folder
    const char* text;
  };
  // The retouched BMP is refused as the comparison refuses it.
  const char* const header_error = "Fail to read modified BMP header error";
  const char* const size_differs = "Picture size is different";
  const Case cases[] = {
    {"not a BMP", not_bmp, "", "", header_error},
    {"compressed", build_bmp(compressed), "", "", header_error},
    {"palette", build_bmp(palette), "", "", header_error},
    {"cut short", cut, "", "", "Read modified BMP error"},
    {"top-down", top_down, "", "", size_differs},
    {"huge header", build_bmp(huge), "", "", size_differs},
    {"too wide for JPEG", build_bmp(too_wide), "", "", size_differs},
    {"source not a JPEG", good, good_bmp, "", "Not a JPEG file: starts with 0x42 0x4d"},
    {"empty source", good, dir.file("empty.jpg"), "", "Empty input file"},
    {"disk full", good, "", "/dev/full", "Output file write error --- out of disk space?"},
  };
  // Written after the case table but before the loop, because only the loop opens the file.
  write_bytes(dir.file("empty.jpg"), empty);
  for (const Case& c : cases) {
    const std::string bmp = dir.file("retouched.bmp");
    write_bytes(bmp, c.bmp);
    // Every failing case passes tint_dark and quality-100, so the option handling runs on the
    // error paths too. /dev/full accepts the open but fails every write with out of space.
    EncodeOutcome outcome = encode(bmp, c.temp_path.empty() ? dir.file("temp.jpg") : c.temp_path,
                                   c.source_path.empty() ? source : c.source_path, tint_dark, 1);
    EXPECT_EQ(outcome.result, 0) << c.what;
    EXPECT_EQ(outcome.error, c.text) << c.what;
    // Even after each failure, the step must leave all three borrowed handles open.
    EXPECT_TRUE(outcome.handles_kept_open) << c.what;
  }

  // The step still works after every failure.
  EncodeOutcome outcome = encode(good_bmp, dir.file("temp.jpg"), source);
  // A successful encode after the ten failures shows that no failure leaves the step unusable for
  // the next call.
  EXPECT_EQ(outcome.result, 1) << outcome.error;
}
