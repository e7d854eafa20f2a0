/*
 * Formats failure lines and picks their stream from the shared run; reason lines go to standard
 * error, with an error number first turned into text.
 */
#include "driver/messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "driver/shared_state.h"
#include "platform/console_text.h"
#include "platform/file_system.h"

void print_failure(bool fresh_line, const char* format, ...) {
    std::FILE* stream = run.failures_on_stderr ? stderr : stdout;
    std::string line;
    if (fresh_line && run.count_down_on_line) {
        line.push_back('\n');
        // Cleared so that the next failure adds no second line break.
        run.count_down_on_line = false;
    }
    if (run.failures_named) std::fputs("dat2bmp: ", stream);
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    // Measuring uses up the first list, so the writing pass needs its own copy.
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (length > 0) {
        const std::size_t start = line.size();
        line.resize(start + static_cast<std::size_t>(length));
        // The extra byte is the closing zero, which lands on the string's own terminator.
        std::vsnprintf(line.data() + start, static_cast<std::size_t>(length) + 1, format, again);
    }
    va_end(again);
    write_text(stream, line);
    std::fflush(stream);  // before the reason line, which goes to the other stream
}

void print_reason(std::string_view subject, int error) { print_reason_text(subject, failure_reason(error)); }

void print_reason_text(std::string_view subject, std::string_view reason) {
    // The precision bounds the read, as a view may lack a closing zero.
    print_text(stderr, "dat2bmp: %.*s: %.*s\n", static_cast<int>(subject.size()), subject.data(),
               static_cast<int>(reason.size()), reason.data());
}
