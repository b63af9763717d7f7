#!/usr/bin/env bash
# Installs what is missing, builds Kestrin, and decodes a small sample picture.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target kestrin >/dev/null

sample=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-demo-XXXXXX")
convert logo: -resize 320x240 ppm:- | cjpeg -quality 85 -sample 2x2 > "$sample/original.jpg"
echo "Sample: $sample/original.jpg"
build/kestrin -decode "$sample/original.jpg" "$sample/picture.bmp"
