#include "platform/file_system.h"

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_in_any_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> find_entry_in_any_case(const std::string& folder, std::string_view name) {
    const std::optional<std::vector<std::string>> names = folder_entry_names(folder);
    if (!names) return std::nullopt;
    std::optional<std::string> found;
    for (const std::string& entry : *names) {
        if (entry == name) return entry;
        if (!found && equal_in_any_case(entry, name)) found = entry;
    }
    return found;
}
