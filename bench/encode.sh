#!/usr/bin/env bash
# The re-encode step against cjpeg -optimize with the same tables and
# sampling, on the same 6000x4000 BMP, interleaved runs. Target: <= 1.10x.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_setup
bench_bmps

rm -f "$work/encode.kestrin" "$work/encode.cjpeg"
for _ in $(seq "$bench_runs"); do
  measure "$work/encode.kestrin" "$bench_bin/kestrin_encode_bench" "$decoded" "$work/encoded.jpg" "$photo"
  measure "$work/encode.cjpeg" sh -c 'exec cjpeg -quality 90 -sample 2x2 -optimize "$1" > "$2"' - "$decoded" "$work/cjpeg.jpg"
done
echo "sizes: kestrin $(stat -c %s "$work/encoded.jpg"), cjpeg $(stat -c %s "$work/cjpeg.jpg")"
report "re-encode step" "$work/encode.kestrin" "cjpeg -optimize" "$work/encode.cjpeg" 1.10
