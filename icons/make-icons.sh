#!/usr/bin/env bash
# Draws the program's icon (a candle on a dark rounded tile) at every size from one 256 x 256
# master, as 8-bit RGBA, non-interlaced PNG. Run after changing the picture; the PNGs are committed.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 256x256 xc:none \
  -fill '#1f2937' -draw 'roundrectangle 8,8 247,247 48,48' \
  -fill '#fde68a' -draw 'rectangle 100,118 156,212' \
  -fill '#f59e0b' -draw 'rectangle 100,118 112,212' \
  -fill '#fbbf24' -draw 'ellipse 128,212 62,14 0,360' \
  -fill '#111827' -draw 'line 128,104 128,118' \
  -fill '#f97316' -draw 'path "M 128,40 C 150,70 150,92 128,104 C 106,92 106,70 128,40 Z"' \
  -fill '#fef3c7' -draw 'path "M 128,66 C 138,82 138,94 128,100 C 118,94 118,82 128,66 Z"' \
  -strip master.png
for size in 32 64 128 256; do
  convert master.png -resize ${size}x${size} -strip -define png:color-type=6 -define png:bit-depth=8 \
    -interlace none "PNG32:${size}x${size}.png"
done
rm master.png
