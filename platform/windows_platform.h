// Windows start-up: the archive is named by a path or a drive letter on the
// command line or picked in the common file-open dialog; the bitmaps go
// beside the program file. Every name is read and handed on through the
// wide-character interfaces and kept in UTF-8 inside the tool.
#pragma once

#include <windows.h>

#include <commdlg.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_window.h"

// "Q:\DATA.DAT" with its first character replaced by the argument's first
// character: only the drive letter counts ("E", "e:" and "E:\GAME" all name
// the drive). An empty argument replaces it with the terminating zero, which
// leaves an empty path.
std::string drive_letter_archive_path(const char* argument);

// The archive an argument names: the argument itself when it is longer than
// a drive letter with its colon and names an existing file (a full path, a
// file dropped on the program), otherwise the drive letter's DATA.DAT.
std::string archive_path_for_argument(const char* argument);

// The folder part of a program file's path: up to and including its last ":"
// or "\" ("/" does not separate here), or empty when it has neither. Cut as
// wide characters, so no double-byte character is split.
std::string windows_folder_of(std::wstring_view program_file);

// The running program file's full path, read with a buffer that starts at
// `first_capacity` characters and grows until the path fits. Empty when the
// system cannot tell it.
std::wstring running_program_file(DWORD first_capacity = MAX_PATH);

// The command line's arguments in UTF-8.
std::vector<std::string> utf8_arguments(int argc, const wchar_t* const* argv);

// The dialog's filters: the description "ソルベリオの画像ファイル" and the
// pattern "DATA.DAT", then one for disc images, each string zero-terminated,
// and the zero that ends the list.
extern const wchar_t archive_dialog_filter[];
extern const std::size_t archive_dialog_filter_characters;

// The file-open request for the archive, with `file_name` (of `capacity`
// characters) as the dialog's file-name buffer. Every field not set is zero.
OPENFILENAMEW archive_dialog_request(wchar_t* file_name, DWORD capacity);

// What one showing of the dialog gave.
struct DialogAnswer {
    enum class Kind { picked, cancelled, needs_more_room } kind;
    std::string path;                 // for picked, in UTF-8
    std::size_t needed_characters{};  // for needs_more_room: the size the dialog asks for
};

// Shows the dialog once with a file-name buffer of `capacity` characters.
DialogAnswer show_archive_dialog(DWORD capacity);

// The dialog until it gives a path or is cancelled: a pick that does not fit
// the buffer is asked for again with the room the dialog reports.
bool ask_archive_path(std::string& archive_path);

// The console as it is now.
ConsoleFacts current_console_facts();

// When the window would close with the process: asks on standard error for
// Enter and waits for it (or for the end of input).
void keep_window_until_enter();
