// The main dialog: file fields, choosers, drag and drop, the decode or
// merge choice, tint and quality-100 options, progress, and the result.
#pragma once

#include <windows.h>

// Runs dialog 101 modally; returns when it is closed.
void run_main_dialog(HINSTANCE instance);

// The dialog procedure, also used by the dialog's tests.
INT_PTR CALLBACK main_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
