#!/usr/bin/env bash
# Builds the two release archives into OUT (default out/release/):
#   dat2bmp-VERSION-windows-x86_64.zip     dat2bmp.exe, README.txt, LICENSE
#   dat2bmp-VERSION-linux-x86_64.tar.gz    dat2bmp, README.txt, LICENSE
# Both programs are linked statically and need nothing else. README.txt is
# the part of README.md a user needs (from "Usage on Linux" up to the tests,
# without the build notes that follow "### Building for Windows"), in CRLF text in the zip and LF text in the tarball.
# VERSION is the one project() gives in CMakeLists.txt.
#   bash scripts/release.sh [OUT]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
source scripts/packages.sh
ensure_packages cmake g++ make zlib1g-dev g++-mingw-w64-x86-64 libz-mingw-w64-dev zip
out=$(realpath -m "${1:-out/release}")
jobs=$(nproc 2>/dev/null || echo 2)

linux_build=build-release-linux
windows_build=build-release-windows
cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=Release -DDAT2BMP_TESTS=OFF -DDAT2BMP_STATIC=ON >/dev/null
cmake --build "$linux_build" -j"$jobs" --target dat2bmp >/dev/null
cmake -S . -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DDAT2BMP_TESTS=OFF -DDAT2BMP_STATIC=ON >/dev/null
cmake --build "$windows_build" -j"$jobs" --target dat2bmp >/dev/null

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux_build/CMakeCache.txt")
[[ -n $version ]] || { echo "release.sh: no project version in $linux_build/CMakeCache.txt" >&2; exit 1; }

# The user's part of README.md: the opening paragraphs, then every section
# from "## Usage on Linux" up to "## Tests, sanitizers and fuzzing", less the
# build notes from "### Building for Windows" to the next section.
user_readme() {
    awk -v version="$version" '
        NR == 1 { print "dat2bmp " version; next }
        /^## Two commands$/ { part = "skip"; next }
        /^## Usage on Linux$/ { part = "user"; found_start = 1 }
        /^## Tests, sanitizers and fuzzing$/ { part = "end"; found_end = 1 }
        /^### Building for Windows$/ { in_build = 1; next }
        /^## / { in_build = 0 }
        part == "" || (part == "user" && !in_build) { print }
        END { if (!found_start || !found_end) { print "README.md lacks its usage or tests heading" > "/dev/stderr"; exit 1 } }
    ' README.md
}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$out"

windows_name=dat2bmp-$version-windows-x86_64
mkdir "$stage/$windows_name"
x86_64-w64-mingw32-strip -o "$stage/$windows_name/dat2bmp.exe" "$windows_build/dat2bmp.exe"
user_readme | sed 's/$/\r/' >"$stage/$windows_name/README.txt"
sed 's/$/\r/' LICENSE >"$stage/$windows_name/LICENSE"
rm -f "$out/$windows_name.zip"
(cd "$stage/$windows_name" && zip -q -X "$out/$windows_name.zip" dat2bmp.exe README.txt LICENSE)

linux_name=dat2bmp-$version-linux-x86_64
mkdir "$stage/$linux_name"
strip -o "$stage/$linux_name/dat2bmp" "$linux_build/dat2bmp"
user_readme >"$stage/$linux_name/README.txt"
cp LICENSE "$stage/$linux_name/LICENSE"
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$out/$linux_name.tar.gz" "$linux_name"

echo "$out/$windows_name.zip"
echo "$out/$linux_name.tar.gz"
