// Failure lines. The classic lines go to standard output, where the tool has
// always printed them, or to standard error under --list, so that the table
// on standard output stays clean. Each is followed by one line on standard
// error with the system's reason, where there is one.
#pragma once

#include <string_view>

// Prints one failure line, printf-style, to the failure stream. With
// `fresh_line`, a line break comes first when the count-down is on the line.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void print_failure(bool fresh_line, const char* format, ...);

// "dat2bmp: SUBJECT: REASON" on standard error, REASON the system's text for
// the error number `error` (errno, as failure_reason reads it).
void print_reason(std::string_view subject, int error);

// The same with the reason as text (the system's message for an error that
// has no errno value).
void print_reason_text(std::string_view subject, std::string_view reason);
