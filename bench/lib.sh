# Shared by the benchmark scripts: timing of whole commands.
# measure RECORD CMD...  runs CMD once and appends "wall_seconds peak_rss_kb cpu_seconds" to the
# file RECORD (cpu = user + system, of CMD and every process it waited for).
bench_runs=${BENCH_RUNS:-5}

measure() {
  local record=$1
  shift
  /usr/bin/time -f '%e %M %U %S' -o "$record.one" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; cat "$record.one" >&2; exit 1; }
  tail -n 1 "$record.one" | awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' >> "$record"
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
  cmake --build "$root/build" -j"$(nproc)" \
    --target kestrin kestrin_count_replaced >/dev/null
  kestrin=$root/build/kestrin
}

# The 6000x4000 4:2:0 photo most benchmarks time.
bench_photo() {
  photo=$work/photo420.jpg
  [ -s "$photo" ] || "$root/bench/make_photo.sh" "$photo"
}

# The photo, decoded, and a copy with a small rectangle retouched (24-bit BMPs).
bench_bmps() {
  bench_photo
  decoded=$work/decoded420.bmp
  retouched=$work/retouched420.bmp
  [ -s "$decoded" ] || djpeg -bmp "$photo" > "$decoded"
  [ -s "$retouched" ] ||
    convert "$decoded" -fill '#3060c0' -draw 'rectangle 2000,1500 2150,1620' -type TrueColor "BMP3:$retouched"
}
