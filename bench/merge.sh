#!/usr/bin/env bash
# Merge speed and memory on a 6000x4000 4:2:0 q90 picture with a small
# retouched rectangle: kestrin -merge against the by-hand pipeline that
# gives the same kind of lossless result (djpeg -bmp; cjpeg -optimize of the
# retouched BMP; jpegtran -drop), interleaved runs.
# Targets: time <= 1.00x the pipeline's; peak RSS <= 2.5x the decoded RGB size.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup

bench_bmps

pipeline() {
  djpeg -bmp "$1" > "$work/pipe-decoded.bmp"
  cjpeg -quality 90 -sample 2x2 -optimize "$2" > "$work/pipe-drop.jpg"
  jpegtran -optimize -copy all -drop +0+0 "$work/pipe-drop.jpg" "$1" > "$3"
}
export -f pipeline
export work

rm -f "$work/merge.kestrin" "$work/merge.pipeline"
for _ in $(seq "$bench_runs"); do
  measure "$work/merge.kestrin" env TMPDIR="$work" "$kestrin" -merge "$photo" "$retouched" "$work/merged.jpg"
  measure "$work/merge.pipeline" bash -c 'pipeline "$@"' - "$photo" "$retouched" "$work/pipeline.jpg"
done

rgb_kb=$(( 6000 * 4000 * 3 / 1024 ))
k_time=$(median 1 "$work/merge.kestrin"); p_time=$(median 1 "$work/merge.pipeline")
k_rss=$(median 2 "$work/merge.kestrin"); p_rss=$(median 2 "$work/merge.pipeline")
echo "median wall: kestrin ${k_time}s, pipeline ${p_time}s, ratio $(ratio "$k_time" "$p_time") (target <= 1.00)"
echo "peak RSS: kestrin ${k_rss} KB (pipeline's largest step ${p_rss} KB); decoded RGB ${rgb_kb} KB; kestrin/RGB $(ratio "$k_rss" "$rgb_kb") (target <= 2.50)"
"$root/build/tests/kestrin_count_replaced" "$photo" "$work/merged.jpg"
