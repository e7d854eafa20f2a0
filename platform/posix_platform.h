// POSIX start-up: the archive is named by a path, of the file or of a
// folder that holds it, on the command line or on standard input.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view archive_file_name = "DATA.DAT";

// The path to open for what the user gave: a file as it is; in a folder, the
// entry named DATA.DAT in any case (a disc mounted on Linux may show
// data.dat), or the folder joined with DATA.DAT when it has none.
std::string resolve_archive_path(std::string_view given);

// The longest path line taken from standard input, its line break left out.
inline constexpr std::size_t most_path_line_bytes = 32768;

// One line of `input` without its line break; nothing for an empty line or
// the end of input, and nothing (after a line on standard error that says
// so) for a line longer than most_path_line_bytes, of which no more than
// that is read. Writes `prompt` to standard error first when asked.
std::optional<std::string> read_path_line(std::FILE* input, bool prompt);
