/*
 * Converts text by calling the system twice, first without a buffer to learn the length, then to
 * fill a string of that size. An empty result stands for empty input, input longer than INT_MAX or
 * a failed conversion.
 */
#include "platform/wide_text.h"

#include <climits>

std::wstring widen(std::string_view utf8) {
    if (utf8.empty() || utf8.size() > INT_MAX) return {};
    const int length = static_cast<int>(utf8.size());
    // Given an explicit length, the system counts no terminating null, so the string holds the
    // text alone.
    const int wide_length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    if (wide_length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), wide_length);
    return wide;
}

std::string in_code_page(std::wstring_view wide, UINT code_page) {
    if (wide.empty() || wide.size() > INT_MAX) return {};
    const int length = static_cast<int>(wide.size());
    // UTF-8 and a few other code pages take neither a default character nor
    // the no-best-fit flag.
    const bool takes_default = code_page != CP_UTF8 && code_page != CP_UTF7;
    DWORD flags = takes_default ? WC_NO_BEST_FIT_CHARS : 0;
    const char* question_mark = takes_default ? "?" : nullptr;
    int bytes = WideCharToMultiByte(code_page, flags, wide.data(), length, nullptr, 0, question_mark, nullptr);
    // Some code pages refuse the flag, so the measuring is repeated without it; `flags` then keeps
    // 0 so that the filling call matches the measured length.
    if (bytes <= 0 && takes_default) {
        flags = 0;
        bytes = WideCharToMultiByte(code_page, flags, wide.data(), length, nullptr, 0, question_mark, nullptr);
    }
    if (bytes <= 0) return {};
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(code_page, flags, wide.data(), length, text.data(), bytes, question_mark, nullptr);
    return text;
}

std::string narrow(std::wstring_view wide) { return in_code_page(wide, CP_UTF8); }
