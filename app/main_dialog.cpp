// The Windows dialog: its controls, the job it runs on a thread of its own,
// the progress it shows on a timer, the result box, the file choosers and
// dropped files, and the labels' font fitted to the text. What a job does is
// in jobs/; every text but the choosers' is in app/app_texts.h and the layers'.
#include "app/main_dialog.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include <commctrl.h>
#include <commdlg.h>
#include <process.h>
#include <shellapi.h>

#include "app/app_texts.h"
#include "app/res/resource.h"
#include "jobs/decode_job.h"
#include "jobs/merge_job.h"

namespace {

// The dialog's state, one per process: a window procedure gets no context
// of its own, and the job's thread reports to the dialog through it. One
// dialog runs at a time, and one job in it.
HWND dialog_window = nullptr;
HWND progress_bar = nullptr;
HWND step_label = nullptr;
WNDPROC edit_box_procedure = nullptr;  // what the path edit boxes did before they took drops
bool job_running = false;
bool closing = false;  // the dialog closes once the running job has stopped

// How often the dialog shows the running job's progress.
constexpr UINT progress_timer = 1;
constexpr UINT progress_interval_ms = 50;

// What the running job last reported, kept for the dialog to show. The job
// only stores it and never waits for the dialog; the dialog reads it on a
// timer. Posting a message per report would flood the dialog's queue: a
// large picture's passes report thousands of rows, and input, and even the
// job's end, would wait behind them or be refused by a full queue.
struct JobProgress {
  std::atomic<unsigned> pass_length{0};  // every row of a pass reports: no lock
  std::atomic<unsigned> pass_done{0};
  std::atomic<bool> ended{false};   // the outcome is in place
  std::atomic<bool> cancel{false};  // set when the dialog closes during the job
  std::mutex step_lock;             // the step changes a few times a job
  std::string step_text;            // empty until the job names its step
  JobOutcome outcome;               // written by the job's thread before ended is set
};
JobProgress job_progress;

// What a job's thread runs: the request was read from the fields when
// Execute was pressed.
struct JobStart {
  JobOutcome (*job)(const JobRequest&, const ProgressChannel&);
  JobRequest request;
};

const int path_edit_boxes[] = {IDC_SOURCE_PATH, IDC_DECODED_PATH, IDC_RETOUCHED_PATH, IDC_MERGED_PATH};
const int decode_row[] = {IDC_DECODED_LABEL, IDC_DECODED_PATH, IDC_DECODED_OPEN};
const int merge_rows[] = {
  IDC_RETOUCHED_LABEL, IDC_RETOUCHED_PATH, IDC_RETOUCHED_OPEN, IDC_MERGED_LABEL, IDC_MERGED_PATH,
  IDC_MERGED_OPEN,     IDC_TINT,           IDC_QUALITY100,     IDC_EXACT};

// The whole text of a window or field: a path longer than a request holds
// is refused by the job, never cut into another file's name.
PathString window_text(HWND window)
{
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(copied));
  return text;
}

PathString field_text(HWND dialog, int id) { return window_text(GetDlgItem(dialog, id)); }

// The progress channel, called on the job's thread.
void note_pass_begin(void*, unsigned count)
{
  job_progress.pass_done = 0;
  job_progress.pass_length = count;
}

void note_pass_step(void*) { job_progress.pass_done++; }

void note_step_text(void*, const char* text)
{
  std::lock_guard<std::mutex> hold(job_progress.step_lock);
  job_progress.step_text = text;
}

// The job's thread: the outcome is kept, noted for the timer, then posted
// so that the result comes at once. Should the post fail, the timer still
// sees the end.
void job_thread(void* argument)
{
  const JobStart* start = static_cast<JobStart*>(argument);
  ProgressChannel channel;
  channel.begin = note_pass_begin;
  channel.step = note_pass_step;
  channel.show_step_text = note_step_text;
  channel.cancel = &job_progress.cancel;
  JobOutcome outcome = start->job(start->request, channel);
  delete start;
  const WPARAM success = outcome.success;
  const LPARAM step_code = outcome.step_code;
  job_progress.outcome = std::move(outcome);
  job_progress.ended = true;
  PostMessageW(dialog_window, WM_APP, success, step_code);
}

// Shows what the job last reported; returns whether the job has ended.
bool show_job_progress()
{
  PathString text;
  {
    std::lock_guard<std::mutex> hold(job_progress.step_lock);
    text = user_text(job_progress.step_text);
  }
  const unsigned length = job_progress.pass_length;
  const unsigned done = std::min<unsigned>(job_progress.pass_done, length);
  if (!text.empty() && text != window_text(step_label))
    SetWindowTextW(step_label, text.c_str());
  if (static_cast<unsigned>(SendMessageW(progress_bar, PBM_GETRANGE, FALSE, 0)) != length)
    SendMessageW(progress_bar, PBM_SETRANGE32, 0, static_cast<LPARAM>(length));
  SendMessageW(progress_bar, PBM_SETPOS, done, 0);
  return job_progress.ended;
}

void enable_controls(HWND dialog, const int* ids, std::size_t count, BOOL enable)
{
  for (std::size_t i = 0; i < count; ++i)
    EnableWindow(GetDlgItem(dialog, ids[i]), enable);
}

void choose_decode(HWND dialog, bool decode)
{
  enable_controls(dialog, decode_row, std::size(decode_row), decode);
  enable_controls(dialog, merge_rows, std::size(merge_rows), !decode);
}

void execute(HWND dialog)
{
  if (job_running)
    return;
  job_running = true;
  HWND execute_button = GetDlgItem(dialog, IDC_EXECUTE);
  // Keys go on to the next control, not to a button that cannot take them.
  if (GetFocus() == execute_button)
    SendMessageW(dialog, WM_NEXTDLGCTL, 0, FALSE);
  EnableWindow(execute_button, FALSE);
  JobStart* start = new JobStart{run_decode_job, {}};
  JobRequest& request = start->request;
  request.source_jpeg_path = field_text(dialog, IDC_SOURCE_PATH);
  const bool merge = IsDlgButtonChecked(dialog, IDC_DECODE) != BST_CHECKED;
  if (merge) {
    start->job = run_merge_job;
    request.picture_path = field_text(dialog, IDC_RETOUCHED_PATH);
    request.output_jpeg_path = field_text(dialog, IDC_MERGED_PATH);
    const int tint_mode = static_cast<int>(SendDlgItemMessageW(dialog, IDC_TINT, CB_GETCURSEL, 0, 0));
    request.tint_mode = tint_mode >= 0 && tint_mode < tint_mode_count ? static_cast<TintMode>(tint_mode) : tint_none;
    request.quality100 = IsDlgButtonChecked(dialog, IDC_QUALITY100) == BST_CHECKED;
    // Checked, every changed pixel counts; else the comparison picks its rule.
    const bool exact = IsDlgButtonChecked(dialog, IDC_EXACT) == BST_CHECKED;
    request.comparison_rule = exact ? ComparisonRule::exact : ComparisonRule::automatic;
  } else {
    request.picture_path = field_text(dialog, IDC_DECODED_PATH);
  }
  job_progress.cancel = false;
  {
    std::lock_guard<std::mutex> hold(job_progress.step_lock);
    job_progress.step_text.clear();
  }
  job_progress.pass_length = job_progress.pass_done = 0;
  job_progress.ended = false;
  SetTimer(dialog, progress_timer, progress_interval_ms, nullptr);
  if (_beginthread(job_thread, 0, start) == static_cast<uintptr_t>(-1)) {
    delete start;
    KillTimer(dialog, progress_timer);
    job_running = false;
    EnableWindow(GetDlgItem(dialog, IDC_EXECUTE), TRUE);
  }
}

// The result box takes only input made once it is up: a key pressed or a
// click made before (an Esc or an Enter typed ahead of the job's end) must
// not close it unread. What is queued is dropped, and a hook on the box's
// message loop drops whatever still arrives stamped earlier.
DWORD box_opened_at = 0;

bool is_key_or_click(UINT message)
{
  return (message >= WM_KEYFIRST && message <= WM_KEYLAST) || (message > WM_MOUSEMOVE && message <= WM_MOUSELAST) ||
    (message > WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK);
}

LRESULT CALLBACK drop_earlier_input(int code, WPARAM removal, LPARAM message_pointer)
{
  MSG* message = reinterpret_cast<MSG*>(message_pointer);
  if (code == HC_ACTION && is_key_or_click(message->message) && static_cast<LONG>(message->time - box_opened_at) < 0)
    message->message = WM_NULL;
  return CallNextHookEx(nullptr, code, removal, message_pointer);
}

void show_box_ignoring_earlier_input(HWND dialog, const wchar_t* text, const wchar_t* caption)
{
  MSG queued;
  while (PeekMessageW(&queued, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE) ||
         PeekMessageW(&queued, nullptr, WM_LBUTTONDOWN, WM_MOUSELAST, PM_REMOVE) ||
         PeekMessageW(&queued, nullptr, WM_NCLBUTTONDOWN, WM_NCXBUTTONDBLCLK, PM_REMOVE)) {
  }
  box_opened_at = GetTickCount();
  HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, drop_earlier_input, nullptr, GetCurrentThreadId());
  MessageBoxW(dialog, text, caption, MB_OK);
  if (hook)
    UnhookWindowsHookEx(hook);
}

void show_result(HWND dialog, const JobOutcome& outcome)
{
  SendMessageW(progress_bar, PBM_SETRANGE32, 0, 0);
  const int step_code = outcome.step_code >= 0 && outcome.step_code < step_code_count ? outcome.step_code : 0;
  const PathString caption =
    user_text(outcome.success ? messages::result_caption : messages::error_captions[step_code]);
  show_box_ignoring_earlier_input(dialog, user_text(outcome.text).c_str(), caption.c_str());
  EnableWindow(GetDlgItem(dialog, IDC_EXECUTE), TRUE);
}

// The file chooser of a path field, starting from the path already typed.
void browse_for_path(HWND dialog, int edit_box, bool jpeg, bool save)
{
  static const wchar_t jpeg_filter[] = L"JPEG files(*.jpg)\0*.jpg\0All Files(*.*)\0*.*\0";
  // A merge takes a retouched BMP or PNG, and a decode writes either.
  static const wchar_t picture_filter[] = L"BMP files(*.bmp)\0*.bmp\0PNG files(*.png)\0*.png\0"
                                          L"BMP and PNG files(*.bmp;*.png)\0*.bmp;*.png\0All Files(*.*)\0*.*\0";
  wchar_t path[MAX_PATH] = L"";
  GetDlgItemTextW(dialog, edit_box, path, MAX_PATH);
  OPENFILENAMEW chooser = {};
  chooser.lStructSize = sizeof chooser;
  chooser.hwndOwner = dialog;
  chooser.lpstrFilter = jpeg ? jpeg_filter : picture_filter;
  chooser.lpstrFile = path;
  chooser.nMaxFile = MAX_PATH;
  chooser.lpstrTitle = jpeg ? L"Open JPEG File" : L"Open BMP File";
  chooser.lpstrDefExt = jpeg ? L"jpg" : L"bmp";
  chooser.Flags = OFN_NONETWORKBUTTON | (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  if (save ? GetSaveFileNameW(&chooser) : GetOpenFileNameW(&chooser))
    SetDlgItemTextW(dialog, edit_box, path);
}

// One file dropped on a path field becomes its text; several change nothing.
LRESULT take_dropped_file(HWND edit_box, HDROP drop)
{
  if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) > 1)
    return CallWindowProcW(edit_box_procedure, edit_box, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
  wchar_t path[MAX_PATH] = L"";
  DragQueryFileW(drop, 0, path, MAX_PATH);
  SetWindowTextW(edit_box, path);
  DragFinish(drop);
  return 0;
}

LRESULT CALLBACK edit_drop_proc(HWND edit_box, UINT message, WPARAM wparam, LPARAM lparam)
{
  if (message == WM_DROPFILES)
    return take_dropped_file(edit_box, reinterpret_cast<HDROP>(wparam));
  return CallWindowProcW(edit_box_procedure, edit_box, message, wparam, lparam);
}

// The dialog's font. Its template names a Japanese UI font; where that is
// not installed, the system lays the dialog out in a face of its choosing,
// in which a label may no longer fit its place ("Quality 10"). There the
// controls get that face a pixel smaller at a time until every label fits.
// Where the template's font exists it is kept as it is.
HFONT fitted_font = nullptr;             // the smaller font, when one was needed
constexpr int smallest_font_height = 8;  // pixels

int CALLBACK note_font_found(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found)
{
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool font_installed(const wchar_t* face)
{
  LOGFONTW wanted = {};
  wanted.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(wanted.lfFaceName, face, LF_FACESIZE);
  bool found = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &wanted, note_font_found, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

// Whether a control's text fits it in the font: a check box or radio
// button's text starts after its box, half a digit away.
bool text_fits(HWND control, HFONT font)
{
  const PathString text = window_text(control);
  if (text.empty())
    return true;
  wchar_t kind[16] = L"";
  GetClassNameW(control, kind, 16);
  const LONG style = GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK;
  const bool has_box =
    lstrcmpiW(kind, L"Button") == 0 && style != BS_PUSHBUTTON && style != BS_DEFPUSHBUTTON && style != BS_GROUPBOX;
  HDC context = GetDC(control);
  HGDIOBJ before = SelectObject(context, font);
  SIZE extent = {}, digit = {};
  GetTextExtentPoint32W(context, text.c_str(), static_cast<int>(text.size()), &extent);
  GetTextExtentPoint32W(context, L"0", 1, &digit);
  SelectObject(context, before);
  ReleaseDC(control, context);
  RECT place = {};
  GetClientRect(control, &place);
  const int box = has_box ? GetSystemMetrics(SM_CXMENUCHECK) + digit.cx / 2 : 0;
  return extent.cx + box <= place.right && extent.cy <= place.bottom;
}

bool every_label_fits(HWND dialog, HFONT font)
{
  for (HWND control = GetWindow(dialog, GW_CHILD); control; control = GetWindow(control, GW_HWNDNEXT))
    if (!text_fits(control, font))
      return false;
  return true;
}

void fit_labels(HWND dialog)
{
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  LOGFONTW shape = {};
  if (!font || !GetObjectW(font, sizeof shape, &shape) || font_installed(shape.lfFaceName))
    return;
  int height = shape.lfHeight < 0 ? -shape.lfHeight : shape.lfHeight;
  while (!every_label_fits(dialog, font) && height > smallest_font_height) {
    shape.lfHeight = shape.lfHeight < 0 ? -(--height) : --height;
    if (fitted_font)
      DeleteObject(fitted_font);
    font = fitted_font = CreateFontIndirectW(&shape);
  }
  if (fitted_font)
    for (HWND control = GetWindow(dialog, GW_CHILD); control; control = GetWindow(control, GW_HWNDNEXT))
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(fitted_font), FALSE);
}

void initialise(HWND dialog)
{
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
  const auto icon = [&](int size) {
    return reinterpret_cast<LPARAM>(
      LoadImageW(instance, MAKEINTRESOURCEW(IDI_KESTRIN), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  };
  SendMessageW(dialog, WM_SETICON, ICON_SMALL, icon(16));
  SendMessageW(dialog, WM_SETICON, ICON_BIG, icon(48));

  dialog_window = dialog;
  progress_bar = GetDlgItem(dialog, IDC_PROGRESS);
  step_label = GetDlgItem(dialog, IDC_STEP_LABEL);

  edit_box_procedure = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(GetDlgItem(dialog, IDC_SOURCE_PATH), GWLP_WNDPROC));
  for (int id : path_edit_boxes) {
    HWND edit_box = GetDlgItem(dialog, id);
    DragAcceptFiles(edit_box, TRUE);
    SetWindowLongPtrW(edit_box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_drop_proc));
  }

  CheckRadioButton(dialog, IDC_DECODE, IDC_MERGE, IDC_DECODE);
  choose_decode(dialog, true);
  for (const char* name : tint_mode_names)
    SendDlgItemMessageW(dialog, IDC_TINT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(user_text(name).c_str()));
  SendDlgItemMessageW(dialog, IDC_TINT, CB_SETCURSEL, tint_none, 0);
  fit_labels(dialog);
  job_running = false;
  closing = false;
}

void end_dialog(HWND dialog) { EndDialog(dialog, 0); }

// Closing while a job runs cancels the job: the dialog goes at once from
// the screen, and ends once the job has stopped and taken its files away.
void close(HWND dialog)
{
  if (!job_running)
    return end_dialog(dialog);
  closing = true;
  job_progress.cancel = true;
  ShowWindow(dialog, SW_HIDE);
}

// The job's end, from its message or, should that be lost, from the timer.
void finish_job(HWND dialog)
{
  if (!job_running)
    return;
  job_running = false;
  KillTimer(dialog, progress_timer);
  show_job_progress();  // the label keeps the job's last step
  if (closing)
    return end_dialog(dialog);
  show_result(dialog, job_progress.outcome);
}

}  // namespace

INT_PTR CALLBACK main_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
  switch (message) {
  case WM_INITDIALOG:
    initialise(dialog);
    return TRUE;
  case WM_COMMAND:
    switch (LOWORD(wparam)) {
    case IDCANCEL:
      close(dialog);
      return TRUE;
    case IDC_SOURCE_OPEN:
      browse_for_path(dialog, IDC_SOURCE_PATH, true, false);
      break;
    case IDC_DECODED_OPEN:
      browse_for_path(dialog, IDC_DECODED_PATH, false, true);
      break;
    case IDC_RETOUCHED_OPEN:
      browse_for_path(dialog, IDC_RETOUCHED_PATH, false, false);
      break;
    case IDC_MERGED_OPEN:
      browse_for_path(dialog, IDC_MERGED_PATH, true, true);
      break;
    case IDC_EXECUTE:
      execute(dialog);
      break;
    case IDC_DECODE:
      choose_decode(dialog, true);
      break;
    case IDC_MERGE:
      choose_decode(dialog, false);
      break;
    case IDM_ABOUT:
      MessageBoxW(dialog, user_text(messages::about_text).c_str(), user_text(messages::about_caption).c_str(),
                  MB_OK | MB_ICONINFORMATION);
      break;
    }
    return FALSE;
  case WM_DESTROY:
    dialog_window = nullptr;
    if (fitted_font)
      DeleteObject(fitted_font);
    fitted_font = nullptr;
    return FALSE;
  case WM_TIMER:
    if (wparam == progress_timer && job_running && show_job_progress())
      finish_job(dialog);
    return FALSE;
  case WM_APP:
    // A job's end; a late one, after the timer already saw it, is ignored.
    if (job_running && job_progress.ended)
      finish_job(dialog);
    return FALSE;
  }
  return FALSE;
}

void run_main_dialog(HINSTANCE instance)
{
  DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, main_dialog_proc, 0);
}
