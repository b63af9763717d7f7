// The Windows program's command line under wine, case by case against the
// Linux program: the same console text (line ends aside), the same exit
// status, and byte for byte the same files left in the folder.
//
// KESTRIN_WINDOWS_EXE names kestrin.exe; WINEPREFIX and the rest of wine's
// environment come from scripts/test-windows.sh, which runs this program.
#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/bmp_bytes.h"
#include "tests/support/test_support.h"

namespace {

std::string windows_exe()
{
  const char* exe = std::getenv("KESTRIN_WINDOWS_EXE");
  return exe ? exe : "";
}

// The line naming a file that could not be opened ends with the system's
// own reason, which each system words its way ("No such file or directory",
// "The system cannot find the file specified"): the rest must agree.
std::string without_system_reasons(const std::string& text)
{
  static const std::regex named_file("(File open error\n[^\n]*): [^\n]*");
  return std::regex_replace(text, named_file, "$1: (the system's reason)");
}

std::string without_carriage_returns(std::string text)
{
  std::erase(text, '\r');
  return text;
}

// Two folders with the same pictures: one for each program. The Windows
// program's console text is read from a file it is redirected to, as a
// script would.
class UnderWine : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_FALSE(windows_exe().empty()) << "KESTRIN_WINDOWS_EXE must name kestrin.exe";
    ASSERT_TRUE(file_exists(windows_exe())) << windows_exe();
    for (const std::string& folder : {linux_folder(), wine_folder()})
      fill(folder);
  }

  std::string linux_folder() const { return dir_.file("linux"); }
  std::string wine_folder() const { return dir_.file("wine"); }

  void fill(const std::string& folder)
  {
    ::mkdir(folder.c_str(), 0755);
    if (pictures_.empty()) {
      make_jpeg(dir_.file("photo.jpg"), "wizard:", "-resize 75x53!", "-quality 80 -sample 2x2");
      make_jpeg(dir_.file("gray.jpg"), "logo:", "-resize 40x30!", "-grayscale");
      make_jpeg(dir_.file("progressive.jpg"), "logo:", "-resize 50x35!", "-progressive -sample 1x1");
      make_jpeg(dir_.file("small.jpg"), "logo:", "-resize 32x32!", "-sample 2x2");
      ParsedBmp decoded = parse_bmp24(djpeg_bmp(dir_.file("photo.jpg"), false));
      for (int y = 10; y < 30; ++y)
        for (int x = 20; x < 40; ++x)
          decoded.rgb[(static_cast<std::size_t>(y) * decoded.width + x) * 3 + 2] ^= 0xA5;
      pictures_["photo.jpg"] = read_bytes(dir_.file("photo.jpg"));
      pictures_["gray.jpg"] = read_bytes(dir_.file("gray.jpg"));
      pictures_["progressive.jpg"] = read_bytes(dir_.file("progressive.jpg"));
      pictures_["retouched.bmp"] = bmp24_from_rgb(decoded.width, decoded.height, decoded.rgb);
      // The same retouch as an editor saves it in PNG: interlaced, and 16 bits a sample (refused).
      write_bytes(dir_.file("retouched.bmp"), pictures_["retouched.bmp"]);
      run_or_fail("convert " + shell_quote(dir_.file("retouched.bmp")) +
                  " -interlace PNG PNG24:" + shell_quote(dir_.file("retouched.png")));
      run_or_fail("convert " + shell_quote(dir_.file("retouched.bmp")) +
                  " PNG48:" + shell_quote(dir_.file("deep.png")));
      pictures_["retouched.png"] = read_bytes(dir_.file("retouched.png"));
      pictures_["deep.png"] = read_bytes(dir_.file("deep.png"));
      // Cut short: libpng's error returns through its own jump.
      const Bytes& png = pictures_["retouched.png"];
      pictures_["truncated.png"] = Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
      pictures_["small.bmp"] = djpeg_bmp(dir_.file("small.jpg"), false);
      pictures_["not-a-jpeg.jpg"] = Bytes{'B', 'M', 'x'};
      pictures_["earlier.jpg"] = Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r'};
      pictures_["Ordner é/写真 ü.jpg"] = pictures_["photo.jpg"];
      pictures_["Ordner é/写真 ü retouched.bmp"] = pictures_["retouched.bmp"];
    }
    ::mkdir((folder + "/Ordner é").c_str(), 0755);
    for (const auto& [name, bytes] : pictures_)
      write_bytes(folder + "/" + name, bytes);
  }

  static std::string quoted(const std::vector<std::string>& arguments)
  {
    std::string line;
    for (const std::string& argument : arguments) {
      line += ' ';
      line += shell_quote(argument);
    }
    return line;
  }

  CommandResult run_linux(const std::vector<std::string>& arguments) const
  {
    return run_command("cd " + shell_quote(linux_folder()) + " && " + shell_quote(kestrin_binary()) +
                       quoted(arguments));
  }
  // wine's helper processes outlive the program: they must not hold the
  // pipe this reads, so the program writes to a file.
  CommandResult run_wine(const std::vector<std::string>& arguments) const
  {
    const std::string log = dir_.file("wine-output.txt");
    CommandResult result = run_command("cd " + shell_quote(wine_folder()) + " && wine " + shell_quote(windows_exe()) +
                                       quoted(arguments) + " > " + shell_quote(log) + " 2>/dev/null");
    const Bytes output = read_bytes(log);
    result.output = without_carriage_returns(std::string(output.begin(), output.end()));
    return result;
  }

  ScratchDir dir_;
  std::map<std::string, Bytes> pictures_;
};

// No job of either program leaves a temporary file in wine's temporary folder.
std::string wine_temporary_leftovers()
{
  const char* prefix = std::getenv("WINEPREFIX");
  if (!prefix)
    return "WINEPREFIX is not set";
  return run_command("find " + shell_quote(prefix) + "/drive_c/users -name 'ksmerged-*' -o -name '*.kstemp-*'").output;
}

}  // namespace

TEST_F(UnderWine, EveryCaseGivesTheLinuxProgramsTextStatusAndFiles)
{
  const std::vector<std::vector<std::string>> cases = {
    {"-decode", "photo.jpg", "photo.bmp"},
    {"-DECODE", "gray.jpg", "gray.bmp", "ignored"},
    {"-decode", "progressive.jpg", "progressive.bmp"},
    {"-decode", "missing.jpg", "out.bmp"},
    {"-decode", "not-a-jpeg.jpg", "out.bmp"},
    {"-decode", "retouched.bmp", "photo.jpg"},
    {"-decode", "Ordner é/写真 ü.jpg", "Ordner é/写真 ü.bmp"},
    {"-merge", "photo.jpg", "retouched.bmp", "merged.jpg"},
    {"-merge", "photo.jpg", "retouched.png", "merged-from-png.jpg"},
    {"-merge", "photo.jpg", "deep.png", "deep.jpg"},
    {"-merge", "photo.jpg", "truncated.png", "truncated.jpg"},
    {"-decode", "photo.jpg", "photo.PNG"},
    {"-merge", "photo.jpg", "retouched.bmp", "invert.jpg", "Invert"},
    {"-merge", "photo.jpg", "retouched.bmp", "red.jpg", "R"},
    {"-merge", "photo.jpg", "retouched.bmp", "dark.jpg", "Dark"},
    {"-merge100", "photo.jpg", "retouched.bmp", "q100.jpg"},
    {"-MERGE100", "photo.jpg", "retouched.bmp", "q100-light.jpg", "Light"},
    {"-MERGE", "photo.jpg", "retouched.bmp", "earlier.jpg"},
    {"-merge", "Ordner é/写真 ü.jpg", "Ordner é/写真 ü retouched.bmp", "Ordner é/merged ü.jpg", "G"},
    {"-merge", "photo.jpg", "small.bmp", "earlier.jpg"},
    {"-merge", "not-a-jpeg.jpg", "retouched.bmp", "out.jpg"},
    {"-merge", "photo.jpg", "retouched.bmp", "photo.jpg"},
    {"-merge", "photo.jpg", "retouched.bmp", "missing-folder/out.jpg"},
    {"-merge", "photo.jpg", "retouched.bmp", "out.jpg", "invert"},
    {"-Merge", "photo.jpg", "retouched.bmp", "out.jpg"},
    {"-decode", "photo.jpg"},
    {"-help"},
    {"-h"},
    {"/?"},
    {"--version"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(quoted(arguments));
    const CommandResult on_linux = run_linux(arguments);
    const CommandResult under_wine = run_wine(arguments);
    EXPECT_EQ(without_system_reasons(under_wine.output), without_system_reasons(on_linux.output));
    EXPECT_EQ(under_wine.exit_status, on_linux.exit_status);
    EXPECT_EQ(snapshot_folder(wine_folder()), snapshot_folder(linux_folder()));
  }
  EXPECT_EQ(wine_temporary_leftovers(), "");
}

// Where Windows differs from Linux: paths are compared without regard to
// letter case, and are held to 259 characters.
TEST_F(UnderWine, WindowsSpellingsAndLimits)
{
  const FolderSnapshot before = snapshot_folder(wine_folder());
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  };
  const Case cases[] = {
    {{"-merge", "photo.jpg", "retouched.bmp", "PHOTO.JPG"},
     "\nError:Step.0 Check file name\nSource and Destination JPEG files must be diffrenet\n"},
    {{"-merge", "photo.jpg", "retouched.bmp", "Ordner é/../Photo.jpg"},
     "\nError:Step.0 Check file name\nSource and Destination JPEG files must be diffrenet\n"},
    {{"-decode", "photo.jpg", "PHOTO.jpg"},
     "\nError:Source JPEG Decode\nThe BMP file must not be the source JPEG file\n"},
    {{"-decode", "photo.jpg", std::string(300, 'x') + ".bmp"}, "\nError:Source JPEG Decode\nA file path is too long\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quoted(c.arguments));
    const CommandResult result = run_wine(c.arguments);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(snapshot_folder(wine_folder()), before);
  }
}
