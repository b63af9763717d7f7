#!/usr/bin/env bash
# Runs the same decodes and merges through two builds of Kestrin and compares
# what each gives: the file written (byte for byte), the text printed (its
# first line shown when they differ) and the exit status. A tool for
# refactors, not a test: it asserts nothing but that the two builds agree.
# Prints a summary and fails on any difference.
#
#   scripts/compare-builds.sh OLD_KESTRIN NEW_KESTRIN
#
# The merges: 10 codings and samplings x 3 sizes x 3 retouches (none, a small
# rectangle, the whole picture negated) x -merge and -merge100 x 3 tints
# (none, Invert, R): 540 of them, after each source's decode to a BMP and to
# a PNG. Then the seed inputs of tests/fuzz/make_corpus.sh for the decode and
# merge targets, as files: every JPEG decoded, every pair merged with the
# options its first byte gives (the tint, and -merge100).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: scripts/compare-builds.sh OLD_KESTRIN NEW_KESTRIN" >&2; exit 2; }
declare -A kestrin=([old]=$(realpath "$1") [new]=$(realpath "$2"))
for side in old new; do
  [ -x "${kestrin[$side]}" ] || { echo "not a program: ${kestrin[$side]}" >&2; exit 2; }
done
cd "$(dirname "$0")/.."
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/old" "$work/new"

runs=0 differing=0
declare -A statuses=()

first_line() { head -n 1 "$1" | cut -c 1-100; }

# compare NAME OUTPUT ARGUMENT...: runs each build with the arguments in a
# folder of its own, where OUTPUT (a file name) is written, and compares.
compare() {
  local name=$1 output=$2 side status stream differences=()
  shift 2
  for side in old new; do
    rm -f "$work/$side/$output"
    status=0
    (cd "$work/$side" && exec "${kestrin[$side]}" "$@" >stdout 2>stderr </dev/null) || status=$?
    echo "$status" > "$work/$side/status"
  done
  runs=$((runs + 1))
  status=$(cat "$work/new/status")
  statuses[$status]=$((${statuses[$status]:-0} + 1))
  cmp -s "$work/old/status" "$work/new/status" ||
    differences+=("exit status $(cat "$work/old/status") against $status")
  for stream in stdout stderr; do
    cmp -s "$work/old/$stream" "$work/new/$stream" ||
      differences+=("$stream \"$(first_line "$work/old/$stream")\" against \"$(first_line "$work/new/$stream")\"")
  done
  if [ -e "$work/old/$output" ] || [ -e "$work/new/$output" ]; then
    cmp -s "$work/old/$output" "$work/new/$output" || differences+=("the bytes of $output")
  fi
  if [ ${#differences[@]} -gt 0 ]; then
    differing=$((differing + 1))
    printf 'differs: %s: %s\n' "$name" "$(IFS=';'; echo "${differences[*]}")"
  fi
}

# The table of merges, each source decoded first.
codings=("-sample 2x2" "-sample 2x1" "-sample 1x1" "-sample 1x1,2x2,1x1" "-grayscale" "-progressive"
         "-arithmetic" "-restart 1" "-optimize" "-quality 100")
sizes=(77x61 320x240 1000x750)
merges=0 decodes=0
for size in "${sizes[@]}"; do
  convert logo: -resize "$size!" ppm:"$work/in/picture.ppm"
  width=${size%x*} height=${size#*x}
  for coding in "${codings[@]}"; do
    name="$size ${coding// /}"
    source=$work/in/source.jpg
    # shellcheck disable=SC2086
    cjpeg $coding "$work/in/picture.ppm" > "$source"
    compare "$name -decode bmp" picture.bmp -decode "$source" picture.bmp
    cp "$work/new/picture.bmp" "$work/in/none.bmp"
    compare "$name -decode png" picture.png -decode "$source" picture.png
    decodes=$((decodes + 2))
    convert "$work/in/none.bmp" -fill red \
      -draw "rectangle $((width / 3)),$((height / 3)) $((width / 3 + 9)),$((height / 3 + 6))" \
      -type TrueColor "BMP3:$work/in/rectangle.bmp"
    convert "$work/in/none.bmp" -negate -type TrueColor "BMP3:$work/in/negated.bmp"
    for retouch in none rectangle negated; do
      for merge in -merge -merge100; do
        for tint in "" Invert R; do
          compare "$name $retouch $merge ${tint:-untinted}" out.jpg \
            "$merge" "$source" "$work/in/$retouch.bmp" out.jpg ${tint:+"$tint"}
          merges=$((merges + 1))
        done
      done
    done
  done
done

# The fuzz seeds that are files a user could hand the program.
tests/fuzz/make_corpus.sh "$work/corpus" >/dev/null
tints=(None Invert Light Dark R G B)
seed_decodes=0 seed_merges=0
for seed in "$work/corpus/decode/"*; do
  compare "decode seed $(basename "$seed")" picture.bmp -decode "$seed" picture.bmp
  seed_decodes=$((seed_decodes + 1))
done
# A merge seed: an options byte, the source's length (4 bytes, little-endian),
# the source, then the retouched picture.
for seed in "$work/corpus/merge/"*; do
  read -r options b0 b1 b2 b3 < <(od -An -tu1 -N5 "$seed")
  length=$((b0 | b1 << 8 | b2 << 16 | b3 << 24))
  tail -c +6 "$seed" | head -c "$length" > "$work/in/seed.jpg"
  tail -c +$((6 + length)) "$seed" > "$work/in/seed-retouched.bmp"
  merge=-merge
  [ $((options >> 3 & 1)) -eq 0 ] || merge=-merge100
  name="merge seed $(basename "$seed")"
  compare "$name, its source decoded" picture.bmp -decode "$work/in/seed.jpg" picture.bmp
  compare "$name" out.jpg "$merge" "$work/in/seed.jpg" "$work/in/seed-retouched.bmp" out.jpg \
    "${tints[options % 7]}"
  seed_decodes=$((seed_decodes + 1))
  seed_merges=$((seed_merges + 1))
done

summary=""
for status in $(printf '%s\n' "${!statuses[@]}" | sort -n); do
  summary+=" ${statuses[$status]} exited $status;"
done
echo "Compared $runs runs: $merges merges and $decodes decodes of the table, $seed_decodes decodes and" \
  "$seed_merges merges of fuzz seeds.${summary%;}."
if [ "$differing" -gt 0 ]; then
  echo "$differing of $runs runs differ between ${kestrin[old]} and ${kestrin[new]}."
  exit 1
fi
echo "Every output, text and exit status is the same in both builds."
