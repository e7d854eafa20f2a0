#include "bitmap/output_file.h"

#include <cerrno>
#include <cstring>

#include "bitmap/picture_name.h"
#include "driver/messages.h"
#include "platform/file_system.h"
#include "platform/platform.h"

struct OutputFile {
    int descriptor = -1;
    int write_error = 0;  // what made a write fail, 0 while none has
    std::size_t gathered = 0;
};

namespace {

constexpr std::string_view temporary_prefix = "dat2bmp-";
constexpr std::string_view temporary_suffix = ".tmp";

// One file is written at a time; its bytes are gathered here. The largest
// picture (every pixel its own padded row) fits whole, so that a picture
// costs one write call.
std::uint8_t gathering[output_room_limit];
OutputFile current;

// The output folder, opened once for the run; the temporary file is made and
// renamed relative to it.
FolderHandle output_folder;
bool folder_prepared = false;
int folder_error = 0;  // why the folder could not be opened, 0 when it was
std::string temporary_path;  // this run's temporary file with its folder, for the interrupt handler
std::string temporary_name;  // the same, relative to the folder

// Removes the temporary file and prints the failure line, with the file's
// own name, and its reason. "file create errror" keeps the bytes it has
// always had; the project's own "file write error" starts a fresh line.
enum class FileFailure : std::uint8_t { create, write };

void give_up_file(FileFailure failure, const char* path, int error) {
    remove_on_interrupt(nullptr);
    if (folder_error == 0) remove_file_in(output_folder, temporary_name);
    const std::string shown = console_path(path);
    if (failure == FileFailure::create) {
        print_failure(false, "file create errror.[%s]\n", shown.c_str());
    } else {
        print_failure(true, "file write error.[%s]\n", shown.c_str());
    }
    print_reason(shown, error);
}

bool hand_on_gathered(OutputFile* file) {
    if (file->gathered == 0) return true;
    const bool written = write_to_file(file->descriptor, gathering, file->gathered);
    file->gathered = 0;
    if (!written) file->write_error = errno != 0 ? errno : EIO;
    return written;
}

// Renames the finished temporary file onto `path`: relative to the folder
// when `path` lies in it, as every picture's does.
bool put_in_place(const char* path) {
    const std::string_view full = path;
    const std::string_view folder = output_folder.path;
    if (full.size() > folder.size() && full.substr(0, folder.size()) == folder) {
        return replace_file_in(output_folder, temporary_name, std::string(full.substr(folder.size())));
    }
    return replace_file(temporary_path, std::string(full));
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
    temporary_name = temporary_file_name({}, own_id);
    errno = 0;
    folder_error = open_folder_handle(output_folder, folder) ? 0 : (errno != 0 ? errno : ENOENT);
    folder_prepared = true;
    if (folder_error != 0) return;
    const std::optional<std::vector<std::string>> names = folder_entry_names(folder.empty() ? "." : std::string(folder));
    if (!names) return;
    for (const std::string& name : *names) {
        const long id = leftover_process_id(name);
        if (id < 0 || id == own_id || process_is_running(id)) continue;
        const std::string leftover = std::string(folder) + name;
        if (is_regular_file(leftover)) remove_file_in(output_folder, name);
    }
}

OutputFile* open_output_file(const char* path) {
    if (!folder_prepared) prepare_output_files({});
    remove_on_interrupt(temporary_path.c_str());
    if (folder_error != 0) {
        give_up_file(FileFailure::create, path, folder_error);
        return nullptr;
    }
    errno = 0;
    current.descriptor = create_file_in(output_folder, temporary_name);
    if (current.descriptor < 0) {
        give_up_file(FileFailure::create, path, errno);
        return nullptr;
    }
    current.write_error = 0;
    current.gathered = 0;
    return &current;
}

std::span<std::uint8_t> output_room(OutputFile* file, std::size_t count) {
    if (sizeof gathering - file->gathered < count && !hand_on_gathered(file)) return {};
    return std::span<std::uint8_t>(gathering + file->gathered, sizeof gathering - file->gathered);
}

void output_used(OutputFile* file, std::size_t count) { file->gathered += count; }

bool write_bytes(OutputFile* file, const void* bytes, std::size_t count) {
    if (count <= sizeof gathering - file->gathered) {
        if (count != 0) std::memcpy(gathering + file->gathered, bytes, count);
        file->gathered += count;
        return true;
    }
    // More than the buffer holds goes straight to the system behind what
    // was gathered.
    if (!hand_on_gathered(file)) return false;
    if (write_to_file(file->descriptor, bytes, count)) return true;
    file->write_error = errno != 0 ? errno : EIO;
    return false;
}

Step close_output_file(OutputFile* file, const char* path, bool written) {
    written = written && file->write_error == 0 && hand_on_gathered(file);
    errno = 0;
    const bool closed = close_written_file(file->descriptor);
    file->descriptor = -1;
    if (!written || !closed) {
        const int error = file->write_error != 0 ? file->write_error : errno != 0 ? errno : EIO;
        give_up_file(FileFailure::write, path, error);
        return Step::stop_run;
    }
    errno = 0;
    if (!put_in_place(path)) {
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
