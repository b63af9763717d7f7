#!/usr/bin/env bash
# Builds the Debian package from a Release build and tries it as a user of
# the package would: install it with dpkg, run kestrin --version and read the
# installed manual page, then remove it and check that nothing is left.
#
#   scripts/test-package.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
fail() {
  echo "test-package: $*" >&2
  exit 1
}
source scripts/lib.sh

if dpkg-query -W -f='${Status}' kestrin 2>/dev/null | grep -q 'install ok installed'; then
  fail "a kestrin package is installed already; this test would replace and remove it"
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target kestrin documents
(cd "$build" && rm -f kestrin_*.deb && cpack -G DEB >/dev/null)
package=$(ls "$build"/kestrin_*.deb)
echo "== $package"
dpkg-deb -f "$package" Depends | grep -q libjpeg62-turbo || fail "the package does not depend on the JPEG library"

"${sudo_cmd[@]}" dpkg -i "$package" >/dev/null
trap '"${sudo_cmd[@]}" dpkg -r kestrin >/dev/null 2>&1 || true' EXIT
version=$(sed -n 's/^project(kestrin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(/usr/bin/kestrin --version | head -n 1)" = "Kestrin V$version" ] || fail "kestrin --version: $(/usr/bin/kestrin --version)"
manual=$(MANPAGER=cat MANWIDTH=80 man -l /usr/share/man/man1/kestrin.1.gz 2>&1)
grep -q 'kestrin -decode original.jpg output.bmp' <<<"$manual" || fail "the manual page does not read: $manual"
echo "installed: $(dpkg-query -W -f='${Package} ${Version}' kestrin), --version and man -l work"

"${sudo_cmd[@]}" dpkg -r kestrin >/dev/null
trap - EXIT
for file in /usr/bin/kestrin /usr/share/man/man1/kestrin.1.gz /usr/share/doc/kestrin; do
  [ ! -e "$file" ] || fail "$file is left after removal"
done
echo "removed cleanly"
