#!/usr/bin/env bash
# How well kestrin -merge tells a retouch from another decoder's or a JPEG
# save's noise: for pictures made here, retouched through each workflow
# below with each edit, and merged in each mode the program offers, how many
# MCUs nobody touched it replaced anyway, how many edited MCUs it missed (all,
# and those whose edit moved a sample by 24 levels or more, and by 8 or more),
# and the CPU time of the merges. It asserts nothing; it shows the rates.
#   bench/tolerant.sh                          this tree's build
#   KESTRIN=/path/to/kestrin bench/tolerant.sh another build (say, main's)
#   TOLERANT_MODES="auto exact" ...            only these modes (auto, exact,
#                                              tolerant) where the program has them
#   TOLERANT_PICTURES="rose-420-q85 ..." ...   only these pictures
# The modes: automatic (no option) always; -exact and -tolerant when the
# usage text names them, placed where a trial merge shows they take effect
# (right after -merge, or after the output's name).
# The oracle is this tree's kestrin_count_replaced, which reads the JPEGs
# with the library and the BMPs itself: an MCU is replaced when any of its
# coefficients differs from the source's; it is edited when any sample of
# the edited picture differs from the unedited picture of the same workflow
# (so after a JPEG save, an edit's whole block and the upsampling's fringe),
# and its edit level is the largest such difference. An edited MCU the merge
# re-encoded back to the source's very coefficients (a light edit that the
# source's quantization takes away) counts as missed: the kestrin workflow's
# misses in the exact mode are those alone.
# Pictures (about 5.7 megapixels in all), made with make_photo.sh,
# ImageMagick and cjpeg:
#   photo-420-q90 1280x960, photo-422-q80 1024x680, photo-444-q95 1000x752,
#   photo-420-q75 800x600          plasma with grain, as make_photo.sh makes it
#   rose-420-q85 960x640, logo-422-q92 800x600, wizard-444-q88 640x800,
#   granite-420-q95 800x600 (tiled), netscape-422-q75 864x576
#                                  ImageMagick's built-in pictures
# Workflows, each giving the retouched picture P:
#   kestrin        kestrin -decode (the exact retouch)
#   djpeg-float, djpeg-fast, djpeg-nosmooth
#                  djpeg -dct float, -dct fast, -nosmooth
#   java           Java's ImageIO (a small program compiled here with javac;
#                  skipped when there is no javac)
#   imagemagick    convert reading the JPEG
#   pillow         Pillow's Image.open (Debian's python3)
#                  (with Debian's libraries, Java's, ImageMagick's and
#                  Pillow's decodes are Kestrin's to the bit: exact retouches
#                  through other programs)
#   cjpeg-qN, cjpeg-qN-444 (N = 75, 85, 90, 95)
#                  Kestrin's decode, edited, saved by cjpeg -quality N with
#                  the source's sampling or 4:4:4, decoded by djpeg
#   im-q85, im-q92 the same saved by ImageMagick (its own sampling: 4:2:0
#                  below q90, 4:4:4 from q90)
# Edits (each on the workflow's picture, before any save): none; rectangle
# (+40 levels over a region); clone (a region copied over another); text
# (drawn by convert); blur (Gaussian, radius 3, over a region); tint (+6
# levels of red over a region); invert (one pixel inverted); pixel (one
# pixel moved by 12 levels).
# Everything is in $BENCH_DIR/tolerant (default bench/out/tolerant); each
# merge's numbers in results.tsv.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-$root/bench/out}/tolerant
mkdir -p "$work/corpus"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ -z "${KESTRIN:-}" ]; then
  cmake --build "$root/build" -j"$(nproc)" --target kestrin kestrin_count_replaced >/dev/null
  KESTRIN=$root/build/kestrin
else
  cmake --build "$root/build" -j"$(nproc)" --target kestrin_count_replaced >/dev/null
fi
count=$root/build/kestrin_count_replaced
started=$SECONDS

# name size sampling quality, then how the pixels are made.
pictures=(
  "photo-420-q90 1280x960 2x2 90 photo"
  "photo-422-q80 1024x680 2x1 80 photo"
  "photo-444-q95 1000x752 1x1 95 photo"
  "photo-420-q75 800x600 2x2 75 photo"
  "rose-420-q85 960x640 2x2 85 rose:"
  "logo-422-q92 800x600 2x1 92 logo:"
  "wizard-444-q88 640x800 1x1 88 wizard:"
  "granite-420-q95 800x600 2x2 95 tile"
  "netscape-422-q75 864x576 2x1 75 netscape:"
)
make_picture() {  # NAME SIZE SAMPLING QUALITY HOW
  local out=$work/corpus/$1.jpg
  [ -s "$out" ] && return
  case $5 in
    photo) PHOTO_SIZE=$2 "$root/bench/make_photo.sh" "$out" -quality "$4" -sample "$3" ;;
    tile) convert -size "$2" tile:granite: ppm:- | cjpeg -quality "$4" -sample "$3" > "$out" ;;
    *) convert "$5" -resize "$2!" ppm:- | cjpeg -quality "$4" -sample "$3" > "$out" ;;
  esac
}

# Java's decoder, compiled once.
java_classes=
if command -v javac > /dev/null && command -v java > /dev/null; then
  java_classes=$work/java
  if [ ! -s "$java_classes/DecodeJpeg.class" ]; then
    mkdir -p "$java_classes"
    cat > "$java_classes/DecodeJpeg.java" <<'EOF'
import java.awt.image.BufferedImage;
import java.io.File;
import javax.imageio.ImageIO;

// Decodes a JPEG with ImageIO and writes its pixels as a 24-bit BMP.
public class DecodeJpeg {
  public static void main(String[] paths) throws Exception {
    BufferedImage decoded = ImageIO.read(new File(paths[0]));
    BufferedImage rgb = new BufferedImage(decoded.getWidth(), decoded.getHeight(), BufferedImage.TYPE_3BYTE_BGR);
    rgb.getGraphics().drawImage(decoded, 0, 0, null);
    if (!ImageIO.write(rgb, "bmp", new File(paths[1])))
      throw new Exception("no BMP writer");
  }
}
EOF
    javac -d "$java_classes" "$java_classes/DecodeJpeg.java"
  fi
else
  echo "note: no javac, the java workflow is skipped"
fi

decoders=(kestrin djpeg-float djpeg-fast djpeg-nosmooth java imagemagick pillow)
resaves=(cjpeg-q75 cjpeg-q75-444 cjpeg-q85 cjpeg-q85-444 cjpeg-q90 cjpeg-q90-444 cjpeg-q95 cjpeg-q95-444 im-q85 im-q92)
edits=(none rectangle clone text blur tint invert pixel)

decode() {  # DECODER JPEG BMP
  case $1 in
    kestrin) "$KESTRIN" -decode "$2" "$3" > /dev/null ;;
    djpeg-float) djpeg -dct float -bmp "$2" > "$3" ;;
    djpeg-fast) djpeg -dct fast -bmp "$2" > "$3" ;;
    djpeg-nosmooth) djpeg -nosmooth -bmp "$2" > "$3" ;;
    java) java -cp "$java_classes" DecodeJpeg "$2" "$3" ;;
    imagemagick) convert "$2" -type TrueColor "BMP3:$3" ;;
    pillow) /usr/bin/python3 -c '
import sys
from PIL import Image
Image.open(sys.argv[1]).convert("RGB").save(sys.argv[2])' "$2" "$3" ;;
  esac
}

# The picture BASE with each edit, as DIR/EDIT.bmp. The regions lie off the
# MCU grid (odd places), in their own parts of the picture.
make_edits() {  # BASE DIR
  mkdir -p "$2"
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import sys
from PIL import Image, ImageFilter
base, folder = sys.argv[1:3]
picture = Image.open(base).convert("RGB")
W, H = picture.size
def place(fx, fy):
    return int(W * fx) | 1, int(H * fy) | 1
def region(fx, fy, fw, fh):
    x, y = place(fx, fy)
    return x, y, x + max(3, int(W * fw)), y + max(3, int(H * fh))
def edited(name, change):
    copy = picture.copy()
    change(copy)
    copy.save(f"{folder}/{name}.bmp")
def brighten(copy, box):
    copy.paste(copy.crop(box).point(lambda v: min(255, v + 40)), box[:2])
def clone(copy, box, to):
    copy.paste(copy.crop(box), to)
def blur(copy, box):
    copy.paste(copy.crop(box).filter(ImageFilter.GaussianBlur(3)), box[:2])
def tint(copy, box):
    red, green, blue = copy.crop(box).split()
    copy.paste(Image.merge("RGB", (red.point(lambda v: min(255, v + 6)), green, blue)), box[:2])
def invert(copy, at):
    copy.putpixel(at, tuple(255 - v for v in copy.getpixel(at)))
def move(copy, at):
    copy.putpixel(at, tuple(v + 12 if v <= 243 else v - 12 for v in copy.getpixel(at)))
picture.save(f"{folder}/none.bmp")
edited("rectangle", lambda c: brighten(c, region(0.1, 0.1, 0.15, 0.1)))
edited("clone", lambda c: clone(c, region(0.62, 0.6, 0.12, 0.12), place(0.3, 0.55)))
edited("blur", lambda c: blur(c, region(0.55, 0.12, 0.2, 0.15)))
edited("tint", lambda c: tint(c, region(0.1, 0.62, 0.25, 0.2)))
edited("invert", lambda c: invert(c, place(0.77, 0.77)))
edited("pixel", lambda c: move(c, place(0.23, 0.85)))
EOF
  local width height
  read -r width height < <(identify -format '%w %h\n' "$1")
  convert "$1" -fill '#f0e040' -stroke '#202020' -pointsize $((height / 12)) \
    -annotate "+$((width / 2 + 1))+$((height * 2 / 5 + 1))" 'Kestrin 2026' -type TrueColor "BMP3:$2/text.bmp"
}

# The edited pictures of FROM, each saved as JPEG by the re-save workflow and
# decoded by djpeg.
make_resaves() {  # WORKFLOW SAMPLING FROM DIR
  local workflow=$1 sampling=$2 from=$3 dir=$4 quality edit
  quality=${workflow#*-q}
  quality=${quality%-444}
  [[ $workflow == *-444 ]] && sampling=1x1
  mkdir -p "$dir"
  for edit in "${edits[@]}"; do
    case $workflow in
      cjpeg-*) cjpeg -quality "$quality" -sample "$sampling" "$from/$edit.bmp" ;;
      im-*) convert "$from/$edit.bmp" -quality "$quality" jpg:- ;;
    esac | djpeg -bmp > "$dir/$edit.bmp"
  done
}

# The merge's command for a mode, in the array merge_command: mode_place says
# where the option goes.
mode_place=none
set_merge_command() {  # MODE SOURCE RETOUCHED OUTPUT
  local mode=$1
  shift
  case $mode-$mode_place in
    auto-*) merge_command=("$KESTRIN" -merge "$@") ;;
    *-before) merge_command=("$KESTRIN" -merge "-$mode" "$@") ;;
    *-after) merge_command=("$KESTRIN" -merge "$@" "-$mode") ;;
  esac
}
merge() {  # MODE SOURCE RETOUCHED OUTPUT
  set_merge_command "$@"
  "${merge_command[@]}"
}
replaced_of() {  # RESULT: the count of the result's "Replaced" line ("all" counts as -1)
  sed -n 's/^Replaced \(all\|[0-9,]*\) .*/\1/p' "$1" | head -n 1 | sed 's/all/-1/; s/,//g'
}
# The options take effect when -exact and -tolerant, both accepted, replace a
# different count of MCUs of a picture decoded by djpeg -dct fast.
find_mode_place() {
  local usage trial=$work/trial place
  usage=$("$KESTRIN" 2>&1 || true)
  [[ $usage == *-tolerant* ]] || return 0
  mkdir -p "$trial"
  convert rose: -resize '320x240!' ppm:- | cjpeg -quality 90 -sample 2x2 > "$trial/source.jpg"
  djpeg -dct fast -bmp "$trial/source.jpg" > "$trial/fast.bmp"
  for place in before after; do
    mode_place=$place
    if merge exact "$trial/source.jpg" "$trial/fast.bmp" "$trial/exact.jpg" > "$trial/exact.txt" 2>&1 &&
      merge tolerant "$trial/source.jpg" "$trial/fast.bmp" "$trial/tolerant.jpg" > "$trial/tolerant.txt" 2>&1 &&
      [ "$(replaced_of "$trial/exact.txt")" != "$(replaced_of "$trial/tolerant.txt")" ]; then
      return 0
    fi
  done
  mode_place=none
  echo "note: the usage names -tolerant, but no trial merge took it: automatic mode only"
}
find_mode_place
modes=(auto)
[ "$mode_place" = none ] || modes=(auto exact tolerant)
if [ -n "${TOLERANT_MODES:-}" ]; then
  wanted=" $TOLERANT_MODES "
  kept=()
  for mode in "${modes[@]}"; do [[ $wanted == *" $mode "* ]] && kept+=("$mode"); done
  modes=("${kept[@]}")
fi

results=$work/results.tsv
columns=(picture workflow edit mode mcus edited edited8 edited24 untouched_replaced missed missed8 missed24 cpu_s)
(IFS=$'\t'; echo "${columns[*]}") > "$results"
failures=0

# children_cpu sets children_cpu_ms to the CPU time (user + system) of every
# process this shell has waited for, in milliseconds: bash's times, run in
# this shell (in a command substitution it counts a subshell's) and read
# without starting a process.
children_cpu() {
  local user system minutes seconds
  times > "$work/times.txt"
  { read -r _; read -r user system; } < "$work/times.txt"
  children_cpu_ms=0
  for seconds in "$user" "$system"; do
    minutes=${seconds%%m*}
    seconds=${seconds#*m}
    seconds=${seconds%s}
    children_cpu_ms=$((children_cpu_ms + minutes * 60000 + 10#${seconds/./}))
  done
}

# Merges each edited picture of DIR in each mode and scores it.
merge_workflow() {  # PICTURE WORKFLOW DIR
  local picture=$1 workflow=$2 dir=$3 edit mode before cpu scored fields
  for edit in "${edits[@]}"; do
    for mode in "${modes[@]}"; do
      rm -f "$dir/out.jpg"
      set_merge_command "$mode" "$work/corpus/$picture.jpg" "$dir/$edit.bmp" "$dir/out.jpg"
      children_cpu
      before=$children_cpu_ms
      if ! "${merge_command[@]}" > "$dir/result.txt" 2>&1; then
        echo "failed: $picture $workflow $edit $mode: $(grep -v '^$' "$dir/result.txt" | head -n 2 | paste -sd'|')"
        failures=$((failures + 1))
        continue
      fi
      children_cpu
      cpu=$((children_cpu_ms - before))
      scored=$("$count" "$work/corpus/$picture.jpg" "$dir/out.jpg" "$dir/none.bmp" "$dir/$edit.bmp")
      read -ra fields <<< "${scored#*Scored: }"
      printf '%s\t' "$picture" "$workflow" "$edit" "$mode" "${fields[@]#*=}" >> "$results"
      printf '%d.%03d\n' $((cpu / 1000)) $((cpu % 1000)) >> "$results"
    done
  done
}

echo "kestrin: $KESTRIN"
echo "modes: ${modes[*]}"
for entry in "${pictures[@]}"; do
  read -r name size sampling quality how <<< "$entry"
  [ -z "${TOLERANT_PICTURES:-}" ] || [[ " $TOLERANT_PICTURES " == *" $name "* ]] || continue
  make_picture "$name" "$size" "$sampling" "$quality" "$how"
  picture_dir=$work/$name
  rm -rf "$picture_dir"
  mkdir -p "$picture_dir"
  for decoder in "${decoders[@]}"; do
    [ "$decoder" = java ] && [ -z "$java_classes" ] && continue
    decode "$decoder" "$work/corpus/$name.jpg" "$picture_dir/$decoder.bmp"
    make_edits "$picture_dir/$decoder.bmp" "$picture_dir/$decoder"
    merge_workflow "$name" "$decoder" "$picture_dir/$decoder"
    [ "$decoder" = kestrin ] || rm -rf "${picture_dir:?}/$decoder"
  done
  for resave in "${resaves[@]}"; do
    make_resaves "$resave" "$sampling" "$picture_dir/kestrin" "$picture_dir/$resave"
    merge_workflow "$name" "$resave" "$picture_dir/$resave"
    rm -rf "${picture_dir:?}/$resave"
  done
  rm -rf "$picture_dir"
  echo "$name done ($((SECONDS - started)) s)"
done

# Rates by GROUP (a column of results.tsv), summed over every other column.
table() {  # GROUP_COLUMN TITLE
  echo
  awk -F'\t' -v group="$1" -v title="$2" '
    NR == 1 || (group == 3 && $2 == "kestrin") { next }
    {
      key = $group "\t" $4
      if (!(key in merges)) order[++keys] = key
      merges[key]++; untouched[key] += $5 - $6; edited[key] += $6; edited8[key] += $7; edited24[key] += $8
      replaced[key] += $9; missed[key] += $10; missed8[key] += $11; missed24[key] += $12; cpu[key] += $13
      if ($2 != "kestrin") {
        all = "all but kestrin\t" $4
        if (!(all in merges)) last[++alls] = all
        merges[all]++; untouched[all] += $5 - $6; edited[all] += $6; edited8[all] += $7; edited24[all] += $8
        replaced[all] += $9; missed[all] += $10; missed8[all] += $11; missed24[all] += $12; cpu[all] += $13
      }
    }
    function percent(a, b) { return b > 0 ? sprintf("%.2f", 100 * a / b) : "-" }
    function row(key,    parts) {
      split(key, parts, "\t")
      printf "%-16s %-8s %6d %9d %9s %8d %7s %12s %12s %8.1f\n", parts[1], parts[2], merges[key], untouched[key],
        percent(replaced[key], untouched[key]), edited[key], percent(missed[key], edited[key]),
        missed24[key] "/" edited24[key], missed8[key] "/" edited8[key], cpu[key]
    }
    END {
      printf "%-16s %-8s %6s %9s %9s %8s %7s %12s %12s %8s\n", title, "mode", "merges", "untouched", "replaced%",
        "edited", "missed%", "missed>=24", "missed>=8", "cpu_s"
      for (i = 1; i <= keys; i++) row(order[i])
      if (group == 2) for (i = 1; i <= alls; i++) row(last[i])
    }' "$results"
}
table 2 workflow
table 3 edit
echo
echo "replaced%: untouched MCUs replaced, of all untouched; missed%: edited MCUs kept, of all edited;"
echo "missed>=N: edited MCUs kept whose edit moved a sample by N levels or more, of all such MCUs."
echo "By edit: every workflow but kestrin. Failed merges: $failures."
if [[ " ${modes[*]} " == *" exact "* ]]; then
  awk -F'\t' 'NR > 1 { cpu[$4] += $13 }
    END { for (mode in cpu) if (mode != "exact" && cpu["exact"] > 0)
      printf "CPU time of the %s merges, against the exact ones: %.2fx\n", mode, cpu[mode] / cpu["exact"] }' "$results"
fi
echo "Bench time: $((SECONDS - started)) s; results: $results"
