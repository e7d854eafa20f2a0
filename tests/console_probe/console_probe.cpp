// Shows the tool's text in a console of each code page and reads back what
// the console holds, character by character, for the Windows suite to check:
//
//   console_probe.exe RESULT_FILE CODE_PAGE... -- PROGRAM ARGUMENTS...
//
// In a console of its own, for each code page: the Japanese memory message
// written as the tool writes it (write_text), then PROGRAM run on the same
// console; then every line the console shows, in UTF-8, into RESULT_FILE
// after a line "code page N". A code page given as "crt:N" writes the
// message the classic way instead (its bytes through the C library), for a
// look at what that gives; "file:N" runs PROGRAM with its standard output
// into RESULT_FILE.out instead, for a comparison of the time it takes (each
// run's milliseconds are in its heading line).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console_text.h"
#include "platform/platform.h"
#include "platform/wide_text.h"

namespace {

void clear(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info)) return;
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD done = 0;
    FillConsoleOutputCharacterW(console, L' ', cells, {0, 0}, &done);
    SetConsoleCursorPosition(console, {0, 0});
}

std::string shown_lines(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info)) return "(no screen buffer)\n";
    std::string lines;
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(console, line.data(), static_cast<DWORD>(line.size()), {0, row}, &read);
        line.resize(read);
        while (!line.empty() && line.back() == L' ') line.pop_back();
        lines += narrow(line) + "\n";
    }
    return lines;
}

int run_program(std::wstring command_line, HANDLE output) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (output != nullptr) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = output;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, output != nullptr, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    std::FILE* result = _wfopen(argv[1], L"wb");
    if (result == nullptr) return 2;
    int at = 2;
    std::wstring code_pages[8];
    int pages = 0;
    for (; at < argc && std::wstring(argv[at]) != L"--" && pages < 8; ++at) code_pages[pages++] = argv[at];
    std::wstring command_line;
    for (++at; at < argc; ++at) command_line += L"\"" + std::wstring(argv[at]) + L"\" ";

    FreeConsole();
    if (!AllocConsole()) {
        std::fputs("no console\n", result);
        return 2;
    }
    // Read access too: without it the console cannot be asked for its mode,
    // and a console program's own standard handles always have it.
    std::freopen("CONOUT$", "r+", stdout);
    std::freopen("CONOUT$", "r+", stderr);
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    for (int p = 0; p < pages; ++p) {
        const bool classic = code_pages[p].rfind(L"crt:", 0) == 0;
        const bool into_file = code_pages[p].rfind(L"file:", 0) == 0;
        const std::size_t number_at = classic ? 4 : into_file ? 5 : 0;
        const UINT code_page = static_cast<UINT>(std::wcstoul(code_pages[p].c_str() + number_at, nullptr, 10));
        SetConsoleOutputCP(code_page);
        clear(console);
        const std::string_view message = out_of_memory_message();
        if (classic) {
            std::fwrite(message.data(), 1, message.size(), stdout);
        } else {
            write_text(stdout, message);
        }
        std::fflush(stdout);
        HANDLE output = nullptr;
        if (into_file) {
            SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
            output = CreateFileW((std::wstring(argv[1]) + L".out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                 CREATE_ALWAYS, 0, nullptr);
        }
        const ULONGLONG started = GetTickCount64();
        const int status = command_line.empty() ? 0 : run_program(command_line, output);
        const ULONGLONG took = GetTickCount64() - started;
        if (output != nullptr) CloseHandle(output);
        std::fprintf(result, "code page %s%u (program status %d, %llu ms)\n",
                     classic ? "crt:" : into_file ? "file:" : "", code_page, status, took);
        const std::string lines = shown_lines(console);
        std::fwrite(lines.data(), 1, lines.size(), result);
    }
    std::fclose(result);
    return 0;
}
