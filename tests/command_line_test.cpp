// The console program as a user runs it: output text and exit status.
#include <algorithm>
#include <random>
#include <regex>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/bmp_bytes.h"
#include "tests/support/coefficient_dump.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

const std::string usage_text = "\n"
                               "Kestrin V1.05\n"
                               " Usage\n"
                               "  kestrin -decode original.jpg output.bmp\n"
                               "  kestrin -merge [-exact|-tolerant] original.jpg retouched.bmp output.jpg [Debugmode]\n"
                               "  kestrin -merge100 [-exact|-tolerant] original.jpg retouched.bmp output.jpg "
                               "[Debugmode]\n"
                               "   Debugmode:Invert|Light|Dark|R|G|B\n"
                               "   -exact: replace every MCU with a changed pixel; -tolerant: only the clearly edited "
                               "ones\n"
                               "   (default: -exact for a retouch of Kestrin's decode, -tolerant for another decoder's "
                               "or a JPEG save)\n"
                               "   -optimize, next to -exact or -tolerant: one sequential scan, optimized tables, no "
                               "restart markers\n"
                               "   (default: the original's coding: progressive or not, arithmetic, restart markers, "
                               "its tables)\n"
                               "   Tints (Debugmode): None|Invert|Light|Dark|R|G|B (None, as when none is given, tints "
                               "nothing)\n"
                               "   A PNG is taken wherever a BMP is: a decode to a name ending in .png writes a PNG, a "
                               "merge reads either\n"
                               "   Options, anywhere after -decode, -merge or -merge100 (before, between or after the "
                               "files):\n"
                               "   --json: print one JSON object (status, step, texts, counts) instead of the text\n"
                               "   --quiet: print nothing when the job succeeds (a failure is printed as always)\n"
                               "   --max-replaced PERCENT: fail a merge that would replace more than PERCENT of the "
                               "MCUs, writing nothing\n"
                               "   --region X,Y,W,H: decode only the W x H pixels at X,Y (from the top left), widened "
                               "to whole MCUs\n"
                               "   --at X,Y: merge a retouched part (a region's decode) back at X,Y, the original "
                               "everywhere else\n";

CommandResult kestrin(const std::string& arguments)
{
  return run_command(shell_quote(kestrin_binary()) + " " + arguments + " 2>&1");
}

// What sequential Huffman coding of 8-bit data carries: DC -1024..1023, AC
// at most 1023 either way.
int codable(int value, int k) { return std::clamp(value, k == 0 ? -1024 : -1023, 1023); }

}  // namespace

TEST(CommandLine, BadCommandsPrintTheUsage)
{
  ScratchDir dir;
  make_jpeg(dir.file("in.jpg"), "logo:", "-resize 40x30!", "");
  const std::string in = shell_quote(dir.file("in.jpg")), out = shell_quote(dir.file("out.bmp"));
  for (const std::string& arguments :
       {std::string(), std::string("-decode"), "-decode " + in, "-Decode " + in + " " + out,
        "-DeCoDe " + in + " " + out, "decode " + in + " " + out, std::string("-help"), std::string("--Help"),
        std::string("-version"),
        // One argument too many, as a glob makes them, an unknown option or
        // an option's value out of range: nothing is run.
        "-decode " + in + " " + out + " " + in, "-merge " + in + " " + in + " " + out + " R " + in,
        "-merge " + in + " " + in + " " + out + " Blue", "-decode " + in + " " + out + " --verbose",
        "-decode " + in + " " + out + " --max-replaced 5", "-merge " + in + " " + in + " " + out + " --max-replaced",
        "-merge " + in + " " + in + " " + out + " --max-replaced 101",
        "-merge --max-replaced 5x " + in + " " + in + " " + out, "-merge " + in + " -exact " + in + " " + out,
        // A region is a decode's, four numbers; a place is a merge's, two.
        "-decode " + in + " " + out + " --region 1,2,3", "-decode " + in + " " + out + " --region 1,2,3,4,5",
        "-decode " + in + " " + out + " --region 1,2,-3,4", "-decode " + in + " " + out + " --region 1,,3,4",
        "-decode " + in + " " + out + " --region 0,0,99999999999,1", "-decode " + in + " " + out + " --at 1,2",
        "-merge " + in + " " + in + " " + out + " --region 1,2,3,4", "-merge " + in + " " + in + " " + out + " --at 1",
        "-merge " + in + " " + in + " " + out + " --at 1,2,3", "-merge " + in + " " + in + " " + out + " --at"}) {
    SCOPED_TRACE(arguments);
    const CommandResult result = kestrin(arguments);
    EXPECT_EQ(result.output, usage_text);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_FALSE(file_exists(dir.file("out.bmp")));
  }
}

namespace {

// A photo of 4x3 iMCUs of 16x16 pixels and its decode with `changed` of
// them retouched, as the user would have them.
void make_photo_and_retouch(const ScratchDir& dir, int changed)
{
  make_jpeg(dir.file("photo.jpg"), "logo:", "-resize 64x48!", "-sample 2x2");
  ParsedBmp decoded = parse_bmp24(djpeg_bmp(dir.file("photo.jpg"), false));
  ASSERT_TRUE(decoded.ok);
  for (int imcu = 0; imcu < changed; ++imcu) {
    const std::size_t pixel = static_cast<std::size_t>((imcu / 4) * 16 * 64 + (imcu % 4) * 16 + 5 * 64 + 5);
    decoded.rgb[pixel * 3] ^= 0xFF;
  }
  write_bytes(dir.file("retouched.bmp"), bmp24_from_rgb(64, 48, decoded.rgb));
}

// The standard output of a command with --json as python3's json module
// reads it: each key given, as JSON, on a line of its own, or the module's
// complaint.
std::string json_fields(const std::string& arguments, const std::string& keys)
{
  const std::string script = "import json, sys\n"
                             "o = json.loads(sys.stdin.read())\n"
                             "for k in sys.argv[1].split(): print(k + '=' + json.dumps(o[k]))\n";
  return run_command(shell_quote(kestrin_binary()) + " " + arguments + " 2>/dev/null | /usr/bin/python3 -c " +
                     shell_quote(script) + " " + shell_quote(keys) + " 2>&1")
    .output;
}

}  // namespace

// The "--" options stand anywhere after the job's switch: before, between
// or after the files. Quiet prints nothing on success, a failure as always.
TEST(CommandLine, OptionsStandAnywhereAfterTheJobSwitch)
{
  ScratchDir dir;
  make_photo_and_retouch(dir, 1);
  const std::string photo = shell_quote(dir.file("photo.jpg")), retouched = shell_quote(dir.file("retouched.bmp"));
  const std::string decoded = shell_quote(dir.file("decoded.bmp")), merged = shell_quote(dir.file("merged.jpg"));
  for (const std::string& arguments :
       {"-decode --quiet " + photo + " " + decoded, "-decode " + photo + " --quiet " + decoded,
        "-decode " + photo + " " + decoded + " --quiet",
        "-merge --quiet -exact " + photo + " " + retouched + " " + merged,
        "-merge -exact " + photo + " " + retouched + " --quiet " + merged,
        "-merge100 " + photo + " " + retouched + " " + merged + " R --quiet --max-replaced 50"}) {
    SCOPED_TRACE(arguments);
    const CommandResult result = kestrin(arguments);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.exit_status, 0);
  }
  EXPECT_EQ(read_bytes(dir.file("decoded.bmp")), djpeg_bmp(dir.file("photo.jpg"), false));
  const CommandResult failed = kestrin("-decode --quiet " + shell_quote(dir.file("missing.jpg")) + " " + decoded);
  EXPECT_EQ(failed.output,
            "\nError:Source JPEG Decode\nFile open error\n" + dir.file("missing.jpg") +
              ": No such file or directory\n");
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(json_fields("-merge " + photo + " --json " + retouched + " " + merged + " --max-replaced 50",
                        "status replaced_imcus"),
            "status=\"ok\"\nreplaced_imcus=1\n");
}

// A region decoded, retouched and merged back at its place gives the bytes
// of a whole merge of the same retouch; the JSON says the rectangle written.
TEST(CommandLine, ARegionDecodedIsMergedBackAtItsPlace)
{
  ScratchDir dir;
  make_jpeg(dir.file("photo.jpg"), "logo:", "-resize 120x90!", "-sample 2x2");
  const std::string photo = shell_quote(dir.file("photo.jpg")), part = shell_quote(dir.file("part.bmp"));
  const CommandResult decoded = kestrin("-decode " + photo + " " + part + " --region 21,35,30,20");
  EXPECT_EQ(decoded.output,
            "\nOK\nMCU Size = 16,16\nWrote the region 16,32,48,32 (widened to whole MCUs); merge the "
            "retouched part back with --at 16,32\n");
  EXPECT_EQ(json_fields("-decode --json " + photo + " " + part + " --region 21,35,30,20", "region"),
            "region={\"x\": 16, \"y\": 32, \"width\": 48, \"height\": 32}\n");

  ParsedBmp patch = parse_bmp24(read_bytes(dir.file("part.bmp")));
  ASSERT_TRUE(patch.ok);
  ASSERT_EQ(patch.width, 48);
  ParsedBmp whole = parse_bmp24(djpeg_bmp(dir.file("photo.jpg"), false));
  for (int y = 10; y < 14; ++y)
    for (int x = 5; x < 30; ++x) {
      patch.rgb[(std::size_t(y) * 48 + x) * 3] ^= 0xC0;
      whole.rgb[(std::size_t(y + 32) * 120 + x + 16) * 3] ^= 0xC0;
    }
  write_bytes(dir.file("patch.bmp"), bmp24_from_rgb(48, 32, patch.rgb));
  write_bytes(dir.file("whole.bmp"), bmp24_from_rgb(120, 90, whole.rgb));
  const CommandResult by_patch = kestrin("-merge " + photo + " " + shell_quote(dir.file("patch.bmp")) + " " +
                                         shell_quote(dir.file("by-patch.jpg")) + " --at 16,32");
  EXPECT_EQ(by_patch.exit_status, 0) << by_patch.output;
  const CommandResult by_whole =
    kestrin("-merge " + photo + " " + shell_quote(dir.file("whole.bmp")) + " " + shell_quote(dir.file("by-whole.jpg")));
  EXPECT_EQ(by_patch.output, by_whole.output);
  EXPECT_NE(by_patch.output.find("Replaced 2 of 48 MCUs"), std::string::npos) << by_patch.output;
  EXPECT_EQ(read_bytes(dir.file("by-patch.jpg")), read_bytes(dir.file("by-whole.jpg")));
}

// --json prints one object on standard output, which a JSON parser reads, on
// success, failure and refusal alike; its counts are plain numbers where
// the text has thousands separators.
TEST(CommandLine, JsonIsOneObjectAProgramReads)
{
  ScratchDir dir;
  make_jpeg(dir.file("wide.jpg"), "logo:", "-resize 640x480!", "-sample 2x2");
  ParsedBmp decoded = parse_bmp24(djpeg_bmp(dir.file("wide.jpg"), false));
  ASSERT_TRUE(decoded.ok);
  decoded.rgb[0] ^= 0xFF;
  write_bytes(dir.file("retouched.bmp"), bmp24_from_rgb(640, 480, decoded.rgb));
  const std::string wide = shell_quote(dir.file("wide.jpg")), retouched = shell_quote(dir.file("retouched.bmp"));
  const std::string keys = "status exit_status job step caption texts mcu_width mcu_height warnings";
  const std::string merge_keys = keys + " imcu_width imcu_height replaced_imcus total_imcus kept_pictures";

  EXPECT_EQ(json_fields("-decode --json " + wide + " " + shell_quote(dir.file("d.png")), keys),
            "status=\"ok\"\nexit_status=0\njob=\"decode\"\nstep=1\ncaption=null\n"
            "texts=[\"OK\", \"MCU Size = 16,16\"]\nmcu_width=16\nmcu_height=16\nwarnings=[]\n");
  EXPECT_EQ(
    json_fields("-merge " + wide + " " + retouched + " " + shell_quote(dir.file("out.jpg")) + " --json", merge_keys),
    "status=\"ok\"\nexit_status=0\njob=\"merge\"\nstep=4\ncaption=null\n"
    "texts=[\"OK\", \"Replaced 1 of 1,200 MCUs; the other 1,199 keep the original's exact coefficients.\"]\n"
    "mcu_width=16\nmcu_height=16\nwarnings=[]\nimcu_width=16\nimcu_height=16\nreplaced_imcus=1\n"
    "total_imcus=1200\nkept_pictures=[]\n");
  // A failure: the caption and both lines, the file named.
  const std::string missing = dir.file("missing \"quoted\".jpg");
  EXPECT_EQ(json_fields("-merge " + shell_quote(missing) + " " + retouched + " " + shell_quote(dir.file("out2.jpg")) +
                          " --json",
                        "status exit_status step caption texts replaced_imcus"),
            "status=\"failed\"\nexit_status=1\nstep=1\ncaption=\"Error:Step.1 Source JPEG Decode\"\n"
            "texts=[\"File open error\", \"" +
              dir.file("missing \\\"quoted\\\".jpg") + ": No such file or directory\"]\nreplaced_imcus=0\n");
  // A refusal of the job, and arguments the program does not take.
  EXPECT_EQ(
    json_fields("-decode " + wide + " " + shell_quote(dir.file("photo.jpg")) + " --json", "status exit_status caption"),
    "status=\"failed\"\nexit_status=1\ncaption=\"Error:Source JPEG Decode\"\n");
  EXPECT_EQ(json_fields("-decode " + wide + " --json", "status exit_status"), "status=\"usage\"\nexit_status=2\n");
  EXPECT_EQ(kestrin("-decode " + wide + " --json").exit_status, 2);
  EXPECT_FALSE(file_exists(dir.file("out2.jpg")));
}

// --max-replaced fails a merge that would replace more than that share of
// the iMCUs: status 1, nothing written, the destination as it was. At the
// share or above it, the merge goes through.
TEST(CommandLine, MaxReplacedFailsAMergeThatWouldReplaceMore)
{
  ScratchDir dir;
  make_photo_and_retouch(dir, 3);  // 3 of 12 iMCUs: 25 %
  const std::string merge = "-merge -exact " + shell_quote(dir.file("photo.jpg")) + " " +
    shell_quote(dir.file("retouched.bmp")) + " " + shell_quote(dir.file("merged.jpg"));
  const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  write_bytes(dir.file("merged.jpg"), earlier);
  for (const char* below : {"24.9", "0", "10%"}) {
    SCOPED_TRACE(below);
    const CommandResult result = kestrin(merge + " --max-replaced " + below);
    EXPECT_EQ(result.output,
              "\nError:Step.4 Collage\nNot merged: it would replace 3 of 12 MCUs (25.0 %), more than "
              "the " +
                std::string(below).substr(0, std::string(below).find('%')) + " % allowed; nothing was written\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(read_bytes(dir.file("merged.jpg")), earlier);
    EXPECT_EQ(list_folder(dir.path()), (std::vector<std::string>{"merged.jpg", "photo.jpg", "retouched.bmp"}));
  }
  // The counts of the merge refused, as a program reads them.
  EXPECT_EQ(json_fields(merge + " --max-replaced 20 --json", "status exit_status step replaced_imcus total_imcus"),
            "status=\"failed\"\nexit_status=1\nstep=4\nreplaced_imcus=3\ntotal_imcus=12\n");
  EXPECT_EQ(read_bytes(dir.file("merged.jpg")), earlier);
  for (const char* at_or_above : {"25", "25.1", "100"}) {
    SCOPED_TRACE(at_or_above);
    write_bytes(dir.file("merged.jpg"), earlier);
    const CommandResult result = kestrin(merge + " --max-replaced " + at_or_above);
    EXPECT_EQ(result.output, "\nOK\nReplaced 3 of 12 MCUs; the other 9 keep the original's exact coefficients.\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(read_bytes(dir.file("merged.jpg")), earlier);
  }
}

// A retouched picture read from a pipe (standard input that a command pipes
// into, not a file redirected) merges as the file itself does.
TEST(CommandLine, ARetouchedPictureOnAPipeMerges)
{
  ScratchDir dir;
  make_photo_and_retouch(dir, 2);
  run_or_fail("convert " + shell_quote(dir.file("retouched.bmp")) + " " + shell_quote(dir.file("retouched.png")));
  const std::string photo = shell_quote(dir.file("photo.jpg"));
  const CommandResult from_file =
    kestrin("-merge " + photo + " " + shell_quote(dir.file("retouched.png")) + " " + shell_quote(dir.file("a.jpg")));
  for (const char* picture : {"retouched.png", "retouched.bmp"}) {
    SCOPED_TRACE(picture);
    const CommandResult from_pipe =
      run_command("cat " + shell_quote(dir.file(picture)) + " | " + shell_quote(kestrin_binary()) + " -merge " + photo +
                  " /dev/stdin " + shell_quote(dir.file("b.jpg")) + " 2>&1");
    EXPECT_EQ(from_pipe.output, from_file.output);
    EXPECT_EQ(from_pipe.exit_status, 0);
    EXPECT_EQ(read_bytes(dir.file("b.jpg")), read_bytes(dir.file("a.jpg")));
  }
}

TEST(CommandLine, HelpAndVersionAnswerWithStatusZero)
{
  for (const char* help : {"-h", "--help", "'/?'"}) {
    SCOPED_TRACE(help);
    const CommandResult result = kestrin(help);
    EXPECT_EQ(result.output, usage_text);
    EXPECT_EQ(result.exit_status, 0);
  }
  // The library's version as the installed library's headers give it.
  const std::string library = run_command("awk '/LIBJPEG_TURBO_VERSION /{ v = $3 } /JPEG_LIB_VERSION /{ a = $3 } "
                                          "END { printf \"libjpeg-turbo %s (libjpeg API %d.%d)\", v, a / 10, a % 10 }' "
                                          "$(find /usr/include -name jconfig.h | head -n 1)")
                                .output;
  ASSERT_NE(library.find("libjpeg-turbo 2."), std::string::npos) << library;
  const CommandResult version = kestrin("--version");
  EXPECT_EQ(version.output, "Kestrin V1.05\n" + library + "\n");
  EXPECT_EQ(version.exit_status, 0);
}

TEST(CommandLine, DecodePrintsTheMcuSize)
{
  ScratchDir dir;
  make_jpeg(dir.file("in.jpg"), "logo:", "-resize 40x30!", "-sample 2x2");
  for (const char* command : {"-decode", "-DECODE"}) {
    const CommandResult result =
      kestrin(std::string(command) + " " + shell_quote(dir.file("in.jpg")) + " " + shell_quote(dir.file("out.bmp")));
    EXPECT_EQ(result.output, "\nOK\nMCU Size = 16,16\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_bytes(dir.file("out.bmp")), djpeg_bmp(dir.file("in.jpg"), false));
  }
}

TEST(CommandLine, FailedDecodePrintsCaptionAndReason)
{
  ScratchDir dir;
  const CommandResult result =
    kestrin("-decode " + shell_quote(dir.file("missing.jpg")) + " " + shell_quote(dir.file("out.bmp")));
  EXPECT_EQ(result.output,
            "\nError:Source JPEG Decode\nFile open error\n" + dir.file("missing.jpg") +
              ": No such file or directory\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_FALSE(file_exists(dir.file("out.bmp")));
}

namespace {

// A copy of a restart-coded JPEG with garbage put inside the entropy-coded
// data of its first restart interval, as a damaged card or transfer leaves
// it: the library decodes the garbage as Huffman codes and skips the rest
// before the next restart marker. The first of a fixed series of garbage
// runs that jpegtran cannot write sequentially again is taken: its DC
// differences add up past anything an 8-bit picture holds.
Bytes garbage_in_entropy_data(const std::string& clean_path, const std::string& path)
{
  const Bytes clean = read_bytes(clean_path);
  const unsigned char sos[] = {0xFF, 0xDA}, rst0[] = {0xFF, 0xD0};
  const auto scan = std::search(clean.begin(), clean.end(), std::begin(sos), std::end(sos));
  EXPECT_NE(scan, clean.end());
  EXPECT_NE(std::search(scan, clean.end(), std::begin(rst0), std::end(rst0)), clean.end()) << "no restart marker";
  const std::size_t data = static_cast<std::size_t>(scan - clean.begin()) + 2 + ((scan[2] << 8) | scan[3]);
  std::size_t at = data + 10;
  while (clean[at - 1] == 0xFF)
    ++at;
  for (unsigned seed = 0; seed < 100; ++seed) {
    std::mt19937 random(seed);
    Bytes damaged(clean.begin(), clean.begin() + static_cast<long>(at));
    for (int i = 0; i < 1200; ++i)
      damaged.push_back(static_cast<unsigned char>(random() % 255));  // never 0xFF: no marker
    damaged.insert(damaged.end(), clean.begin() + static_cast<long>(at), clean.end());
    write_bytes(path, damaged);
    const std::string messages = run_command("jpegtran -optimize " + shell_quote(path) + " 2>&1 >/dev/null").output;
    if (messages.find("extraneous bytes before marker 0xd0") != std::string::npos &&
        messages.find("DCT coefficient out of range") != std::string::npos)
      return damaged;
  }
  ADD_FAILURE() << "no garbage run gave a coefficient that sequential coding cannot carry";
  return {};
}

// The bytes with `inserted` put amid the entropy-coded data of the first
// scan (not after a 0xFF, where it would change what that byte means).
Bytes inserted_in_scan(const Bytes& jpeg, const Bytes& inserted)
{
  const unsigned char sos[] = {0xFF, 0xDA};
  const auto scan = std::search(jpeg.begin(), jpeg.end(), std::begin(sos), std::end(sos));
  EXPECT_NE(scan, jpeg.end());
  auto middle = scan + (jpeg.end() - scan) / 2;
  while (middle[-1] == 0xFF)
    ++middle;
  Bytes damaged(jpeg.begin(), middle);
  damaged.insert(damaged.end(), inserted.begin(), inserted.end());
  damaged.insert(damaged.end(), middle, jpeg.end());
  return damaged;
}

// The first segment of a marker, whole: marker, length and payload.
Bytes first_segment(const Bytes& jpeg, unsigned char marker)
{
  const unsigned char code[] = {0xFF, marker};
  const auto at = std::search(jpeg.begin(), jpeg.end(), std::begin(code), std::end(code));
  EXPECT_LT(at + 4, jpeg.end());
  return Bytes(at, at + 2 + ((at[2] << 8) | at[3]));
}

}  // namespace

// Damaged data decodes (the library fills in what is missing), but the
// result says so: one more line with the library's first warning, the one
// djpeg reports for the same file. A merge, unchanged or retouched, writes
// a whole JPEG that decodes without any warning. What stops the library
// itself amid the data is refused at the first step with its error, as
// djpeg refuses it. The kinds and the texts are README's.
TEST(CommandLine, DamagedSourcesSucceedWithTheLibrarysWarningOrFailWithItsError)
{
  ScratchDir dir;
  make_jpeg(dir.file("whole.jpg"), "wizard:", "-resize 96x72!", "-sample 2x2");
  const Bytes whole = read_bytes(dir.file("whole.jpg"));
  Bytes corrupt = whole;
  corrupt[corrupt.size() / 2] = 0xFF;  // a restart marker in the middle of data that has none
  corrupt[corrupt.size() / 2 + 1] = 0xD5;
  make_jpeg(dir.file("restarts.jpg"), "logo:", "-resize 1024x96!", "-quality 90 -sample 2x2 -restart 1");
  const Bytes garbage = garbage_in_entropy_data(dir.file("restarts.jpg"), dir.file("garbage.jpg"));
  const std::string premature = "Corrupt JPEG data: premature end of data segment";
  // Data after the last MCU's bits: every MCU decodes, and only the scan's
  // end is wrong; a scan longer than what the library reads at once.
  make_jpeg(dir.file("larger.jpg"), "logo:", "-resize 640x480!", "-quality 95 -sample 2x2");
  const Bytes larger = read_bytes(dir.file("larger.jpg"));
  Bytes data_before_eoi(larger.begin(), larger.end() - 2);
  data_before_eoi.insert(data_before_eoi.end(), {0x12, 0x34, 0x56, 0xFF, 0xD9});
  struct Damage {
    std::string name;
    Bytes bytes;
    std::string library_text;  // as a regular expression: a count may vary
    bool refused;
  };
  const Damage damages[] = {
    {"truncated", Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 2 / 3)),
     "Premature end of JPEG file", false},
    {"corrupt", corrupt, premature, false},
    {"garbage", garbage, "Corrupt JPEG data: [0-9]+ extraneous bytes before marker 0xd0", false},
    {"data_before_eoi", data_before_eoi, "Corrupt JPEG data: [0-9]+ extraneous bytes before marker 0xd9", false},
    {"segment_in_scan", inserted_in_scan(whole, {0xFF, 0xE5, 0x00, 0x04, 'a', 'b'}), premature, false},
    {"eoi_in_scan", inserted_in_scan(whole, {0xFF, 0xD9}), premature, false},
    {"undefined_marker_in_scan", inserted_in_scan(whole, {0xFF, 0x02}), "Unsupported marker type 0x02", true},
    {"frame_header_in_scan", inserted_in_scan(whole, first_segment(whole, 0xC0)),
     "Invalid JPEG file structure: two SOF markers", true},
    {"scan_header_in_scan", inserted_in_scan(whole, first_segment(whole, 0xDA)), "Didn't expect more than one scan",
     true},
    {"soi_in_scan", inserted_in_scan(whole, {0xFF, 0xD8}), "Invalid JPEG file structure: two SOI markers", true},
  };
  write_bytes(dir.file("whole.bmp"), djpeg_bmp(dir.file("whole.jpg"), false));

  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const std::string name = damage.name + ".jpg";
    write_bytes(dir.file(name), damage.bytes);
    const std::string jpeg = shell_quote(dir.file(name));
    std::string djpeg = run_command("djpeg -bmp " + jpeg + " 2>&1 >/dev/null").output;
    EXPECT_EQ(run_command("djpeg -bmp " + jpeg + " >/dev/null 2>&1").exit_status, damage.refused ? 1 : 2);
    while (!djpeg.empty() && djpeg.back() == '\n')
      djpeg.pop_back();
    // djpeg warns as it goes, and ends with the error that stops it.
    const std::string library_text =
      damage.refused ? djpeg.substr(djpeg.rfind('\n') + 1) : djpeg.substr(0, djpeg.find('\n'));
    EXPECT_TRUE(std::regex_match(library_text, std::regex(damage.library_text))) << library_text;

    const CommandResult decode = kestrin("-decode " + jpeg + " " + shell_quote(dir.file("out.bmp")));
    if (damage.refused) {
      EXPECT_EQ(decode.output, "\nError:Source JPEG Decode\n" + library_text + "\n");
      EXPECT_EQ(decode.exit_status, 1);
      const CommandResult merge = kestrin("-merge " + jpeg + " " + shell_quote(dir.file("whole.bmp")) + " " +
                                          shell_quote(dir.file("refused.jpg")));
      EXPECT_EQ(merge.output, "\nError:Step.1 Source JPEG Decode\n" + library_text + "\n");
      EXPECT_EQ(merge.exit_status, 1);
      EXPECT_FALSE(file_exists(dir.file("refused.jpg")));
      continue;
    }
    EXPECT_EQ(decode.output, "\nOK\nMCU Size = 16,16\nWarning: " + library_text + "\n");
    EXPECT_EQ(decode.exit_status, 0);

    const std::string decoded = run_command("djpeg -bmp " + jpeg + " 2>/dev/null").output;  // status 2: warnings
    ParsedBmp retouched = parse_bmp24(Bytes(decoded.begin(), decoded.end()));
    ASSERT_TRUE(retouched.ok);
    for (std::size_t i = 0; i < retouched.rgb.size() / 8; ++i)
      retouched.rgb[i] ^= 0x5A;
    write_bytes(dir.file("unchanged.bmp"), Bytes(decoded.begin(), decoded.end()));
    write_bytes(dir.file("retouched.bmp"), bmp24_from_rgb(retouched.width, retouched.height, retouched.rgb));
    for (const char* bmp : {"unchanged.bmp", "retouched.bmp"}) {
      SCOPED_TRACE(bmp);
      const std::string output = dir.file(name + "-merged-" + bmp + ".jpg");
      const CommandResult merge =
        kestrin("-merge " + jpeg + " " + shell_quote(dir.file(bmp)) + " " + shell_quote(output));
      EXPECT_EQ(without_kept_lines(merge.output), "\nOK\nWarning: " + library_text + "\n");
      EXPECT_EQ(merge.exit_status, 0);
      const Bytes merged = read_bytes(output);
      ASSERT_GE(merged.size(), 2u);
      EXPECT_EQ(merged[merged.size() - 2], 0xFF);
      EXPECT_EQ(merged[merged.size() - 1], 0xD9) << "the output ends with its EOI";
      const CommandResult check = run_command("djpeg -bmp " + shell_quote(output) + " 2>&1 >/dev/null");
      EXPECT_EQ(check.output, "");
      EXPECT_EQ(check.exit_status, 0);
    }
  }

  // Unchanged, the garbage's coefficients are written as close as the
  // output's coding allows, and every other one as it was.
  const InspectedJpeg source = inspect_jpeg(dir.file("garbage.jpg"));
  const InspectedJpeg merged = inspect_jpeg(dir.file("garbage.jpg-merged-unchanged.bmp.jpg"));
  ASSERT_TRUE(source.ok && merged.ok) << source.error << merged.error;
  ASSERT_EQ(merged.components.size(), source.components.size());
  for (std::size_t ci = 0; ci < source.components.size(); ++ci) {
    const std::vector<std::int16_t>& from = source.components[ci].coefficients;
    const std::vector<std::int16_t>& to = merged.components[ci].coefficients;
    ASSERT_EQ(to.size(), from.size());
    int wrong = 0;
    for (std::size_t i = 0; i < from.size(); ++i)
      wrong += to[i] != codable(from[i], static_cast<int>(i % 64));
    EXPECT_EQ(wrong, 0) << "component " << ci;
  }

  // A value no 8-bit picture gives, in a file that decodes without a
  // warning, is clamped the same way.
  ASSERT_EQ(write_arithmetic_with_coefficient(dir.file("whole.jpg"), dir.file("huge.jpg"), 1, 3000), "");
  write_bytes(dir.file("huge.bmp"), djpeg_bmp(dir.file("huge.jpg"), false));
  const CommandResult huge = kestrin("-merge " + shell_quote(dir.file("huge.jpg")) + " " +
                                     shell_quote(dir.file("huge.bmp")) + " " + shell_quote(dir.file("huge-out.jpg")));
  EXPECT_EQ(without_kept_lines(huge.output), "\nOK\n");
  const InspectedJpeg huge_merged = inspect_jpeg(dir.file("huge-out.jpg"));
  ASSERT_TRUE(huge_merged.ok) << huge_merged.error;
  EXPECT_EQ(huge_merged.components[0].coefficients[1], 1023);

  EXPECT_EQ(kestrin("-decode " + shell_quote(dir.file("whole.jpg")) + " " + shell_quote(dir.file("out.bmp"))).output,
            "\nOK\nMCU Size = 16,16\n");
}

namespace {

// The bytes with 52 bytes of garbage, none 0xFF, before the nth (from 0)
// occurrence of a marker: the library passes over them with a warning.
Bytes garbage_before_marker(const Bytes& jpeg, unsigned char marker, int nth)
{
  const unsigned char code[] = {0xFF, marker};
  auto at = jpeg.begin();
  for (int found = 0; found <= nth; ++found) {
    at = std::search(found == 0 ? jpeg.begin() : at + 1, jpeg.end(), std::begin(code), std::end(code));
    EXPECT_NE(at, jpeg.end());
  }
  Bytes damaged(jpeg.begin(), at);
  for (unsigned char value = 1; value <= 52; ++value)
    damaged.push_back(value);
  damaged.insert(damaged.end(), at, jpeg.end());
  return damaged;
}

Bytes first_two_thirds(const Bytes& jpeg)
{
  return Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 2 / 3));
}

}  // namespace

// A source with several warnings: the merge's warning line is the library's
// first, the one the decode prints and djpeg reports first, wherever it was
// met: in the header (read before the scan, which a second thread reads for
// a source of one scan), between the scans of a progressive file, or in the
// scan itself.
TEST(CommandLine, TheMergesWarningIsTheLibrarysFirst)
{
  ScratchDir dir;
  make_jpeg(dir.file("sequential.jpg"), "wizard:", "-resize 96x72!", "-sample 2x2");
  make_jpeg(dir.file("progressive.jpg"), "wizard:", "-resize 96x72!", "-sample 2x2 -progressive");
  const Bytes sequential = read_bytes(dir.file("sequential.jpg"));
  const Bytes progressive = read_bytes(dir.file("progressive.jpg"));
  const std::pair<const char*, Bytes> sources[] = {
    {"a header warning, then a truncated scan", first_two_thirds(garbage_before_marker(sequential, 0xDB, 0))},
    {"a header warning in a truncated progressive file", first_two_thirds(garbage_before_marker(progressive, 0xDB, 0))},
    {"garbage between the scans of a truncated progressive file",
     first_two_thirds(garbage_before_marker(progressive, 0xDA, 2))},
    {"a truncated scan", first_two_thirds(sequential)},
  };
  for (const auto& [name, bytes] : sources) {
    SCOPED_TRACE(name);
    write_bytes(dir.file("damaged.jpg"), bytes);
    const std::string jpeg = shell_quote(dir.file("damaged.jpg"));
    const std::string djpeg_warnings = run_command("djpeg -bmp " + jpeg + " 2>&1 >/dev/null").output;
    const std::string warning = djpeg_warnings.substr(0, djpeg_warnings.find('\n'));
    ASSERT_FALSE(warning.empty());

    const CommandResult decode = kestrin("-decode " + jpeg + " " + shell_quote(dir.file("unchanged.bmp")));
    EXPECT_EQ(decode.output, "\nOK\nMCU Size = 16,16\nWarning: " + warning + "\n");
    ParsedBmp retouched = parse_bmp24(read_bytes(dir.file("unchanged.bmp")));
    ASSERT_TRUE(retouched.ok);
    for (std::size_t i = 0; i < retouched.rgb.size() / 8; ++i)
      retouched.rgb[i] ^= 0x5A;
    write_bytes(dir.file("retouched.bmp"), bmp24_from_rgb(retouched.width, retouched.height, retouched.rgb));
    for (const char* bmp : {"unchanged.bmp", "retouched.bmp"}) {
      SCOPED_TRACE(bmp);
      const CommandResult merge =
        kestrin("-merge " + jpeg + " " + shell_quote(dir.file(bmp)) + " " + shell_quote(dir.file("merged.jpg")));
      EXPECT_EQ(without_kept_lines(merge.output), "\nOK\nWarning: " + warning + "\n");
    }
  }
}

namespace {

struct TerminalRun {
  int exit_status = -1;
  std::string error_output;  // what the terminal showed
};

// The program with standard error on a pseudo-terminal, as a person runs
// it, and standard output to a file, as a script reads it.
TerminalRun run_with_terminal(std::vector<std::string> arguments, const std::string& output_file)
{
  TerminalRun run;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal here";
    return run;
  }
  const std::string terminal = ::ptsname(master);
  posix_spawn_file_actions_t files;
  ::posix_spawn_file_actions_init(&files);
  ::posix_spawn_file_actions_addopen(&files, STDERR_FILENO, terminal.c_str(), O_RDWR, 0);
  ::posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string program = kestrin_binary();
  std::vector<char*> argv = {program.data()};
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  EXPECT_EQ(::posix_spawn(&child, program.c_str(), &files, nullptr, argv.data(), environ), 0);
  ::posix_spawn_file_actions_destroy(&files);
  char buffer[4096];
  ssize_t count;
  while ((count = ::read(master, buffer, sizeof buffer)) > 0)  // EIO once the program has gone
    run.error_output.append(buffer, static_cast<std::size_t>(count));
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

// A source of one scan is compared while it is still being read. What the
// reading meets after the scan's rows (a second scan; a frame header of no
// size, whose fields a reader must not apply while the pixels are being
// made) still fails the first step with the library's own error, the one
// djpeg ends with, and comes before anything the comparison met (a PNG cut
// short); nothing is left behind.
TEST(CommandLine, AFaultAfterTheSourcesRowsFailsTheFirstStep)
{
  ScratchDir dir;
  const std::string clean = dir.file("clean.jpg");
  make_jpeg(clean, "wizard:", "-resize 320x240!", "-sample 2x2");
  const Bytes jpeg = read_bytes(clean);
  const unsigned char sos_marker[] = {0xFF, 0xDA}, sof_marker[] = {0xFF, 0xC0};
  const auto segment_at = [&](const unsigned char* marker) {
    return std::search(jpeg.begin(), jpeg.end(), marker, marker + 2);
  };
  const auto sos = segment_at(sos_marker), sof = segment_at(sof_marker);
  ASSERT_NE(sos, jpeg.end());
  ASSERT_NE(sof, jpeg.end());
  const Bytes eoi = {0xFF, 0xD9};
  Bytes second_scan(jpeg.begin(), jpeg.end() - 2);
  second_scan.insert(second_scan.end(), sos, sos + 2 + ((sos[2] << 8) | sos[3]));
  second_scan.insert(second_scan.end(), 40, 0x55);
  second_scan.insert(second_scan.end(), eoi.begin(), eoi.end());
  // In the middle of the entropy-coded data: the rows after it decode as
  // nothing, at once, and the header is read while the pixels are made.
  Bytes empty_frame(sof, sof + 2 + ((sof[2] << 8) | sof[3]));
  std::fill(empty_frame.begin() + 4, empty_frame.end(), 0);
  auto middle = sos + static_cast<long>((jpeg.end() - sos) / 10);
  while (middle[-1] == 0xFF)
    ++middle;
  Bytes frame_in_scan(jpeg.begin(), middle);
  frame_in_scan.insert(frame_in_scan.end(), empty_frame.begin(), empty_frame.end());
  frame_in_scan.insert(frame_in_scan.end(), middle, jpeg.end());

  const Bytes decoded = djpeg_bmp(clean, false);
  ParsedBmp retouched = parse_bmp24(decoded);
  ASSERT_TRUE(retouched.ok);
  retouched.rgb[500] ^= 0xFF;
  write_bytes(dir.file("unchanged.bmp"), decoded);
  write_bytes(dir.file("retouched.bmp"), bmp24_from_rgb(retouched.width, retouched.height, retouched.rgb));
  // A PNG cut short shows only once its rows are read, unlike a BMP's size.
  ASSERT_EQ(
    run_command("convert " + shell_quote(dir.file("unchanged.bmp")) + " " + shell_quote("png:" + dir.file("whole.png")))
      .exit_status,
    0);
  const Bytes png = read_bytes(dir.file("whole.png"));
  write_bytes(dir.file("cut-short.png"), Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2)));

  for (const auto& [name, bytes] : {std::pair{"second_scan.jpg", second_scan}, {"frame_in_scan.jpg", frame_in_scan}}) {
    const std::string source = dir.file(name);
    write_bytes(source, bytes);
    std::string djpeg = run_command("djpeg -bmp " + shell_quote(source) + " 2>&1 >/dev/null").output;
    while (!djpeg.empty() && djpeg.back() == '\n')
      djpeg.pop_back();
    const std::string library_text = djpeg.substr(djpeg.rfind('\n') + 1);
    ASSERT_FALSE(library_text.empty()) << name;
    for (const char* bmp : {"unchanged.bmp", "retouched.bmp", "cut-short.png"}) {
      SCOPED_TRACE(std::string(name) + " + " + bmp);
      ::mkdir(dir.file("tmp").c_str(), 0700);
      const CommandResult merge = run_command(
        "TMPDIR=" + shell_quote(dir.file("tmp")) + " " + shell_quote(kestrin_binary()) + " -merge " +
        shell_quote(source) + " " + shell_quote(dir.file(bmp)) + " " + shell_quote(dir.file("out.jpg")) + " 2>&1");
      EXPECT_EQ(merge.output, "\nError:Step.1 Source JPEG Decode\n" + library_text + "\n");
      EXPECT_EQ(merge.exit_status, 1);
      EXPECT_EQ(list_folder(dir.file("tmp")), std::vector<std::string>{});
      EXPECT_FALSE(file_exists(dir.file("out.jpg")));
    }
  }
}

// On a terminal the steps show on standard error as the job goes, and the
// line is cleared before the result; elsewhere standard error stays empty.
TEST(CommandLine, ProgressShowsOnATerminalOnly)
{
  ScratchDir dir;
  make_jpeg(dir.file("photo.jpg"), "wizard:", "-resize 400x300!", "-sample 2x2");
  ParsedBmp decoded = parse_bmp24(djpeg_bmp(dir.file("photo.jpg"), false));
  decoded.rgb[1000] ^= 0xFF;
  write_bytes(dir.file("retouched.bmp"), bmp24_from_rgb(decoded.width, decoded.height, decoded.rgb));
  const std::vector<std::string> merge = {"-merge", dir.file("photo.jpg"), dir.file("retouched.bmp"),
                                          dir.file("merged.jpg")};

  const TerminalRun on_terminal = run_with_terminal(merge, dir.file("output.txt"));
  EXPECT_EQ(on_terminal.exit_status, 0);
  const Bytes output = read_bytes(dir.file("output.txt"));
  EXPECT_EQ(without_kept_lines(std::string(output.begin(), output.end())), "\nOK\n");
  for (const char* step : {"Step 1/4", "Step 2/4", "Step 3/4", "Step 4/4"})
    EXPECT_NE(on_terminal.error_output.find(step), std::string::npos) << step << " in " << on_terminal.error_output;
  EXPECT_TRUE(std::regex_search(on_terminal.error_output, std::regex("\r +\r$"))) << "the line is erased at the end";

  const CommandResult piped = run_command(
    shell_quote(kestrin_binary()) + " -merge " + shell_quote(dir.file("photo.jpg")) + " " +
    shell_quote(dir.file("retouched.bmp")) + " " + shell_quote(dir.file("merged.jpg")) + " 2>&1 >/dev/null");
  EXPECT_EQ(piped.output, "");
  EXPECT_EQ(piped.exit_status, 0);
}
