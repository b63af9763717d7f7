// Nothing a user had is lost: a refused, failed or interrupted job leaves
// every file it found byte for byte as it was, and nothing of its own
// behind. Run through the program, as a user runs it.
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/bmp_bytes.h"
#include "tests/support/coefficient_dump.h"
#include "tests/support/test_support.h"
#include "tests/support/traced_run.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A photo with its retouched BMP, an earlier merge and an earlier decode in
// the user's folder, and a temporary folder of the test's own.
class UserFolder : public ::testing::Test {
protected:
  void SetUp() override
  {
    folder_ = dir_.file("photos");
    temp_ = dir_.file("tmp");
    ::mkdir(folder_.c_str(), 0755);
    ::mkdir(temp_.c_str(), 0700);
    make_photo("photo.jpg", "retouched.bmp", "wizard:", 96, 64);
    write_bytes(file("merged.jpg"),
                Bytes{'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'm', 'e', 'r', 'g', 'e'});
    write_bytes(file("decoded.bmp"),
                Bytes{'B', 'M', 'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'B', 'M', 'P'});
  }

  std::string file(const std::string& name) const { return folder_ + "/" + name; }
  std::string quoted(const std::string& name) const { return shell_quote(file(name)); }

  // A JPEG of an ImageMagick picture and a retouched BMP of it, in the folder.
  void make_photo(const std::string& jpeg, const std::string& bmp, const std::string& picture, int width, int height)
  {
    make_jpeg(file(jpeg), picture, "-resize " + std::to_string(width) + "x" + std::to_string(height) + "!",
              "-quality 85 -sample 2x2");
    ParsedBmp decoded = parse_bmp24(djpeg_bmp(file(jpeg), false));
    ASSERT_TRUE(decoded.ok);
    for (int y = height / 4; y < height / 2; ++y)
      for (int x = width / 3; x < width / 2; ++x)
        decoded.rgb[(static_cast<std::size_t>(y) * width + x) * 3] ^= 0xFF;
    write_bytes(file(bmp), bmp24_from_rgb(width, height, decoded.rgb));
  }

  CommandResult kestrin(const std::string& arguments) const { return kestrin_with_tmpdir(temp_, arguments); }
  CommandResult kestrin_with_tmpdir(const std::string& tmpdir, const std::string& arguments) const
  {
    return run_command("TMPDIR=" + shell_quote(tmpdir) + " " + shell_quote(kestrin_binary()) + " " + arguments +
                       " 2>&1");
  }

  // Starts the program without waiting for it; shell_limits (ulimit
  // commands) are set in the process first.
  pid_t start_kestrin(const std::vector<std::string>& arguments, const std::string& shell_limits = "") const
  {
    std::vector<std::string> environment = job_environment();
    std::vector<char*> envp, argv;
    for (std::string& variable : environment)
      envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = kestrin_binary();
    std::vector<std::string> copies = arguments;
    std::string shell = "/bin/sh", dash_c = "-c", script = shell_limits + "; exec \"$0\" \"$@\"";
    if (!shell_limits.empty()) {
      argv.push_back(shell.data());
      argv.push_back(dash_c.data());
      argv.push_back(script.data());
    }
    argv.push_back(program.data());
    for (std::string& argument : copies)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    EXPECT_EQ(::posix_spawn(&child, argv[0], &quiet, nullptr, argv.data(), envp.data()), 0);
    ::posix_spawn_file_actions_destroy(&quiet);
    return child;
  }

  // The test's environment, with the temporary folder of the test's own.
  std::vector<std::string> job_environment() const
  {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
      if (std::string(*variable).rfind("TMPDIR=", 0) != 0)
        environment.emplace_back(*variable);
    environment.push_back("TMPDIR=" + temp_);
    return environment;
  }

  ScratchDir dir_;
  std::string folder_, temp_;
};

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

int wait_for(pid_t child)
{
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// Every signal whose default action ends the program and that it can catch.
const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2};

// A rough duration of one run, to spread the interrupts over.
std::chrono::microseconds time_one_run(const std::function<void()>& run)
{
  const auto start = Clock::now();
  run();
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

// Where a signal is sent in a job's run, found by what the job does with the
// file it stages beside its destination: as the file is made, once its first
// bytes are written, or at a given stop of the job's system calls counted
// from the file's close (0: the close itself), when the file is complete and
// the job's last checks, the move into place, the result and the end follow.
enum class Anchor { staged_file_made, staged_file_first_written, staged_file_closed };
struct SignalPoint {
  Anchor anchor;
  int stops_after_close = 0;
};

bool is_move(long number) { return number == SYS_rename || number == SYS_renameat || number == SYS_renameat2; }

// Follows a traced job to its point and sends it the signal there, once, as
// another process would.
class SignalAtPoint {
public:
  SignalAtPoint(SignalPoint point, int signal_number) : point_(point), signal_number_(signal_number) {}

  void operator()(pid_t job, const SystemCallStop& stop)
  {
    move_begun_ = move_begun_ || (stop.entry && is_move(stop.number));
    if (stops_since_close_ >= 0)
      ++stops_since_close_;
    bool here = false;
    if (!stop.entry && stop.number == SYS_openat && stop.result >= 0 &&
        descriptor_path(job, stop.result).find(".kstemp-") != std::string::npos) {
      staged_ = stop.result;
      here = point_.anchor == Anchor::staged_file_made;
    } else if (!stop.entry && stop.number == SYS_write && is_staged(stop) && !written_) {
      written_ = true;
      here = point_.anchor == Anchor::staged_file_first_written;
    } else if (!stop.entry && stop.number == SYS_close && is_staged(stop)) {
      staged_ = -1;
      stops_since_close_ = 0;
    }
    here = here || (point_.anchor == Anchor::staged_file_closed && stops_since_close_ == point_.stops_after_close);
    if (here && !sent_) {
      ::kill(job, signal_number_);
      sent_ = true;
      sent_once_move_begun_ = move_begun_;
      const char* anchors[] = {"as the staged file was made", "once it was first written", "after its close"};
      where_ = std::string(::strsignal(signal_number_)) + " " + anchors[static_cast<int>(point_.anchor)] + ", stop " +
        std::to_string(stops_since_close_) + " (system call " + std::to_string(stop.number) +
        (stop.entry ? ", entry)" : ", return)");
    }
  }

  bool sent() const { return sent_; }
  bool sent_once_move_begun() const { return sent_once_move_begun_; }
  const std::string& where() const { return where_; }

private:
  bool is_staged(const SystemCallStop& stop) const
  {
    return staged_ >= 0 && stop.arguments[0] == static_cast<unsigned long long>(staged_);
  }

  SignalPoint point_;
  int signal_number_;
  long long staged_ = -1;  // the staged file's descriptor while it is open
  bool written_ = false;
  int stops_since_close_ = -1;
  bool move_begun_ = false;
  bool sent_ = false;
  bool sent_once_move_begun_ = false;
  std::string where_;
};

}  // namespace

// The slips a user makes on the command line: globbed names, names swapped
// or mistyped, a photo or another file named as a decode's destination, a
// retouched picture saved in another form, a folder or a temporary folder
// that cannot be used. None costs a file the user had; each failure names
// the file and the reason.
TEST_F(UserFolder, FailedAndRefusedJobsLeaveEveryFileAsItWas)
{
  write_bytes(file("not-a-photo.jpg"), Bytes{'B', 'M', 'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G'});
  write_bytes(file("empty.jpg"), {});
  write_bytes(file("notes.txt"), Bytes{'n', 'o', 't', 'e', 's'});
  make_jpeg(file("small.jpg"), "logo:", "-resize 48x32!", "-sample 2x2");
  write_bytes(file("small.bmp"), djpeg_bmp(file("small.jpg"), false));
  write_bytes(file("photo.tif"), read_bytes(file("photo.jpg")));
  write_bytes(file("second.jpg"), read_bytes(file("photo.jpg")));
  run_or_fail("convert " + quoted("retouched.bmp") + " " + quoted("retouched.gif"));
  run_or_fail("convert " + quoted("retouched.bmp") + " " + quoted("retouched.tif"));
  // A WebP's first bytes: its RIFF header and the lossless picture's chunk.
  write_bytes(file("retouched.webp"),
              Bytes{'R', 'I', 'F', 'F', 26,   0,    0,    0,    'W', 'E',  'B',  'P',  'V',  'P',  '8', 'L',
                    13,  0,   0,   0,   0x2F, 0x5F, 0xC0, 0x0F, 0,   0x07, 0x10, 0x11, 0x11, 0x08, 0});
  ::mkdir(file("sub").c_str(), 0755);
  write_bytes(dir_.file("tmp-file"), Bytes{'x'});

  struct Case {
    const char* name;
    std::string arguments;
    std::string output;  // empty: the usage, with status 2
    std::string tmpdir = "";
  };
  const std::string decode_failed = "\nError:Source JPEG Decode\n";
  const std::string no_such = ": No such file or directory\n";
  const std::string save_as = ": save it as a BMP or a PNG\n";
  const std::string named_jpeg = "The decoded picture cannot be named .jpg or .jpeg: name it .bmp or .png\n";
  const std::string over_other =
    "The decoded picture would replace a file that is neither a BMP nor a PNG: name it .bmp or .png\n";
  const std::string bmp_header = "\nError:Step.2 Compare\nFail to read modified BMP header error\n";
  const std::string merge_to = " " + quoted("retouched.bmp") + " " + quoted("merged.jpg");
  const Case cases[] = {
    {"decode of a globbed *.jpg",
     "-decode " + quoted("photo.jpg") + " " + quoted("second.jpg") + " " + quoted("small.jpg"), ""},
    {"merge with one name too many", "-merge " + quoted("photo.jpg") + merge_to + " " + quoted("second.jpg") + " R",
     ""},
    {"decode, arguments swapped", "-decode " + quoted("retouched.bmp") + " " + quoted("photo.jpg"),
     decode_failed + named_jpeg + file("photo.jpg") + ": named as a JPEG\n"},
    {"decode onto another photo", "-decode " + quoted("photo.jpg") + " " + quoted("second.jpg"),
     decode_failed + named_jpeg + file("second.jpg") + ": named as a JPEG\n"},
    {"decode onto a photo not named as one", "-decode " + quoted("photo.jpg") + " " + quoted("photo.tif"),
     decode_failed + over_other + file("photo.tif") + ": is a JPEG picture\n"},
    {"decode onto a TIFF", "-decode " + quoted("photo.jpg") + " " + quoted("retouched.tif"),
     decode_failed + over_other + file("retouched.tif") + ": is a TIFF picture\n"},
    {"decode onto an unknown file", "-decode " + quoted("photo.jpg") + " " + quoted("notes.txt"),
     decode_failed + over_other + file("notes.txt") + ": is neither a BMP nor a PNG\n"},
    {"decode, source mistyped", "-decode " + quoted("phtoo.jpg") + " " + quoted("retouched.bmp"),
     decode_failed + "File open error\n" + file("phtoo.jpg") + no_such},
    {"decode, source under a file", "-decode " + quoted("photo.jpg/photo.jpg") + " " + quoted("out.bmp"),
     decode_failed + "File open error\n" + file("photo.jpg/photo.jpg") + ": Not a directory\n"},
    {"decode, source a folder", "-decode " + quoted("sub") + " " + quoted("out.bmp"),
     decode_failed + "File open error\n" + file("sub") + ": Is a directory\n"},
    {"decode of an empty file over an earlier decode", "-decode " + quoted("empty.jpg") + " " + quoted("decoded.bmp"),
     decode_failed + "Empty input file\n"},
    {"decode into a missing folder", "-decode " + quoted("photo.jpg") + " " + quoted("missing/out.bmp"),
     decode_failed + "File open error\n" + file("missing/out.bmp") + no_such},
    {"decode onto a folder", "-decode " + quoted("photo.jpg") + " " + quoted("sub"),
     decode_failed + "File open error\n" + file("sub") + ": Is a directory\n"},
    {"decode onto its source", "-decode " + quoted("photo.jpg") + " " + quoted("sub/../photo.jpg"),
     decode_failed + "The BMP file must not be the source JPEG file\n"},
    {"merge, source and BMP swapped",
     "-merge " + quoted("retouched.bmp") + " " + quoted("photo.jpg") + " " + quoted("merged.jpg"),
     "\nError:Step.1 Source JPEG Decode\nNot a JPEG file: starts with 0x42 0x4d\n"},
    {"merge, source mistyped", "-merge " + quoted("phtoo.jpg") + merge_to,
     "\nError:Step.1 Source JPEG Decode\nFile open error\n" + file("phtoo.jpg") + no_such},
    {"merge, BMP mistyped",
     "-merge " + quoted("photo.jpg") + " " + quoted("retuoched.bmp") + " " + quoted("merged.jpg"),
     "\nError:Step.2 Compare\nFile open error\n" + file("retuoched.bmp") + no_such},
    {"merge, BMP under a file",
     "-merge " + quoted("photo.jpg") + " " + quoted("photo.jpg/r.bmp") + " " + quoted("merged.jpg"),
     "\nError:Step.2 Compare\nFile open error\n" + file("photo.jpg/r.bmp") + ": Not a directory\n"},
    {"merge of a GIF", "-merge " + quoted("photo.jpg") + " " + quoted("retouched.gif") + " " + quoted("merged.jpg"),
     bmp_header + file("retouched.gif") + ": is a GIF picture" + save_as},
    {"merge of a TIFF", "-merge " + quoted("photo.jpg") + " " + quoted("retouched.tif") + " " + quoted("merged.jpg"),
     bmp_header + file("retouched.tif") + ": is a TIFF picture" + save_as},
    {"merge of a WebP", "-merge " + quoted("photo.jpg") + " " + quoted("retouched.webp") + " " + quoted("merged.jpg"),
     bmp_header + file("retouched.webp") + ": is a WebP picture" + save_as},
    {"merge of the JPEG itself",
     "-merge " + quoted("photo.jpg") + " " + quoted("second.jpg") + " " + quoted("merged.jpg"),
     bmp_header + file("second.jpg") + ": is a JPEG picture" + save_as},
    {"merge fails at step 1",
     "-merge " + quoted("not-a-photo.jpg") + " " + quoted("retouched.bmp") + " " + quoted("merged.jpg"),
     "\nError:Step.1 Source JPEG Decode\nNot a JPEG file: starts with 0x42 0x4d\n"},
    {"merge fails at step 2", "-merge " + quoted("photo.jpg") + " " + quoted("small.bmp") + " " + quoted("merged.jpg"),
     "\nError:Step.2 Compare\nPicture size is different\n"},
    // No failure of step 3 is left that a command alone can make: the encode
    // reads the BMP a megabyte at a time, within any memory step 1 accepts.
    // MergeChangeTest fails it from inside, files left as they were.
    // The collage holds only the source's coefficients, well within what step
    // 1 accepts: a full disk is what stops it.
    {"merge fails at step 4", "-merge " + quoted("photo.jpg") + " " + quoted("retouched.bmp") + " /dev/full",
     "\nError:Step.4 Collage\nOutput file write error --- out of disk space?\n"},
    {"merge into a missing folder",
     "-merge " + quoted("photo.jpg") + " " + quoted("retouched.bmp") + " " + quoted("missing/merged.jpg"),
     "\nError:Step.0 Check file name\nFile open error\n" + file("missing/merged.jpg") + no_such},
    {"merge onto a folder", "-merge " + quoted("photo.jpg") + " " + quoted("retouched.bmp") + " " + quoted("sub"),
     "\nError:Step.0 Check file name\nFile open error\n" + file("sub") + ": Is a directory\n"},
    {"merge with a missing temporary folder", "-merge " + quoted("photo.jpg") + merge_to,
     "\nError:Step.0 Check file name\nFile open error\n" + dir_.file("no-tmp") + no_such, dir_.file("no-tmp")},
    {"merge with a file as temporary folder", "-merge " + quoted("photo.jpg") + merge_to,
     "\nError:Step.0 Check file name\nFile open error\n" + dir_.file("tmp-file") + ": Not a directory\n",
     dir_.file("tmp-file")},
    {"merge onto its BMP",
     "-merge " + quoted("photo.jpg") + " " + quoted("retouched.bmp") + " " + quoted("retouched.bmp"),
     "\nError:Step.0 Check file name\nThe retouched BMP and Destination JPEG files must be different\n"},
    {"merge onto its source",
     "-merge " + quoted("photo.jpg") + " " + quoted("retouched.bmp") + " " + quoted("photo.jpg"),
     "\nError:Step.0 Check file name\nSource and Destination JPEG files must be diffrenet\n"},
  };
  const FolderSnapshot before = snapshot_folder(folder_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult result = kestrin_with_tmpdir(c.tmpdir.empty() ? temp_ : c.tmpdir, c.arguments);
    if (c.output.empty()) {
      EXPECT_EQ(result.output.rfind("\nKestrin V", 0), 0u) << result.output;
      EXPECT_NE(result.output.find(" Usage\n"), std::string::npos) << result.output;
      EXPECT_EQ(result.exit_status, 2);
    } else {
      EXPECT_EQ(result.output, c.output);
      EXPECT_EQ(result.exit_status, 1);
    }
    EXPECT_EQ(snapshot_folder(folder_), before);
    EXPECT_EQ(list_folder(temp_), std::vector<std::string>{});
  }
}

// A file the user may not read or replace, at each position, as a user
// without root meets it (the tests run as root, whom permissions do not
// stop): the failure names the file and the system's reason, and every
// file stays as it was.
TEST_F(UserFolder, AFileTheUserMayNotReadOrReplaceIsNamedWithTheReason)
{
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  if (::geteuid() != 0 || run_command(as_nobody + "true 2>/dev/null").exit_status != 0)
    GTEST_SKIP() << "cannot run a command as an unprivileged user here";
  // The user reaches the folders and writes in one of its own; the locked
  // files and the root's read-only ones are not theirs to read or replace.
  ::chmod(dir_.path().c_str(), 0755);
  const std::string open = file("open"), tmp = dir_.file("open-tmp");
  for (const std::string& folder : {open, tmp}) {
    ::mkdir(folder.c_str(), 0777);
    ::chmod(folder.c_str(), 0777);
  }
  write_bytes(file("locked.jpg"), read_bytes(file("photo.jpg")));
  write_bytes(file("locked.bmp"), read_bytes(file("retouched.bmp")));
  write_bytes(open + "/kept.jpg", Bytes{'k', 'e', 'p', 't'});
  write_bytes(open + "/kept.bmp", Bytes{'B', 'M', 'k', 'e', 'p', 't'});
  for (const char* locked : {"locked.jpg", "locked.bmp"})
    ::chmod(file(locked).c_str(), 0);
  ::chmod((open + "/kept.jpg").c_str(), 0444);
  ::chmod((open + "/kept.bmp").c_str(), 0444);

  struct Case {
    std::string arguments, output;
  };
  const std::string denied = ": Permission denied\n";
  const Case cases[] = {
    {"-decode " + quoted("locked.jpg") + " " + shell_quote(open + "/out.bmp"),
     "\nError:Source JPEG Decode\nFile open error\n" + file("locked.jpg") + denied},
    {"-decode " + quoted("photo.jpg") + " " + shell_quote(open + "/kept.bmp"),
     "\nError:Source JPEG Decode\nFile open error\n" + open + "/kept.bmp" + denied},
    {"-decode " + quoted("photo.jpg") + " " + quoted("out.bmp"),
     "\nError:Source JPEG Decode\nFile open error\n" + file("out.bmp") + denied},
    {"-merge " + quoted("locked.jpg") + " " + quoted("retouched.bmp") + " " + shell_quote(open + "/out.jpg"),
     "\nError:Step.1 Source JPEG Decode\nFile open error\n" + file("locked.jpg") + denied},
    {"-merge " + quoted("photo.jpg") + " " + quoted("locked.bmp") + " " + shell_quote(open + "/out.jpg"),
     "\nError:Step.2 Compare\nFile open error\n" + file("locked.bmp") + denied},
    {"-merge " + quoted("photo.jpg") + " " + quoted("retouched.bmp") + " " + shell_quote(open + "/kept.jpg"),
     "\nError:Step.0 Check file name\nFile open error\n" + open + "/kept.jpg" + denied},
    {"-merge " + quoted("photo.jpg") + " " + quoted("retouched.bmp") + " " + quoted("merged.jpg"),
     "\nError:Step.0 Check file name\nFile open error\n" + file("merged.jpg") + denied},
  };
  const FolderSnapshot before = snapshot_folder(folder_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const CommandResult result = run_command("TMPDIR=" + shell_quote(tmp) + " " + as_nobody +
                                             shell_quote(kestrin_binary()) + " " + c.arguments + " 2>&1");
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(snapshot_folder(folder_), before);
    EXPECT_EQ(list_folder(tmp), std::vector<std::string>{});
  }
}

TEST_F(UserFolder, AFolderThatCannotBeWrittenFailsBeforeAnyWork)
{
  const std::string locked = file("locked");
  ::mkdir(locked.c_str(), 0755);
  write_bytes(locked + "/merged.jpg", Bytes{'o', 'l', 'd'});
  // Permissions do not stop root; the immutable attribute does.
  const bool root = ::geteuid() == 0;
  if (root ? run_command("chattr +i " + shell_quote(locked) + " 2>/dev/null").exit_status != 0
           : ::chmod(locked.c_str(), 0555) != 0)
    GTEST_SKIP() << "cannot make a folder read-only here";
  // What the system says of the immutable attribute, and of permissions.
  const std::string refusal = root ? "Operation not permitted" : "Permission denied";

  const FolderSnapshot before = snapshot_folder(folder_);
  const CommandResult merge = kestrin("-merge " + quoted("photo.jpg") + " " + quoted("retouched.bmp") + " " +
                                      shell_quote(locked + "/merged.jpg"));
  const CommandResult decode = kestrin("-decode " + quoted("photo.jpg") + " " + shell_quote(locked + "/new.bmp"));
  if (root)
    run_command("chattr -i " + shell_quote(locked));
  EXPECT_EQ(merge.output,
            "\nError:Step.0 Check file name\nFile open error\n" + locked + "/merged.jpg: " + refusal + "\n");
  EXPECT_EQ(decode.output, "\nError:Source JPEG Decode\nFile open error\n" + locked + "/new.bmp: " + refusal + "\n");
  EXPECT_EQ(snapshot_folder(folder_), before);
  EXPECT_EQ(list_folder(temp_), std::vector<std::string>{});
}

TEST_F(UserFolder, AFullDiskFailsTheWriteAndLeavesNothing)
{
  struct stat status {};
  if (::stat("/dev/full", &status) != 0 || !S_ISCHR(status.st_mode))
    GTEST_SKIP() << "no /dev/full here";
  const std::vector<std::string> devices = list_folder("/dev");
  const FolderSnapshot before = snapshot_folder(folder_);
  EXPECT_EQ(kestrin("-merge " + quoted("photo.jpg") + " " + quoted("retouched.bmp") + " /dev/full").output,
            "\nError:Step.4 Collage\nOutput file write error --- out of disk space?\n");
  EXPECT_EQ(kestrin("-decode " + quoted("photo.jpg") + " /dev/full").output,
            "\nError:Source JPEG Decode\nOutput file write error --- out of disk space?\n");
  EXPECT_EQ(snapshot_folder(folder_), before);
  EXPECT_EQ(list_folder(temp_), std::vector<std::string>{});
  EXPECT_EQ(list_folder("/dev"), devices);
}

TEST_F(UserFolder, SuccessReplacesTheDestinationAndKeepsItsAccess)
{
  ::chmod(file("merged.jpg").c_str(), 0640);
  ASSERT_EQ(::symlink("decoded.bmp", file("link.bmp").c_str()), 0);
  EXPECT_EQ(
    without_kept_lines(
      kestrin("-merge " + quoted("photo.jpg") + " " + quoted("retouched.bmp") + " " + quoted("merged.jpg")).output),
    "\nOK\n");
  EXPECT_EQ(kestrin("-decode " + quoted("photo.jpg") + " " + quoted("link.bmp")).output, "\nOK\nMCU Size = 16,16\n");

  EXPECT_TRUE(inspect_jpeg(file("merged.jpg")).ok);
  struct stat status {};
  ASSERT_EQ(::stat(file("merged.jpg").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  // The link stays a link; the file it names holds the decode.
  ASSERT_EQ(::lstat(file("link.bmp").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(read_bytes(file("decoded.bmp")), djpeg_bmp(file("photo.jpg"), false));
  EXPECT_EQ(list_folder(folder_),
            (std::vector<std::string>{"decoded.bmp", "link.bmp", "merged.jpg", "photo.jpg", "retouched.bmp"}));
  EXPECT_EQ(list_folder(temp_), std::vector<std::string>{});
}

// SIGINT and SIGTERM at random moments of a merge over an earlier output:
// the destination is the earlier file or the complete new one, never
// anything between, the earlier one when the program ended by the signal,
// and no file of the run is left.
TEST_F(UserFolder, InterruptedMergesLeaveTheDestinationWhole)
{
  make_photo("big.jpg", "big.bmp", "wizard:", 1200, 900);
  const Bytes earlier = read_bytes(file("merged.jpg"));
  const std::vector<std::string> arguments = {"-merge", file("big.jpg"), file("big.bmp"), file("merged.jpg")};
  const auto duration = time_one_run([&] { EXPECT_EQ(wait_for(start_kestrin(arguments)), 0); });
  const Bytes complete = read_bytes(file("merged.jpg"));
  ASSERT_NE(complete, earlier);
  write_bytes(file("merged.jpg"), earlier);
  const FolderSnapshot before = snapshot_folder(folder_);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> moment(0, duration.count() * 5 / 4);
  int interrupted = 0, runs = 0;
  for (const auto end = Clock::now() + std::chrono::seconds(20); runs < 40 && Clock::now() < end; ++runs) {
    const int signal_number = runs % 2 ? SIGTERM : SIGINT;
    const pid_t child = start_kestrin(arguments);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(child, signal_number);
    const int status = wait_for(child);
    const Bytes now = read_bytes(file("merged.jpg"));
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), signal_number);
      EXPECT_TRUE(now == earlier) << "run " << runs << ": ended by the signal with the new file in place";
      ++interrupted;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    ASSERT_TRUE(now == earlier || now == complete)
      << "run " << runs << ": the destination holds " << now.size() << " bytes of neither file";
    if (now == complete)
      write_bytes(file("merged.jpg"), earlier);
    ASSERT_EQ(snapshot_folder(folder_), before) << "run " << runs;
    ASSERT_EQ(list_folder(temp_), std::vector<std::string>{}) << "run " << runs;
  }
  EXPECT_GE(interrupted, runs / 4) << "too few runs were interrupted while working";
}

// SIGKILL cannot be caught: the run's own uniquely named files may stay, but
// the user's files are as they were, or the destination complete.
TEST_F(UserFolder, KilledMergesLeaveOnlyTheirOwnUniquelyNamedFiles)
{
  make_photo("big.jpg", "big.bmp", "wizard:", 1200, 900);
  const Bytes earlier = read_bytes(file("merged.jpg"));
  const std::vector<std::string> arguments = {"-merge", file("big.jpg"), file("big.bmp"), file("merged.jpg")};
  const auto duration = time_one_run([&] { EXPECT_EQ(wait_for(start_kestrin(arguments)), 0); });
  const Bytes complete = read_bytes(file("merged.jpg"));
  write_bytes(file("merged.jpg"), earlier);
  const FolderSnapshot before = snapshot_folder(folder_);
  const std::regex staged_output("merged\\.jpg\\.kstemp-[0-9a-z]{10}");
  const std::regex temporary("ksmerged-[0-9a-z]{10}\\.jpg");

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> moment(0, duration.count() * 5 / 4);
  int killed_with_leftovers = 0;
  for (int run = 0; run < 25; ++run) {
    const pid_t child = start_kestrin(arguments);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(child, SIGKILL);
    wait_for(child);
    const Bytes now = read_bytes(file("merged.jpg"));
    ASSERT_TRUE(now == earlier || now == complete) << "run " << run;
    write_bytes(file("merged.jpg"), earlier);

    bool leftovers = false;
    for (const std::string& name : list_folder(folder_))
      if (!before.count(name)) {
        EXPECT_TRUE(std::regex_match(name, staged_output)) << name;
        ::unlink(file(name).c_str());
        leftovers = true;
      }
    for (const std::string& name : list_folder(temp_)) {
      EXPECT_TRUE(std::regex_match(name, temporary)) << name;
      ::unlink((temp_ + "/" + name).c_str());
      leftovers = true;
    }
    killed_with_leftovers += leftovers;
    ASSERT_EQ(snapshot_folder(folder_), before) << "run " << run;
  }
  EXPECT_GT(killed_with_leftovers, 0) << "no run was killed while working";
}

// Merges started at once share the temporary folder without meeting there.
TEST_F(UserFolder, MergesRunningAtOnceGiveTheirSequentialOutputs)
{
  const char* pictures[] = {"wizard:", "logo:", "rose:", "granite:"};
  std::vector<std::vector<std::string>> runs;
  std::vector<Bytes> sequential;
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    make_photo("p" + n + ".jpg", "p" + n + ".bmp", pictures[i], 320 + 16 * i, 240 - 8 * i);
    runs.push_back({"-merge", file("p" + n + ".jpg"), file("p" + n + ".bmp"), file("out" + n + ".jpg")});
    ASSERT_EQ(wait_for(start_kestrin(runs.back())), 0);
    sequential.push_back(read_bytes(file("out" + n + ".jpg")));
    ::unlink(file("out" + n + ".jpg").c_str());
  }
  std::vector<pid_t> children;
  for (const auto& arguments : runs)
    children.push_back(start_kestrin(arguments));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(wait_for(children[i]), 0) << "merge " << i;
    EXPECT_EQ(read_bytes(file("out" + std::to_string(i) + ".jpg")), sequential[i]) << "merge " << i;
  }
  EXPECT_EQ(list_folder(temp_), std::vector<std::string>{});
}

// Every signal that would end the program, sent while a merge waits for its
// retouched BMP (a pipe nobody writes to) with its files made: the program
// ends by that signal, the destination keeps its earlier content, and none
// of the run's files is left.
TEST_F(UserFolder, EverySignalThatEndsAMergeCleansUp)
{
  const std::string fifo = dir_.file("pipe.bmp");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const FolderSnapshot before = snapshot_folder(folder_);
  for (const int signal_number : ending_signals) {
    SCOPED_TRACE(::strsignal(signal_number));
    // No core file for the signals whose default action writes one.
    const pid_t child = start_kestrin({"-merge", file("photo.jpg"), fifo, file("merged.jpg")}, "ulimit -c 0");
    // The staged output is made first; then the merge waits to open the BMP.
    bool waiting = false;
    for (int wait = 0; wait < 500 && !waiting; ++wait) {
      waiting = list_folder(folder_).size() == before.size() + 1;
      if (!waiting)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waiting) << "the merge never made its staged output";
    ::kill(child, signal_number);
    const int status = wait_for(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "status " << status;
    EXPECT_EQ(snapshot_folder(folder_), before);
    EXPECT_EQ(list_folder(temp_), std::vector<std::string>{});
  }
}

// The same signals as the system sends them: a file size limit (ulimit -f)
// ends the program by SIGXFSZ, cleaned up; a pipe destination whose reader
// has gone makes the write fail, as a full disk does.
TEST_F(UserFolder, SignalsFromTheSystemCleanUpToo)
{
  make_photo("big.jpg", "big.bmp", "wizard:", 1600, 1200);
  const FolderSnapshot before = snapshot_folder(folder_);

  const pid_t limited =
    start_kestrin({"-merge", file("big.jpg"), file("big.bmp"), file("merged.jpg")}, "ulimit -c 0; ulimit -f 64");
  const int status = wait_for(limited);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  EXPECT_EQ(snapshot_folder(folder_), before);
  EXPECT_EQ(list_folder(temp_), std::vector<std::string>{});

  // The output (about 145 KB) is larger than a pipe holds (64 KB), so that
  // the reader, gone after one byte, leaves the rest to a write that fails.
  const std::string fifo = dir_.file("out.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const CommandResult piped =
    run_command("TMPDIR=" + shell_quote(temp_) + " " + shell_quote(kestrin_binary()) + " -merge " + quoted("big.jpg") +
                " " + quoted("big.bmp") + " " + shell_quote(fifo) + " > " + shell_quote(dir_.file("text")) +
                " 2>&1 & head -c 1 " + shell_quote(fifo) + " > /dev/null; wait $!; echo $?");
  EXPECT_EQ(piped.output, "1\n");
  EXPECT_EQ(read_bytes(dir_.file("text")),
            bytes_of("\nError:Step.4 Collage\nOutput file write error --- out of disk space?\n"));
  EXPECT_EQ(snapshot_folder(folder_), before);
  EXPECT_EQ(list_folder(temp_), std::vector<std::string>{});
}

// A signal sent at each point of a job's run around the move of its file into
// place (the program stopped there under ptrace, so that the point is exact):
// either the program ends by the signal and the destination holds the earlier
// file byte for byte, or the program succeeds and the destination holds the
// complete new file; never ended by the signal with the new file, nor
// successful with the old. A signal before the staged file is complete ends
// the job; one sent from the move on waits, and the job succeeds. Each
// stop from the staged file's close to the end is a point.
TEST_F(UserFolder, ASignalAroundTheMoveIntoPlaceNeverContradictsTheFile)
{
  const std::string merge =
    "-merge " + quoted("photo.jpg") + " " + quoted("retouched.bmp") + " " + quoted("merged.jpg");
  ASSERT_EQ(kestrin(merge).exit_status, 0);
  const Bytes merged = read_bytes(file("merged.jpg"));
  EXPECT_EQ(run_command("djpeg " + quoted("merged.jpg") + " > /dev/null").exit_status, 0);
  write_bytes(file("merged.jpg"), bytes_of("an earlier merge"));
  const FolderSnapshot before = snapshot_folder(folder_);

  struct JobCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string destination;
    Bytes complete;
    std::vector<int> signals;
  };
  const JobCase jobs[] = {
    {"merge",
     {"-merge", file("photo.jpg"), file("retouched.bmp"), file("merged.jpg")},
     "merged.jpg",
     merged,
     std::vector<int>(std::begin(ending_signals), std::end(ending_signals))},
    {"decode",
     {"-decode", file("photo.jpg"), file("decoded.bmp")},
     "decoded.bmp",
     djpeg_bmp(file("photo.jpg"), false),
     {SIGINT, SIGTERM, SIGHUP, SIGQUIT}},
  };
  // Runs the job with the signal sent at the point; false when the job
  // ended before it came there.
  const auto signal_at = [&](const JobCase& job, SignalPoint point, int signal_number, bool& move_reached) {
    SignalAtPoint at(point, signal_number);
    std::vector<std::string> command = {kestrin_binary()};
    command.insert(command.end(), job.arguments.begin(), job.arguments.end());
    const int status = run_traced(command, job_environment(), std::ref(at));
    if (!at.sent()) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      write_bytes(file(job.destination), before.at(job.destination));
      return false;
    }
    SCOPED_TRACE(at.where());
    move_reached = move_reached || at.sent_once_move_begun();
    const Bytes now = read_bytes(file(job.destination));
    const bool ended_by_signal = WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
    const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(ended_by_signal || succeeded) << "status " << status;
    if (ended_by_signal) {
      EXPECT_TRUE(now == before.at(job.destination)) << "ended by the signal, the destination replaced";
    }
    if (succeeded) {
      EXPECT_TRUE(now == job.complete) << "succeeded, the destination holding " << now.size() << " bytes";
    }
    if (point.anchor != Anchor::staged_file_closed || point.stops_after_close == 0) {
      EXPECT_TRUE(ended_by_signal) << "a signal before the job's last word did not end it";
    }
    if (at.sent_once_move_begun()) {
      EXPECT_TRUE(succeeded) << "a signal sent once the move was under way ended the job";
    }
    write_bytes(file(job.destination), before.at(job.destination));
    EXPECT_EQ(snapshot_folder(folder_), before);
    EXPECT_EQ(list_folder(temp_), std::vector<std::string>{});
    return true;
  };
  for (const JobCase& job : jobs) {
    SCOPED_TRACE(job.name);
    bool move_reached = false;
    for (const int signal_number : job.signals) {
      signal_at(job, {Anchor::staged_file_made}, signal_number, move_reached);
      signal_at(job, {Anchor::staged_file_first_written}, signal_number, move_reached);
      int stop = 0;
      while (!HasFailure() && signal_at(job, {Anchor::staged_file_closed, stop}, signal_number, move_reached))
        ++stop;
      if (HasFailure())
        return;  // one contradiction tells enough
    }
    EXPECT_TRUE(move_reached) << "no signal was sent once the move into place had begun";
  }
}

// The program's own standard output as the destination, under any name: the
// file comes out through that stream, where the stream stands (after what a
// redirected file held), and the program's text goes to standard error.
TEST_F(UserFolder, AFileForStandardOutputIsWrittenThroughIt)
{
  ASSERT_EQ(
    without_kept_lines(
      kestrin("-merge " + quoted("photo.jpg") + " " + quoted("retouched.bmp") + " " + quoted("reference.jpg")).output),
    "\nOK\n");
  const Bytes merged = read_bytes(file("reference.jpg"));
  const Bytes decoded = djpeg_bmp(file("photo.jpg"), false);
  const std::string out = shell_quote(dir_.file("out")), text = shell_quote(dir_.file("text"));
  const std::string merge = "-merge " + quoted("photo.jpg") + " " + quoted("retouched.bmp") + " ";
  const std::string decode = "-decode " + quoted("photo.jpg") + " ";
  struct Case {
    const char* name;
    std::string earlier;      // what the shell writes to out first
    std::string arguments;    // the program's
    std::string redirection;  // of its standard output
    std::string prefix;       // what out holds before the file
    bool is_merge;
  };
  const Case cases[] = {
    {"merge to /dev/stdout, through a pipe", "", merge + "/dev/stdout", " | cat > " + out, "", true},
    {"merge to /proc/self/fd/1, appended to a log", "printf 'earlier log\\n' > " + out + "; ",
     merge + "/proc/self/fd/1", " >> " + out, "earlier log\n", true},
    {"merge to the file standard output was sent to, after a line", "", merge + out, " > " + out, "first line\n", true},
    {"decode to /dev/stdout, through a pipe", "", decode + "/dev/stdout", " | cat > " + out, "", false},
    {"decode to /dev/stdout, appended to a log", "printf 'earlier log\\n' > " + out + "; ", decode + "/dev/stdout",
     " >> " + out, "earlier log\n", false},
    {"decode to the file standard output was sent to, after a line", "", decode + out, " > " + out, "first line\n",
     false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first_line = c.prefix == "first line\n" ? "printf 'first line\\n'; " : "";
    const CommandResult result = run_command(c.earlier + "{ " + first_line + "TMPDIR=" + shell_quote(temp_) + " " +
                                             shell_quote(kestrin_binary()) + " " + c.arguments + " 2> " + text +
                                             "; echo $? > " + shell_quote(dir_.file("status")) + "; }" + c.redirection);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_bytes(dir_.file("status")), bytes_of("0\n"));
    const Bytes text_bytes = read_bytes(dir_.file("text"));
    EXPECT_EQ(without_kept_lines(std::string(text_bytes.begin(), text_bytes.end())),
              c.is_merge ? "\nOK\n" : "\nOK\nMCU Size = 16,16\n");
    Bytes expected = bytes_of(c.prefix);
    const Bytes& content = c.is_merge ? merged : decoded;
    expected.insert(expected.end(), content.begin(), content.end());
    const Bytes written = read_bytes(dir_.file("out"));
    EXPECT_TRUE(written == expected) << "out holds " << written.size() << " bytes, not the " << expected.size()
                                     << " expected";
    if (c.is_merge && c.prefix.empty()) {
      EXPECT_EQ(run_command("djpeg " + out + " > /dev/null").exit_status, 0);
    }
    EXPECT_EQ(list_folder(temp_), std::vector<std::string>{});
  }
  EXPECT_EQ(list_folder(folder_),
            (std::vector<std::string>{"decoded.bmp", "merged.jpg", "photo.jpg", "reference.jpg", "retouched.bmp"}));
}

// A destination file the user made read-only is refused before any work,
// and kept as it was.
TEST_F(UserFolder, ADestinationFileMadeReadOnlyIsRefusedBeforeAnyWork)
{
  // Permissions do not stop root; the immutable attribute does.
  const bool root = ::geteuid() == 0;
  const std::string files = quoted("merged.jpg") + " " + quoted("decoded.bmp");
  if (root ? run_command("chattr +i " + files + " 2>/dev/null").exit_status != 0
           : ::chmod(file("merged.jpg").c_str(), 0444) != 0 || ::chmod(file("decoded.bmp").c_str(), 0444) != 0)
    GTEST_SKIP() << "cannot make a file read-only here (chattr +i failed on this file system)";
  const std::string refusal = root ? "Operation not permitted" : "Permission denied";

  const FolderSnapshot before = snapshot_folder(folder_);
  const CommandResult merge =
    kestrin("-merge " + quoted("photo.jpg") + " " + quoted("retouched.bmp") + " " + quoted("merged.jpg"));
  const CommandResult decode = kestrin("-decode " + quoted("photo.jpg") + " " + quoted("decoded.bmp"));
  const FolderSnapshot after = snapshot_folder(folder_);
  if (root)
    run_command("chattr -i " + files);
  EXPECT_EQ(merge.output,
            "\nError:Step.0 Check file name\nFile open error\n" + file("merged.jpg") + ": " + refusal + "\n");
  EXPECT_EQ(decode.output,
            "\nError:Source JPEG Decode\nFile open error\n" + file("decoded.bmp") + ": " + refusal + "\n");
  EXPECT_EQ(after, before);
  EXPECT_EQ(list_folder(temp_), std::vector<std::string>{});
}

// A destination name as long as a folder takes (250 bytes here): the staging
// name beside it is cut to fit, and the file comes out under its full name.
TEST_F(UserFolder, ALongDestinationNameIsWritten)
{
  const std::string jpeg_name = std::string(246, 'm') + ".jpg", bmp_name = std::string(246, 'd') + ".bmp";
  write_bytes(file(bmp_name), Bytes{'B', 'M', 'o', 'l', 'd'});
  EXPECT_EQ(
    without_kept_lines(
      kestrin("-merge " + quoted("photo.jpg") + " " + quoted("retouched.bmp") + " " + quoted(jpeg_name)).output),
    "\nOK\n");
  EXPECT_EQ(kestrin("-decode " + quoted("photo.jpg") + " " + quoted(bmp_name)).output, "\nOK\nMCU Size = 16,16\n");
  EXPECT_TRUE(inspect_jpeg(file(jpeg_name)).ok);
  EXPECT_EQ(read_bytes(file(bmp_name)), djpeg_bmp(file("photo.jpg"), false));
  EXPECT_EQ(list_folder(folder_),
            (std::vector<std::string>{bmp_name, "decoded.bmp", "merged.jpg", jpeg_name, "photo.jpg", "retouched.bmp"}));
  EXPECT_EQ(list_folder(temp_), std::vector<std::string>{});
}
