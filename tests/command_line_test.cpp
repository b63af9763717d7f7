// The console program as a user runs it: output text and exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/bmp_bytes.h"
#include "tests/support/test_support.h"

extern char** environ;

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
        "decode " + in + " " + out, std::string("-help"), std::string("--Help"), std::string("-version")}) {
    SCOPED_TRACE(arguments);
    const CommandResult result = kestrin(arguments);
    EXPECT_EQ(result.output, usage_text);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_FALSE(file_exists(dir.file("out.bmp")));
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
  const std::string library =
    run_command("awk '/LIBJPEG_TURBO_VERSION /{ v = $3 } /JPEG_LIB_VERSION /{ a = $3 } "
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
  EXPECT_EQ(read_bytes(dir.file("output.txt")), (Bytes{'\n', 'O', 'K', '\n'}));
  for (const char* step : {"Step 1/4", "Step 2/4", "Step 3/4", "Step 4/4"})
    EXPECT_NE(on_terminal.error_output.find(step), std::string::npos) << step << " in " << on_terminal.error_output;
  EXPECT_TRUE(std::regex_search(on_terminal.error_output, std::regex("\r +\r$"))) << "the line is erased at the end";

  const CommandResult piped =
    run_command(shell_quote(kestrin_binary()) + " -merge " + shell_quote(dir.file("photo.jpg")) + " " +
                shell_quote(dir.file("retouched.bmp")) + " " + shell_quote(dir.file("merged.jpg")) + " 2>&1 >/dev/null");
  EXPECT_EQ(piped.output, "");
  EXPECT_EQ(piped.exit_status, 0);
}
