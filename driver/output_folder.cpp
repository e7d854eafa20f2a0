#include "driver/output_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/file_system.h"
#include "platform/platform.h"

namespace {

bool ends_in_separator(const std::string& folder, char separator) {
    const char last = folder.back();
    return last == separator || last == '/';
}

// Creating and removing a file is the one sure test that files can be
// written. An interruption meanwhile takes the probe away too, so that it
// leaves nothing in the folder.
bool can_create_files_in(const std::string& folder, std::string& reason) {
    const std::string probe = folder + ".dat2bmp-write-test";
    remove_on_interrupt(probe.c_str());
    errno = 0;
    std::FILE* file = open_file(probe, "wb");
    if (file == nullptr) {
        reason = failure_reason(errno != 0 ? errno : EACCES);
        remove_on_interrupt(nullptr);
        return false;
    }
    std::fclose(file);
    remove_file(probe);
    remove_on_interrupt(nullptr);
    return true;
}

bool is_separator(char c, char separator) { return c == separator || c == '/'; }

// Makes each missing folder along the path, the parents first. A part that
// cannot be made (a drive, a share, a folder of someone else's) is left to
// the check that the whole path is a folder.
void make_folders_along(const std::string& folder, char separator) {
    for (std::size_t end = 1; end < folder.size(); ++end) {
        if (!is_separator(folder[end], separator) || is_separator(folder[end - 1], separator)) continue;
        const std::string parent = folder.substr(0, end);
        if (!is_folder(parent)) make_folder(parent);
    }
    if (!is_folder(folder)) make_folder(folder);
}

}  // namespace

std::optional<std::string> prepare_output_folder(const std::string& folder, char separator, std::string& reason) {
    errno = 0;
    make_folders_along(folder, separator);
    const int made_error = errno;
    if (!is_folder(folder)) {
        // A file of the folder's name leaves no error of its own: "not a directory".
        reason = failure_reason(made_error != 0 && made_error != EEXIST ? made_error : ENOTDIR);
        return std::nullopt;
    }
    std::string prefix = folder;
    if (!ends_in_separator(prefix, separator)) prefix.push_back(separator);
    if (!can_create_files_in(prefix, reason)) return std::nullopt;
    return prefix;
}

std::vector<std::filesystem::path> missing_folders(const std::string& folder) {
    std::vector<std::filesystem::path> missing;
    std::error_code failure;
    for (std::filesystem::path p = std::filesystem::path(std::u8string(folder.begin(), folder.end())); !p.empty();
         p = p.parent_path()) {
        if (std::filesystem::exists(p, failure) || failure) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    return missing;
}

void remove_made_folders(const std::vector<std::filesystem::path>& made) {
    std::error_code ignored;
    for (const std::filesystem::path& folder : made) std::filesystem::remove(folder, ignored);  // only when empty
}
