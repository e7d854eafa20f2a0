#include "platform/windows_platform.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/path_text.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view archive_path_template = "Q:\\DATA.DAT";

// Where the dialog starts: the file-name room the tool has always offered.
constexpr DWORD first_dialog_capacity = 256;

}  // namespace

// "ソルベリオの画像ファイル" in code page 932, then the pattern; the literal's own
// terminating zero is the list's second zero.
const char archive_dialog_filter[] =
    "\x83\x5C\x83\x8B\x83\x78\x83\x8A\x83\x49\x82\xCC\x89\xE6\x91\x9C\x83\x74\x83\x40\x83\x43\x83\x8B"
    "\0"
    "DATA.DAT"
    "\0";
const std::size_t archive_dialog_filter_bytes = sizeof archive_dialog_filter;

std::string drive_letter_archive_path(const char* argument) {
    std::string path(archive_path_template);
    if (argument == nullptr || argument[0] == '\0') return {};
    path[0] = argument[0];
    return path;
}

std::string windows_folder_of(std::string_view program_file) {
    return cut_behind_last_separator(program_file, ":\\");
}

std::string running_program_file(DWORD first_capacity) {
    // GetModuleFileNameA fills the whole buffer and cuts the path when it does
    // not fit, so a result as long as the buffer means: try a larger one.
    std::vector<char> buffer(first_capacity > 0 ? first_capacity : 1);
    for (;;) {
        const DWORD capacity = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), capacity);
        if (length == 0) return {};
        if (length < capacity) return std::string(buffer.data(), length);
        if (capacity >= 0x7FFFFFFF / 2) return {};
        buffer.resize(static_cast<std::size_t>(capacity) * 2);
    }
}

OPENFILENAMEA archive_dialog_request(char* file_name, DWORD capacity) {
    OPENFILENAMEA request;
    std::memset(&request, 0, sizeof request);
    // The platform's own record size: the 76 bytes of a 32-bit build are
    // refused by a 64-bit comdlg32.
    request.lStructSize = sizeof(OPENFILENAMEA);
    request.lpstrFilter = archive_dialog_filter;
    request.nFilterIndex = 1;
    request.lpstrFile = file_name;
    request.nMaxFile = capacity;
    request.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    return request;
}

DialogAnswer show_archive_dialog(DWORD capacity) {
    std::vector<char> file_name(capacity > 2 ? capacity : 2, '\0');
    OPENFILENAMEA request = archive_dialog_request(file_name.data(), capacity);
    if (GetOpenFileNameA(&request)) {
        file_name.back() = '\0';
        return {DialogAnswer::Kind::picked, std::string(file_name.data()), 0};
    }
    if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL) {
        // The dialog puts the size it needs, in bytes, into the buffer's
        // first two bytes (little-endian, as every Windows target is).
        const std::size_t needed = static_cast<unsigned char>(file_name[0]) |
                                   static_cast<std::size_t>(static_cast<unsigned char>(file_name[1])) << 8;
        return {DialogAnswer::Kind::needs_more_room, {}, needed};
    }
    return {DialogAnswer::Kind::cancelled, {}, 0};
}

bool ask_archive_path(std::string& archive_path) {
    DWORD capacity = first_dialog_capacity;
    for (;;) {
        const DialogAnswer answer = show_archive_dialog(capacity);
        switch (answer.kind) {
            case DialogAnswer::Kind::picked:
                archive_path = answer.path;
                return true;
            case DialogAnswer::Kind::cancelled:
                return false;
            case DialogAnswer::Kind::needs_more_room:
                // Grow at least by half, so a size that is no larger (or a
                // pick longer than two bytes can count) still ends the loop.
                capacity = static_cast<DWORD>(std::max<std::size_t>(answer.needed_bytes, capacity + capacity / 2));
                if (capacity > 0x10000 * 4) return false;
                break;
        }
    }
}

ArchiveChoice choose_archive_path(const char* argument, std::string& archive_path) {
    if (argument != nullptr) {
        archive_path = drive_letter_archive_path(argument);
        return ArchiveChoice::chosen;
    }
    return ask_archive_path(archive_path) ? ArchiveChoice::chosen : ArchiveChoice::cancelled;
}

std::string program_folder(int argc, char** argv) {
    // The start-up code does not promise the full path in the argument
    // vector; the system knows where the running file is.
    const std::string program_file = running_program_file();
    if (!program_file.empty()) return windows_folder_of(program_file);
    return argc >= 1 && argv[0] != nullptr ? windows_folder_of(argv[0]) : std::string();
}

std::string default_picture_folder(int argc, char** argv) { return program_folder(argc, argv); }

char folder_separator() { return '\\'; }

std::string_view out_of_memory_message() {
    // "メモリが足りません。" in code page 932, the console's encoding.
    return "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42\n";
}

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

bool process_is_running(long id) {
    if (id <= 0) return true;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

void remove_on_interrupt(const char*) {}
