#!/usr/bin/env bash
# Builds the Windows program and tests it under wine, headless: the Windows
# test program (platform layer and main dialog, in an Xvfb display), its
# dialog tests again in a prefix without the dialog's font, the command-line
# cases against the Linux build's outputs, and the real program's dialog
# closed during a large merge. Leaves a screenshot of the dialog in
# build-windows/dialog.png.
#
#   scripts/test-windows.sh [Linux build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=${1:-build}
windows_build=build-windows
fail() {
  echo "test-windows: $*" >&2
  exit 1
}

scripts/build-windows.sh "$windows_build"
if [ ! -x "$linux_build/tests/kestrin_wine_tests" ]; then
  cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$linux_build" -j"$(nproc 2>/dev/null || echo 2)" --target kestrin kestrin_wine_tests
fi

export WINEPREFIX="$PWD/$windows_build/wineprefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d" LANG=C.UTF-8
run=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-wine-XXXXXX")
xvfb_pid="" wm_pid=""
plain_prefix="$PWD/$windows_build/wineprefix-plain"  # no font substitutes
cleanup() {
  WINEPREFIX="$plain_prefix" wineserver -k 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  [ -z "$wm_pid" ] || kill "$wm_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT

if [ ! -f "$plain_prefix/system.reg" ]; then
  WINEPREFIX="$plain_prefix" wineboot -i >"$run/wineboot.log" 2>&1 ||
    fail "wine cannot make its prefix: $(tail -n 5 "$run/wineboot.log")"
  WINEPREFIX="$plain_prefix" wineserver -w
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >"$run/wineboot.log" 2>&1 || fail "wine cannot make its prefix: $(tail -n 5 "$run/wineboot.log")"
  wineserver -w
  # The dialog's font, MS UI Gothic, is not on Linux: show the dialog in
  # an installed font of about its width, so every label fits as on Windows.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
    /v 'MS UI Gothic' /d 'DejaVu Sans Condensed' /f >/dev/null 2>&1
  wineserver -w
fi
# One server for the whole run, with wine's own services started now, so
# that no later program's output is held open by them.
wineserver -p
wine cmd /c exit >/dev/null 2>&1 || fail "wine cannot run a program"

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$run/display" 2>"$run/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$run/display" ] && break
  sleep 0.1
done
[ -s "$run/display" ] || fail "Xvfb did not start: $(cat "$run/xvfb.log")"
export DISPLAY=":$(cat "$run/display")"
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!

echo "== Windows test program under wine"
(cd "$windows_build" && ctest --output-on-failure)

echo "== the dialog in a prefix without its font"
WINEPREFIX="$plain_prefix" wine "$windows_build/tests/windows/kestrin_windows_tests.exe" \
  --gtest_filter='MainDialog.OpensReadyToDecode:MainDialog.EveryLabel*' >"$run/plain.log" 2>&1 ||
  { cat "$run/plain.log"; fail "the dialog's tests failed without its font"; }
grep -E '^\[ +(OK|FAILED) +\]|MS UI Gothic' "$run/plain.log"
WINEPREFIX="$plain_prefix" wineserver -k 2>/dev/null || true

echo "== command line and dialog under wine against $linux_build"
KESTRIN_WINDOWS_EXE="$PWD/$windows_build/kestrin.exe" \
  KESTRIN_DIALOG_DRIVER="$PWD/$windows_build/tests/windows/kestrin_dialog_driver.exe" \
  "$linux_build/tests/kestrin_wine_tests"

echo "== screenshot of the dialog"
wine "$windows_build/kestrin.exe" &
dialog=""
for _ in $(seq 150); do
  dialog=$(xdotool search --name '^Kestrin$' 2>/dev/null | head -n 1) && [ -n "$dialog" ] && break
  sleep 0.2
done
[ -n "$dialog" ] || fail "the dialog did not open"
sleep 1  # let it paint
import -frame -window "$dialog" "$windows_build/dialog.png"
echo "Screenshot: $windows_build/dialog.png ($(identify -format '%wx%h' "$windows_build/dialog.png"))"
