// Entry point of the Windows program: without arguments the main dialog,
// with arguments the console command.
#include <windows.h>

#include <cstdlib>

#include <commctrl.h>
#include <shellapi.h>

#include "app/command_line.h"
#include "app/main_dialog.h"
#include "app/res/resource.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) {
    LocalFree(argv);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    run_main_dialog(instance);
    return 0;
  }
  const int status = run_command_line(argc, argv);
  LocalFree(argv);
  std::exit(status);
}
