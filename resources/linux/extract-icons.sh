#!/usr/bin/env bash
# Writes the Linux program's icon images, icons/<size>.png, from the Windows program
# icon (resources/windows/TEVO.ico, drawn by resources/windows/make-icon.sh), so that
# both programs show the same picture: its 32-bit images at 16, 24, 32, 48 and 256
# pixels, and 64 and 128 pixels resized from the largest. Run it after the icon
# changes; the PNGs are kept in the repository so that building needs no ImageMagick.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
icon=$here/../windows/TEVO.ico

if ! command -v convert >/dev/null; then
    as_root=()
    [ "$(id -u)" = 0 ] || as_root=(sudo)
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends imagemagick >/dev/null
fi

# The icon's images in order: 256 (PNG), then 32, 8 and 4 bits at 48, 32, 24 and 16.
for entry in 0:256 1:48 4:32 7:24 10:16; do
    convert "$icon[${entry%%:*}]" "png32:$here/icons/${entry##*:}.png"
done
for size in 64 128; do
    convert "$icon[0]" -resize "${size}x${size}" "png32:$here/icons/$size.png"
done
echo "extract-icons: wrote $here/icons/{16,24,32,48,64,128,256}.png"
