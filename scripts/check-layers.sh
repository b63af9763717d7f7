#!/usr/bin/env bash
# Checks the layers of the product, and lists what breaks them:
#   1. every #include between folders points down: app -> jobs -> steps,
#      splice and extras (never each other) -> codec -> platform;
#   2. no mutable state outside app/ and platform/: no object file built from
#      jobs/, steps/, splice/, extras/ or codec/ defines a writable variable (nm
#      types b, B, d, D: file-level and function-level statics included;
#      not the compiler's own vtables and type information, which land in
#      relocated data but are never written).
#
#   scripts/check-layers.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
failed=0

rank() {
  case $1 in
    platform) echo 0 ;; codec) echo 1 ;; steps | splice | extras) echo 2 ;; jobs) echo 3 ;; app) echo 4 ;; *) echo -1 ;;
  esac
}

for file in app/*.cpp app/*.h jobs/* steps/* splice/* extras/* codec/* platform/*; do
  folder=${file%%/*}
  while IFS= read -r included; do
    target=${included%%/*}
    [ "$(rank "$target")" -ge 0 ] || continue  # the library, the generated version header
    if [ "$target" != "$folder" ] && [ "$(rank "$target")" -ge "$(rank "$folder")" ]; then
      echo "upward or sideways include: $file includes $included"
      failed=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done

if [ -d "$build/CMakeFiles/kestrin_core.dir" ]; then
  for folder in jobs steps splice extras codec; do
    for source in "$folder"/*.cpp; do
      object=$build/CMakeFiles/kestrin_core.dir/$source.o
      [ -f "$object" ] || object=$build/CMakeFiles/kestrin_core.dir/$source.obj
      [ -f "$object" ] || { echo "not built: $source"; failed=1; continue; }
      while IFS= read -r symbol; do
        echo "mutable state in $source: $symbol"
        failed=1
      done < <(nm -C --defined-only "$object" | awk '$2 ~ /^[bBdD]$/ { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' |
        grep -Ev '^(vtable|typeinfo|typeinfo name|VTT|construction vtable) for ' || true)
    done
  done
else
  echo "no build in $build: the state check needs one"
  failed=1
fi

[ "$failed" -eq 0 ] && echo "layers: every include points down; no mutable state in jobs/, steps/, splice/, extras/, codec/"
exit "$failed"
