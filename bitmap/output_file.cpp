#include "bitmap/output_file.h"

#include <cstdio>

namespace {

char stream_buffer[1 << 16];

}  // namespace

std::FILE* open_output_file(const char* path) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::printf("file create errror.[%s]\n", path);
        return nullptr;
    }
    std::setvbuf(file, stream_buffer, _IOFBF, sizeof stream_buffer);
    return file;
}

bool write_bytes(std::FILE* file, const void* bytes, std::size_t count) {
    return count == 0 || std::fwrite(bytes, 1, count, file) == count;
}

Step close_output_file(std::FILE* file, const char* path, bool written) {
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return Step::go_on;
    std::remove(path);
    std::printf("file write error.[%s]\n", path);
    return Step::stop_run;
}

Step report_unnameable(std::string_view prefix, std::int32_t number, std::string_view extension) {
    std::printf("picture %d has no file name: the names end at %.*sZFF%.*s\n", static_cast<int>(number),
                static_cast<int>(prefix.size()), prefix.data(), static_cast<int>(extension.size()),
                extension.data());
    return Step::stop_run;
}
