// The main dialog, made from its template with its own dialog procedure and
// driven with the messages a user's clicks and drops send.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shellapi.h>
#include <shlobj.h>  // DROPFILES

#include "app/main_dialog.h"
#include "app/res/resource.h"
#include "jobs/job.h"
#include "tests/windows/windows_test_support.h"

namespace {

// A merge of the decoded picture itself, as the result box shows it.
const std::wstring nothing_replaced = L"OK\nNothing was replaced: every MCU keeps the original's exact coefficients.";

}  // namespace

namespace {

struct ShownBox {
  std::wstring caption;
  std::wstring text;
};

// Watches the dialog's thread for message boxes, notes what they say and
// presses their OK button, as a user reading the result would.
class ResultBoxReader {
public:
  explicit ResultBoxReader(HWND dialog) : dialog_(dialog), thread_id_(GetCurrentThreadId())
  {
    watcher_ = std::thread([this] {
      while (!stop_) {
        EnumThreadWindows(thread_id_, &ResultBoxReader::look_at, reinterpret_cast<LPARAM>(this));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~ResultBoxReader()
  {
    stop_ = true;
    watcher_.join();
  }
  std::vector<ShownBox> boxes()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }

private:
  static std::wstring text_of(HWND window)
  {
    wchar_t text[1024] = L"";
    GetWindowTextW(window, text, 1024);
    return text;
  }

  static BOOL CALLBACK look_at(HWND window, LPARAM self_pointer)
  {
    auto* self = reinterpret_cast<ResultBoxReader*>(self_pointer);
    wchar_t class_name[32] = L"";
    GetClassNameW(window, class_name, 32);
    if (window == self->dialog_ || std::wcscmp(class_name, L"#32770") != 0 || !IsWindowVisible(window) ||
        self->closed_.count(window))
      return TRUE;
    ShownBox box{text_of(window), text_of(GetDlgItem(window, 0xFFFF))};
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->boxes_.push_back(box);
      self->closed_.insert(window);
    }
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    return TRUE;
  }

  HWND dialog_;
  DWORD thread_id_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<ShownBox> boxes_;
  std::set<HWND> closed_;
  std::thread watcher_;
};

const int decode_row[] = {IDC_DECODED_LABEL, IDC_DECODED_PATH, IDC_DECODED_OPEN};
const int merge_rows[] = {
  IDC_RETOUCHED_LABEL, IDC_RETOUCHED_PATH, IDC_RETOUCHED_OPEN, IDC_MERGED_LABEL, IDC_MERGED_PATH,
  IDC_MERGED_OPEN,     IDC_TINT,           IDC_QUALITY100,     IDC_EXACT};
const int always_enabled[] = {IDC_SOURCE_LABEL, IDC_SOURCE_PATH, IDC_SOURCE_OPEN, IDC_EXECUTE,
                              IDC_PROGRESS,     IDC_STEP_LABEL,  IDC_DECODE,      IDC_MERGE};

class MainDialog : public ::testing::Test {
protected:
  void SetUp() override
  {
    dialog_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr, main_dialog_proc, 0);
    ASSERT_NE(dialog_, nullptr);
    ShowWindow(dialog_, SW_SHOW);
    pump_for(50);
  }
  void TearDown() override
  {
    if (IsWindow(dialog_))
      DestroyWindow(dialog_);
    pump_for(20);
  }

  HWND item(int id) const { return GetDlgItem(dialog_, id); }
  bool enabled(int id) const { return IsWindowEnabled(item(id)) != FALSE; }
  std::wstring text(int id) const
  {
    wchar_t buffer[1024] = L"";
    GetWindowTextW(item(id), buffer, 1024);
    return buffer;
  }
  void set_text(int id, const std::wstring& value) { SetWindowTextW(item(id), value.c_str()); }
  void click(int id) { SendMessageW(item(id), BM_CLICK, 0, 0); }

  // Runs the dialog's messages until done() or the time is up.
  bool pump_until(const std::function<bool()>& done, int milliseconds = 60000)
  {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (IsDialogMessageW(dialog_, &message))
          continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      Sleep(5);
    }
    return true;
  }
  void pump_for(int milliseconds)
  {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    pump_until([&] { return std::chrono::steady_clock::now() > end; }, milliseconds + 1000);
  }

  // Presses Execute and waits until the result box has been read and closed.
  std::vector<ShownBox> execute_and_read_result()
  {
    ResultBoxReader reader(dialog_);
    click(IDC_EXECUTE);
    EXPECT_FALSE(enabled(IDC_EXECUTE)) << "Execute stays usable while the job runs";
    EXPECT_TRUE(pump_until([&] { return !reader.boxes().empty() && enabled(IDC_EXECUTE); }));
    return reader.boxes();
  }

  // The rows and options of the chosen operation enabled, the others not;
  // the rest always enabled.
  void expect_rows_of(bool decode) const
  {
    for (int id : decode_row)
      EXPECT_EQ(enabled(id), decode) << id;
    for (int id : merge_rows)
      EXPECT_EQ(enabled(id), !decode) << id;
    for (int id : always_enabled)
      EXPECT_TRUE(enabled(id)) << id;
  }

  HWND dialog_ = nullptr;
};

// A DROPFILES block as the shell hands it over: the header, then the
// wide paths, each ended, and an empty one at the end.
HDROP make_drop(const std::vector<std::wstring>& paths)
{
  std::size_t characters = 1;
  for (const std::wstring& path : paths)
    characters += path.size() + 1;
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + characters * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  auto* list = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES));
  for (const std::wstring& path : paths) {
    std::memcpy(list, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    list += path.size() + 1;
  }
  *list = L'\0';
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

// Counts what is posted to the dialog and its controls while it runs: every
// message at WM_USER and above taken from the thread's queue (the progress
// bar's messages, the job's end, anything else a job might post). Sent
// messages never pass through the queue and are not counted.
class PostedMessageCounter {
public:
  explicit PostedMessageCounter(HWND dialog)
  {
    dialog_ = dialog;
    count_ = 0;
    job_ends_ = 0;
    hook_ = SetWindowsHookExW(WH_GETMESSAGE, &PostedMessageCounter::look_at, nullptr, GetCurrentThreadId());
  }
  ~PostedMessageCounter() { UnhookWindowsHookEx(hook_); }
  bool hooked() const { return hook_ != nullptr; }
  int count() const { return count_; }
  int job_ends() const { return job_ends_; }

private:
  static LRESULT CALLBACK look_at(int code, WPARAM removal, LPARAM message_pointer)
  {
    const MSG* message = reinterpret_cast<const MSG*>(message_pointer);
    if (code == HC_ACTION && removal == PM_REMOVE && message->message >= WM_USER &&
        (message->hwnd == dialog_ || IsChild(dialog_, message->hwnd))) {
      ++count_;
      if (message->hwnd == dialog_ && message->message == WM_APP)
        ++job_ends_;
    }
    return CallNextHookEx(nullptr, code, removal, message_pointer);
  }

  static inline HWND dialog_ = nullptr;
  static inline int count_ = 0;
  static inline int job_ends_ = 0;
  HHOOK hook_ = nullptr;
};

}  // namespace

TEST_F(MainDialog, OpensReadyToDecode)
{
  EXPECT_EQ(IsDlgButtonChecked(dialog_, IDC_DECODE), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, IDC_MERGE), BST_UNCHECKED);
  expect_rows_of(true);
  EXPECT_EQ(text(IDC_STEP_LABEL), L"Step 0/0");
  EXPECT_EQ(text(IDC_TINT), L"None");
  EXPECT_EQ(IsDlgButtonChecked(dialog_, IDC_QUALITY100), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, IDC_EXACT), BST_UNCHECKED);

  ASSERT_EQ(SendDlgItemMessageW(dialog_, IDC_TINT, CB_GETCOUNT, 0, 0), tint_mode_count);
  for (int mode = 0; mode < tint_mode_count; ++mode) {
    wchar_t name[32] = L"";
    SendDlgItemMessageW(dialog_, IDC_TINT, CB_GETLBTEXT, mode, reinterpret_cast<LPARAM>(name));
    EXPECT_EQ(std::wstring(name), user_text(tint_mode_names[mode]));
  }
}

TEST_F(MainDialog, AboutNamesTheProgramAndItsVersion)
{
  ResultBoxReader reader(dialog_);
  PostMessageW(dialog_, WM_COMMAND, IDM_ABOUT, 0);
  ASSERT_TRUE(pump_until([&] { return !reader.boxes().empty(); }, 10000));
  const ShownBox about = reader.boxes()[0];
  EXPECT_EQ(about.caption, L"About Kestrin");
  EXPECT_EQ(about.text.rfind(L"Kestrin V1.05", 0), 0u);
  EXPECT_TRUE(GetMenu(dialog_) != nullptr) << "the dialog carries its menu";
}

TEST_F(MainDialog, RadioButtonsSwitchTheRows)
{
  click(IDC_MERGE);
  expect_rows_of(false);
  click(IDC_DECODE);
  expect_rows_of(true);
}

TEST_F(MainDialog, OneDroppedFileBecomesTheFieldsTextAndTwoChangeNothing)
{
  for (int id : {IDC_SOURCE_PATH, IDC_DECODED_PATH, IDC_RETOUCHED_PATH, IDC_MERGED_PATH}) {
    set_text(id, L"typed");
    SendMessageW(item(id), WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop({L"C:\\photos\\kestrel.jpg"})), 0);
    EXPECT_EQ(text(id), L"C:\\photos\\kestrel.jpg") << id;

    HDROP pair = make_drop({L"C:\\photos\\a.jpg", L"C:\\photos\\b.jpg"});
    SendMessageW(item(id), WM_DROPFILES, reinterpret_cast<WPARAM>(pair), 0);
    EXPECT_EQ(text(id), L"C:\\photos\\kestrel.jpg") << id;
    DragFinish(pair);
  }
}

TEST_F(MainDialog, DecodeRunsToItsResult)
{
  ScratchFolder folder;
  write_test_jpeg(folder.file(L"photo.jpg"), 64, 48);
  set_text(IDC_SOURCE_PATH, folder.file(L"photo.jpg"));
  set_text(IDC_DECODED_PATH, folder.file(L"photo.bmp"));

  const std::vector<ShownBox> boxes = execute_and_read_result();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, L"Result");
  EXPECT_EQ(boxes[0].text, L"OK\nMCU Size = 16,16");
  EXPECT_EQ(text(IDC_STEP_LABEL), L"Step 1/1");
  EXPECT_EQ(read_file(folder.file(L"photo.bmp")).size(), 54u + 64 * 3 * 48);
  pump_for(50);
  EXPECT_EQ(SendMessageW(item(IDC_PROGRESS), PBM_GETRANGE, FALSE, 0), 0) << "the bar is emptied";
}

TEST_F(MainDialog, MergeRunsToItsResultAndFailuresShowTheirCaption)
{
  ScratchFolder folder;
  write_test_jpeg(folder.file(L"photo.jpg"), 64, 48);
  write_test_jpeg(folder.file(L"small.jpg"), 32, 32);
  set_text(IDC_SOURCE_PATH, folder.file(L"small.jpg"));
  set_text(IDC_DECODED_PATH, folder.file(L"small.bmp"));
  ASSERT_EQ(execute_and_read_result().size(), 1u);
  set_text(IDC_SOURCE_PATH, folder.file(L"photo.jpg"));
  set_text(IDC_DECODED_PATH, folder.file(L"photo.bmp"));
  ASSERT_EQ(execute_and_read_result().size(), 1u);

  click(IDC_MERGE);
  SendDlgItemMessageW(dialog_, IDC_TINT, CB_SETCURSEL, tint_invert, 0);
  click(IDC_QUALITY100);
  set_text(IDC_RETOUCHED_PATH, folder.file(L"photo.bmp"));
  set_text(IDC_MERGED_PATH, folder.file(L"merged.jpg"));
  std::vector<ShownBox> boxes = execute_and_read_result();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, L"Result");
  EXPECT_EQ(boxes[0].text, nothing_replaced);
  EXPECT_EQ(text(IDC_STEP_LABEL), L"Step 4/4");
  const Bytes merged = read_file(folder.file(L"merged.jpg"));
  ASSERT_GT(merged.size(), 2u);
  EXPECT_EQ(merged[0], 0xFF);
  EXPECT_EQ(merged[1], 0xD8);

  set_text(IDC_RETOUCHED_PATH, folder.file(L"small.bmp"));
  boxes = execute_and_read_result();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, L"Error:Step.2 Compare");
  EXPECT_EQ(boxes[0].text, L"Picture size is different");
  EXPECT_EQ(read_file(folder.file(L"merged.jpg")), merged) << "a failed merge keeps the earlier output";
}

TEST_F(MainDialog, TwoClicksStartOneJob)
{
  ScratchFolder folder;
  write_test_jpeg(folder.file(L"photo.jpg"), 640, 480);
  set_text(IDC_SOURCE_PATH, folder.file(L"photo.jpg"));
  set_text(IDC_DECODED_PATH, folder.file(L"photo.bmp"));
  ResultBoxReader reader(dialog_);
  click(IDC_EXECUTE);
  click(IDC_EXECUTE);
  ASSERT_TRUE(pump_until([&] { return !reader.boxes().empty() && enabled(IDC_EXECUTE); }));
  pump_for(500);
  EXPECT_EQ(reader.boxes().size(), 1u);
}

TEST_F(MainDialog, ClosingDuringAJobCancelsItAndLeavesNothing)
{
  ScratchFolder folder;
  write_test_jpeg(folder.file(L"photo.jpg"), 3000, 2000);
  set_text(IDC_SOURCE_PATH, folder.file(L"photo.jpg"));
  set_text(IDC_DECODED_PATH, folder.file(L"photo.bmp"));
  ASSERT_EQ(execute_and_read_result().size(), 1u);
  click(IDC_MERGE);
  set_text(IDC_RETOUCHED_PATH, folder.file(L"photo.bmp"));
  set_text(IDC_MERGED_PATH, folder.file(L"merged.jpg"));
  const std::vector<std::wstring> temporary_before = folder_names(temporary_folder());

  ResultBoxReader reader(dialog_);
  click(IDC_EXECUTE);
  // Under way: the output is being written beside its destination.
  ASSERT_TRUE(pump_until([&] { return folder_names(folder.path()).size() > 2; }));
  SendMessageW(dialog_, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(IsWindowVisible(dialog_)) << "the dialog leaves the screen at once";
  // The job stops at its next progress report and takes its files away.
  ASSERT_TRUE(pump_until(
    [&] {
      return folder_names(folder.path()) == std::vector<std::wstring>{L"photo.bmp", L"photo.jpg"};
    },
    5000));
  pump_for(300);
  EXPECT_TRUE(reader.boxes().empty()) << "no result is shown for a cancelled job";
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::wstring>{L"photo.bmp", L"photo.jpg"}));
  EXPECT_EQ(folder_names(temporary_folder()), temporary_before);
}

// The dialog keeps its job's state from one job to the next: ten in a row,
// failing and succeeding in turn, must each behave as a fresh run.
TEST_F(MainDialog, TenJobsInARowBehaveLikeFreshRuns)
{
  ScratchFolder folder;
  write_test_jpeg(folder.file(L"photo.jpg"), 48, 32);
  write_file(folder.file(L"broken.jpg"), Bytes{'B', 'M', 0, 0});
  set_text(IDC_DECODED_PATH, folder.file(L"photo.bmp"));
  set_text(IDC_RETOUCHED_PATH, folder.file(L"photo.bmp"));
  set_text(IDC_MERGED_PATH, folder.file(L"merged.jpg"));
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    const bool merge = run % 2 == 1, fail = run % 4 >= 2;
    click(merge ? IDC_MERGE : IDC_DECODE);
    set_text(IDC_SOURCE_PATH, folder.file(fail ? L"broken.jpg" : L"photo.jpg"));
    const std::vector<ShownBox> boxes = execute_and_read_result();
    ASSERT_EQ(boxes.size(), 1u);
    if (fail) {
      EXPECT_EQ(boxes[0].caption, merge ? L"Error:Step.1 Source JPEG Decode" : L"Error:Source JPEG Decode");
      EXPECT_EQ(boxes[0].text, L"Not a JPEG file: starts with 0x42 0x4d");
    } else {
      EXPECT_EQ(boxes[0].caption, L"Result");
      EXPECT_EQ(boxes[0].text, merge ? nothing_replaced : L"OK\nMCU Size = 16,16");
    }
    EXPECT_EQ(text(IDC_STEP_LABEL), !merge ? L"Step 1/1" : fail ? L"Step 1/4" : L"Step 4/4");
  }
  EXPECT_EQ(folder_names(folder.path()),
            (std::vector<std::wstring>{L"broken.jpg", L"merged.jpg", L"photo.bmp", L"photo.jpg"}));
}

// A 24-megapixel picture's job posts no more to the dialog than a tiny one's:
// progress that follows every row of the library's passes would post tens of
// thousands of messages, past what a thread's queue holds, and the job's end
// could then be lost.
TEST_F(MainDialog, LargeJobsPostABoundedNumberOfMessagesAndAlwaysReachTheirResult)
{
  constexpr int most_posted_per_job = 16;
  struct Size {
    int width, height;
    const wchar_t* merged;  // the merge's result: one row of MCUs replaced
  };
  for (const Size size :
       {Size{64, 48, L"OK\nReplaced 4 of 12 MCUs; the other 8 keep the original's exact coefficients."},
        Size{6000, 4000,
             L"OK\nReplaced 375 of 93,750 MCUs; the other 93,375 keep the original's exact coefficients."}}) {
    SCOPED_TRACE(size.width);
    ScratchFolder folder;
    write_test_jpeg(folder.file(L"photo.jpg"), size.width, size.height);
    click(IDC_DECODE);
    set_text(IDC_SOURCE_PATH, folder.file(L"photo.jpg"));
    set_text(IDC_DECODED_PATH, folder.file(L"photo.bmp"));
    std::vector<ShownBox> boxes;
    {
      PostedMessageCounter posted(dialog_);
      ASSERT_TRUE(posted.hooked());
      boxes = execute_and_read_result();
      std::printf("%dx%d decode: %d messages posted to the dialog\n", size.width, size.height, posted.count());
      EXPECT_LE(posted.count(), most_posted_per_job) << "decode";
      EXPECT_LE(posted.job_ends(), 1);
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Result");
    EXPECT_EQ(boxes[0].text, L"OK\nMCU Size = 16,16");
    EXPECT_EQ(text(IDC_STEP_LABEL), L"Step 1/1");

    // The retouch: one pixel row near the middle inverted.
    Bytes retouched = read_file(folder.file(L"photo.bmp"));
    const std::size_t row_bytes = (static_cast<std::size_t>(size.width) * 3 + 3) / 4 * 4;
    for (std::size_t i = 0; i < row_bytes; ++i)
      retouched[54 + row_bytes * (size.height / 2) + i] ^= 0xFF;
    write_file(folder.file(L"retouched.bmp"), retouched);
    retouched.clear();
    retouched.shrink_to_fit();
    click(IDC_MERGE);
    set_text(IDC_RETOUCHED_PATH, folder.file(L"retouched.bmp"));
    set_text(IDC_MERGED_PATH, folder.file(L"merged.jpg"));
    {
      PostedMessageCounter posted(dialog_);
      boxes = execute_and_read_result();
      std::printf("%dx%d merge: %d messages posted to the dialog\n", size.width, size.height, posted.count());
      EXPECT_LE(posted.count(), most_posted_per_job) << "merge";
      EXPECT_LE(posted.job_ends(), 1);
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Result");
    EXPECT_EQ(boxes[0].text, size.merged);
    EXPECT_EQ(text(IDC_STEP_LABEL), L"Step 4/4");
    EXPECT_TRUE(exists(folder.file(L"merged.jpg")));
  }
}

// Every label fits its control in the font the dialog got: the Part's own
// where the system has it, the fallback elsewhere. Measured with the
// control's font against its rectangle; a check box or radio button's text
// starts after its box.
TEST_F(MainDialog, EveryLabelIsWholeInTheDialogsFont)
{
  const HFONT dialog_font = reinterpret_cast<HFONT>(SendMessageW(dialog_, WM_GETFONT, 0, 0));
  LOGFONTW font = {};
  GetObjectW(dialog_font, sizeof font, &font);
  EXPECT_STREQ(font.lfFaceName, L"MS UI Gothic") << "the template's font is asked for";
  LOGFONTW wanted = {};
  wanted.lfCharSet = DEFAULT_CHARSET;
  lstrcpyW(wanted.lfFaceName, L"MS UI Gothic");
  bool own_font_installed = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(
    screen, &wanted,
    [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
      *reinterpret_cast<bool*>(found) = true;
      return 0;
    },
    reinterpret_cast<LPARAM>(&own_font_installed), 0);
  ReleaseDC(nullptr, screen);
  LOGFONTW label_font = {};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(item(IDC_QUALITY100), WM_GETFONT, 0, 0)), sizeof label_font,
             &label_font);
  std::printf("MS UI Gothic %s; labels in %ls, %ld pixels high\n", own_font_installed ? "installed" : "missing",
              label_font.lfFaceName, label_font.lfHeight);
  if (own_font_installed) {
    for (HWND child = GetWindow(dialog_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
      EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)), dialog_font)
        << "the Part's font is kept where it exists";
  }

  struct Label {
    int id;
    const wchar_t* text;
    bool after_box;
  };
  const std::vector<Label> labels = {
    {IDC_SOURCE_LABEL, L"Original JPEG(Input)", false},
    {IDC_DECODED_LABEL, L"Decoded BMP(Output)", false},
    {IDC_RETOUCHED_LABEL, L"Retouched BMP(Input)", false},
    {IDC_MERGED_LABEL, L"Merged JPEG(Output)", false},
    {IDC_STEP_LABEL, L"Step 0/0", false},
    {IDC_STEP_LABEL, L"Step 4/4", false},
    {IDC_DECODE, L"Decode to BMP", true},
    {IDC_MERGE, L"Merge to JPEG", true},
    {IDC_QUALITY100, L"Quality 100", true},
    {IDC_EXACT, L"Keep every change (exact comparison)", true},
    {IDC_EXECUTE, L"Execute", false},
    {IDC_SOURCE_OPEN, L"Open", false},
  };
  HWND debug_label = nullptr;
  for (HWND child = GetWindow(dialog_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t text[64] = L"";
    GetWindowTextW(child, text, 64);
    if (std::wcscmp(text, L"Check replaced MCU(Debug)") == 0)
      debug_label = child;
  }
  ASSERT_NE(debug_label, nullptr);
  std::vector<std::pair<HWND, Label>> measured;
  for (const Label& label : labels)
    measured.push_back({item(label.id), label});
  measured.push_back({debug_label, {-1, L"Check replaced MCU(Debug)", false}});

  for (const auto& [control, label] : measured) {
    SCOPED_TRACE(testing::Message() << std::string(label.text, label.text + std::wcslen(label.text)));
    HDC context = GetDC(control);
    HGDIOBJ before = SelectObject(context, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE extent = {};
    GetTextExtentPoint32W(context, label.text, static_cast<int>(std::wcslen(label.text)), &extent);
    SIZE digit = {};
    GetTextExtentPoint32W(context, L"0", 1, &digit);
    SelectObject(context, before);
    ReleaseDC(control, context);
    RECT place = {};
    GetClientRect(control, &place);
    // A box is 13 pixels at 96 dots per inch, its text half a digit after it.
    const int box = label.after_box ? 13 + digit.cx / 2 : 0;
    EXPECT_LE(extent.cx + box, place.right) << "wide";
    EXPECT_LE(extent.cy, place.bottom) << "tall";
  }
}

// Keys typed ahead while the dialog is busy, before the result box is up
// (an Esc or an Enter), reach neither the box nor the dialog: the box shows
// the result until it is read.
TEST_F(MainDialog, KeysTypedBeforeTheResultBoxDoNotCloseIt)
{
  const auto press = [](WORD key) {
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = key;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
  };
  // The keys reach this dialog: one typed into a field appears there.
  SetForegroundWindow(dialog_);
  SetFocus(item(IDC_SOURCE_PATH));
  press('X');
  ASSERT_TRUE(pump_until([&] { return text(IDC_SOURCE_PATH) == L"x"; }, 5000)) << "keys do not reach the dialog";

  ScratchFolder folder;
  write_test_jpeg(folder.file(L"photo.jpg"), 64, 48);
  set_text(IDC_SOURCE_PATH, folder.file(L"photo.jpg"));
  set_text(IDC_DECODED_PATH, folder.file(L"photo.bmp"));
  ResultBoxReader reader(dialog_);
  click(IDC_EXECUTE);
  // The dialog runs until the job has put its output in place, and is busy
  // elsewhere while the job reports its end; then the keys come.
  for (int i = 0; i < 10000 && !exists(folder.file(L"photo.bmp")); ++i) {
    MSG message;
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (!IsDialogMessageW(dialog_, &message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    } else {
      Sleep(1);
    }
  }
  Sleep(300);
  press(VK_ESCAPE);
  press(VK_RETURN);
  Sleep(100);
  ASSERT_TRUE(pump_until([&] { return enabled(IDC_EXECUTE) || !IsWindowVisible(dialog_); }, 10000));
  EXPECT_TRUE(IsWindowVisible(dialog_)) << "the dialog was closed";
  const std::vector<ShownBox> boxes = reader.boxes();
  ASSERT_EQ(boxes.size(), 1u) << "the result box was closed before it could be read";
  EXPECT_EQ(boxes[0].text, L"OK\nMCU Size = 16,16");
}
