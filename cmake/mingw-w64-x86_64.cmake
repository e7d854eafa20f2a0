# Cross-builds the Windows program (64-bit) with MinGW-w64 on Linux.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The posix thread model is needed: GoogleTest uses std::mutex, which the
# win32 model lacks. Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

# dat2bmp.exe must run on a Windows machine with nothing else installed: the
# C and C++ runtimes are linked in unless asked otherwise.
set(DAT2BMP_STATIC ON CACHE BOOL "Link the C and C++ runtimes statically")

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest and add_test run the .exe files through Wine; Wine's own notices stay
# out of the programs' output.
find_program(DAT2BMP_WINE NAMES wine wine64)
if(DAT2BMP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all ${DAT2BMP_WINE})
endif()
