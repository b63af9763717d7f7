#!/usr/bin/env bash
# Installs what Kestrin needs to build and test on Debian, if it is missing,
# waiting for another package manager at work to finish (scripts/lib.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# clang and its runtime libraries build the sanitized test build and the
# fuzz targets; llvm symbolizes their reports; e2fsprogs has chattr, which
# the read-only folder test needs when it runs as root; exiftool is the
# oracle for the Exif and multi-picture segments of merged files; dpkg-dev
# and man-db make and check the Debian package; Pillow (python3-pil) is one of
# the editors the tests open a JPEG in directly; clang-format-14 checks the
# code's layout.
packages=(cmake g++ make libjpeg62-turbo-dev libpng-dev libjpeg-turbo-progs imagemagick python3-pil libgtest-dev time
          clang libclang-rt-dev llvm e2fsprogs libimage-exiftool-perl dpkg-dev man-db clang-format-14)
install_missing "${packages[@]}"

# The disk-full tests write to /dev/full; some containers come without it.
if [ ! -c /dev/full ] && [ "$(id -u)" -eq 0 ]; then
  rm -f /dev/full
  mknod -m 666 /dev/full c 1 7 || echo "note: /dev/full is missing; the disk-full tests will be skipped"
fi
