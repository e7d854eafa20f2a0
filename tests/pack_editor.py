"""Saves a picture the way Pillow does, for the --pack tests.

    pack_editor.py png IN OUT   IN (an indexed BMP) saved as an 8-bit PNG
    pack_editor.py 16 IN OUT    IN cut to its first 16 colours (each pixel's
                                index modulo 16), saved as a 4-bit PNG of 16
                                palette entries
"""
import sys

from PIL import Image


def main():
    mode, source, target = sys.argv[1:4]
    image = Image.open(source)
    if image.mode != "P":
        sys.exit("not an indexed picture: " + image.mode)
    if mode == "png":
        image.save(target, format="PNG")
    elif mode == "16":
        palette = image.getpalette()[:48]
        small = image.point(lambda index: index % 16)
        small.putpalette(palette)
        small.save(target, format="PNG", bits=4)
    else:
        sys.exit("unknown mode " + mode)


main()
