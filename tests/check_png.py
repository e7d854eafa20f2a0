#!/usr/bin/python3
"""Opens every DATA*.PNG of a folder with Pillow and compares it with the
bitmap of the same number: same size, same palette indices, same colours.

    check_png.py PNG_FOLDER BMP_FOLDER

Prints one line per difference and a last line "N checked, M differ"; exits
1 when anything differs or no PNG was found."""

import pathlib
import sys

from PIL import Image


def main(png_folder, bmp_folder):
    checked = differ = 0
    for png_path in sorted(pathlib.Path(png_folder).glob("DATA*.PNG")):
        checked += 1
        bmp_path = pathlib.Path(bmp_folder) / (png_path.stem + ".BMP")
        with Image.open(png_path) as png, Image.open(bmp_path) as bmp:
            png.load()
            problems = []
            if png.format != "PNG" or png.mode != "P":
                problems.append(f"format {png.format} mode {png.mode}")
            if png.size != bmp.size:
                problems.append(f"size {png.size} != {bmp.size}")
            elif list(png.getdata()) != list(bmp.getdata()):
                problems.append("pixels differ")
            if png.getpalette()[:768] != bmp.getpalette()[:768]:
                problems.append("palette differs")
        if problems:
            differ += 1
            print(f"{png_path.name}: {', '.join(problems)}")
    print(f"{checked} checked, {differ} differ")
    return 0 if checked > 0 and differ == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
