# Shared by the benchmark scripts: timing of whole commands.
# measure OUTVAR CMD...  runs CMD once and appends "wall_seconds peak_rss_kb" to OUTVAR's file.
bench_runs=${BENCH_RUNS:-5}

measure() {
  local record=$1
  shift
  /usr/bin/time -f '%e %M' -o "$record.one" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; cat "$record.one" >&2; exit 1; }
  tail -n 1 "$record.one" >> "$record"
}

# median COLUMN FILE
median() {
  cut -d' ' -f"$1" "$2" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0) ? a / b : 0 }'; }

# Where the benchmarks build and keep their files.
bench_setup() {
  root=$(cd "$(dirname "${BASH_SOURCE[1]}")/.." && pwd)
  work=${BENCH_DIR:-$root/bench/out}
  mkdir -p "$work"
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j"$(nproc)" --target kestrin >/dev/null
  kestrin=$root/build/kestrin
  photo=$work/photo420.jpg
  [ -s "$photo" ] || "$root/bench/make_photo.sh" "$photo"
}
