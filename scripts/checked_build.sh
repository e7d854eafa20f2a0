# Sourced by the sanitizer and fuzz scripts: the checked builds' compiler and
# the step that keeps their build folders honest.
#   checked_compiler                      the compiler both checked builds use
#   drop_stale_checked_build DIR OPTION   removes DIR unless it was configured
#                                         with that compiler and OPTION=ON
# CMake drops its settings when the compiler changes, and a folder's old
# programs must not pass for checked ones, so such a folder is made afresh.

checked_compiler=clang++-14

drop_stale_checked_build() {
  local dir=$1 option=$2
  [ -f "$dir/CMakeCache.txt" ] || return 0
  if ! { grep -qE "^CMAKE_CXX_COMPILER:[A-Z]+=(/usr/bin/)?${checked_compiler//+/\\+}\$" "$dir/CMakeCache.txt" &&
    grep -q "^$option:BOOL=ON\$" "$dir/CMakeCache.txt"; }; then
    echo "$dir: configured with another compiler or without $option, made afresh"
    rm -rf "$dir"
  fi
}
