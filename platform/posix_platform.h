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

// One line of `input` without its line break; nothing for an empty line or
// the end of input. Writes `prompt` to standard error first when asked.
std::optional<std::string> read_path_line(std::FILE* input, bool prompt);
