#include "driver/output_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

bool ends_in_separator(const std::string& folder, char separator) {
    const char last = folder.back();
    return last == separator || last == '/';
}

// Creating and removing a file is the one sure test that files can be written.
bool can_create_files_in(const std::string& folder, std::string& reason) {
    const std::string probe = folder + ".dat2bmp-write-test";
    errno = 0;
    std::FILE* file = std::fopen(probe.c_str(), "wb");
    if (file == nullptr) {
        reason = std::strerror(errno != 0 ? errno : EACCES);
        return false;
    }
    std::fclose(file);
    std::remove(probe.c_str());
    return true;
}

}  // namespace

std::optional<std::string> prepare_output_folder(const std::string& folder, char separator, std::string& reason) {
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(folder), made);
    std::error_code checked;
    if (!std::filesystem::is_directory(std::filesystem::path(folder), checked)) {
        // The reason the folder could not be made; a file of its name says "not a directory".
        reason = made ? made.message() : checked ? checked.message() : std::strerror(ENOTDIR);
        return std::nullopt;
    }
    std::string prefix = folder;
    if (!ends_in_separator(prefix, separator)) prefix.push_back(separator);
    if (!can_create_files_in(prefix, reason)) return std::nullopt;
    return prefix;
}
