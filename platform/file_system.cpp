/*
 * Looks a name up in a folder's listing in one pass.
 */
#include "platform/file_system.h"

#include "platform/ascii_case.h"

std::optional<std::string> find_entry_in_any_case(const std::string& folder, std::string_view name) {
    const std::optional<std::vector<std::string>> names = folder_entry_names(folder);
    if (!names) return std::nullopt;
    std::optional<std::string> found;
    for (const std::string& entry : *names) {
        if (entry == name) return entry;
        // The first inexact match is kept while the loop goes on looking for an exact one.
        if (!found && equal_in_any_case(entry, name)) found = entry;
    }
    return found;
}
