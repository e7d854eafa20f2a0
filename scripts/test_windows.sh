#!/usr/bin/env bash
# Cross-builds dat2bmp.exe with MinGW-w64 and tests it under Wine: the unit
# tests once through CTest, then the program itself end to end (drive-letter
# arguments, the failures that stop a run, and the real file-open dialog
# driven with xdotool under Xvfb).
#
#   scripts/test_windows.sh
#
# Installs what it lacks through apt-get (scripts/packages.sh) when it runs
# as root; there a failed install is a failure. Otherwise a missing tool skips
# the Windows tests with one line (exit 0), except under CI=true, where it is
# a failure. Ends with the line "N passed, M failed" and a non-zero status
# when anything failed.
#
# DAT2BMP_NATIVE_BUILD (default build/) is the Linux build that supplies the
# sample-archive kit and the Linux bitmaps to compare with;
# DAT2BMP_WINDOWS_BUILD (default build-windows/) is the cross build.
set -u -o pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/packages.sh"
native_build=${DAT2BMP_NATIVE_BUILD:-$repo/build}
windows_build=${DAT2BMP_WINDOWS_BUILD:-$repo/build-windows}
jobs=${DAT2BMP_JOBS:-$(nproc 2>/dev/null || echo 2)}  # DAT2BMP_JOBS: at most that many
source "$repo/scripts/suite_checks.sh"
# verdict TITLE WHY: passed when WHY, the list of what went wrong, is empty.
verdict() { if [[ -z $2 ]]; then pass "$1"; else fail "$1" "$2"; fi; }
phase() { echo "== $1 (at $((SECONDS - started)) s)"; }

# ---------------------------------------------------------------- tools

missing_tools() {
    local tool
    for tool in cmake g++ x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump \
        wine wineboot wineserver Xvfb xdotool xclip zip unzip readelf timeout; do
        command -v "$tool" >/dev/null 2>&1 || echo "$tool"
    done
    # The 64-bit loader: without it "wine" cannot start a 64-bit program.
    command -v wine64 >/dev/null 2>&1 || [[ -x /usr/lib/wine/wine64 ]] || echo wine64
    [[ -f /usr/src/googletest/CMakeLists.txt ]] || echo /usr/src/googletest
    [[ -f /usr/x86_64-w64-mingw32/lib/libz.a ]] || echo libz-mingw-w64-dev
    /usr/bin/python3 -c 'import PIL' 2>/dev/null || echo python3-pil
}

windows_packages=(cmake g++ g++-mingw-w64-x86-64 wine wine64 xvfb xdotool xclip zip unzip googletest zlib1g-dev
    libz-mingw-w64-dev python3-pil mame-tools)
if [[ $(id -u) -eq 0 ]]; then
    # As root whatever cannot be installed is a failure, never a skip.
    export DEBIAN_FRONTEND=noninteractive
    if ! ensure_packages "${windows_packages[@]}"; then
        fail "Windows tools" "apt-get could not install $(packages_missing "${windows_packages[@]}")"
        finish
    fi
fi
missing=$(missing_tools | xargs)
if [[ -n $missing ]]; then
    if [[ ${CI:-} == true || $(id -u) -eq 0 ]]; then
        fail "Windows tools" "missing $missing"
        finish
    fi
    echo "Windows tests skipped: missing $missing (run as root to install them through apt-get)"
    exit 0
fi

# ---------------------------------------------------------------- builds

phase "native build (sample-archive kit, Linux program)"
if ! { cmake -S "$repo" -B "$native_build" >/dev/null &&
    cmake --build "$native_build" -j "$jobs" --target dat2bmp dat2bmp-kit >/dev/null; }; then
    fail "native build"
    finish
fi

logs=$windows_build/logs
mkdir -p "$logs"
phase "cross build into ${windows_build#"$repo"/}"
if cmake -S "$repo" -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DDAT2BMP_STATIC=ON >"$logs/configure.log" 2>&1 &&
    cmake --build "$windows_build" -j "$jobs" >"$logs/build.log" 2>&1; then
    pass "cross build: dat2bmp.exe and dat2bmp_tests.exe"
else
    tail -n 30 "$logs/configure.log" "$logs/build.log" 2>/dev/null
    fail "cross build"
    finish
fi
exe=$windows_build/dat2bmp.exe

# check_system_dlls TITLE EXE: the program imports only system DLLs (the C
# and C++ runtimes and the thread library are linked in).
check_system_dlls() {
    local dlls foreign why=""
    dlls=$(x86_64-w64-mingw32-objdump -p "$2" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
    foreign=$(for dll in $dlls; do
        case ${dll,,} in
            kernel32.dll | msvcrt.dll | ucrtbase.dll | comdlg32.dll | user32.dll | advapi32.dll | api-ms-win-*) ;;
            *) echo "$dll" ;;
        esac
    done | tr '\n' ' ')
    [[ -n $dlls ]] || why+="it imports nothing; "
    [[ -z $foreign ]] || why+="it imports ${foreign% }; "
    verdict "$1 (${dlls% })" "$why"
}
check_system_dlls "dat2bmp.exe needs only system DLLs" "$exe"

# ---------------------------------------------------------------- Wine

export WINEPREFIX=$windows_build/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer asks anything
export LC_ALL=C.UTF-8                      # the dialog's title is "Open"
unset DISPLAY

if [[ ! -f $WINEPREFIX/system.reg ]]; then
    phase "making the Wine prefix"
    timeout 300 wineboot -i >"$logs/wineboot.log" 2>&1
    timeout 120 wineserver -w
fi
if [[ -f $WINEPREFIX/system.reg ]]; then
    pass "Wine prefix ready"
else
    fail "Wine prefix" "see $logs/wineboot.log"
    finish
fi

phase "unit tests under Wine"
if timeout 900 ctest --test-dir "$windows_build" --verbose >"$logs/ctest.log" 2>&1; then
    pass "unit tests under Wine ($(grep -o '\[  PASSED  \] [0-9]* tests' "$logs/ctest.log" | grep -o '[0-9]*' | head -1) cases)"
else
    grep -E '^\[  FAILED  \]|Failure|rror' "$logs/ctest.log" | head -n 40
    fail "unit tests under Wine" "see $logs/ctest.log"
fi

# ---------------------------------------------------------------- end to end

work=$windows_build/e2e
rm -rf "$work"
mkdir -p "$work/cwd" "$work/runs" "$work/empty"
sample=$work/sample
if ! timeout 300 "$native_build/kit/dat2bmp-kit" sample "$sample" --seed 1; then
    fail "sample archive"
    finish
fi
expected=$sample/expected
expected_count=$(find "$expected" -maxdepth 1 -name '*.BMP' | wc -l)

# Drive letters: q: and e: hold the archive, x: is not there.
ln -sfn "$sample" "$WINEPREFIX/dosdevices/q:"
ln -sfn "$sample" "$WINEPREFIX/dosdevices/e:"
rm -f "$WINEPREFIX/dosdevices/x:"

# The count-down, then completed!, as they leave a Windows program's text-mode
# standard output ("\n" becomes "\r\n"; the count-down's "\r" stays alone).
for ((left = 362; left >= 0; --left)); do printf '%3d\r' "$left"; done >"$work/countdown.out"
{ cat "$work/countdown.out"; printf '\r\ncompleted!\r\n'; } >"$work/complete.out"

# The Windows name of a Linux folder: Wine shows the root as Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# A fresh folder holding a copy of the program.
new_run_folder() {
    local folder=$work/runs/$1
    mkdir -p "$folder"
    cp "$exe" "$folder/dat2bmp.exe"
    echo "$folder"
}

# run_exe FOLDER ARGS...: runs FOLDER/dat2bmp.exe from another folder (so the
# bitmaps can only land beside the program through its own path); standard
# output and error go to FOLDER.out and FOLDER.err, the status to $status.
run_exe() {
    local folder=$1
    shift
    (cd "$work/cwd" && timeout 120 wine "$folder/dat2bmp.exe" "$@" >"$folder.out" 2>"$folder.err")
    status=$?
}

bitmap_names() { (cd "$1" && find . -maxdepth 1 -name '*.BMP' | sort); }

# same_bitmaps A B: the same bitmap names in both folders, every file equal.
same_bitmaps() {
    local a=$1 b=$2 name
    diff <(bitmap_names "$a") <(bitmap_names "$b") >/dev/null || {
        echo "bitmap names differ"
        return 1
    }
    while read -r name; do
        cmp -s "$a/$name" "$b/$name" || {
            echo "${name#./} differs"
            return 1
        }
    done < <(bitmap_names "$a")
}

# check_complete_run TITLE FOLDER: status 0, the exact standard output, and
# every bitmap beside the program, equal to the kit's.
check_complete_run() {
    local title=$1 folder=$2 why=""
    [[ $status -eq 0 ]] || why+="status $status; "
    cmp -s "$folder.out" "$work/complete.out" || why+="standard output differs; "
    # Wine's own loader notices (not silenced by WINEDEBUG) are not the program's.
    local errors
    errors=$(grep -v '^wine: ' "$folder.err" | head -c 200)
    [[ -z $errors ]] || why+="standard error: $errors; "
    [[ $(bitmap_names "$folder" | wc -l) -eq $expected_count ]] ||
        why+="$(bitmap_names "$folder" | wc -l) of $expected_count bitmaps; "
    why+=$(same_bitmaps "$folder" "$expected")
    [[ -z $(bitmap_names "$work/cwd") ]] || why+="bitmaps in the current folder; "
    verdict "$title" "$why"
}

# check_failed_run TITLE FOLDER EXPECTED_OUTPUT: status 1, exactly that on
# standard output, no bitmap.
check_failed_run() {
    local title=$1 folder=$2 want=$3 why=""
    [[ $status -eq 1 ]] || why+="status $status; "
    [[ $(cat "$folder.out"; echo x) == "${want}x" ]] || why+="standard output: $(od -c "$folder.out" | head -n 3); "
    [[ -z $(bitmap_names "$folder") ]] || why+="bitmaps written; "
    verdict "$title" "$why"
}

phase "end to end under Wine (sample archive: $expected_count bitmaps)"

# The Linux build on the same archive, for the comparison.
mkdir -p "$work/linux"
cp "$native_build/dat2bmp" "$work/linux/dat2bmp"
(cd "$work/linux" && timeout 120 "$work/linux/dat2bmp" "$sample" >/dev/null 2>&1)
linux_status=$?

folder=$(new_run_folder drive-q)
run_exe "$folder" q
check_complete_run "dat2bmp.exe q: every bitmap beside the program, exact output, exit 0" "$folder"
why=$(same_bitmaps "$folder" "$work/linux")
[[ $linux_status -eq 0 ]] || why+="Linux status $linux_status; "
verdict "Windows and Linux builds give the same bitmaps" "$why"

folder=$(new_run_folder drive-e-colon)
run_exe "$folder" e:
check_complete_run "dat2bmp.exe e: reads e:\\DATA.DAT" "$folder"

folder=$(new_run_folder drive-e-folder)
run_exe "$folder" 'E:\GAME' further arguments
check_complete_run "dat2bmp.exe E:\\GAME reads E:\\DATA.DAT, further arguments ignored" "$folder"

# Disc images named by path: an ISO 9660 image and a raw BIN/CUE (Mode 2
# Form 1, audio tracks after the data track), made by the kit.
images=$work/images
mkdir -p "$images"
if "$native_build/kit/dat2bmp-kit" iso "$sample/DATA.DAT" "$images/game.iso" &&
    "$native_build/kit/dat2bmp-kit" disc "$images/game.iso" "$images" game --mode2 --audio-after 2; then
    folder=$(new_run_folder image-iso)
    run_exe "$folder" "$(windows_path "$images/game.iso")"
    check_complete_run "dat2bmp.exe with an ISO image's path reads its DATA.DAT" "$folder"
    folder=$(new_run_folder image-cue)
    run_exe "$folder" "$(windows_path "$images/game.cue")"
    check_complete_run "dat2bmp.exe with a cue sheet's path reads DATA.DAT from its .bin" "$folder"
    # The same disc as CHDs from chdman: its default mix and each CD codec.
    for codec in default cdlz cdzl cdfl none; do
        codec_option=(-c "$codec")
        [[ $codec == default ]] && codec_option=()
        if chdman createcd -f -i "$images/game.cue" -o "$images/game-$codec.chd" "${codec_option[@]}" >/dev/null 2>&1; then
            folder=$(new_run_folder "image-chd-$codec")
            run_exe "$folder" "$(windows_path "$images/game-$codec.chd")"
            check_complete_run "dat2bmp.exe reads DATA.DAT from a CHD ($codec)" "$folder"
        else
            fail "CHD ($codec)" "chdman could not make it"
        fi
    done
    folder=$(new_run_folder image-zip)
    printf 'PK\003\004 not a disc' >"$images/game.zip"
    run_exe "$folder" "$(windows_path "$images/game.zip")"
    check_failed_run "a zip archive: one line naming it, exit 1" "$folder" \
        "$(windows_path "$images/game.zip"): a zip archive, not a disc image: unpack it first"$'\r\n'
    folder=$(new_run_folder image-no-archive)
    "$native_build/kit/dat2bmp-kit" iso "$sample/expected/inventory.tsv" "$images/other.iso" --name OTHER.TXT\;1
    run_exe "$folder" "$(windows_path "$images/other.iso")"
    check_failed_run "an image without DATA.DAT: one line, exit 1" "$folder" \
        "disc image has no DATA.DAT in its root folder: $(windows_path "$images/other.iso")"$'\r\n'
else
    fail "disc images" "the kit could not make them"
fi

folder=$(new_run_folder missing)
run_exe "$folder" X
check_failed_run "missing archive: file open error![X:\\DATA.DAT], exit 1" "$folder" $'file open error![X:\\DATA.DAT]\r\n'

folder=$(new_run_folder empty-argument)
run_exe "$folder" ""
check_failed_run "empty argument: file open error![], exit 1" "$folder" $'file open error![]\r\n'

# A folder in the place of the first bitmap: it cannot be created.
folder=$(new_run_folder uncreatable)
mkdir "$folder/DATA000.BMP"
run_exe "$folder" q
want="file create errror.[$(windows_path "$folder")\\DATA000.BMP]"$'\r\n'
why=""
[[ $status -eq 1 ]] || why+="status $status; "
output=$(cat "$folder.out"; echo x)
[[ ${output%x} == *"$want" ]] || why+="no \"${want%$'\r\n'}\" at the end: $(tail -c 120 "$folder.out" | od -c | head -n 4); "
[[ ${output%x} != *completed* ]] || why+="completed; "
[[ -z $(find "$folder" -maxdepth 1 -type f -name '*.BMP') ]] || why+="bitmaps written; "
verdict "bitmap that cannot be created: file create errror.[...DATA000.BMP], exit 1" "$why"
# The reason is the system's: a Windows call sets no errno, whose text would be "Success".
reason=$(grep -v '^wine: ' "$folder.err" | tr -d '\r' | grep -F "DATA000.BMP: ")
[[ -n $reason && $reason != *": Success" && $reason != *": No error" ]]
verdict "bitmap that cannot be created: the system's reason (${reason##*: })" "$([[ $? -eq 0 ]] || echo "reason line: $(head -c 200 "$folder.err")")"

# ---------------------------------------------------------------- options

phase "options under Wine"

# -o: into a new nested folder, given by its Windows name; none beside the program.
folder=$(new_run_folder output-option)
target=$work/runs/output-option-target/a/b
run_exe "$folder" -o "$(windows_path "$target")" q
why=""
[[ $status -eq 0 ]] || why+="status $status; "
cmp -s "$folder.out" "$work/complete.out" || why+="standard output differs; "
why+=$(same_bitmaps "$target" "$expected")
[[ -z $(bitmap_names "$folder") ]] || why+="bitmaps beside the program; "
verdict "-o DIR: every bitmap in the new nested folder" "$why"

# --list: the kit's inventory with a status column, and no file.
folder=$(new_run_folder list-option)
run_exe "$folder" --list q
{ head -n 1 "$expected/inventory.tsv" | sed 's/$/\tstatus/'; tail -n +2 "$expected/inventory.tsv" | sed 's/$/\tok/'; } \
    >"$work/list.expected"
why=""
[[ $status -eq 0 ]] || why+="status $status; "
tr -d '\r' <"$folder.out" | cmp -s - "$work/list.expected" || why+="the list differs from the kit's inventory; "
[[ -z $(bitmap_names "$folder") ]] || why+="bitmaps written; "
verdict "--list: the kit's inventory, every picture ok" "$why"

# --list on a copy whose first chunk (a split picture) is zeros: exit 2 and
# picture 0 listed with its damage.
mkdir -p "$work/damaged"
cp "$sample/DATA.DAT" "$work/damaged/DATA.DAT"
dd if=/dev/zero of="$work/damaged/DATA.DAT" bs=2048 count=20 conv=notrunc status=none
ln -sfn "$work/damaged" "$WINEPREFIX/dosdevices/d:"
folder=$(new_run_folder list-damaged)
run_exe "$folder" d --list
why=""
[[ $status -eq 2 ]] || why+="status $status; "
grep -q $'^0\t-\t0\tsplit\tbyte-pair\t-\t-\t-\trecord outside its block\r$' "$folder.out" || why+="no damage line for picture 0; "
grep -q '^1 damaged item skipped' "$folder.err" || why+="no summary on standard error; "
verdict "--list on a damaged copy: the damage listed, exit 2" "$why"

# --png: files that Pillow opens with the bitmaps' pixels and colours; a
# picture without pixels has none.
folder=$(new_run_folder png-option)
run_exe "$folder" --png q
empty_pictures=$(awk -F'\t' 'NR > 1 && ($6 == 0 || $7 == 0)' "$expected/inventory.tsv" | wc -l)
png_count=$(find "$folder" -maxdepth 1 -name 'DATA*.PNG' | wc -l)
why=""
[[ $status -eq 0 ]] || why+="status $status; "
[[ $png_count -eq $((expected_count - empty_pictures)) ]] || why+="$png_count PNG files; "
/usr/bin/python3 "$repo/tests/check_png.py" "$folder" "$expected" >"$folder.check" 2>&1 || why+="$(tail -n 3 "$folder.check"); "
verdict "--png: $png_count PNG files equal to the bitmaps" "$why"

# --full-range: the same bitmaps as the Linux build's with the option.
folder=$(new_run_folder full-range-option)
run_exe "$folder" --full-range q
mkdir -p "$work/linux-full-range"
cp "$native_build/dat2bmp" "$work/linux-full-range/dat2bmp"
(cd "$work/linux-full-range" && timeout 120 "$work/linux-full-range/dat2bmp" --full-range "$sample" >/dev/null 2>&1)
why=""
[[ $status -eq 0 ]] || why+="status $status; "
why+=$(same_bitmaps "$folder" "$work/linux-full-range")
cmp -s "$folder/DATA000.BMP" "$expected/DATA000.BMP" && why+="colours not expanded; "
verdict "--full-range: the Linux build's bitmaps" "$why"

# A usage error: one line on standard error, exit 1, nothing read or written.
folder=$(new_run_folder usage-error)
run_exe "$folder" --bogus q
why=""
[[ $status -eq 1 ]] || why+="status $status; "
[[ ! -s $folder.out ]] || why+="standard output: $(head -c 100 "$folder.out"); "
[[ $(grep -v '^wine: ' "$folder.err" | tr -d '\r') == "dat2bmp: unknown option --bogus (dat2bmp --help lists the options)" ]] ||
    why+="standard error: $(head -c 200 "$folder.err"); "
verdict "unknown option: one line, exit 1" "$why"

# ---------------------------------------------------------------- paths

phase "paths under Wine"

# Copies of the archive on drive C:, in folders with spaces and with names no
# ANSI code page holds (the katakana and "Ω" of Wine's default locale, 1252).
drive_c=$WINEPREFIX/drive_c
rm -rf "$drive_c/Games x" "$drive_c/Backup x" "$drive_c/ディスク Ω" "$drive_c/ピクチャ Ω" "$drive_c/ソフト Ω" \
    "$drive_c/ファイル Ω"
mkdir -p "$drive_c/Games x/Disc 1" "$drive_c/Backup x/Disc 1" "$drive_c/ディスク Ω"
cp "$sample/DATA.DAT" "$drive_c/Games x/Disc 1/DATA.DAT"
cp "$sample/DATA.DAT" "$drive_c/Games x/Disc 1/disc one.bin"
cp "$sample/DATA.DAT" "$drive_c/Backup x/Disc 1/data.dat"
cp "$sample/DATA.DAT" "$drive_c/ディスク Ω/DATA.DAT"

folder=$(new_run_folder full-path)
run_exe "$folder" 'C:\Games x\Disc 1\DATA.DAT'
check_complete_run "dat2bmp.exe \"C:\\Games x\\Disc 1\\DATA.DAT\": the archive named by its full path" "$folder"

# A file dropped on the program: the shell starts it with the file's path as
# its one argument (ShellExecuteEx, as "start" does), whatever the file's name.
for dropped in 'C:\Games x\Disc 1\DATA.DAT' 'C:\Games x\Disc 1\disc one.bin'; do
    folder=$(new_run_folder "dropped-${dropped##*\\}")
    (cd "$work/cwd" && timeout 120 wine start /wait /b "$(windows_path "$folder")\\dat2bmp.exe" "$dropped" \
        >"$folder.out" 2>"$folder.err" </dev/null)
    status=$?
    check_complete_run "dropped file $dropped, started through the shell" "$folder"
done

folder=$(new_run_folder folder-path)
run_exe "$folder" 'C:\Backup x\Disc 1'
check_complete_run "dat2bmp.exe \"C:\\Backup x\\Disc 1\": the folder's data.dat, C:\\DATA.DAT being absent" "$folder"

# Drive letters as before, also where a file of that name lies in the working folder.
: >"$work/cwd/e"
folder=$(new_run_folder drive-e-letter)
run_exe "$folder" e
check_complete_run "dat2bmp.exe e (a file e in the working folder) reads e:\\DATA.DAT" "$folder"
rm -f "$work/cwd/e"
folder=$(new_run_folder drive-e-spaces)
run_exe "$folder" 'E:\GAME x y'
check_complete_run "dat2bmp.exe \"E:\\GAME x y\" reads E:\\DATA.DAT" "$folder"

# A path that names nothing: the drive letter's message as ever, then a line
# on standard error that names the argument.
folder=$(new_run_folder missing-path)
run_exe "$folder" 'C:\Games x\Disc 2\DATA.DAT'
check_failed_run "missing full path: file open error![C:\\DATA.DAT], exit 1" "$folder" $'file open error![C:\\DATA.DAT]\r\n'
grep -v '^wine: ' "$folder.err" | grep -qF 'C:\Games x\Disc 2\DATA.DAT' ||
    fail "missing full path: standard error names the argument" "$(head -c 200 "$folder.err")"

folder=$(new_run_folder non-ascii-archive)
run_exe "$folder" 'C:\ディスク Ω\DATA.DAT'
check_complete_run "dat2bmp.exe \"C:\\ディスク Ω\\DATA.DAT\"" "$folder"

folder=$(new_run_folder non-ascii-archive-folder)
run_exe "$folder" 'C:\ディスク Ω'
check_complete_run "dat2bmp.exe \"C:\\ディスク Ω\" (the folder)" "$folder"

folder=$(new_run_folder non-ascii-output)
run_exe "$folder" -o 'C:\ピクチャ Ω' q
why=""
[[ $status -eq 0 ]] || why+="status $status; "
cmp -s "$folder.out" "$work/complete.out" || why+="standard output differs; "
why+=$(same_bitmaps "$drive_c/ピクチャ Ω" "$expected")
[[ -z $(bitmap_names "$folder") ]] || why+="bitmaps beside the program; "
verdict "-o \"C:\\ピクチャ Ω\": every bitmap in that folder" "$why"

folder="$drive_c/ソフト Ω"
mkdir -p "$folder"
cp "$exe" "$folder/dat2bmp.exe"
run_exe "$folder" q
check_complete_run "the program in C:\\ソフト Ω\\: every bitmap beside it" "$folder"

# A path in a message, in the console's code page (here the ANSI one, 1252):
# the characters it lacks as "?".
: >"$drive_c/ファイル Ω"
folder=$(new_run_folder non-ascii-message)
run_exe "$folder" -o 'C:\ファイル Ω\x' q
check_failed_run "output folder under a file: its name in code page 1252" "$folder" \
    $'output folder cannot be written: C:\\???? ?\\x\r\n'

# Started from a terminal with its streams redirected (standard input a pipe
# that stays open): no wait for Enter, the run ends at once.
folder=$(new_run_folder redirected)
mkfifo "$work/stdin.fifo"
sleep 600 >"$work/stdin.fifo" &
holder=$!
started_run=$SECONDS
(cd "$work/cwd" && timeout 120 wine "$folder/dat2bmp.exe" q >"$folder.out" 2>"$folder.err" <"$work/stdin.fifo")
status=$?
took=$((SECONDS - started_run))
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
check_complete_run "redirected streams, standard input open: exits at once ($took s), no prompt" "$folder"

# Typed in cmd as "C:\Backup x\Disc 1\", the argument arrives with a closing
# quote in place of the backslash.
folder=$(new_run_folder folder-path-quote)
run_exe "$folder" 'C:\Backup x\Disc 1"'
check_complete_run "dat2bmp.exe C:\\Backup x\\Disc 1\" (a closing quote left by cmd): the folder's archive" "$folder"

# The drive letter rule reads C:\DATA.DAT (a damaged copy) although the folder
# named holds its own: standard output as ever, one line on standard error
# that names both and how to read the folder's.
cp "$work/damaged/DATA.DAT" "$drive_c/DATA.DAT"
folder=$(new_run_folder drive-rule-notice)
run_exe "$folder" --list 'C:\Games x\Disc 1'
named_status=$status
plain=$(new_run_folder drive-rule-plain)
run_exe "$plain" --list 'C:'
why=""
[[ $named_status -eq 2 && $status -eq 2 ]] || why+="status $named_status and $status; "
cmp -s "$folder.out" "$plain.out" || why+="standard output is not the drive letter's listing; "
notice=$(grep -v '^wine: ' "$folder.err" | tr -d '\r' | grep -F 'drive letter rule')
[[ $notice == *'C:\DATA.DAT'*'C:\Games x\Disc 1\DATA.DAT'*'dat2bmp "C:\Games x\Disc 1\DATA.DAT"' ]] ||
    why+="no notice: $(head -c 300 "$folder.err"); "
[[ $(grep -c 'drive letter rule' "$folder.err") -eq 1 ]] || why+="the notice is not one line; "
grep -q 'drive letter rule' "$plain.err" && why+="a notice without a folder named; "
verdict "folder with its own DATA.DAT, C:\\DATA.DAT read: one line names both" "$why"
rm -f "$drive_c/DATA.DAT"

# A cue sheet in Shift-JIS, as Japanese tools write it, made from the UTF-8
# one by iconv: its track file ゲーム.bin is found, on Windows and on Linux.
if [[ -f $images/game.cue ]]; then
    sheets=$work/shift-jis
    mkdir -p "$sheets"
    cp "$images/game.bin" "$sheets/ゲーム.bin"
    sed 's/game\.bin/ゲーム.bin/' "$images/game.cue" | iconv -f UTF-8 -t CP932 >"$sheets/game.cue"
    folder=$(new_run_folder shift-jis-sheet)
    run_exe "$folder" "$(windows_path "$sheets/game.cue")"
    why=""
    grep -q 'ゲーム' "$sheets/game.cue" && why+="the sheet is UTF-8; "
    check_complete_run "Shift-JIS cue sheet naming ゲーム.bin: every bitmap (Windows)" "$folder"
    mkdir -p "$work/linux-shift-jis"
    (cd "$work/linux-shift-jis" && timeout 120 "$native_build/dat2bmp" -q "$sheets/game.cue" >/dev/null 2>&1) ||
        why+="Linux status $?; "
    why+=$(same_bitmaps "$work/linux-shift-jis" "$expected")
    why+=$(same_bitmaps "$work/linux-shift-jis" "$folder")
    verdict "Shift-JIS cue sheet: the Linux build gives the same bitmaps" "$why"
fi

# Pack's refusal of an output that is its input holds through any path: here
# the archive's own folder through another drive letter (m: maps it).
ln -sfn "$drive_c/Games x/Disc 1" "$WINEPREFIX/dosdevices/m:"
folder=$(new_run_folder pack-same-file)
run_exe "$folder" --pack "$(windows_path "$expected")" -o 'M:\' 'C:\Games x\Disc 1\DATA.DAT'
why=""
[[ $status -eq 1 ]] || why+="status $status; "
grep -q 'is the archive being read' "$folder.err" || why+="standard error: $(head -c 200 "$folder.err"); "
cmp -s "$drive_c/Games x/Disc 1/DATA.DAT" "$sample/DATA.DAT" || why+="the archive changed; "
[[ -z $(find "$drive_c/Games x/Disc 1" -name '*.tmp') ]] || why+="a temporary file left; "
verdict "--pack -o M:\\ naming the archive's folder through another drive letter: refused" "$why"
rm -f "$WINEPREFIX/dosdevices/m:"

# A rename the system refuses (a folder DATA.DAT in the output folder): the
# system's reason, not "Success".
folder=$(new_run_folder pack-rename-refused)
mkdir -p "$folder-out/DATA.DAT/kept"
run_exe "$folder" --pack "$(windows_path "$expected")" -o "$(windows_path "$folder-out")" q
reason=$(grep -v '^wine: ' "$folder.err" | tr -d '\r')
why=""
[[ $status -eq 1 ]] || why+="status $status; "
[[ $reason == "dat2bmp: cannot rename "*".tmp to "*"DATA.DAT: "* ]] || why+="standard error: ${reason:0:200}; "
[[ $reason != *": Success" && $reason != *": No error" ]] || why+="no reason: $reason; "
[[ -d $folder-out/DATA.DAT/kept && -z $(find "$folder-out" -name '*.tmp') ]] || why+="the folder changed; "
verdict "--pack whose rename is refused: the system's reason (${reason##*: })" "$why"

# ---------------------------------------------------------------- release

phase "release archives"
release=$work/release
if bash "$repo/scripts/release.sh" "$release" >"$logs/release.log" 2>&1; then
    pass "release archives built by scripts/release.sh"
else
    tail -n 20 "$logs/release.log"
    fail "release archives built by scripts/release.sh" "see $logs/release.log"
fi
version=$(sed -n 's/^project(dat2bmp VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
zip_file=$release/dat2bmp-$version-windows-x86_64.zip
tar_file=$release/dat2bmp-$version-linux-x86_64.tar.gz
mkdir -p "$work/release-windows" "$work/release-linux"
why=""
unzip -q -o "$zip_file" -d "$work/release-windows" 2>/dev/null || why+="no $zip_file; "
release_folder=dat2bmp-$version
[[ $(unzip -Z1 "$zip_file" 2>/dev/null | sort | xargs) == "$release_folder/ $release_folder/LICENSE $release_folder/README.txt $release_folder/dat2bmp.exe" ]] ||
    why+="holds $(unzip -Z1 "$zip_file" 2>/dev/null | xargs); "
readme=$work/release-windows/$release_folder/README.txt
lines=$(wc -l <"$readme" 2>/dev/null || echo 0)
[[ $lines -gt 20 && $(grep -c $'\r$' "$readme") -eq $lines ]] || why+="README.txt: $lines lines, not all CRLF; "
[[ $(head -c 3 "$readme" 2>/dev/null | od -An -tx1 | tr -d ' ') == efbbbf ]] || why+="README.txt without its UTF-8 mark; "
# The user's part as plain text: the Windows usage before the Linux one, no
# build, kit or script commands, no Markdown marks, at most 80 columns.
windows_at=$(grep -n $'^Usage on Windows\r$' "$readme" | cut -d: -f1)
linux_at=$(grep -n $'^Usage on Linux\r$' "$readme" | cut -d: -f1)
[[ -n $windows_at && -n $linux_at && $windows_at -lt $linux_at ]] || why+="README.txt: the Windows usage not first; "
grep -q 'Building for Windows\|scripts/\|dat2bmp-kit\|cmake ' "$readme" && why+="README.txt holds build, kit or script notes; "
grep -q '](\|`\|^#\|^|' "$readme" && why+="README.txt holds Markdown: $(grep -m1 '](\|`\|^#\|^|' "$readme"); "
widest=$(tail -c +4 "$readme" | tr -d '\r' | LC_ALL=C.UTF-8 wc -L)
[[ $widest -le 80 ]] || why+="README.txt has a line of $widest columns; "
grep -q $'^MIT License\r$' "$work/release-windows/$release_folder/LICENSE" || why+="no MIT LICENSE; "
verdict "Windows zip: dat2bmp-$version/ with dat2bmp.exe, README.txt (plain text, Windows first) and LICENSE in CRLF" "$why"
check_system_dlls "released dat2bmp.exe needs only system DLLs" "$work/release-windows/$release_folder/dat2bmp.exe"
folder=$(new_run_folder released-exe)
cp "$work/release-windows/$release_folder/dat2bmp.exe" "$folder/dat2bmp.exe"
run_exe "$folder" q
check_complete_run "released dat2bmp.exe extracts the sample" "$folder"

why=""
tar -xzf "$tar_file" -C "$work/release-linux" 2>/dev/null || why+="no $tar_file; "
linux_dir=$work/release-linux/$release_folder
[[ $(tar -tzf "$tar_file" 2>/dev/null | sort | xargs) == "$release_folder/ $release_folder/LICENSE $release_folder/README.txt $release_folder/dat2bmp" ]] ||
    why+="holds $(tar -tzf "$tar_file" 2>/dev/null | xargs); "
readelf -l "$linux_dir/dat2bmp" 2>/dev/null | grep -q 'Requesting program interpreter' && why+="not static; "
cmp -s <(tail -c +4 "$readme" | tr -d '\r') "$linux_dir/README.txt" || why+="README.txt differs from the zip's; "
mkdir -p "$work/release-linux/pictures"
(cd "$work/cwd" && timeout 120 "$linux_dir/dat2bmp" -o "$work/release-linux/pictures" "$sample" >/dev/null 2>&1) ||
    why+="the released program failed; "
why+=$(same_bitmaps "$work/release-linux/pictures" "$expected")
verdict "Linux tarball: a static dat2bmp that extracts the sample, README.txt, LICENSE" "$why"

# ---------------------------------------------------------------- dialog

timeout 30 wineserver -w  # the next Wine session starts with the display

display=""
for number in $(seq 90 130); do
    [[ -e /tmp/.X$number-lock || -e /tmp/.X11-unix/X$number ]] && continue
    Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
        DISPLAY=":$number" xdotool getdisplaygeometry >/dev/null 2>&1 && {
            display=":$number"
            break
        }
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.2
    done
    [[ -n $display ]] && break
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
done
cleanup() {
    timeout 30 wineserver -k >/dev/null 2>&1
    [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT

# wait_for_dialog PID [OLD_WINDOW]: the id of a window titled "Open" (not
# OLD_WINDOW), polled for at most 60 s while the program runs.
wait_for_dialog() {
    local pid=$1 old=${2:-} deadline=$((SECONDS + 60)) window
    while ((SECONDS < deadline)); do
        for window in $(xdotool search --onlyvisible --name '^Open$' 2>/dev/null); do
            [[ $window != "$old" ]] && {
                echo "$window"
                return 0
            }
        done
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.2
    done
    return 1
}

# answer_dialog WINDOW TEXT: types TEXT into the dialog's file-name field and
# presses Enter; with no TEXT, presses Escape.
answer_dialog() {
    local window=$1 text=${2:-} try
    # A window just mapped may refuse the focus for a moment: try again.
    for try in $(seq 20); do
        timeout 10 xdotool windowfocus --sync "$window" 2>>"$work/xdotool.log" && break
        [[ $try -eq 20 ]] && return 1
        sleep 0.25
    done
    if [[ $text == *[![:ascii:]]* ]]; then
        # Wine's keyboard drops the katakana xdotool types: the name goes in
        # through the clipboard instead.
        printf '%s' "$text" | timeout 60 xclip -selection clipboard -quiet -i >/dev/null 2>&1 &
        local clip_pid=$!
        sleep 0.5
        timeout 20 xdotool key --window "$window" ctrl+v
        sleep 0.5
        timeout 20 xdotool key --window "$window" Return
        kill "$clip_pid" 2>/dev/null
        wait "$clip_pid" 2>/dev/null
        return 0
    elif [[ -n $text ]]; then
        timeout 60 xdotool type --window "$window" --delay 5 "$text" || return 1
        timeout 20 xdotool key --window "$window" Return
    else
        timeout 20 xdotool key --window "$window" Escape
    fi
}

# dialog_case NAME TITLE TEXT ANSWERS CHECK [ARGS...]: starts a copy of the
# program in the new run folder NAME with no argument, answers ANSWERS
# successive "Open" windows with TEXT (Escape when TEXT is empty), waits for
# the program (bounded by its timeout) and hands its status in $status to
# CHECK TITLE FOLDER ARGS...
dialog_case() {
    local name=$1 title=$2 text=$3 answers=$4 check=$5
    shift 5
    local folder window="" old="" answered=0 run_pid
    folder=$(new_run_folder "$name")
    (cd "$work/cwd" && exec timeout 180 wine "$folder/dat2bmp.exe" >"$folder.out" 2>"$folder.err") &
    run_pid=$!
    while ((answered < answers)) && window=$(wait_for_dialog "$run_pid" "$old") &&
        answer_dialog "$window" "$text"; do
        answered=$((answered + 1))
        old=$window
    done
    ((answered == answers)) || kill "$run_pid" 2>/dev/null
    wait "$run_pid"
    status=$?
    if ((answered < answers)); then
        fail "$title" "dialog $((answered + 1)) of $answers not answered (status $status, output $(head -c 100 "$folder.out"))"
    else
        "$check" "$title" "$folder" "$@"
    fi
}

# window_case NAME TITLE WANT_STATUS ARGS...: starts a copy of the program in
# a console window of its own (as a double-click or a drop does); the window
# must stay after the run until Enter is pressed, then the program ends with
# the run's status WANT_STATUS.
window_case() {
    local title=$2 attempt
    # Wine sometimes counts a second process on a console it has just made,
    # and the program then takes the window for a shared one: a run whose
    # window never showed is tried once more before it counts.
    for attempt in 1 2; do
        window_case_once "$@"
        [[ $why == "no console window; " && $attempt == 1 ]] || break
        echo "      (no console window on the first try: once more)"
    done
    verdict "$title" "$why"
}

window_case_once() {
    local name=$1 want=$3
    shift 3
    local folder window="" run_pid deadline
    why=""
    folder=$(new_run_folder "$name")
    (cd "$work/cwd" && exec timeout 180 wine start /wait "$(windows_path "$folder")\\dat2bmp.exe" "$@" \
        </dev/null >"$folder.out" 2>"$folder.err") &
    run_pid=$!
    deadline=$((SECONDS + 60))
    while [[ -z $window ]] && ((SECONDS < deadline)) && kill -0 "$run_pid" 2>/dev/null; do
        window=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n 1)
        [[ -n $window ]] || sleep 0.2
    done
    # The run is over when its last bitmap is there (or at once when it fails).
    while ((want == 0)) && (($(bitmap_names "$folder" | wc -l) < expected_count)) && ((SECONDS < deadline)); do
        sleep 0.2
    done
    sleep 2
    if [[ -z $window ]]; then
        why+="no console window; "
    elif ! kill -0 "$run_pid" 2>/dev/null; then
        why+="the window closed with the run; "
    else
        timeout 10 xdotool windowfocus --sync "$window" 2>>"$work/xdotool.log"
        timeout 10 xdotool key --window "$window" Return 2>>"$work/xdotool.log"
    fi
    wait "$run_pid"
    status=$?
    [[ $status -eq $want ]] || why+="status $status; "
    ((want != 0)) || why+=$(same_bitmaps "$folder" "$expected")
}

if [[ -z $display ]]; then
    fail "Xvfb display" "$(head -c 300 "$work/xvfb.log")"
else
    export DISPLAY=$display

    dialog_case dialog-pick "dialog: Q:\\DATA.DAT typed and Enter extracts the archive" 'Q:\DATA.DAT' 1 \
        check_complete_run
    dialog_case dialog-cancel "dialog: Escape exits 1, nothing printed" "" 1 check_failed_run ""
    dialog_case dialog-non-ascii "dialog: C:\\ディスク Ω\\DATA.DAT given (pasted) and Enter extracts the archive" \
        'C:\ディスク Ω\DATA.DAT' 1 check_complete_run
    if [[ -f $images/game.cue ]]; then
        dialog_case dialog-image "dialog: a cue sheet's path typed and Enter extracts DATA.DAT from its .bin" \
            "$(windows_path "$images/game.cue")" 1 check_complete_run
    fi

    # A pick longer than the dialog's first 256 bytes (but inside the 260 of
    # a classic Windows path): the dialog says it needs more room and the
    # program asks again with that much.
    long_folder=$(printf 'a%.0s' $(seq 100))/$(printf 'b%.0s' $(seq 100))/$(printf 'c%.0s' $(seq 43))
    mkdir -p "$sample/$long_folder"
    ln -s "$sample/DATA.DAT" "$sample/$long_folder/DATA.DAT"
    long_path="Q:\\${long_folder//\//\\}\\DATA.DAT"
    dialog_case dialog-long \
        "dialog: a ${#long_path}-character pick is asked again with more room and extracts the archive" \
        "$long_path" 2 check_complete_run

    window_case window-complete "own console window: stays after a complete run until Enter, exit 0" 0 q
    window_case window-failed "own console window: stays after file open error until Enter, exit 1" 1 X

    # Started by a double-click with no argument and the dialog cancelled:
    # nothing is left in the window to read, so it does not wait for Enter.
    folder=$(new_run_folder window-cancel)
    (cd "$work/cwd" && exec timeout 180 wine start /wait "$(windows_path "$folder")\\dat2bmp.exe" \
        </dev/null >"$folder.out" 2>"$folder.err") &
    run_pid=$!
    why=""
    if window=$(wait_for_dialog "$run_pid") && answer_dialog "$window" ""; then
        deadline=$((SECONDS + 20))
        while kill -0 "$run_pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
        if kill -0 "$run_pid" 2>/dev/null; then
            why+="still open 20 s after the dialog was cancelled; "
            kill "$run_pid" 2>/dev/null
        fi
    else
        why+="no dialog; "
    fi
    wait "$run_pid"
    status=$?
    [[ -n $why || $status -eq 1 ]] || why+="status $status; "
    verdict "own console window, dialog cancelled: exit 1 at once, no wait for Enter" "$why"

    # What a console shows, read back from it (tests/console_probe): the
    # Japanese message and a path outside every ANSI code page, in a console
    # of code page 437 and of 932.
    probe=$windows_build/tests/console_probe.exe
    mkdir -p "$drive_c/ピクチャ Ω"
    : >"$drive_c/ピクチャ Ω/x"
    shown=$work/console-text.txt
    rm -f "$shown"
    timeout 120 wine "$probe" "$(windows_path "$shown")" 437 932 -- "$(windows_path "$exe")" -o 'C:\ピクチャ Ω\x\y' q \
        >/dev/null 2>&1
    for code_page in 437 932; do
        lines=$(awk -v page="code page $code_page " 'index($0, "code page ") == 1 { on = index($0, page) == 1; next } on' \
            "$shown" 2>/dev/null)
        why=""
        grep -qx 'メモリが足りません。' <<<"$lines" || why+="no Japanese message; "
        grep -qxF 'output folder cannot be written: C:\ピクチャ Ω\x\y' <<<"$lines" || why+="no path line; "
        [[ -n $why ]] && why+="the console shows: $(head -c 300 <<<"$lines" | tr '\n' '|')"
        verdict "console in code page $code_page: メモリが足りません。 and C:\\ピクチャ Ω read back right" "$why"
    done

    # --list of the disc-sized archive into a console and into a file: the
    # table leaves in large blocks, so the console costs about what the file
    # does (each run twice, the faster run of each compared, since other work
    # on the machine only ever slows a run; the console at most twice the
    # file's time).
    if timeout 300 "$native_build/kit/dat2bmp-kit" sample "$work/disc" --seed 1 --disc >/dev/null; then
        ln -sfn "$work/disc" "$WINEPREFIX/dosdevices/r:"
        timed=$work/list-timing.txt
        timeout 600 wine "$probe" "$(windows_path "$timed")" 437 file:437 437 file:437 -- "$(windows_path "$exe")" \
            --list r >/dev/null 2>&1
        console_ms=$(sed -n 's/^code page 437 (program status 0, \([0-9]*\) ms)$/\1/p' "$timed" | sort -n | head -n 1)
        file_ms=$(sed -n 's/^code page file:437 (program status 0, \([0-9]*\) ms)$/\1/p' "$timed" | sort -n | head -n 1)
        why=""
        [[ -n $console_ms && -n $file_ms && $(grep -c 'program status 0' "$timed") -eq 4 ]] ||
            why+="runs failed: $(head -c 300 "$timed" | tr '\n' '|'); "
        [[ $(tr -d '\r' <"$timed.out" | wc -l) -eq $(wc -l <"$work/disc/expected/inventory.tsv") ]] ||
            why+="the listing into the file is not whole; "
        [[ -z $why ]] && ((console_ms > 2 * file_ms)) && why+="console ${console_ms} ms, file ${file_ms} ms; "
        verdict "--list of the disc-sized archive: console ${console_ms:-?} ms, file ${file_ms:-?} ms (the faster of two runs each)" "$why"
    else
        fail "disc-sized archive" "the kit could not make it"
    fi
fi

finish
