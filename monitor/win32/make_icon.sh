#!/usr/bin/env bash
# Makes a Windows icon file from one of the monitor's SVG icons: the sizes
# the notification area and the shell ask for at 100 % to 200 % scale
# (16 to 64 pixels) as bitmaps, and 256 pixels as PNG. Needs rsvg-convert
# (librsvg2-bin) and icotool (icoutils).
#   make_icon.sh SVG ICO
set -euo pipefail
svg=$1
ico=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
small=()
for size in 16 20 24 32 40 48 64; do
  rsvg-convert -w "$size" -h "$size" -o "$work/$size.png" "$svg"
  small+=("$work/$size.png")
done
rsvg-convert -w 256 -h 256 -o "$work/256.png" "$svg"
icotool -c -o "$ico.new" "${small[@]}" -r "$work/256.png"
mv "$ico.new" "$ico"
