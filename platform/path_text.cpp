/*
 * Cuts and trims path strings, giving back copies.
 */
#include "platform/path_text.h"

std::string cut_behind_last_separator(std::string_view path, std::string_view separators) {
    const std::size_t last = path.find_last_of(separators);
    if (last == std::string_view::npos) return {};
    // With "/" as separator, "a/b/c" has last = 3 and gives "a/b/".
    return std::string(path.substr(0, last + 1));
}

std::optional<std::string> trimmed_path_line(std::string_view line) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    // The size check keeps a lone quote from counting as both ends of a pair; a pair around
    // nothing ends as nullopt below.
    if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front()) {
        line = line.substr(1, line.size() - 2);
    }
    if (line.empty()) return std::nullopt;
    return std::string(line);
}

std::string without_escaped_closing_quote(std::string_view argument) {
    if (argument.ends_with('"')) argument.remove_suffix(1);
    return std::string(argument);
}
