// Windows start-up: the archive is named by a drive letter on the command
// line or picked in the common file-open dialog; the bitmaps go beside the
// program file.
#pragma once

#include <windows.h>

#include <commdlg.h>

#include <string>
#include <string_view>

// "Q:\DATA.DAT" with its first character replaced by the argument's first
// character: only the drive letter counts ("E", "e:" and "E:\GAME" all name
// the drive). An empty argument replaces it with the terminating zero, which
// leaves an empty path.
std::string drive_letter_archive_path(const char* argument);

// The folder part of a program file's path: up to and including its last ":"
// or "\" ("/" does not separate here), or empty when it has neither.
std::string windows_folder_of(std::string_view program_file);

// The running program file's full path, read with a buffer that starts at
// `first_capacity` bytes and grows until the path fits. Empty when the
// system cannot tell it.
std::string running_program_file(DWORD first_capacity = MAX_PATH);

// The dialog's one filter: the description in Shift-JIS, the pattern
// "DATA.DAT", each zero-terminated, and the second zero that ends the list.
extern const char archive_dialog_filter[];
extern const std::size_t archive_dialog_filter_bytes;

// The file-open request for the archive, with `file_name` (of `capacity`
// bytes) as the dialog's file-name buffer. Every field not set is zero.
OPENFILENAMEA archive_dialog_request(char* file_name, DWORD capacity);

// What one showing of the dialog gave.
struct DialogAnswer {
    enum class Kind { picked, cancelled, needs_more_room } kind;
    std::string path;            // for picked
    std::size_t needed_bytes{};  // for needs_more_room: the size the dialog asks for
};

// Shows the dialog once with a file-name buffer of `capacity` bytes.
DialogAnswer show_archive_dialog(DWORD capacity);

// The dialog until it gives a path or is cancelled: a pick that does not fit
// the buffer is asked for again with the room the dialog reports.
bool ask_archive_path(std::string& archive_path);
