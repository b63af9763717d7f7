#!/usr/bin/env bash
# Collage step against jpegtran -drop on a 6000x4000 4:2:0 photo with every
# MCU marked: median wall time ratio and peak RSS of each.
#   bench/collage.sh [runs]      (default 7; builds into build/ if needed)
set -euo pipefail
runs=${1:-7}
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/bench/out
build=$root/build
mkdir -p "$out"

if [ ! -x "$build/bench/kestrin_collage_bench" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target kestrin_collage_bench -j2 >/dev/null
fi
bench=$build/bench/kestrin_collage_bench

# Source photo, and a drop of the same size and tables: the same picture
# decoded and encoded again with the same settings.
[ -s "$out/source.jpg" ] || "$root/bench/make_photo.sh" "$out/source.jpg"
[ -s "$out/drop.jpg" ] || djpeg "$out/source.jpg" | cjpeg -quality 90 -sample 2x2 > "$out/drop.jpg"
# One byte per 16x16 cell, all marked.
cells=$(( ((6000 + 15) / 16) * ((4000 + 15) / 16) ))
head -c "$cells" /dev/zero | tr '\0' '\1' > "$out/map.bin"

run() {  # prints "milliseconds kilobytes"
  local start end rss
  start=$(date +%s%N)
  rss=$( { /usr/bin/time -f %M "$@" > /dev/null; } 2>&1 | tail -n 1)
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 )) $rss"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

: > "$out/kestrin.txt"
: > "$out/jpegtran.txt"
for _ in $(seq "$runs"); do
  run "$bench" "$out/source.jpg" "$out/drop.jpg" "$out/map.bin" "$out/kestrin.jpg" >> "$out/kestrin.txt"
  run sh -c 'exec jpegtran -optimize -copy all -drop +0+0 "$1" "$2" > "$3"' sh \
    "$out/drop.jpg" "$out/source.jpg" "$out/jpegtran.jpg" >> "$out/jpegtran.txt"
done

k_ms=$(cut -d' ' -f1 "$out/kestrin.txt" | median)
j_ms=$(cut -d' ' -f1 "$out/jpegtran.txt" | median)
k_kb=$(cut -d' ' -f2 "$out/kestrin.txt" | sort -n | tail -n 1)
j_kb=$(cut -d' ' -f2 "$out/jpegtran.txt" | sort -n | tail -n 1)
echo "runs: $runs"
echo "kestrin collage: median ${k_ms} ms, peak RSS ${k_kb} KiB"
echo "jpegtran -drop:  median ${j_ms} ms, peak RSS ${j_kb} KiB"
awk -v k="$k_ms" -v j="$j_ms" -v kr="$k_kb" -v jr="$j_kb" \
  'BEGIN { printf "time ratio %.3f, RSS ratio %.3f\n", k / j, kr / jr }'
