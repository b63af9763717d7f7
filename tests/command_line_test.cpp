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
