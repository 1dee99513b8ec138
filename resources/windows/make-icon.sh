#!/bin/sh
# Draws the program's icon, a card going into a reader, and writes it as
# resources/windows/TEVO.ico with the 13 images a Windows program icon carries:
# 256x256 in 32 bits (PNG), and 48, 32, 24 and 16 pixels each in 32 bits,
# 256 colours and 16 colours.
#
# Usage: resources/windows/make-icon.sh     (needs ImageMagick and python3)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The picture, drawn once at 256 pixels: the reader's body with its slot and
# light, and the card with its chip halfway into the slot.
convert -size 256x256 xc:none \
    -fill '#1d5fb8' -draw 'roundrectangle 70,10 186,150 12,12' \
    -fill '#3f86e0' -draw 'rectangle 70,40 186,52' \
    -fill '#e3b94c' -stroke '#9c7a22' -strokewidth 3 -draw 'roundrectangle 92,70 132,102 6,6' -stroke none \
    -fill '#30353d' -draw 'roundrectangle 16,118 240,244 26,26' \
    -fill '#4a515c' -draw 'roundrectangle 28,130 228,232 18,18' \
    -fill '#111418' -draw 'roundrectangle 54,124 202,142 6,6' \
    -fill '#1d5fb8' -draw 'rectangle 70,118 186,130' \
    -fill '#62d26f' -draw 'circle 204,206 204,194' \
    "$work/picture.png"

# Each smaller image, resized from the picture, as raw RGBA pixels; the paletted
# ones first reduced to their colours (transparency kept as one bit).
images=
for size in 48 32 24 16; do
    for bits in 32 8 4; do
        out=$work/$size-$bits.rgba
        case $bits in
            32) convert "$work/picture.png" -resize "${size}x${size}" -depth 8 "rgba:$out" ;;
            8) convert "$work/picture.png" -resize "${size}x${size}" -channel A -threshold 50% +channel \
                   -dither None -colors 255 -depth 8 "rgba:$out" ;;
            4) convert "$work/picture.png" -resize "${size}x${size}" -channel A -threshold 50% +channel \
                   -dither None -colors 15 -depth 8 "rgba:$out" ;;
        esac
        images="$images $size:$bits:$out"
    done
done
convert "$work/picture.png" "png32:$work/256.png"

# The icon file: a directory of 13 entries, the large image as PNG, the others as
# device-independent bitmaps with their transparency mask.
python3 - "$here/TEVO.ico" "$work/256.png" $images <<'PY'
import struct
import sys

target, large, *entries = sys.argv[1:]


def rows_bottom_up(size, row):
    return b"".join(row(y) for y in reversed(range(size)))


def padded(data):
    return data + b"\0" * (-len(data) % 4)


def bitmap(size, bits, rgba):
    pixels = [rgba[i:i + 4] for i in range(0, len(rgba), 4)]
    assert len(pixels) == size * size
    opaque = [p[3] >= 128 for p in pixels]
    palette = []
    if bits < 32:
        palette = sorted({bytes(p[:3]) for p, shown in zip(pixels, opaque) if shown})
        assert len(palette) <= 1 << bits, (size, bits, len(palette))
        palette += [b"\0\0\0"] * ((1 << bits) - len(palette))
        index = {colour: i for i, colour in enumerate(palette)}

    def colour_row(y):
        row = pixels[y * size:(y + 1) * size]
        if bits == 32:
            return b"".join(bytes((p[2], p[1], p[0], p[3])) for p in row)
        indexes = [index[bytes(p[:3])] if p[3] >= 128 else 0 for p in row]
        if bits == 8:
            return padded(bytes(indexes))
        return padded(bytes((indexes[i] << 4) | indexes[i + 1] for i in range(0, size, 2)))

    def mask_row(y):
        row = opaque[y * size:(y + 1) * size]
        packed = bytearray((size + 7) // 8)
        for x, shown in enumerate(row):
            if not shown:
                packed[x // 8] |= 0x80 >> (x % 8)
        return padded(bytes(packed))

    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0,
                         len(palette) if bits < 32 else 0, 0)
    colours = b"".join(bytes((c[2], c[1], c[0], 0)) for c in palette)
    return header + colours + rows_bottom_up(size, colour_row) + rows_bottom_up(size, mask_row)


images = [(256, 32, open(large, "rb").read())]
for entry in entries:
    size, bits, path = entry.split(":", 2)
    images.append((int(size), int(bits), bitmap(int(size), int(bits), open(path, "rb").read())))

directory = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, bits, data in images:
    colours = 1 << bits if bits < 8 else 0
    directory += struct.pack("<BBBBHHII", size % 256, size % 256, colours % 256, 0, 1, bits, len(data), offset)
    offset += len(data)
with open(target, "wb") as out:
    out.write(directory + b"".join(data for _, _, data in images))
PY
echo "wrote $here/TEVO.ico"
