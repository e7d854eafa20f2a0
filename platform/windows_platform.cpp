#include "platform/windows_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/console_text.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/wide_text.h"

namespace {

constexpr std::string_view archive_path_template = "Q:\\DATA.DAT";
constexpr std::string_view archive_file_name = "DATA.DAT";

// Where the dialog starts: the file-name room the tool has always offered.
constexpr DWORD first_dialog_capacity = 256;

// Set when the user cancelled the file-open dialog.
bool dialog_cancelled = false;

// The bytes of the first UTF-8 character of `text` (all of `text` when it
// ends inside the character).
std::string_view first_character(std::string_view text) {
    std::size_t end = 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return text.substr(0, end);
}

std::size_t character_count(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// One or two characters are a drive letter, with or without its colon,
// whatever lies in the working folder under such a name.
bool may_be_a_path(const char* argument) { return character_count(argument) > 2; }

std::string joined(const std::string& folder, std::string_view name) {
    std::string path = folder;
    const char last = path.back();
    if (last != '\\' && last != '/' && last != ':') path.push_back('\\');
    path.append(name);
    return path;
}

}  // namespace

// The archive's filter first (index 1, the one the dialog opens with), then
// disc images, which the tool reads DATA.DAT out of.
const wchar_t archive_dialog_filter[] =
    L"ソルベリオの画像ファイル\0DATA.DAT\0"
    L"Disc images (*.iso, *.cue, *.bin, *.img, *.mdf, *.chd)\0*.iso;*.cue;*.bin;*.img;*.mdf;*.chd\0";
const std::size_t archive_dialog_filter_characters = sizeof archive_dialog_filter / sizeof(wchar_t);

std::string drive_letter_archive_path(const char* argument) {
    if (argument == nullptr || argument[0] == '\0') return {};
    std::string path(archive_path_template);
    path.replace(0, 1, first_character(argument));
    return path;
}

std::string archive_path_for_argument(const char* argument) {
    if (argument != nullptr && may_be_a_path(argument) && is_regular_file(argument)) return argument;
    return drive_letter_archive_path(argument);
}

std::optional<std::string> archive_in_named_folder(const char* argument) {
    if (argument == nullptr || !may_be_a_path(argument) || !is_folder(argument)) return std::nullopt;
    const std::optional<std::string> name = find_entry_in_any_case(argument, archive_file_name);
    if (!name) return std::nullopt;
    return joined(argument, *name);
}

void explain_unused_argument(const char* argument) {
    if (argument == nullptr || !may_be_a_path(argument) || is_regular_file(argument)) return;
    print_text(stderr, "dat2bmp: no archive at %s (neither a file nor a folder holding DATA.DAT); its first "
               "character was taken as the drive letter\n", console_path(argument).c_str());
}

void notice_archive_in_named_folder(const char* argument, const std::string& archive_read) {
    const std::optional<std::string> own = archive_in_named_folder(argument);
    if (!own || is_same_file(*own, archive_read)) return;
    print_text(stderr, "dat2bmp: read %s by the drive letter rule, not %s in the folder named; to read that one, "
               "give its full path: dat2bmp \"%s\"\n", console_path(archive_read).c_str(),
               console_path(*own).c_str(), console_path(*own).c_str());
}

std::string windows_folder_of(std::wstring_view program_file) {
    const std::size_t last = program_file.find_last_of(L":\\");
    if (last == std::wstring_view::npos) return {};
    return narrow(program_file.substr(0, last + 1));
}

std::wstring running_program_file(DWORD first_capacity) {
    // GetModuleFileNameW fills the whole buffer and cuts the path when it does
    // not fit, so a result as long as the buffer means: try a larger one.
    std::wstring buffer(first_capacity > 0 ? first_capacity : 1, L'\0');
    for (;;) {
        const DWORD capacity = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), capacity);
        if (length == 0) return {};
        if (length < capacity) {
            buffer.resize(length);
            return buffer;
        }
        if (capacity >= 0x7FFFFFFF / 2) return {};
        buffer.resize(static_cast<std::size_t>(capacity) * 2);
    }
}

std::vector<std::string> utf8_arguments(int argc, const wchar_t* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(without_escaped_closing_quote(narrow(argv[i])));
    return arguments;
}

OPENFILENAMEW archive_dialog_request(wchar_t* file_name, DWORD capacity) {
    OPENFILENAMEW request;
    std::memset(&request, 0, sizeof request);
    // The platform's own record size: the 76 bytes of a 32-bit build are
    // refused by a 64-bit comdlg32.
    request.lStructSize = sizeof(OPENFILENAMEW);
    request.lpstrFilter = archive_dialog_filter;
    request.nFilterIndex = 1;
    request.lpstrFile = file_name;
    request.nMaxFile = capacity;
    request.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    return request;
}

DialogAnswer show_archive_dialog(DWORD capacity) {
    std::wstring file_name(capacity > 1 ? capacity : 1, L'\0');
    OPENFILENAMEW request = archive_dialog_request(file_name.data(), capacity);
    if (GetOpenFileNameW(&request)) {
        file_name.back() = L'\0';
        return {DialogAnswer::Kind::picked, narrow(file_name.c_str()), 0};
    }
    if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL) {
        // The dialog puts the size it needs, in characters, into the buffer's
        // first character.
        return {DialogAnswer::Kind::needs_more_room, {}, static_cast<std::uint16_t>(file_name[0])};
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
                // Grow at least by half, so a size that is no larger still
                // ends the loop.
                capacity = static_cast<DWORD>(std::max<std::size_t>(answer.needed_characters, capacity + capacity / 2));
                if (capacity > 0x10000 * 2) return false;
                break;
        }
    }
}

ArchiveChoice choose_archive_path(const char* argument, std::string& archive_path) {
    if (argument != nullptr) {
        archive_path = archive_path_for_argument(argument);
        return ArchiveChoice::chosen;
    }
    if (ask_archive_path(archive_path)) return ArchiveChoice::chosen;
    dialog_cancelled = true;
    return ArchiveChoice::cancelled;
}

std::string program_folder(int argc, char** argv) {
    // The start-up code does not promise the full path in the argument
    // vector; the system knows where the running file is.
    const std::wstring program_file = running_program_file();
    if (!program_file.empty()) return windows_folder_of(program_file);
    return argc >= 1 && argv[0] != nullptr ? windows_folder_of(widen(argv[0])) : std::string();
}

std::string default_picture_folder(int argc, char** argv) { return program_folder(argc, argv); }

char folder_separator() { return '\\'; }

std::optional<std::string> from_system_code_page(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > 0x7FFFFFFF) return std::nullopt;
    const int length = static_cast<int>(bytes.size());
    const int wide_length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (wide_length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(), wide_length);
    return narrow(wide);
}

std::string_view out_of_memory_message() {
    // "メモリが足りません。" in code page 932, the console's encoding.
    return "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42\n";
}

ConsoleFacts current_console_facts() {
    ConsoleFacts facts;
    DWORD processes[2];
    facts.processes_on_console = GetConsoleProcessList(processes, 2);
    DWORD mode;
    facts.input_is_console = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    facts.output_is_console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    facts.error_is_console = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    return facts;
}

void keep_window_until_enter() {
    // A cancelled dialog leaves nothing in the window to read.
    if (dialog_cancelled || !window_closes_with_process(current_console_facts())) return;
    std::fflush(stdout);
    std::fputs(close_window_prompt, stderr);
    std::fflush(stderr);
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
    }
}

long own_process_id() { return static_cast<long>(GetCurrentProcessId()); }

bool process_is_running(long id) {
    if (id <= 0) return true;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

void remove_on_interrupt(const char*) {}

void remove_all_on_interrupt(const char* const*, std::size_t) {}
