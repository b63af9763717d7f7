#!/usr/bin/env bash
# Times the re-encode step against cjpeg -optimize on the same 6000x4000 BMP
# with the same tables and sampling, runs interleaved, and prints the ratio
# of the median wall times.
#   bench/encode.sh [BUILD_DIR (default build)] [RUNS (default 5)]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${2:-5}
bench_bin=$build/bench/kestrin_encode_bench
[ -x "$bench_bin" ] || { echo "missing $bench_bin: build the project first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/make_photo.sh" "$work/photo.jpg" -quality 90 -sample 2x2
djpeg -bmp "$work/photo.jpg" > "$work/photo.bmp"
echo "picture: $(stat -c %s "$work/photo.bmp") bytes of BMP from a 6000x4000 JPEG (-quality 90 -sample 2x2)"

now() { date +%s%N; }
ours=()
theirs=()
for ((i = 0; i < runs; i++)); do
  t0=$(now)
  "$bench_bin" "$work/photo.bmp" "$work/ours.jpg" "$work/photo.jpg"
  t1=$(now)
  cjpeg -quality 90 -sample 2x2 -optimize "$work/photo.bmp" > "$work/cjpeg.jpg"
  t2=$(now)
  ours+=($(( (t1 - t0) / 1000000 )))
  theirs+=($(( (t2 - t1) / 1000000 )))
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m_ours=$(median "${ours[@]}")
m_theirs=$(median "${theirs[@]}")
echo "kestrin_encode_bench ms: ${ours[*]}  (median $m_ours)"
echo "cjpeg -optimize ms:      ${theirs[*]}  (median $m_theirs)"
echo "sizes: ours $(stat -c %s "$work/ours.jpg"), cjpeg $(stat -c %s "$work/cjpeg.jpg")"
awk -v a="$m_ours" -v b="$m_theirs" 'BEGIN { printf "ratio (ours / cjpeg): %.3f\n", a / b }'
