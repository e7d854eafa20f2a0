#include "driver/entry.h"

#ifdef _WIN32

#include <string>
#include <vector>

#include "platform/windows_platform.h"

// The wide-character entry (MinGW's -municode): names outside the ANSI code
// page reach the tool intact, in UTF-8 from here on.
int wmain(int argc, wchar_t** wide_argv) {
    std::vector<std::string> arguments = utf8_arguments(argc, wide_argv);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int status = run_dat2bmp(argc, argv.data());
    keep_window_until_enter();
    return status;
}

#else

int main(int argc, char** argv) { return run_dat2bmp(argc, argv); }

#endif
