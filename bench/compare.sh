#!/usr/bin/env bash
# The compare step on two 6000x4000 24-bit BMPs against cmp reading two
# identical copies in full (cmp stops at the first difference, so identical
# files are its full-read reference). Interleaved runs. Target: <= 1.5x cmp.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
bench_bmps
[ -s "$work/decoded420-copy.bmp" ] || cp "$decoded" "$work/decoded420-copy.bmp"

rm -f "$work/compare.kestrin" "$work/compare.cmp"
for _ in $(seq "$bench_runs"); do
  measure "$work/compare.kestrin" "$bench_bin/kestrin_compare_bench" "$decoded" "$retouched" "$work/map.bin"
  measure "$work/compare.cmp" cmp "$decoded" "$work/decoded420-copy.bmp"
done
changed=$(od -An -v -tu1 "$work/map.bin" | tr -s ' ' '\n' | grep -cv '^0*$' || true)
echo "map: $(stat -c %s "$work/map.bin") bytes, $changed cells changed"
report "compare step" "$work/compare.kestrin" cmp "$work/compare.cmp" 1.5
