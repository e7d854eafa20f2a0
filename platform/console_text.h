// The tool's text for the user, kept in UTF-8 inside the tool, on its way
// to standard output or standard error.
#pragma once

#include <cstdio>
#include <string_view>

#if defined(__GNUC__)
#define DAT2BMP_PRINTF_STYLE(format_at, first_argument_at) \
    __attribute__((format(printf, format_at, first_argument_at)))
#else
#define DAT2BMP_PRINTF_STYLE(format_at, first_argument_at)
#endif

// Writes `text` to `stream` (standard output or error), standard output
// flushed first when `stream` is standard error, so that the lines keep
// their order on a screen that shows both.
//
// On Windows a stream that is a console takes the text as characters
// (WriteConsoleW), so it reads right whatever the console's code page. A
// redirected stream takes the bytes the tool has always written there: the
// text in the console's output code page (without a console, the ANSI code
// page), a character it lacks as "?". Text that is not UTF-8 is the
// Japanese message in the bytes of code page 932: read as such for a
// console, written as it is elsewhere. On POSIX systems the bytes go out as
// they are.
void write_text(std::FILE* stream, std::string_view text);

// printf-style formatting, then write_text.
void print_text(std::FILE* stream, const char* format, ...) DAT2BMP_PRINTF_STYLE(2, 3);
