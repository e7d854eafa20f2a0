"""Pictures saved the way Pillow saves them, and checks read with Pillow,
for the tests of files as editors save them.

    editor_saves.py rgb IN OUT           IN as 8-bit RGB (BMP or PNG by OUT's name)
    editor_saves.py rgba IN OUT          IN as 8-bit RGBA PNG (tRNS alpha kept)
    editor_saves.py reorder IN OUT       IN with its palette reversed (remap_palette)
    editor_saves.py paint IN OUT X Y W H R G B
                                         IN as RGB with a W x H rectangle at X, Y
                                         painted (R, G, B)
    editor_saves.py rgba-all DIR OUT     every PNG of DIR as RGBA into OUT
    editor_saves.py alpha DIR            for each PNG of DIR one line: its name
                                         and the palette entries of alpha 0
    editor_saves.py palettes DIR PICS    reads DIR/*.pal, *.gpl, *.act itself and
                                         checks each against the colour table of
                                         the BMPs index.tsv lists (in PICS);
                                         prints "N palettes checked"
"""
import os
import sys

from PIL import Image


def rgb(source, target):
    Image.open(source).convert("RGB").save(target)


def rgba(source, target):
    Image.open(source).convert("RGBA").save(target, format="PNG")


def reorder(source, target):
    image = Image.open(source)
    image.remap_palette(list(range(255, -1, -1))).save(target)


def paint(source, target, x, y, w, h, r, g, b):
    image = Image.open(source).convert("RGB")
    for yy in range(int(y), int(y) + int(h)):
        for xx in range(int(x), int(x) + int(w)):
            image.putpixel((xx, yy), (int(r), int(g), int(b)))
    image.save(target)


def pngs(folder):
    return sorted(n for n in os.listdir(folder) if n.upper().endswith(".PNG"))


def rgba_all(folder, target):
    os.makedirs(target, exist_ok=True)
    for name in pngs(folder):
        Image.open(os.path.join(folder, name)).convert("RGBA").save(os.path.join(target, name), format="PNG")


def alpha(folder):
    for name in pngs(folder):
        image = Image.open(os.path.join(folder, name))
        if image.mode != "P":
            sys.exit(name + ": not indexed but " + image.mode)
        # Pillow gives a palette's tRNS as bytes (one alpha an entry) or, for
        # a single transparent entry, as its index.
        t = image.info.get("transparency")
        if t is None:
            clear = []
        elif isinstance(t, int):
            clear = [t]
        else:
            clear = [i for i, a in enumerate(t) if a == 0]
            if any(a not in (0, 255) for a in t):
                sys.exit(name + ": partial alpha in tRNS")
        print(name, *clear)


def read_pal(data):
    lines = data.decode("ascii").splitlines()
    assert lines[0] == "JASC-PAL" and lines[1] == "0100", "JASC header"
    count = int(lines[2])
    return [tuple(int(v) for v in line.split()) for line in lines[3:3 + count]]


def read_gpl(data):
    lines = data.decode("ascii").splitlines()
    assert lines[0] == "GIMP Palette", "GIMP header"
    colours = []
    for line in lines[1:]:
        if not line.strip() or line.startswith("#") or ":" in line.split("\t")[0]:
            continue
        colours.append(tuple(int(v) for v in line.split()[:3]))
    return colours


def read_act(data):
    assert len(data) in (768, 772), "ACT size"
    return [tuple(data[3 * i:3 * i + 3]) for i in range(256)]


def bmp_palette(path):
    # The colour table straight from the file: a picture without pixels has
    # a BMP that Pillow does not open.
    data = open(path, "rb").read()
    table = 14 + int.from_bytes(data[14:18], "little")
    return [(data[table + 4 * i + 2], data[table + 4 * i + 1], data[table + 4 * i]) for i in range(256)]


def palettes(folder, pictures):
    readers = {".pal": read_pal, ".gpl": read_gpl, ".act": read_act}
    listed = set()
    rows = open(os.path.join(folder, "index.tsv")).read().splitlines()
    assert rows[0] == "palette\tchunk\tpictures", rows[0]
    for row in rows[1:]:
        stem, _chunk, names = row.split("\t")
        names = names.split(" ")
        assert names[0] == stem, row
        for extension, reader in readers.items():
            colours = reader(open(os.path.join(folder, stem + extension), "rb").read())
            assert len(colours) == 256, stem + extension
            for name in names:
                want = bmp_palette(os.path.join(pictures, name + ".BMP"))
                if colours != want:
                    sys.exit(stem + extension + " is not the palette of " + name)
        for name in names:
            if name in listed:
                sys.exit(name + " listed twice")
            listed.add(name)
    print(len(rows) - 1, "palettes checked,", len(listed), "pictures")


def main():
    mode, arguments = sys.argv[1], sys.argv[2:]
    actions = {"rgb": rgb, "rgba": rgba, "reorder": reorder, "paint": paint, "rgba-all": rgba_all,
               "alpha": alpha, "palettes": palettes}
    if mode not in actions:
        sys.exit("unknown mode " + mode)
    actions[mode](*arguments)


main()
