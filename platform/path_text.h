// Path strings handled as plain bytes.
#pragma once

#include <string>
#include <string_view>

// `path` up to and including its last byte that is one of `separators`, or
// empty when it has none. Searched byte by byte from the end, with no regard
// to double-byte characters.
std::string cut_behind_last_separator(std::string_view path, std::string_view separators);
