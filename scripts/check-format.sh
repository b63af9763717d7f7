#!/usr/bin/env bash
# Checks that every C++ file of the product, its tests and its tools is laid
# out as .clang-format says (clang-format 14, Debian's): lists the files that
# are not, and fails. `scripts/check-format.sh --fix` lays them out.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$format" ] || { echo "clang-format is missing: scripts/install-deps.sh installs it"; exit 1; }
mapfile -t files < <(find app jobs steps splice extras codec platform tests tools \( -name '*.cpp' -o -name '*.h' \) |
  sort)
if [ "${1:-}" = --fix ]; then
  "$format" -i "${files[@]}"
  exit 0
fi
failed=0
for file in "${files[@]}"; do
  if ! "$format" --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "not laid out as .clang-format says: $file (scripts/check-format.sh --fix)"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "format: every C++ file is laid out as .clang-format says"
exit "$failed"
