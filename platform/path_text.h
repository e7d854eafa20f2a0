// Path strings handled as plain bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// `path` up to and including its last byte that is one of `separators`, or
// empty when it has none. Searched byte by byte from the end, with no regard
// to double-byte characters.
std::string cut_behind_last_separator(std::string_view path, std::string_view separators);

// A path line as a user typed or pasted it: trailing white space (and a
// carriage return) removed, then one surrounding pair of quotes ('...' or
// "..."), as terminals paste a dragged file. Nothing when it is left empty.
std::optional<std::string> trimmed_path_line(std::string_view line);

// A Windows command-line argument without the quote that the quoting rule
// leaves at its end when a quoted path ends in a backslash: typed
// "C:\Games\Disc 1\" it arrives as C:\Games\Disc 1" (the backslash and the
// closing quote are read as one quote inside the argument). No Windows name
// holds a quote, so a closing one is never part of a name.
std::string without_escaped_closing_quote(std::string_view argument);
