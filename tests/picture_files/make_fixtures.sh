#!/usr/bin/env bash
# Makes the picture-file fixtures of this folder again: the source pictures
# and Pillow's files by make_fixtures.py, the rest by ImageMagick from those
# sources. The tests read the committed files; run this only to remake them.
#   bash tests/picture_files/make_fixtures.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/packages.sh"
ensure_packages imagemagick python3-pil
# Debian's ImageMagick 6 by its own name: a `convert` earlier on PATH may be another program.
# No time stamps in the files, so that they come out the same each time.
im="convert-im6.q16 -define png:exclude-chunks=date,time"
/usr/bin/python3 "$here/make_fixtures.py" "$here"
cd "$here"
$im source_40.png -compress RLE BMP3:im_rle8.bmp           # RLE8, 40-byte info header
$im source_40.png -compress RLE BMP:im_rle8_v5.bmp         # RLE8, 124-byte header
$im source_40.png -compress None BMP:im_v5.bmp             # uncompressed, 124-byte header
$im source_16.png -compress None BMP3:im_4bit.bmp          # 16 colours: 4 bits a pixel
$im source_2.png -compress None BMP3:im_1bit.bmp           # 2 colours: 1 bit a pixel
$im source_40.png PNG8:im_8bit.png
$im source_16.png PNG8:im_16colours.png                    # 16 entries, 8 bits a pixel
$im source_40.png -interlace PNG PNG8:im_interlaced.png
$im source_16.png -interlace PNG -define png:bit-depth=4 PNG8:im_4bit_interlaced.png
$im source_2.png -define png:bit-depth=1 PNG8:im_1bit.png
$im source_4.png -define png:bit-depth=2 PNG8:im_2bit.png
$im source_40.png -depth 16 PNG48:im_16bit.png             # refused: 16 bits a channel
$im source_40.png -type TrueColor -define bmp:subtype=RGB565 BMP:im_16bit.bmp  # refused: 16 bits a pixel
$im source_40.png -type TrueColorAlpha BMP:im_32bit.bmp    # refused: 32 bits a pixel
rm -f source_*.png
