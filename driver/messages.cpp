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
        run.count_down_on_line = false;
    }
    if (run.failures_named) line += "dat2bmp: ";
    std::va_list arguments;
    va_start(arguments, format);
    append_formatted(line, format, arguments);
    va_end(arguments);
    write_text(stream, line);
    std::fflush(stream);  // before the reason line, which goes to the other stream
}

void print_reason(std::string_view subject, int error) { print_reason_text(subject, failure_reason(error)); }

void print_reason_text(std::string_view subject, std::string_view reason) {
    print_text(stderr, "dat2bmp: %.*s: %.*s\n", static_cast<int>(subject.size()), subject.data(),
               static_cast<int>(reason.size()), reason.data());
}
