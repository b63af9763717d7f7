// Drives a running kestrin.exe's dialog from another process under wine,
// for the tests and the latency benchmark that run the real program: fills
// its fields and presses Execute, waits for a step, reads what it shows,
// and measures how fast it answers. Keys are sent as real input (SendInput),
// so they queue behind whatever the dialog has not handled yet.
//
//   kestrin_dialog_driver decode <source> <bmp>
//   kestrin_dialog_driver merge <source> <retouched bmp> <output> [label]
//         fill the fields and press Execute; with a label, wait until the
//         step label shows it
//   kestrin_dialog_driver wait-label <text>
//         wait until the step label shows text
//   kestrin_dialog_driver boxes
//         print the caption of every message box the program shows
//   kestrin_dialog_driver latency <output> [seconds at most]
//         during the running job, press Tab every 100 ms and time until the
//         focus moves; then time from the output's arrival to the result
//         box; print both and close the box
//   kestrin_dialog_driver close-latency
//         press Esc and time until the program has ended; a result box that
//         shows up meanwhile is counted and closed
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/res/resource.h"

namespace {

using Clock = LARGE_INTEGER;

double milliseconds_since(const Clock& start)
{
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

Clock now()
{
  Clock time;
  QueryPerformanceCounter(&time);
  return time;
}

// The dialog once it is on the screen, which is after its initialisation.
HWND find_dialog(int seconds)
{
  for (int i = 0; i < seconds * 100; ++i) {
    HWND dialog = FindWindowW(L"#32770", L"Kestrin");
    if (dialog && IsWindowVisible(dialog))
      return dialog;
    Sleep(10);
  }
  std::fprintf(stderr, "no Kestrin dialog\n");
  std::exit(2);
}

std::wstring text_of(HWND window)
{
  wchar_t text[1024] = L"";
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000, &copied);
  return text;
}

void set_text(HWND dialog, int id, const wchar_t* text)
{
  SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

DWORD process_of(HWND window)
{
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process;
}

// The program's message boxes: its other top-level dialogs.
std::vector<HWND> message_boxes(HWND dialog, DWORD process)
{
  struct Search {
    HWND dialog;
    DWORD process;
    std::vector<HWND> found;
  } search{dialog, process, {}};
  EnumWindows(
    [](HWND window, LPARAM pointer) -> BOOL {
      auto* wanted = reinterpret_cast<Search*>(pointer);
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      wchar_t kind[32] = L"";
      GetClassNameW(window, kind, 32);
      if (owner == wanted->process && window != wanted->dialog && IsWindowVisible(window) &&
          std::wcscmp(kind, L"#32770") == 0)
        wanted->found.push_back(window);
      return TRUE;
    },
    reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void press(WORD key)
{
  INPUT keys[2] = {};
  keys[0].type = keys[1].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = keys[1].ki.wVk = key;
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, keys, sizeof(INPUT));
}

HWND focus_of(HWND dialog)
{
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info);
  return info.hwndFocus;
}

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

double median(std::vector<double> values)
{
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Whether the label shows the step, or a later one of the same job: the
// dialog shows the step under way on a timer, so a step shorter than a tick
// (and "Step 3/4" of a small retouch on a busy machine is one) may never show.
bool step_reached(const std::wstring& shown, const std::wstring& wanted)
{
  const std::wstring prefix = L"Step ";
  return shown == wanted ||
    (shown.size() == wanted.size() && shown.compare(0, prefix.size(), prefix) == 0 &&
     wanted.compare(0, prefix.size(), prefix) == 0 && shown > wanted);
}

int wait_label(const wchar_t* text)
{
  HWND dialog = find_dialog(30);
  HWND label = GetDlgItem(dialog, IDC_STEP_LABEL);
  for (int i = 0; i < 60000; ++i) {
    if (step_reached(text_of(label), text))
      return 0;
    Sleep(1);
  }
  std::fprintf(stderr, "the label never showed %ls\n", text);
  return 1;
}

void command(HWND dialog, int id)
{
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

int fill_and_execute(bool merge, int argc, wchar_t** argv)
{
  if (argc < (merge ? 5 : 4))
    return 2;
  HWND dialog = find_dialog(30);
  // What a click on the radio button does; a BM_CLICK from another process
  // is not taken by a window that is not active.
  SendMessageW(GetDlgItem(dialog, IDC_MERGE), BM_SETCHECK, merge ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageW(GetDlgItem(dialog, IDC_DECODE), BM_SETCHECK, merge ? BST_UNCHECKED : BST_CHECKED, 0);
  command(dialog, merge ? IDC_MERGE : IDC_DECODE);
  set_text(dialog, IDC_SOURCE_PATH, argv[2]);
  set_text(dialog, merge ? IDC_RETOUCHED_PATH : IDC_DECODED_PATH, argv[3]);
  if (merge)
    set_text(dialog, IDC_MERGED_PATH, argv[4]);
  command(dialog, IDC_EXECUTE);
  const int label_argument = merge ? 5 : 4;
  return argc > label_argument ? wait_label(argv[label_argument]) : 0;
}

int print_boxes()
{
  HWND dialog = FindWindowW(L"#32770", L"Kestrin");
  if (!dialog)
    return 0;
  for (HWND box : message_boxes(dialog, process_of(dialog)))
    std::printf("%ls\n", text_of(box).c_str());
  return 0;
}

int measure_latency(const wchar_t* output, double most_ms)
{
  HWND dialog = find_dialog(30);
  const Clock start = now();
  std::vector<double> input;
  Clock output_arrived = now(), pressed = now(), answered = now();
  bool arrived = false, waiting = false;
  HWND focus = nullptr;
  while (message_boxes(dialog, process_of(dialog)).empty() && milliseconds_since(start) < most_ms) {
    if (!arrived && exists(output)) {
      output_arrived = now();
      arrived = true;
    }
    if (waiting && focus_of(dialog) != focus) {
      input.push_back(milliseconds_since(pressed));
      answered = now();
      waiting = false;
    }
    // One Tab at a time, 100 ms after the last was answered, while the job runs.
    if (!waiting && !arrived && milliseconds_since(answered) >= 100) {
      focus = focus_of(dialog);
      pressed = now();
      press(VK_TAB);
      waiting = true;
    }
    Sleep(1);
  }
  const double result = arrived ? milliseconds_since(output_arrived) : -1;
  const double worst = input.empty() ? 0 : *std::max_element(input.begin(), input.end());
  std::printf("input_median_ms %.1f\ninput_max_ms %.1f\ninput_samples %zu\nresult_box_ms %.1f\n", median(input), worst,
              input.size(), result);
  std::printf("input_each_ms");
  for (double sample : input)
    std::printf(" %.1f", sample);
  std::printf("\n");
  for (HWND box : message_boxes(dialog, process_of(dialog)))
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  return 0;
}

int measure_close()
{
  HWND dialog = find_dialog(30);
  const DWORD process_id = process_of(dialog);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
  if (!process)
    return 2;
  SetForegroundWindow(dialog);
  const Clock pressed = now();
  press(VK_ESCAPE);
  int boxes = 0;
  while (WaitForSingleObject(process, 1) == WAIT_TIMEOUT && milliseconds_since(pressed) < 60000) {
    for (HWND box : message_boxes(dialog, process_id)) {
      ++boxes;
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      Sleep(100);
    }
  }
  std::printf("close_to_exit_ms %.1f\nboxes_shown %d\n", milliseconds_since(pressed), boxes);
  CloseHandle(process);
  return 0;
}

int probe(double most_ms)
{
  HWND dialog = find_dialog(30);
  const Clock start = now();
  HWND label = GetDlgItem(dialog, IDC_STEP_LABEL);
  while (milliseconds_since(start) < most_ms) {
    const Clock sent = now();
    DWORD_PTR result = 0;
    SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
    const double rtt = milliseconds_since(sent);
    std::printf("%8.1f %7.1f %ls\n", milliseconds_since(start), rtt, text_of(label).c_str());
    Sleep(20);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"decode" || command == L"merge")
    return fill_and_execute(command == L"merge", argc, argv);
  if (command == L"wait-label" && argc > 2)
    return wait_label(argv[2]);
  if (command == L"boxes")
    return print_boxes();
  if (command == L"latency" && argc > 2)
    return measure_latency(argv[2], argc > 3 ? 1000 * _wtof(argv[3]) : 600000);
  if (command == L"probe")
    return probe(1000 * _wtof(argv[2]));
  if (command == L"close-latency")
    return measure_close();
  std::fprintf(stderr, "usage: kestrin_dialog_driver decode|merge|wait-label|boxes|latency|close-latency ...\n");
  return 2;
}
