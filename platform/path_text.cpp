#include "platform/path_text.h"

std::string cut_behind_last_separator(std::string_view path, std::string_view separators) {
    const std::size_t last = path.find_last_of(separators);
    if (last == std::string_view::npos) return {};
    return std::string(path.substr(0, last + 1));
}
