// The Windows program's dialog under wine, run as a user runs it: kestrin.exe
// started without arguments, its fields filled and Execute pressed by
// kestrin_dialog_driver.exe, and the dialog closed with real X input (a
// click on the window manager's close box, Esc, Alt+F4) while a 24-megapixel
// merge runs.
//
// KESTRIN_WINDOWS_EXE names kestrin.exe and KESTRIN_DIALOG_DRIVER the driver;
// WINEPREFIX, DISPLAY (an Xvfb with a window manager) and the rest of wine's
// environment come from scripts/test-windows.sh.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/bmp_bytes.h"
#include "tests/support/test_support.h"

namespace {

std::string environment(const char* name)
{
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Z:\ is the Linux root under wine.
std::string windows_path(std::string path)
{
  for (char& c : path)
    if (c == '/')
      c = '\\';
  return "Z:" + path;
}

std::string wine_temporary_leftovers()
{
  return run_command("find " + shell_quote(environment("WINEPREFIX")) +
                     "/drive_c/users -name 'ksmerged-*' -o -name '*.kstemp-*'")
    .output;
}

// The program's message boxes on the screen, by caption.
std::string shown_boxes()
{
  return run_command("xdotool search --name '^(Result|Error:.*)$' getwindowname %@ 2>/dev/null").output;
}

class RunningProgram {
public:
  explicit RunningProgram(const std::string& exe)
  {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      ::execlp("wine", "wine", exe.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~RunningProgram()
  {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Waits for the program to end by itself, noting every message box it
  // shows meanwhile.
  bool ends_within(std::chrono::milliseconds limit, std::string& boxes_seen)
  {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
        return ended_ = true;
      boxes_seen += shown_boxes();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

enum class CloseBy { close_box, escape, alt_f4 };

// Real input through the X server, to the dialog's window.
void close_dialog(CloseBy how)
{
  const std::string window = "$(xdotool search --name '^Kestrin$' | head -n 1)";
  switch (how) {
  case CloseBy::close_box:
    // The window manager's close button, at the right end of the title bar
    // above the dialog's client area.
    run_or_fail("w=" + window +
                " && eval $(xwininfo -id $w | awk '/Absolute upper-left X/ {print \"x=\"$4} "
                "/Absolute upper-left Y/ {print \"y=\"$4} /Width:/ {print \"width=\"$2}')"
                " && top=$(xprop -id $w _NET_FRAME_EXTENTS | awk -F', ' '{print $3}')"
                " && xdotool mousemove $((x + width - 8)) $((y - top / 2)) click 1");
    break;
  case CloseBy::escape:
    run_or_fail("xdotool windowactivate --sync " + window + " key Escape");
    break;
  case CloseBy::alt_f4:
    run_or_fail("xdotool windowactivate --sync " + window + " key alt+F4");
    break;
  }
}

class DialogUnderWine : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    folder_ = new ScratchDir;
    // A 24-megapixel photo-like picture with a photo's grain, and its
    // decoding inverted whole: every step then takes long enough for a close
    // to land in it, the re-encode of the changed rows and the output's
    // coding included.
    run_or_fail("convert -size 1500x1000 -seed 3 plasma:fractal -resize 6000x4000! -seed 5 -attenuate 0.6 "
                "+noise Gaussian ppm:- | cjpeg -quality 90 > " +
                shell_quote(folder_->file("photo.jpg")));
    // The same photo progressive: a photo of one sequential scan codes its
    // output while the changed rows are re-encoded, which leaves its last
    // step too short for a close; a progressive one codes its scans again
    // in the last step.
    run_or_fail("jpegtran -progressive " + shell_quote(folder_->file("photo.jpg")) + " > " +
                shell_quote(folder_->file("progressive.jpg")));
    ParsedBmp decoded = parse_bmp24(djpeg_bmp(folder_->file("photo.jpg"), false));
    for (unsigned char& value : decoded.rgb)
      value = static_cast<unsigned char>(255 - value);
    write_bytes(folder_->file("retouched.bmp"), bmp24_from_rgb(decoded.width, decoded.height, decoded.rgb));
  }
  static void TearDownTestSuite()
  {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override
  {
    ASSERT_TRUE(file_exists(environment("KESTRIN_WINDOWS_EXE"))) << "KESTRIN_WINDOWS_EXE must name kestrin.exe";
    ASSERT_TRUE(file_exists(environment("KESTRIN_DIALOG_DRIVER")))
      << "KESTRIN_DIALOG_DRIVER must name kestrin_dialog_driver.exe";
  }

  // Fills the merge's fields, presses Execute and waits until the step label shows step, or a later one.
  static void start_merge(const std::string& photo, const std::string& step)
  {
    run_or_fail("wine " + shell_quote(environment("KESTRIN_DIALOG_DRIVER")) + " merge " +
                shell_quote(windows_path(folder_->file(photo))) + " " +
                shell_quote(windows_path(folder_->file("retouched.bmp"))) + " " +
                shell_quote(windows_path(folder_->file("merged.jpg"))) + " " + shell_quote(step) + " 2>/dev/null");
  }

  static inline ScratchDir* folder_ = nullptr;
};

}  // namespace

// Closing during a merge, at any step and by any of the three ways, cancels
// the job: the program ends by itself without a result box, the earlier
// output is as it was, and no file of the job is left beside it or in Temp.
TEST_F(DialogUnderWine, ClosingDuringALargeMergeEndsTheProgramAndLeavesEverythingAsItWas)
{
  const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  struct Case {
    CloseBy how;
    const char* name;
  };
  const Case ways[] = {{CloseBy::close_box, "close box"}, {CloseBy::escape, "Esc"}, {CloseBy::alt_f4, "Alt+F4"}};
  for (const char* step : {"Step 1/4", "Step 3/4", "Step 4/4"}) {
    for (const Case& way : ways) {
      SCOPED_TRACE(std::string(way.name) + " at " + step);
      write_bytes(folder_->file("merged.jpg"), earlier);
      const std::vector<std::string> names_before = list_folder(folder_->path());
      RunningProgram program(environment("KESTRIN_WINDOWS_EXE"));
      start_merge(std::string(step) == "Step 4/4" ? "progressive.jpg" : "photo.jpg", step);
      close_dialog(way.how);
      std::string boxes_seen;
      ASSERT_TRUE(program.ends_within(std::chrono::seconds(15), boxes_seen))
        << "the program did not end; boxes: " << boxes_seen;
      EXPECT_EQ(boxes_seen, "") << "no result box for a cancelled job";
      EXPECT_EQ(read_bytes(folder_->file("merged.jpg")), earlier);
      EXPECT_EQ(list_folder(folder_->path()), names_before);
      EXPECT_EQ(wine_temporary_leftovers(), "");
    }
  }
}
