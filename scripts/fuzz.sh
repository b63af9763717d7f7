#!/usr/bin/env bash
# Fuzzes Kestrin: builds the libFuzzer targets with clang (AddressSanitizer
# and UndefinedBehaviorSanitizer), makes the seed corpus, and runs each
# target for the given number of seconds (default 60). A crash stops the
# run with its input saved under <build>/fuzz-crashes/<target>/; add it to
# tests/fuzz/regressions/<target>/ once it is fixed.
#
#   scripts/fuzz.sh [seconds per target] [build folder] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}
shift $(($# > 2 ? 2 : $#))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(decode bmp_compare retouched_rows png_reader merge drop_road splice stored_extras huffman_scan)

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTRIN_SANITIZE=ON -DKESTRIN_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target "${targets[@]/#/fuzz_}"

corpus="$build/fuzz-corpus"
tests/fuzz/make_corpus.sh "$corpus" >/dev/null  # seeds, beside what earlier runs found
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-fuzz-run-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

for target in "${targets[@]}"; do
  mkdir -p "$corpus/$target" "$build/fuzz-crashes/$target"
  echo "== fuzz_$target for ${seconds}s"
  # The corpus grows with what the run finds; seeds and regressions start it.
  log="$build/fuzz-$target.log"
  regressions=()
  [ -d "tests/fuzz/regressions/$target" ] && regressions=("tests/fuzz/regressions/$target")
  if ! TMPDIR=$scratch "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
      -dict=tests/fuzz/markers.dict -artifact_prefix="$build/fuzz-crashes/$target/" -print_final_stats=1 \
      "$corpus/$target" "${regressions[@]}" >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "fuzz_$target failed: the input is in $build/fuzz-crashes/$target/, the log in $log" >&2
    exit 1
  fi
  grep -E '^#[0-9]+.*(DONE|INITED)|stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
done
