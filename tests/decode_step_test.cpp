// The decode step and the decode job: pixels against djpeg, the BMP layout,
// the MCU size, and the failures that must leave no BMP behind.
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jobs/decode_job.h"
#include "jobs/job.h"
#include "platform/platform.h"
#include "steps/jpeg_to_picture.h"
#include "tests/support/bmp_bytes.h"
#include "tests/support/test_support.h"

namespace {

struct DecodeCase {
  const char* name;
  const char* cjpeg_options;
  bool grayscale;
  int mcu_width, mcu_height;
};

const DecodeCase decode_cases[] = {
  {"ycc420", "-sample 2x2", false, 16, 16},
  {"ycc422", "-sample 2x1", false, 16, 8},
  {"ycc444", "-sample 1x1", false, 8, 8},
  {"ycc12", "-sample 1x2", false, 8, 16},
  {"gray", "-grayscale", true, 8, 8},
  {"gray_declared_2x2", "-grayscale -sample 2x2", true, 16, 16},
  {"progressive420", "-progressive -sample 2x2", false, 16, 16},
  {"restart420", "-restart 1 -sample 2x2", false, 16, 16},
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class DecodeAgainstDjpeg : public ::testing::TestWithParam<DecodeCase> {};

// The step's text (its failure, or its first warning) goes to *text when asked for.
int decode_file(const std::string& jpeg, const std::string& bmp, int& mcu_width, int& mcu_height,
                std::string* text = nullptr)
{
  char step_text[step_error_text_size];
  std::FILE* jpeg_file = std::fopen(jpeg.c_str(), "rb");
  std::FILE* bmp_file = std::fopen(bmp.c_str(), "wb");
  if (!jpeg_file || !bmp_file)
    return -1;
  const int ok =
    decode_jpeg_to_picture(jpeg_file, bmp_file, ProgressChannel{}, step_text, &mcu_width, &mcu_height, decoded_bmp);
  std::fclose(jpeg_file);
  std::fclose(bmp_file);
  if (text)
    *text = step_text;
  return ok;
}

}  // namespace

TEST_P(DecodeAgainstDjpeg, PixelRowsAndMcuSize)
{
  const DecodeCase& c = GetParam();
  ScratchDir dir;
  // Odd sizes so rows need padding and the last MCUs are partial.
  for (const char* size : {"37x23", "1x9", "64x32"}) {
    SCOPED_TRACE(size);
    const std::string jpeg = dir.file("in.jpg"), bmp = dir.file("out.bmp");
    make_jpeg(jpeg, "logo:", std::string("-resize ") + size + "!", c.cjpeg_options);
    int mcu_width = 0, mcu_height = 0;
    std::string text;
    ASSERT_EQ(decode_file(jpeg, bmp, mcu_width, mcu_height, &text), 1) << text;
    EXPECT_EQ(mcu_width, c.mcu_width);
    EXPECT_EQ(mcu_height, c.mcu_height);

    const Bytes ours = read_bytes(bmp), theirs = djpeg_bmp(jpeg, c.grayscale);
    const ParsedBmp parsed = parse_bmp24(ours);
    ASSERT_TRUE(parsed.ok);
    ASSERT_GE(theirs.size(), 54u);
    const std::uint32_t their_offset = read_u32(theirs, 10);
    EXPECT_EQ(Bytes(ours.begin() + 54, ours.end()), Bytes(theirs.begin() + their_offset, theirs.end()));
    EXPECT_EQ(parsed.file_size, ours.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, DecodeAgainstDjpeg, ::testing::ValuesIn(decode_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A file gets each row at its place as it is decoded; a pipe, which cannot
// be written out of order, gets the rows kept and written at the end: the
// same bytes either way.
TEST(DecodeStep, WritesThroughAPipeAsIntoAFile)
{
  ScratchDir dir;
  const std::string jpeg = dir.file("in.jpg"), fifo = dir.file("pipe");
  make_jpeg(jpeg, "wizard:", "-resize 37x23!", "-sample 2x2");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Bytes piped;
  std::thread reader([&] { piped = read_bytes(fifo); });
  char text[step_error_text_size];
  int w = 0, h = 0;
  std::FILE* jpeg_file = std::fopen(jpeg.c_str(), "rb");
  std::FILE* bmp_file = std::fopen(fifo.c_str(), "wb");
  const int ok = decode_jpeg_to_picture(jpeg_file, bmp_file, ProgressChannel{}, text, &w, &h, decoded_bmp);
  std::fclose(jpeg_file);
  std::fclose(bmp_file);
  reader.join();
  ASSERT_EQ(ok, 1) << text;
  EXPECT_EQ(piped, djpeg_bmp(jpeg, false));
}

TEST(DecodeStep, WritesTheBmpHeaderLayout)
{
  ScratchDir dir;
  const std::string jpeg = dir.file("in.jpg"), bmp = dir.file("out.bmp");
  make_jpeg(jpeg, "logo:", "-resize 3x2!", "-sample 1x1");
  int w = 0, h = 0;
  ASSERT_EQ(decode_file(jpeg, bmp, w, h), 1);
  const Bytes bytes = read_bytes(bmp);
  ASSERT_EQ(bytes.size(), 78u);  // 54 + two rows of 9 bytes padded to 12
  const Bytes expected_header = {
    'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,         // file header
    40,  0,   0,  0, 3, 0, 0, 0, 2, 0, 0,  0, 1, 0, 24, 0,  // size, width, height, planes, bits
    0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0,  // compression, image size, densities
    0,   0,   0,  0, 0, 0, 0, 0};                           // colours used, important
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 54), expected_header);
  for (std::size_t row : {54u, 66u})
    EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(row) + 9, bytes.begin() + static_cast<long>(row) + 12),
              Bytes(3, 0))
      << "padding of the row at " << row;
}

TEST(DecodeStep, GrayscaleBecomesThreeEqualBytes)
{
  ScratchDir dir;
  const std::string jpeg = dir.file("in.jpg"), bmp = dir.file("out.bmp");
  make_jpeg(jpeg, "wizard:", "-resize 21x13!", "-grayscale");
  int w = 0, h = 0;
  ASSERT_EQ(decode_file(jpeg, bmp, w, h), 1);
  const ParsedBmp parsed = parse_bmp24(read_bytes(bmp));
  ASSERT_TRUE(parsed.ok);
  for (std::size_t i = 0; i < parsed.rgb.size(); i += 3) {
    ASSERT_EQ(parsed.rgb[i], parsed.rgb[i + 1]);
    ASSERT_EQ(parsed.rgb[i], parsed.rgb[i + 2]);
  }
}

TEST(DecodeStep, ConvertsOnlyDotsPerCentimetre)
{
  struct DensityCase {
    unsigned char unit;
    int density;
    std::int32_t pixels_per_metre;
  };
  const DensityCase cases[] = {{2, 28, 2800}, {1, 300, 0}, {0, 1, 0}};
  ScratchDir dir;
  const std::string jpeg = dir.file("in.jpg"), bmp = dir.file("out.bmp");
  make_jpeg(jpeg, "logo:", "-resize 16x16!", "");
  Bytes original = read_bytes(jpeg);
  ASSERT_EQ(std::string(original.begin() + 6, original.begin() + 11), std::string("JFIF\0", 5));
  for (const DensityCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.unit));
    Bytes patched = original;
    patched[13] = c.unit;
    patched[14] = static_cast<unsigned char>(c.density >> 8);
    patched[15] = static_cast<unsigned char>(c.density);
    patched[16] = static_cast<unsigned char>(c.density >> 8);
    patched[17] = static_cast<unsigned char>(c.density);
    write_bytes(jpeg, patched);
    int w = 0, h = 0;
    ASSERT_EQ(decode_file(jpeg, bmp, w, h), 1);
    const ParsedBmp parsed = parse_bmp24(read_bytes(bmp));
    EXPECT_EQ(parsed.x_pixels_per_metre, c.pixels_per_metre);
    EXPECT_EQ(parsed.y_pixels_per_metre, c.pixels_per_metre);
  }
}

TEST(DecodeStep, TruncatedDataStillDecodesWithAWarning)
{
  ScratchDir dir;
  const std::string jpeg = dir.file("in.jpg"), bmp = dir.file("out.bmp");
  make_jpeg(jpeg, "logo:", "-resize 64x48!", "-sample 2x2");
  Bytes bytes = read_bytes(jpeg);
  bytes.resize(bytes.size() * 2 / 3);
  write_bytes(jpeg, bytes);
  int w = 0, h = 0;
  std::string text;
  ASSERT_EQ(decode_file(jpeg, bmp, w, h, &text), 1);
  EXPECT_EQ(text, "Premature end of JPEG file");
  const ParsedBmp parsed = parse_bmp24(read_bytes(bmp));
  EXPECT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.width, 64);
  EXPECT_EQ(parsed.height, 48);
}

// The step borrows its handles, on success and on failure alike: the caller
// still holds them open, and closes them.
TEST(DecodeStep, LeavesTheHandlesItBorrowsOpen)
{
  ScratchDir dir;
  const std::string jpeg = dir.file("in.jpg"), bad = dir.file("bad.jpg");
  make_jpeg(jpeg, "logo:", "-resize 40x24!", "-sample 2x2");
  write_bytes(bad, {'B', 'M', 0, 0});
  for (const std::string& source : {jpeg, bad}) {
    SCOPED_TRACE(source);
    const long open_before = static_cast<long>(list_folder("/proc/self/fd").size());
    std::FILE* jpeg_file = std::fopen(source.c_str(), "rb");
    std::FILE* bmp_file = std::fopen(dir.file("out.bmp").c_str(), "wb");
    char text[step_error_text_size];
    int w = -1, h = -1;
    decode_jpeg_to_picture(jpeg_file, bmp_file, ProgressChannel{}, text, &w, &h, decoded_bmp);
    EXPECT_EQ(static_cast<long>(list_folder("/proc/self/fd").size()), open_before + 2);
    EXPECT_EQ(std::fclose(jpeg_file), 0);
    EXPECT_EQ(std::fclose(bmp_file), 0);
  }
}

// The decode job: what is left at the BMP path, and what its outcome says.
namespace {

struct JobRun {
  int success;
  int step_code;
  std::string text;
};

JobRun run_decode(const std::string& source, const std::string& bmp)
{
  JobRequest request;
  request.source_jpeg_path = source;
  request.picture_path = bmp;
  const JobOutcome outcome = run_decode_job(request, ProgressChannel{});
  return {outcome.success, outcome.step_code, outcome.text};
}

}  // namespace

TEST(DecodeJob, SuccessReportsTheMcuSize)
{
  ScratchDir dir;
  make_jpeg(dir.file("in.jpg"), "logo:", "-resize 40x30!", "-sample 2x1");
  const JobRun run = run_decode(dir.file("in.jpg"), dir.file("out.bmp"));
  EXPECT_EQ(run.success, 1);
  EXPECT_EQ(run.step_code, 0);
  EXPECT_EQ(run.text, "OK\nMCU Size = 16,8");
  EXPECT_TRUE(file_exists(dir.file("out.bmp")));
}

// The BMP is the picture as stored: an Exif orientation does not turn it.
TEST(DecodeJob, TheBmpIsNotTurnedByTheExifOrientation)
{
  ScratchDir dir;
  make_jpeg(dir.file("in.jpg"), "logo:", "-resize 48x32!", "-sample 2x2");
  run_or_fail("exiftool -q -overwrite_original -Orientation#=6 " + shell_quote(dir.file("in.jpg")));
  ASSERT_EQ(run_command("exiftool -s3 -n -Orientation " + shell_quote(dir.file("in.jpg"))).output, "6\n");
  ASSERT_EQ(run_decode(dir.file("in.jpg"), dir.file("out.bmp")).success, 1);
  EXPECT_EQ(read_bytes(dir.file("out.bmp")), djpeg_bmp(dir.file("in.jpg"), false));
  const ParsedBmp parsed = parse_bmp24(read_bytes(dir.file("out.bmp")));
  EXPECT_EQ(parsed.width, 48);
  EXPECT_EQ(parsed.height, 32);
}

TEST(DecodeJob, FailuresLeaveNoBmpAndKeepTheSource)
{
  ScratchDir dir;
  const std::string good = dir.file("good.jpg");
  make_jpeg(good, "logo:", "-resize 40x30!", "");
  write_bytes(dir.file("empty.jpg"), {});
  write_bytes(dir.file("text.jpg"), Bytes{'B', 'M', 'x', 'y', 'z'});
  run_or_fail("convert logo: -resize 40x30! -colorspace CMYK " + shell_quote(dir.file("cmyk.jpg")));
  ::mkdir(dir.file("folder.jpg").c_str(), 0755);

  struct FailureCase {
    std::string source, bmp, text;
  };
  const FailureCase cases[] = {
    {dir.file("missing.jpg"), dir.file("out.bmp"),
     "File open error\n" + dir.file("missing.jpg") + ": No such file or directory"},
    {dir.file("folder.jpg"), dir.file("out.bmp"), "File open error\n" + dir.file("folder.jpg") + ": Is a directory"},
    {good, dir.file("no-such-folder/out.bmp"),
     "File open error\n" + dir.file("no-such-folder/out.bmp") + ": No such file or directory"},
    {good, dir.path(), "File open error\n" + dir.path() + ": Is a directory"},
    {dir.file("empty.jpg"), dir.file("out.bmp"), "Empty input file"},
    {dir.file("text.jpg"), dir.file("out.bmp"), "Not a JPEG file: starts with 0x42 0x4d"},
    {dir.file("cmyk.jpg"), dir.file("out.bmp"),
     "The source JPEG is a CMYK picture, made for print: Kestrin takes grey, YCbCr and RGB JPEGs only"},
  };
  const Bytes good_bytes = read_bytes(good);
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.bmp);
    const JobRun run = run_decode(c.source, c.bmp);
    EXPECT_EQ(run.success, 0);
    EXPECT_EQ(run.step_code, 0);
    EXPECT_EQ(run.text, c.text);
    EXPECT_FALSE(file_exists(dir.file("out.bmp")));
  }
  EXPECT_EQ(read_bytes(good), good_bytes);
}

TEST(DecodeJob, DiskFullLeavesNoBmp)
{
  struct stat status {};
  if (::stat("/dev/full", &status) != 0 || !S_ISCHR(status.st_mode))
    GTEST_SKIP() << "no /dev/full here";
  ScratchDir dir;
  make_jpeg(dir.file("in.jpg"), "logo:", "-resize 40x30!", "");
  const JobRun run = run_decode(dir.file("in.jpg"), "/dev/full");
  EXPECT_EQ(run.success, 0);
  EXPECT_EQ(run.text, "Output file write error --- out of disk space?");
  EXPECT_EQ(::stat("/dev/full", &status), 0) << "the device itself must not be removed";
}

TEST(DecodeJob, RefusesToWriteOntoItsSource)
{
  ScratchDir dir;
  const std::string source = dir.file("photo.jpg");
  make_jpeg(source, "logo:", "-resize 40x30!", "");
  const Bytes original = read_bytes(source);
  ::mkdir(dir.file("sub").c_str(), 0755);
  ASSERT_EQ(::symlink(source.c_str(), dir.file("link.bmp").c_str()), 0);
  ASSERT_EQ(::link(source.c_str(), dir.file("hard.bmp").c_str()), 0);

  for (const std::string& bmp :
       {source, dir.file("sub/../photo.jpg"), dir.file("./photo.jpg"), dir.file("link.bmp"), dir.file("hard.bmp")}) {
    SCOPED_TRACE(bmp);
    const JobRun run = run_decode(source, bmp);
    EXPECT_EQ(run.success, 0);
    EXPECT_EQ(run.step_code, 0);
    EXPECT_EQ(run.text, "The BMP file must not be the source JPEG file");
    EXPECT_EQ(read_bytes(source), original);
  }
}

TEST(DecodeJob, RefusesOverlongPaths)
{
  ScratchDir dir;
  make_jpeg(dir.file("in.jpg"), "logo:", "-resize 40x30!", "");
  const std::string long_bmp = dir.path() + "/" + std::string(5000, 'a') + ".bmp";
  const JobRun run = run_decode(dir.file("in.jpg"), long_bmp);
  EXPECT_EQ(run.success, 0);
  EXPECT_EQ(run.text, "A file path is too long");
}

// A tiny file whose frame header claims a huge picture of several scans,
// whose coefficients the library holds whole, is refused before any of its
// memory is reserved: by JPEGMEM when set, else by the machine.

TEST(DecodeJob, RefusesAPictureLargerThanTheMemoryAllowed)
{
  ScratchDir dir;
  const std::string bomb = dir.file("bomb.jpg");
  make_jpeg_claiming_size(bomb, "-progressive -sample 2x2", 65500, 65500);
  ASSERT_LT(read_bytes(bomb).size(), 2000u);
  make_jpeg(dir.file("small.jpg"), "logo:", "-resize 64x48!", "-sample 2x2");

  WithJpegmem limit("1000m");
  // 65500x65500 4:2:0: 12,872,322,048 bytes of coefficients (8188x8188 luma
  // and 2x 4094x4094 chroma blocks of 128 bytes), and 12,773,268 bytes of
  // rows (4 row groups of 16 rows of 3 components 65504 wide, and a BMP row).
  const JobRun run = run_decode(bomb, dir.file("out.bmp"));
  EXPECT_EQ(run.success, 0);
  EXPECT_EQ(run.text, "Picture too large: 65500x65500 pixels need 12886 MB of memory, more than the 1000 MB available");
  EXPECT_EQ(list_folder(dir.path()), (std::vector<std::string>{"bomb.jpg", "small.jpg"}));
  // JPEGMEM stays honoured, not in the way of pictures that fit.
  EXPECT_EQ(run_decode(dir.file("small.jpg"), dir.file("out.bmp")).success, 1);
}

TEST(DecodeJob, RefusesAPictureLargerThanTheMachine)
{
  ScratchDir dir;
  const std::string bomb = dir.file("bomb.jpg");
  make_jpeg_claiming_size(bomb, "-progressive -sample 1x1", 65500, 65500);  // three full-size components
  if (physical_memory_bytes() >= 25752000000ULL)
    GTEST_SKIP() << "this machine could hold the picture";
  const JobRun run = run_decode(bomb, dir.file("out.bmp"));
  EXPECT_EQ(run.success, 0);
  EXPECT_EQ(run.text.rfind("Picture too large: 65500x65500 pixels need 25752 MB of memory, more than the ", 0), 0u)
    << run.text;
  EXPECT_FALSE(file_exists(dir.file("out.bmp")));
}

// The decode writes each row as it comes: a picture of one scan needs a few
// rows of memory whatever its size, and JPEGMEM far below a merge's working
// memory lets it through, while the merge of the same picture is refused.
// One of several scans is held whole, and counted so.
TEST(DecodeJob, CountsWhatTheStreamedDecodeHolds)
{
  ScratchDir dir;
  make_jpeg(dir.file("big.jpg"), "logo:", "-resize 3000x2000!", "-sample 2x2");
  make_jpeg(dir.file("progressive.jpg"), "logo:", "-resize 3000x2000!", "-sample 2x2 -progressive");
  const Bytes expected = djpeg_bmp(dir.file("big.jpg"), false);
  WithJpegmem limit("2m");
  // 3000x2000 4:2:0: 18 MB of coefficients, held twice by a merge.
  const JobRun decoded = run_decode(dir.file("big.jpg"), dir.file("big.bmp"));
  EXPECT_EQ(decoded.success, 1) << decoded.text;
  EXPECT_EQ(read_bytes(dir.file("big.bmp")), expected);
  const CommandResult merged =
    run_command("JPEGMEM=2m " + shell_quote(kestrin_binary()) + " -merge " + shell_quote(dir.file("big.jpg")) + " " +
                shell_quote(dir.file("big.bmp")) + " " + shell_quote(dir.file("out.jpg")));
  EXPECT_EQ(merged.output,
            "\nError:Step.1 Source JPEG Decode\nPicture too large: 3000x2000 pixels need 37 MB of "
            "memory, more than the 2 MB available\n");
  const JobRun progressive = run_decode(dir.file("progressive.jpg"), dir.file("progressive.bmp"));
  EXPECT_EQ(progressive.text, "Picture too large: 3000x2000 pixels need 19 MB of memory, more than the 2 MB available");
}
