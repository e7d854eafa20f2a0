#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/file_system.h"

std::FILE* open_file(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool replace_file(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool remove_file(const std::string& path) { return unlink(path.c_str()) == 0; }

std::uint64_t copy_in_system(std::FILE* in, std::uint64_t from, std::FILE* out, std::uint64_t to,
                             std::uint64_t count) {
    std::uint64_t copied = 0;
#ifdef __linux__
    constexpr std::uint64_t most_at_once = 1u << 30;
    loff_t in_offset = static_cast<loff_t>(from);  // 64 bits, also in a 32-bit program
    loff_t out_offset = static_cast<loff_t>(to);
    while (copied < count) {
        const std::size_t piece = static_cast<std::size_t>(std::min(count - copied, most_at_once));
        const ssize_t done = copy_file_range(fileno(in), &in_offset, fileno(out), &out_offset, piece, 0);
        if (done <= 0) break;  // the end of `in`, or a system that cannot (errno)
        copied += static_cast<std::uint64_t>(done);
    }
#else
    (void)in, (void)from, (void)out, (void)to, (void)count;
#endif
    return copied;
}

bool make_folder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_folder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::vector<std::string>> folder_entry_names(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(dir);
    return names;
}

std::string console_path(std::string_view path) { return std::string(path); }

std::string failure_reason(int error) { return std::strerror(error); }

bool is_same_file(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}
