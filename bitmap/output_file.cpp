#include "bitmap/output_file.h"

#include <cerrno>
#include <cstdio>

#include "bitmap/picture_name.h"
#include "driver/messages.h"
#include "platform/file_system.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view temporary_prefix = "dat2bmp-";
constexpr std::string_view temporary_suffix = ".tmp";

char stream_buffer[1 << 16];
std::string temporary_path;  // this run's temporary file, in the output folder

// Removes the temporary file and prints the failure line, with the file's
// own name, and its reason. "file create errror" keeps the bytes it has
// always had; the project's own "file write error" starts a fresh line.
enum class FileFailure : std::uint8_t { create, write };

void give_up_file(FileFailure failure, const char* path, int error) {
    remove_on_interrupt(nullptr);
    remove_file(temporary_path);
    const std::string shown = console_path(path);
    if (failure == FileFailure::create) {
        print_failure(false, "file create errror.[%s]\n", shown.c_str());
    } else {
        print_failure(true, "file write error.[%s]\n", shown.c_str());
    }
    print_reason(shown, error);
}

}  // namespace

std::string temporary_file_name(std::string_view folder, long process_id) {
    std::string name(folder);
    name.append(temporary_prefix);
    name.append(std::to_string(process_id));
    name.append(temporary_suffix);
    return name;
}

std::string temporary_file_name(std::string_view folder, long process_id, int index) {
    std::string name(folder);
    name.append(temporary_prefix);
    name.append(std::to_string(process_id));
    name.push_back('-');
    name.append(std::to_string(index));
    name.append(temporary_suffix);
    return name;
}

namespace {

// The number `digits` spells (1 to 9 decimal digits), or -1.
long small_number(std::string_view digits) {
    if (digits.empty() || digits.size() > 9) return -1;
    long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

long leftover_process_id(std::string_view name) {
    if (name.size() <= temporary_prefix.size() + temporary_suffix.size()) return -1;
    if (name.substr(0, temporary_prefix.size()) != temporary_prefix) return -1;
    if (name.substr(name.size() - temporary_suffix.size()) != temporary_suffix) return -1;
    std::string_view digits =
        name.substr(temporary_prefix.size(), name.size() - temporary_prefix.size() - temporary_suffix.size());
    if (const std::size_t dash = digits.find('-'); dash != std::string_view::npos) {
        if (small_number(digits.substr(dash + 1)) < 0) return -1;
        digits = digits.substr(0, dash);
    }
    return small_number(digits);
}

void prepare_output_files(std::string_view folder) {
    const long own_id = own_process_id();
    temporary_path = temporary_file_name(folder, own_id);
    const std::optional<std::vector<std::string>> names = folder_entry_names(folder.empty() ? "." : std::string(folder));
    if (!names) return;
    for (const std::string& name : *names) {
        const long id = leftover_process_id(name);
        if (id < 0 || id == own_id || process_is_running(id)) continue;
        const std::string leftover = std::string(folder) + name;
        if (is_regular_file(leftover)) remove_file(leftover);
    }
}

std::FILE* open_output_file(const char* path) {
    if (temporary_path.empty()) prepare_output_files({});
    remove_on_interrupt(temporary_path.c_str());
    errno = 0;
    std::FILE* file = open_file(temporary_path, "wb");
    if (file == nullptr) {
        give_up_file(FileFailure::create, path, errno);
        return nullptr;
    }
    std::setvbuf(file, stream_buffer, _IOFBF, sizeof stream_buffer);
    return file;
}

bool write_bytes(std::FILE* file, const void* bytes, std::size_t count) {
    return count == 0 || std::fwrite(bytes, 1, count, file) == count;
}

Step close_output_file(std::FILE* file, const char* path, bool written) {
    const int write_error = errno;  // what made a write fail, when one did
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        const int error = !written && write_error != 0 ? write_error : errno != 0 ? errno : EIO;
        give_up_file(FileFailure::write, path, error);
        return Step::stop_run;
    }
    errno = 0;
    if (!replace_file(temporary_path, path)) {
        give_up_file(FileFailure::create, path, errno);
        return Step::stop_run;
    }
    remove_on_interrupt(nullptr);
    return Step::go_on;
}

void remove_stale_file(const char* path) { remove_file(path); }

Step report_unnameable(std::string_view prefix, std::int32_t number, std::string_view extension) {
    print_failure(true, "%s\n", names_end_text(number, prefix, extension).c_str());
    return Step::stop_run;
}
