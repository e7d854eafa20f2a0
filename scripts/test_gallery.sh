#!/usr/bin/env bash
# Opens the page of --gallery in headless chromium and checks it against the
# inventory (dat2bmp --list): the kit's sample archive and a damaged copy of
# it, as BMP and as PNG (the search box and the arrow keys included); then
# times the disc-sized archive's first screen beside the load of a bare page
# that lists the same images.
#
#   bash scripts/test_gallery.sh
#
# Installs chromium (and Node.js when missing) through apt-get when run as
# root. Otherwise missing tools skip the suite with one line (exit 0),
# except under CI=true, where they are a failure. Ends with "N passed, M
# failed". Screenshots and pages stay in BUILD/gallery-test/.
#
# DAT2BMP_NATIVE_BUILD (default build/) is the build that supplies dat2bmp
# and the kit; DAT2BMP_GALLERY_ROUNDS (default 3) the timed loads of each page.
set -u -o pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo" || exit 1
source scripts/packages.sh
build=${DAT2BMP_NATIVE_BUILD:-$repo/build}
rounds=${DAT2BMP_GALLERY_ROUNDS:-3}
work=$build/gallery-test
jobs=$(nproc 2>/dev/null || echo 2)
source scripts/suite_checks.sh
verdict() {  # verdict NAME COMMAND...: one PASS or FAIL line for the command's status
    local name=$1
    shift
    if "$@"; then pass "$name"; else fail "$name"; fi
}

# ---------------------------------------------------------------- tools

packages=(chromium cmake g++ make zlib1g-dev python3 python3-pil)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
if ! ensure_packages "${packages[@]}"; then
    if [[ $(id -u) -eq 0 || ${CI:-} == true ]]; then
        fail "installing ${packages[*]}"
        finish
    fi
    echo "skipped: the gallery tests need ${packages[*]}"
    exit 0
fi

cmake -S . -B "$build" >/dev/null && cmake --build "$build" --target dat2bmp dat2bmp-kit -j"$jobs" >/dev/null ||
    { fail "build"; finish; }
tool=$build/dat2bmp
kit=$build/kit/dat2bmp-kit

rm -rf "$work"
mkdir -p "$work"

# ---------------------------------------------------------------- archives

"$kit" sample "$work/sample" >/dev/null || { fail "kit sample"; finish; }
# The damaged copy: zeros over two spans that meet a split picture's block
# (a numbered damaged picture), and a repeating pattern over three spans of
# 400 KiB that break directory chunks (damaged items without a number).
python3 - "$work/sample/DATA.DAT" "$work/damaged.DAT" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
for fraction, zeros, size in ((0.03, True, 65536), (0.47, True, 65536), (0.55, False, 409600),
                              (0.75, False, 409600), (0.90, False, 409600)):
    at = int(len(data) * fraction) // 2048 * 2048
    for i in range(size):
        data[at + i] = 0 if zeros else (i * 7 + 3) & 0xFF
open(sys.argv[2], 'wb').write(data)
EOF

# ---------------------------------------------------------------- pages

# check_page NAME ARCHIVE EXPECTED_STATUS [--png]
check_page() {
    local name=$1 archive=$2 expected=$3
    shift 3
    local out=$work/$name
    "$tool" --list "$archive" >"$work/$name.tsv" 2>/dev/null
    local listed=$?
    "$tool" --gallery "$@" -o "$out" "$archive" >/dev/null 2>"$work/$name.err"
    local status=$?
    if [[ $status -ne $expected || $listed -ne $expected ]]; then
        fail "$name: exit status" "run $status, --list $listed, expected $expected"
        return
    fi
    local leftovers
    leftovers=$(find "$out" -name 'DATA.HTML?*' | wc -l)
    if [[ ! -s $out/DATA.HTML || $leftovers -ne 0 ]]; then
        fail "$name: DATA.HTML written whole under its name" "$leftovers temporary files"
        return
    fi
    local damaged
    damaged=$(awk -F'\t' 'NR > 1 && $NF != "ok"' "$work/$name.tsv" | wc -l)
    if [[ $expected -eq 2 && $damaged -eq 0 ]]; then
        fail "$name: the damaged copy lists damaged items"
        return
    fi
    echo "== $name: $(($(wc -l <"$work/$name.tsv") - 1)) items, $damaged damaged"
    verdict "$name: page in the browser" node tests/browser/check_gallery.mjs check "$out" "$work/$name.tsv" \
        "$work/$name.png"
}

check_page bmp "$work/sample/DATA.DAT" 0
check_page png "$work/sample/DATA.DAT" 0 --png
check_page damaged-bmp "$work/damaged.DAT" 2
check_page damaged-png "$work/damaged.DAT" 2 --png

# ---------------------------------------------------------------- transparency

# With --transparent=zero the entries of value 0x0000 are clear: a picture
# that uses one shows the page's checkerboard through it, and the same
# picture without the option shows none (black instead).
"$tool" --gallery --png --transparent=zero -o "$work/clear" "$work/sample/DATA.DAT" >/dev/null 2>&1
"$tool" --gallery --png -o "$work/opaque" "$work/sample/DATA.DAT" >/dev/null 2>&1
clear_file=$(/usr/bin/python3 - "$work/clear" <<'EOF'
import os, sys
from PIL import Image
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    if not name.endswith(".PNG"):
        continue
    image = Image.open(os.path.join(folder, name))
    t = image.info.get("transparency")
    clear = {i for i, a in enumerate(t) if a == 0} if isinstance(t, bytes) else set()
    used = [n for _, n in image.getcolors(256 * 256)] if clear else []
    if image.width >= 24 and image.height >= 24 and clear & set(used):
        print(name)
        break
EOF
)
checker_share() {  # checker_share SHOT BOX: per mille of the image's box in the checkerboard's lesser grey
    /usr/bin/python3 - "$1" "$2" <<'EOF'
import json, sys
from PIL import Image
shot, box = Image.open(sys.argv[1]).convert("RGB"), json.loads(sys.argv[2])
pixels = [shot.getpixel((x, y)) for y in range(box["y"], box["y"] + box["height"])
          for x in range(box["x"], box["x"] + box["width"]) if 0 <= x < shot.width and 0 <= y < shot.height]
light = sum(p == (255, 255, 255) for p in pixels)
dark = sum(p == (221, 221, 221) for p in pixels)
print(min(light, dark) * 1000 // max(len(pixels), 1))
EOF
}
if [[ -z $clear_file ]]; then
    fail "a picture with transparent pixels in the sample"
else
    clear_box=$(node tests/browser/check_checkerboard.mjs "$work/clear" "$clear_file" "$work/checkerboard.png")
    opaque_box=$(node tests/browser/check_checkerboard.mjs "$work/opaque" "$clear_file" "$work/no-checkerboard.png")
    clear_share=$(checker_share "$work/checkerboard.png" "$clear_box")
    opaque_share=$(checker_share "$work/no-checkerboard.png" "$opaque_box")
    echo "== $clear_file: checkerboard squares $clear_share per mille with --transparent=zero, $opaque_share without"
    verdict "transparent pixels show the checkerboard ($clear_file, screenshot $work/checkerboard.png)" \
        test "${clear_share:-0}" -gt 0 -a "${opaque_share:-1}" -eq 0
fi

# ---------------------------------------------------------------- load time

"$kit" sample "$work/disc" --disc >/dev/null || { fail "kit disc sample"; finish; }
"$tool" --gallery -o "$work/disc/out" "$work/disc/DATA.DAT" >/dev/null || fail "disc-sized archive extracted"
if timing=$(node tests/browser/check_gallery.mjs measure "$work/disc/out" "$rounds"); then
    echo "== disc-sized page: $timing"
    read -r paint_ms first_ms load_ms bare_ms page_bytes < <(python3 -c '
import json, sys
t = json.loads(sys.argv[1])
print(t["gallery_paint_ms"], t["gallery_first_ms"], t["gallery_load_ms"], t["bare_load_ms"], t["page_bytes"])' "$timing")
    # The first screen, side by side with a bare page of the same images
    # measured in the same run: within a quarter of the bare page's load.
    verdict "disc-sized page: first contentful paint within a quarter of the bare page's load ($paint_ms ms, bare $bare_ms ms)" \
        test $((4 * paint_ms)) -le "$bare_ms"
    verdict "disc-sized page: first 20 images loaded within a quarter of the bare page's load ($first_ms ms, bare $bare_ms ms)" \
        test $((4 * first_ms)) -le "$bare_ms"
    echo "      page $page_bytes bytes; its load event after $load_ms ms"
else
    fail "disc-sized page timed" "$timing"
fi
rm -rf "$work/disc"

finish
