#!/usr/bin/env bash
# Times the compare step on two 6000x4000 24-bit BMPs against cmp reading two
# identical copies in full (cmp stops at the first difference, so identical
# files are its full-read reference). Runs are interleaved; medians compared.
#   bench/compare.sh [BUILD_DIR] [RUNS]     (defaults: build, 9)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${2:-9}
bench=$build/bench/kestrin_compare_bench
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/make_photo.sh" "$work/photo.jpg"
djpeg -bmp "$work/photo.jpg" > "$work/source.bmp"
cp "$work/source.bmp" "$work/copy.bmp"
# The retouch: a filled rectangle, written back as a 24-bit BMP with a 40-byte header.
convert "$work/source.bmp" -fill '#c03020' -draw 'rectangle 2000,1500 2400,1700' \
  -type TrueColor BMP3:"$work/retouched.bmp"
ls -l "$work"/*.bmp

now() { date +%s%N; }
step_times=()
cmp_times=()
# One untimed pass each to warm the page cache.
"$bench" "$work/source.bmp" "$work/retouched.bmp" "$work/map.bin"
cmp "$work/source.bmp" "$work/copy.bmp"
for ((i = 0; i < runs; i++)); do
  t0=$(now); "$bench" "$work/source.bmp" "$work/retouched.bmp" "$work/map.bin"; t1=$(now)
  cmp "$work/source.bmp" "$work/copy.bmp"; t2=$(now)
  step_times+=($(((t1 - t0) / 1000)))
  cmp_times+=($(((t2 - t1) / 1000)))
done
changed=$(od -An -v -tu1 "$work/map.bin" | tr -s ' ' '\n' | grep -cv '^0*$' || true)
echo "map: $(stat -c %s "$work/map.bin") bytes, $changed cells changed"

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
step_median=$(median "${step_times[@]}")
cmp_median=$(median "${cmp_times[@]}")
echo "compare step: ${step_times[*]} us (median $step_median)"
echo "cmp:          ${cmp_times[*]} us (median $cmp_median)"
awk -v s="$step_median" -v c="$cmp_median" 'BEGIN {printf "ratio compare/cmp: %.2f\n", s / c}'
