/*
 * Carries out the file operations with POSIX calls, handing path bytes on unchanged. Work inside
 * one folder starts with open_folder_handle, whose descriptor then serves create_file_in,
 * replace_file_in and remove_file_in until close_folder_handle ends it. A file from create_file_in
 * is filled by write_to_file and finished by close_written_file; until then its descriptor is the
 * caller's to close.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    // Keeps each piece within size_t and each result within ssize_t, even in a 32-bit program: 2.5
    // GiB goes as 1, 1 and 0.5 GiB when every request is met in full.
    constexpr std::uint64_t most_at_once = 1u << 30;
    loff_t in_offset = static_cast<loff_t>(from);  // 64 bits, also in a 32-bit program
    loff_t out_offset = static_cast<loff_t>(to);
    while (copied < count) {
        const std::size_t piece = static_cast<std::size_t>(std::min(count - copied, most_at_once));
        // The system advances both offsets itself, so a short copy simply continues on the next
        // turn. It works on the descriptors, so bytes still in a stream's buffer are not seen
        // here.
        const ssize_t done = copy_file_range(fileno(in), &in_offset, fileno(out), &out_offset, piece, 0);
        if (done <= 0) break;  // the end of `in`, or a system that cannot (errno)
        copied += static_cast<std::uint64_t>(done);
    }
#else
    (void)in, (void)from, (void)out, (void)to, (void)count;
#endif
    return copied;
}

bool open_folder_handle(FolderHandle& handle, std::string_view folder) {
    // The handle must hold -1 or a descriptor of its own, because whatever it holds is closed.
    // `folder` must not view handle.path, which is cleared before the copy below.
    close_folder_handle(handle);
    handle.path = std::string(folder);
    // open refuses an empty path, so the working folder is opened as "." while handle.path stays
    // empty.
    const std::string opened = folder.empty() ? std::string(".") : handle.path;
    handle.descriptor = open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return handle.descriptor >= 0;
}

void close_folder_handle(FolderHandle& handle) {
    if (handle.descriptor >= 0) close(handle.descriptor);
    // Back at -1, a second close does nothing.
    handle.descriptor = -1;
    handle.path.clear();
}

int create_file_in(const FolderHandle& folder, const std::string& name) {
    return openat(folder.descriptor, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

bool write_to_file(int file, const void* bytes, std::size_t count) {
    const char* next = static_cast<const char*>(bytes);
    while (count != 0) {
        const ssize_t written = write(file, next, count);
        // A signal came before any byte was taken, so the same piece is tried again.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for the caller.
            if (written == 0) errno = EIO;
            return false;
        }
        // After 4 of 10 bytes, the next write starts at the fifth byte with 6 left.
        next += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// A close that fails with EINTR has still released the descriptor on Linux;
// calling it again could close a descriptor opened since.
bool close_written_file(int file) { return close(file) == 0 || errno == EINTR; }

bool replace_file_in(const FolderHandle& folder, const std::string& from, const std::string& to) {
    return renameat(folder.descriptor, from.c_str(), folder.descriptor, to.c_str()) == 0;
}

bool remove_file_in(const FolderHandle& folder, const std::string& name) {
    return unlinkat(folder.descriptor, name.c_str(), 0) == 0;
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

bool is_special_file(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a FIFO counts as special, and a dangling link does not.
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

std::optional<std::vector<std::string>> folder_entry_names(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        // This views storage that the next readdir may overwrite, hence the copy into `names`.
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
