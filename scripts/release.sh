#!/usr/bin/env bash
# Builds the two release archives into OUT (default out/release/):
#   dat2bmp-VERSION-windows-x86_64.zip     dat2bmp.exe, README.txt, LICENSE
#   dat2bmp-VERSION-linux-x86_64.tar.gz    dat2bmp, README.txt, LICENSE
# each unpacking into one folder dat2bmp-VERSION/. Both programs are linked
# statically and need nothing else. README.txt is the user's part of
# README.md as plain text (scripts/readme_text.py: the Windows usage first,
# lines of at most 80 columns, no Markdown marks), in CRLF text with a UTF-8
# byte order mark in the zip, so that any Notepad shows it right, and in LF
# text in the tarball. VERSION is the one project() gives in CMakeLists.txt.
#   bash scripts/release.sh [OUT]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
source scripts/packages.sh
ensure_packages cmake g++ make zlib1g-dev g++-mingw-w64-x86-64 libz-mingw-w64-dev zip python3
out=$(realpath -m "${1:-out/release}")
jobs=${DAT2BMP_JOBS:-$(nproc 2>/dev/null || echo 2)}

linux_build=build-release-linux
windows_build=build-release-windows
cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=Release -DDAT2BMP_TESTS=OFF -DDAT2BMP_STATIC=ON >/dev/null
cmake --build "$linux_build" -j"$jobs" --target dat2bmp >/dev/null
cmake -S . -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DDAT2BMP_TESTS=OFF -DDAT2BMP_STATIC=ON >/dev/null
cmake --build "$windows_build" -j"$jobs" --target dat2bmp >/dev/null

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux_build/CMakeCache.txt")
[[ -n $version ]] || { echo "release.sh: no project version in $linux_build/CMakeCache.txt" >&2; exit 1; }

user_readme() { python3 scripts/readme_text.py README.md "$version"; }
user_readme >/dev/null

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$out"

# Both archives unpack into the same folder name.
folder=dat2bmp-$version
windows_name=$folder-windows-x86_64
mkdir -p "$stage/windows/$folder"
x86_64-w64-mingw32-strip -o "$stage/windows/$folder/dat2bmp.exe" "$windows_build/dat2bmp.exe"
{ printf '\xEF\xBB\xBF'; user_readme | sed 's/$/\r/'; } >"$stage/windows/$folder/README.txt"
sed 's/$/\r/' LICENSE >"$stage/windows/$folder/LICENSE"
rm -f "$out/$windows_name.zip"
(cd "$stage/windows" && zip -q -X -r "$out/$windows_name.zip" "$folder")

linux_name=$folder-linux-x86_64
mkdir -p "$stage/linux/$folder"
strip -o "$stage/linux/$folder/dat2bmp" "$linux_build/dat2bmp"
user_readme >"$stage/linux/$folder/README.txt"
cp LICENSE "$stage/linux/$folder/LICENSE"
tar -C "$stage/linux" --owner=0 --group=0 --numeric-owner -czf "$out/$linux_name.tar.gz" "$folder"

echo "$out/$windows_name.zip"
echo "$out/$linux_name.tar.gz"
