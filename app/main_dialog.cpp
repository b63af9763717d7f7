#include "app/main_dialog.h"

#include <commctrl.h>
#include <commdlg.h>
#include <process.h>
#include <shellapi.h>

#include <string>

#include "app/res/resource.h"
#include "jobs/decode_job.h"
#include "jobs/job_context.h"
#include "jobs/merge_job.h"

namespace {

const wchar_t about_text[] = L"Kestrin V" KESTRIN_VERSION_TEXT
                             L"\nRetouch a JPEG without recompressing what you did not touch.";
const wchar_t about_caption[] = L"About Kestrin";
const wchar_t result_caption[] = L"Result";

// The dialog's state. One dialog runs at a time, and one job in it.
HWND dialog_window = nullptr;
HWND progress_bar = nullptr;
HWND step_label = nullptr;
WNDPROC edit_box_procedure = nullptr;  // what the path edit boxes did before they took drops
bool job_running = false;
bool closing = false;  // the dialog closes once the running job has stopped

const int path_edit_boxes[] = {IDC_SOURCE_PATH, IDC_DECODED_PATH, IDC_RETOUCHED_PATH, IDC_MERGED_PATH};
const int decode_row[] = {IDC_DECODED_LABEL, IDC_DECODED_PATH, IDC_DECODED_OPEN};
const int merge_rows[] = {IDC_RETOUCHED_LABEL, IDC_RETOUCHED_PATH, IDC_RETOUCHED_OPEN, IDC_MERGED_LABEL,
                          IDC_MERGED_PATH,     IDC_MERGED_OPEN,    IDC_TINT,           IDC_QUALITY100};

// The progress channel: the bar's messages are posted, so a job never
// waits for the dialog; the label is set synchronously.
void post_progress_begin(unsigned count)
{
  PostMessageW(progress_bar, PBM_SETRANGE, 0, static_cast<LPARAM>(count) << 16);
  PostMessageW(progress_bar, PBM_SETSTEP, 1, 0);
}

void post_progress_step() { PostMessageW(progress_bar, PBM_STEPIT, 0, 0); }

void send_step_text(const PathChar* text) { SendMessageW(step_label, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)); }

// The job's completion signal.
void post_job_finished(int success, int step_code) { PostMessageW(dialog_window, WM_APP, success, step_code); }

// Thread bodies; their argument is the dialog, which post_job_finished knows.
void decode_thread(void*) { run_decode_job(post_job_finished); }
void merge_thread(void*) { run_merge_job(post_job_finished); }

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

// The whole text of a field: a path longer than a request holds is refused
// by the job, never cut into another file's name.
PathString field_text(HWND dialog, int id)
{
  HWND field = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthW(field);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(field, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(copied));
  return text;
}

void execute(HWND dialog)
{
  if (job_running)
    return;
  job_running = true;
  EnableWindow(GetDlgItem(dialog, IDC_EXECUTE), FALSE);
  job_request = JobRequest{};
  job_request.source_jpeg_path = field_text(dialog, IDC_SOURCE_PATH);
  const bool merge = IsDlgButtonChecked(dialog, IDC_DECODE) != BST_CHECKED;
  if (merge) {
    job_request.bmp_path = field_text(dialog, IDC_RETOUCHED_PATH);
    job_request.output_jpeg_path = field_text(dialog, IDC_MERGED_PATH);
    job_request.tint_mode = static_cast<int>(SendDlgItemMessageW(dialog, IDC_TINT, CB_GETCURSEL, 0, 0));
    if (job_request.tint_mode < 0 || job_request.tint_mode >= tint_mode_count)
      job_request.tint_mode = TINT_NONE;
    job_request.quality100 = IsDlgButtonChecked(dialog, IDC_QUALITY100) == BST_CHECKED ? 1 : 0;
  } else {
    job_request.bmp_path = field_text(dialog, IDC_DECODED_PATH);
  }
  clear_job_cancel();
  if (_beginthread(merge ? merge_thread : decode_thread, 0, dialog) == static_cast<uintptr_t>(-1)) {
    job_running = false;
    EnableWindow(GetDlgItem(dialog, IDC_EXECUTE), TRUE);
  }
}

void show_result(HWND dialog, WPARAM success, LPARAM step_code)
{
  PostMessageW(progress_bar, PBM_SETRANGE, 0, 0);
  PostMessageW(progress_bar, PBM_SETSTEP, 1, 0);
  const wchar_t* caption = success ? result_caption : ErrorCaptions[step_code >= 0 && step_code < step_code_count ? step_code : 0];
  MessageBoxW(dialog, ResultText.c_str(), caption, MB_OK);
  EnableWindow(GetDlgItem(dialog, IDC_EXECUTE), TRUE);
}

// The file chooser of a path field, starting from the path already typed.
void browse_for_path(HWND dialog, int edit_box, bool jpeg, bool save)
{
  static const wchar_t jpeg_filter[] = L"JPEG files(*.jpg)\0*.jpg\0All Files(*.*)\0*.*\0";
  static const wchar_t bmp_filter[] = L"BMP files(*.bmp)\0*.bmp\0All Files(*.*)\0*.*\0";
  wchar_t path[MAX_PATH] = L"";
  GetDlgItemTextW(dialog, edit_box, path, MAX_PATH);
  OPENFILENAMEW chooser = {};
  chooser.lStructSize = sizeof chooser;
  chooser.hwndOwner = dialog;
  chooser.lpstrFilter = jpeg ? jpeg_filter : bmp_filter;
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

void initialise(HWND dialog)
{
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
  const auto icon = [&](int size) {
    return reinterpret_cast<LPARAM>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_KESTRIN), IMAGE_ICON, size, size,
                                               LR_DEFAULTCOLOR));
  };
  SendMessageW(dialog, WM_SETICON, ICON_SMALL, icon(16));
  SendMessageW(dialog, WM_SETICON, ICON_BIG, icon(48));

  dialog_window = dialog;
  progress_bar = GetDlgItem(dialog, IDC_PROGRESS);
  step_label = GetDlgItem(dialog, IDC_STEP_LABEL);
  progress_channel.begin = post_progress_begin;
  progress_channel.step = post_progress_step;
  progress_channel.show_step_text = send_step_text;

  edit_box_procedure = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(GetDlgItem(dialog, IDC_SOURCE_PATH), GWLP_WNDPROC));
  for (int id : path_edit_boxes) {
    HWND edit_box = GetDlgItem(dialog, id);
    DragAcceptFiles(edit_box, TRUE);
    SetWindowLongPtrW(edit_box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_drop_proc));
  }

  CheckRadioButton(dialog, IDC_DECODE, IDC_MERGE, IDC_DECODE);
  choose_decode(dialog, true);
  for (const PathChar* name : TintModeNames)
    SendDlgItemMessageW(dialog, IDC_TINT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  SendDlgItemMessageW(dialog, IDC_TINT, CB_SETCURSEL, TINT_NONE, 0);
  job_running = false;
  closing = false;
}

// Closing while a job runs cancels the job; the dialog goes once the job
// has cleaned up and reported.
void close(HWND dialog)
{
  if (!job_running) {
    progress_channel = ProgressChannel{};
    EndDialog(dialog, 0);
    return;
  }
  closing = true;
  request_job_cancel();
}

}  // namespace

INT_PTR CALLBACK main_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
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
      MessageBoxW(dialog, about_text, about_caption, MB_OK | MB_ICONINFORMATION);
      break;
    }
    return FALSE;
  case WM_DESTROY:
    // No job reports to a window that is gone.
    progress_channel = ProgressChannel{};
    dialog_window = nullptr;
    return FALSE;
  case WM_APP:
    job_running = false;
    if (closing) {
      close(dialog);
      return FALSE;
    }
    show_result(dialog, wparam, lparam);
    return FALSE;
  }
  return FALSE;
}

void run_main_dialog(HINSTANCE instance)
{
  DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, main_dialog_proc, 0);
}
