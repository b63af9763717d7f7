#!/usr/bin/env bash
# Decode speed and memory: kestrin -decode against djpeg -bmp on a 6000x4000
# 4:2:0 picture, interleaved runs. Targets: time <= 0.90x djpeg's, peak RSS
# <= 0.10x the BMP's size.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
bench_photo

rm -f "$work/decode.kestrin" "$work/decode.djpeg"
for _ in $(seq "$bench_runs"); do
  measure "$work/decode.kestrin" "$kestrin" -decode "$photo" "$work/decoded.bmp"
  measure "$work/decode.djpeg" sh -c 'exec djpeg -bmp "$1" > "$2"' - "$photo" "$work/djpeg.bmp"
done
cmp "$work/decoded.bmp" "$work/djpeg.bmp" && echo "output: identical to djpeg -bmp"

bmp_kb=$(( $(stat -c %s "$work/decoded.bmp") / 1024 ))
k_time=$(median 1 "$work/decode.kestrin"); d_time=$(median 1 "$work/decode.djpeg")
k_cpu=$(median 3 "$work/decode.kestrin"); d_cpu=$(median 3 "$work/decode.djpeg")
k_rss=$(median 2 "$work/decode.kestrin"); d_rss=$(median 2 "$work/decode.djpeg")
echo "median wall: kestrin ${k_time}s, djpeg ${d_time}s, ratio $(ratio "$k_time" "$d_time") (target <= 0.90)"
echo "median cpu: kestrin ${k_cpu}s, djpeg ${d_cpu}s, ratio $(ratio "$k_cpu" "$d_cpu")"
echo "peak RSS: kestrin ${k_rss} KB, djpeg ${d_rss} KB; BMP ${bmp_kb} KB; kestrin/BMP $(ratio "$k_rss" "$bmp_kb") (target <= 0.10)"
