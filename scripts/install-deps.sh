#!/usr/bin/env bash
# Installs what Kestrin needs to build and test on Debian, if it is missing.
set -euo pipefail

# clang and its runtime libraries build the sanitized test build and the
# fuzz targets; llvm symbolizes their reports; e2fsprogs has chattr, which
# the read-only folder test needs when it runs as root; exiftool is the
# oracle for the Exif and multi-picture segments of merged files; dpkg-dev
# and man-db make and check the Debian package; Pillow (python3-pil) is one of
# the editors the tests open a JPEG in directly.
packages=(cmake g++ make libjpeg62-turbo-dev libpng-dev libjpeg-turbo-progs imagemagick python3-pil libgtest-dev time
          clang libclang-rt-dev llvm e2fsprogs libimage-exiftool-perl dpkg-dev man-db)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The disk-full tests write to /dev/full; some containers come without it.
if [ ! -c /dev/full ] && [ "$(id -u)" -eq 0 ]; then
  rm -f /dev/full
  mknod -m 666 /dev/full c 1 7 || echo "note: /dev/full is missing; the disk-full tests will be skipped"
fi
