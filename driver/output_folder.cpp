#include "driver/output_folder.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

bool ends_in_separator(const std::string& folder, char separator) {
    const char last = folder.back();
    return last == separator || last == '/';
}

// Creating and removing a file is the one sure test that files can be written.
bool can_create_files_in(const std::string& folder) {
    const std::string probe = folder + ".dat2bmp-write-test";
    std::FILE* file = std::fopen(probe.c_str(), "wb");
    if (file == nullptr) return false;
    std::fclose(file);
    std::remove(probe.c_str());
    return true;
}

}  // namespace

std::optional<std::string> prepare_output_folder(const std::string& folder, char separator) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder), error);
    if (!std::filesystem::is_directory(std::filesystem::path(folder), error)) return std::nullopt;
    std::string prefix = folder;
    if (!ends_in_separator(prefix, separator)) prefix.push_back(separator);
    if (!can_create_files_in(prefix)) return std::nullopt;
    return prefix;
}
