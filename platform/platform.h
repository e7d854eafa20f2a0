// The parts of start-up that differ between Windows and POSIX systems.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

enum class ArchiveChoice { chosen, cancelled };

// Settles the archive's path: from the archive argument when there is one
// (nullptr: none), otherwise by asking the user (the file-open dialog on
// Windows, a line of standard input elsewhere). `cancelled` when the user
// gave none.
ArchiveChoice choose_archive_path(const char* argument, std::string& archive_path);

// Whether a plain argument after the archive is warned about. On Windows
// the command line has always been a drive letter with anything after it
// ignored, so there it stays silent.
#ifdef _WIN32
inline constexpr bool warns_about_ignored_arguments = false;
#else
inline constexpr bool warns_about_ignored_arguments = true;
#endif

// Where else to look when the chosen path cannot be opened: on Windows the
// archive in the folder the argument names, if it holds one (the drive
// letter rule comes first); nothing on POSIX systems, whose chosen path
// already is the folder's archive.
std::optional<std::string> archive_in_named_folder(const char* argument);

// When the argument names a folder that holds an archive of its own but
// `archive_read` (by the drive letter rule) is another: one line on standard
// error that names both and how to read the folder's. Nothing on POSIX
// systems, where the folder's archive is the one read.
void notice_archive_in_named_folder(const char* argument, const std::string& archive_read);

// After "file open error!": one line on standard error when the argument
// looked like a path of its own but only its drive letter was used.
void explain_unused_argument(const char* argument);

// The platform's folder separator, put behind an output folder given by name.
char folder_separator();

// The folder of the running program file, its separator included, or empty.
std::string program_folder(int argc, char** argv);

// Where the pictures go when no folder is named: beside the program file on
// Windows, as the tool has always done there; the working folder (empty) on
// other systems, as their extractors do.
std::string default_picture_folder(int argc, char** argv);

// `bytes` read in the system's ANSI code page, in UTF-8: on Windows, when
// they are text of that code page; nothing on POSIX systems, which have none.
std::optional<std::string> from_system_code_page(std::string_view bytes);

// "Not enough memory" in the console's own encoding, line break included.
std::string_view out_of_memory_message();

// This process's number, and whether the process numbered `id` is still
// running (true when that cannot be told, so that nothing of a live run is
// ever taken for a leftover).
long own_process_id();
bool process_is_running(long id);

// While `path` is set (a name prepared before the file is opened; nullptr:
// none), SIGINT and SIGTERM remove that file before the process ends with
// the signal's usual status. On Windows, where an open file cannot be
// removed from the console handler's thread, nothing is done: its leftover
// is removed by a later run.
void remove_on_interrupt(const char* path);

// As remove_on_interrupt, for several files at once (the `count` paths of
// `paths`, which stay unchanged while set; nullptr and 0: none), for a
// command whose files are renamed together only once all are whole.
void remove_all_on_interrupt(const char* const* paths, std::size_t count);
