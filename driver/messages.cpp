#include "driver/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/shared_state.h"

void print_failure(bool fresh_line, const char* format, ...) {
    std::FILE* stream = run.failures_on_stderr ? stderr : stdout;
    if (fresh_line && run.count_down_on_line) {
        std::fputc('\n', stream);
        run.count_down_on_line = false;
    }
    if (run.failures_named) std::fputs("dat2bmp: ", stream);
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stream, format, arguments);
    va_end(arguments);
    std::fflush(stream);  // before the reason line, which goes to the other stream
}

void print_reason(std::string_view subject, int error) { print_reason_text(subject, std::strerror(error)); }

void print_reason_text(std::string_view subject, std::string_view reason) {
    std::fprintf(stderr, "dat2bmp: %.*s: %.*s\n", static_cast<int>(subject.size()), subject.data(),
                 static_cast<int>(reason.size()), reason.data());
}
