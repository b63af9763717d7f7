#!/usr/bin/env bash
# The Windows dialog's answers, under wine in a headless X server, with a
# 6000x4000 picture: the time from a merge's or a decode's output arriving
# to its result box, the time the dialog takes to answer a key (Tab) while
# a merge runs, and the time from Esc during a merge to the program's end.
# Targets: result box <= 300 ms, key <= 100 ms, close to exit <= 1000 ms,
# and no result box after a close.
#   bench/dialog.sh [kestrin.exe, default build-windows/kestrin.exe]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
bench_bmps
exe=${1:-$root/build-windows/kestrin.exe}
driver=$root/build-windows/tests/windows/kestrin_dialog_driver.exe
[ -f "$driver" ] && [ -f "$root/build-windows/kestrin.exe" ] || "$root/scripts/build-windows.sh" >/dev/null

export WINEPREFIX=$root/build-windows/wineprefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d" LANG=C.UTF-8
[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; }
display_file=$(mktemp)
xvfb_pid="" wm_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -z "$wm_pid" ] || kill "$wm_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -f "$display_file"
}
trap cleanup EXIT
wineserver -p
wine cmd /c exit >/dev/null 2>&1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$display_file")"
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!

wpath() { local path=$1; echo "Z:${path//\//\\}"; }
value() { awk -v key="$1" '$1 == key { print $2 }' "$work/dialog.one"; }
# Each measure runs in a program of its own, which is then ended.
start() {
  wine "$exe" >/dev/null 2>&1 &
  program=$!
}
stop() {
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
}
# A run whose driver fails adds nothing to the figures.
driver() { wine "$driver" "$@" >"$work/dialog.one" || : >"$work/dialog.one"; }

rm -f "$work"/dialog.{merge,decode,close}
for _ in $(seq "$bench_runs"); do
  rm -f "$work/dialog-merged.jpg" "$work/dialog-decoded.bmp"
  start
  driver merge "$(wpath "$photo")" "$(wpath "$retouched")" "$(wpath "$work/dialog-merged.jpg")"
  driver latency "$(wpath "$work/dialog-merged.jpg")"
  [ -z "$(value result_box_ms)" ] ||
    echo "$(value result_box_ms) $(value input_median_ms) $(value input_max_ms)" >>"$work/dialog.merge"
  stop

  start
  driver decode "$(wpath "$photo")" "$(wpath "$work/dialog-decoded.bmp")"
  driver latency "$(wpath "$work/dialog-decoded.bmp")"
  [ -z "$(value result_box_ms)" ] || echo "$(value result_box_ms)" >>"$work/dialog.decode"
  stop

  rm -f "$work/dialog-merged.jpg"
  start
  driver merge "$(wpath "$photo")" "$(wpath "$retouched")" "$(wpath "$work/dialog-merged.jpg")" "Step 1/4"
  driver close-latency
  [ -z "$(value close_to_exit_ms)" ] ||
    echo "$(value close_to_exit_ms) $(value boxes_shown)" >>"$work/dialog.close"
  stop  # one that has not ended within the driver's minute
done

echo "kestrin.exe: $exe ($bench_runs runs, medians of those that completed)"
echo "merge: result box $(median 1 "$work/dialog.merge") ms after the output (target <= 300);" \
  "key during the job: median $(median 2 "$work/dialog.merge") ms, worst $(median 3 "$work/dialog.merge") ms (target <= 100)"
echo "decode: result box $(median 1 "$work/dialog.decode") ms after the output (target <= 300)"
echo "Esc during a merge: program ended after $(median 1 "$work/dialog.close") ms (target <= 1000);" \
  "result boxes shown: $(awk '{ boxes += $2 } END { print boxes + 0 }' "$work/dialog.close") in $bench_runs runs (target 0)"
