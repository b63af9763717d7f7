// The console program as a user runs it: output text and exit status.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

const std::string usage_text =
    "\n"
    "Kestrin V1.05\n"
    " Usage\n"
    "  kestrin -decode original.jpg output.bmp\n"
    "  kestrin -merge original.jpg retouched.bmp output.jpg [Debugmode]\n"
    "  kestrin -merge100 original.jpg retouched.bmp output.jpg [Debugmode]\n"
    "   Debugmode:Invert|Light|Dark|R|G|B\n";

CommandResult kestrin(const std::string& arguments)
{
  return run_command(shell_quote(kestrin_binary()) + " " + arguments + " 2>&1");
}

}  // namespace

TEST(CommandLine, BadCommandsPrintTheUsage)
{
  ScratchDir dir;
  make_jpeg(dir.file("in.jpg"), "logo:", "-resize 40x30!", "");
  const std::string in = shell_quote(dir.file("in.jpg")), out = shell_quote(dir.file("out.bmp"));
  for (const std::string& arguments :
       {std::string(), std::string("-decode"), "-decode " + in, "-Decode " + in + " " + out, "-DeCoDe " + in + " " + out,
        "decode " + in + " " + out, std::string("-help")}) {
    SCOPED_TRACE(arguments);
    const CommandResult result = kestrin(arguments);
    EXPECT_EQ(result.output, usage_text);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_FALSE(file_exists(dir.file("out.bmp")));
  }
}

TEST(CommandLine, DecodePrintsTheMcuSize)
{
  ScratchDir dir;
  make_jpeg(dir.file("in.jpg"), "logo:", "-resize 40x30!", "-sample 2x2");
  for (const char* command : {"-decode", "-DECODE"}) {
    const CommandResult result =
        kestrin(std::string(command) + " " + shell_quote(dir.file("in.jpg")) + " " + shell_quote(dir.file("out.bmp")) +
                " ignored-extra");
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
  EXPECT_EQ(result.output, "\nError:Source JPEG Decode\nFile open error\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_FALSE(file_exists(dir.file("out.bmp")));
}

// Damaged data decodes (the library fills in what is missing), but the
// result says so: one more line with the library's first warning, the one
// djpeg reports for the same file.
TEST(CommandLine, DamagedSourcesSucceedWithTheLibrarysWarning)
{
  ScratchDir dir;
  make_jpeg(dir.file("whole.jpg"), "wizard:", "-resize 96x72!", "-sample 2x2");
  const Bytes whole = read_bytes(dir.file("whole.jpg"));
  Bytes truncated(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 2 / 3));
  Bytes corrupt = whole;
  corrupt[corrupt.size() / 2] = 0xFF;  // a marker in the middle of the entropy-coded data
  corrupt[corrupt.size() / 2 + 1] = 0xD5;
  write_bytes(dir.file("truncated.jpg"), truncated);
  write_bytes(dir.file("corrupt.jpg"), corrupt);

  for (const char* name : {"truncated.jpg", "corrupt.jpg"}) {
    SCOPED_TRACE(name);
    const std::string jpeg = shell_quote(dir.file(name));
    const std::string djpeg_warnings = run_command("djpeg -bmp " + jpeg + " 2>&1 >/dev/null").output;
    const std::string warning = djpeg_warnings.substr(0, djpeg_warnings.find('\n'));
    ASSERT_FALSE(warning.empty());

    const CommandResult decode = kestrin("-decode " + jpeg + " " + shell_quote(dir.file("out.bmp")));
    EXPECT_EQ(decode.output, "\nOK\nMCU Size = 16,16\nWarning: " + warning + "\n");
    EXPECT_EQ(decode.exit_status, 0);

    const std::string decoded = run_command("djpeg -bmp " + jpeg + " 2>/dev/null").output;  // status 2: warnings
    write_bytes(dir.file("retouched.bmp"), Bytes(decoded.begin(), decoded.end()));
    const CommandResult merge =
        kestrin("-merge " + jpeg + " " + shell_quote(dir.file("retouched.bmp")) + " " + shell_quote(dir.file("out.jpg")));
    EXPECT_EQ(merge.output, "\nOK\nWarning: " + warning + "\n");
    EXPECT_EQ(merge.exit_status, 0);
  }
  EXPECT_EQ(kestrin("-decode " + shell_quote(dir.file("whole.jpg")) + " " + shell_quote(dir.file("out.bmp"))).output,
            "\nOK\nMCU Size = 16,16\n");
}
