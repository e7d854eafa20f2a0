// The parts of start-up that differ between Windows and POSIX systems.
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class ArchiveChoice { chosen, cancelled };

// Settles the archive's path: from the archive argument when there is one
// (nullptr: none), otherwise by asking the user (the file-open dialog on
// Windows, a line of standard input elsewhere). `cancelled` when the user
// gave none.
ArchiveChoice choose_archive_path(const char* argument, std::string& archive_path);

// Where else to look when the chosen path cannot be opened: on Windows the
// archive in the folder the argument names, if it holds one (the drive
// letter rule comes first); nothing on POSIX systems, whose chosen path
// already is the folder's archive.
std::optional<std::string> archive_in_named_folder(const char* argument);

// After "file open error!": one line on standard error when the argument
// looked like a path of its own but only its drive letter was used.
void explain_unused_argument(const char* argument);

// The platform's folder separator, put behind an output folder given by name.
char folder_separator();

// The folder of the running program file, its separator included, or empty.
std::string program_folder(int argc, char** argv);

// "Not enough memory" in the console's own encoding, line break included.
std::string_view out_of_memory_message();
