#include "platform/console_text.h"

#include <algorithm>
#include <cstdarg>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <climits>

#include "platform/wide_text.h"
#endif

namespace {

#ifdef _WIN32

// The console behind `stream`, or nothing when the stream goes to a file,
// a pipe or nowhere.
HANDLE console_of(std::FILE* stream) {
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    if (handle == -1 || handle == -2) return nullptr;
    DWORD mode;
    return GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) ? reinterpret_cast<HANDLE>(handle) : nullptr;
}

// `text` as characters of code page `code_page`, or empty when its bytes are
// not of that code page (checked for UTF-8 only: code page 932 takes any).
std::wstring decoded(std::string_view text, UINT code_page) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const DWORD flags = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    const int length = static_cast<int>(text.size());
    const int wide_length = MultiByteToWideChar(code_page, flags, text.data(), length, nullptr, 0);
    if (wide_length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(code_page, flags, text.data(), length, wide.data(), wide_length);
    return wide;
}

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

void write_to_console(HANDLE console, std::string_view text) {
    std::wstring wide = decoded(text, CP_UTF8);
    if (wide.empty()) wide = decoded(text, 932);
    // Consoles of older systems refuse one call much beyond 64 KiB.
    constexpr std::size_t most_characters = 16 * 1024;
    for (std::size_t at = 0; at < wide.size();) {
        const DWORD count = static_cast<DWORD>(std::min(most_characters, wide.size() - at));
        DWORD written = 0;
        if (!WriteConsoleW(console, wide.data() + at, count, &written, nullptr) || written == 0) return;
        at += written;
    }
}

// What a redirected stream has always been given: the console's (or the
// ANSI) code page; ASCII and bytes that are no UTF-8 as they are.
std::string redirected_bytes(std::string_view text) {
    if (is_ascii(text)) return std::string(text);
    const std::wstring wide = decoded(text, CP_UTF8);
    if (wide.empty()) return std::string(text);
    UINT code_page = GetConsoleOutputCP();
    if (code_page == 0) code_page = GetACP();
    if (code_page == CP_UTF8) return std::string(text);
    return in_code_page(wide, code_page);
}

#endif

}  // namespace

void write_text(std::FILE* stream, std::string_view text) {
    if (stream == stderr) std::fflush(stdout);
#ifdef _WIN32
    if (const HANDLE console = console_of(stream)) {
        std::fflush(stream);  // what the C library holds comes first
        write_to_console(console, text);
        return;
    }
    const std::string bytes = redirected_bytes(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
#else
    std::fwrite(text.data(), 1, text.size(), stream);
#endif
}

void print_text(std::FILE* stream, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (length > 0) {
        std::string text(static_cast<std::size_t>(length), '\0');
        std::vsnprintf(text.data(), text.size() + 1, format, again);
        write_text(stream, text);
    }
    va_end(again);
}
