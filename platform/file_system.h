// The file operations every part of the tool goes through. Paths are UTF-8
// byte strings on every system; on Windows they are handed to the system's
// wide-character interfaces, so any name a folder may carry can be opened,
// made, renamed and removed, not only those of the ANSI code page.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Every call below that fails leaves its reason in errno. On Windows a
// failed system call sets no errno value of the C library; there errno then
// holds the negated GetLastError() code, which failure_reason tells apart.

// std::fopen with a UTF-8 path; nullptr (errno set) when it fails.
std::FILE* open_file(const std::string& path, const char* mode);

// Moves `from` onto `to` in one step, replacing a file already there.
bool replace_file(const std::string& from, const std::string& to);

bool remove_file(const std::string& path);

// Copies up to `count` bytes from byte `from` of `in` to byte `to` of `out`
// inside the system (copy_file_range on Linux), so that they need not pass
// through the process. Gives the bytes copied, which are fewer when `in`
// ends or the system cannot copy them this way (then errno tells why, and
// the caller copies the rest itself); both streams' own positions are left
// for the caller to set.
std::uint64_t copy_in_system(std::FILE* in, std::uint64_t from, std::FILE* out, std::uint64_t to,
                             std::uint64_t count);

// A folder opened once for the files made in it. On POSIX systems it holds
// the folder's descriptor, so that each file is created, renamed and removed
// relative to it (openat, renameat, unlinkat) without the system walking
// the folder's path again for every call; on Windows it holds the path, and
// the calls go through the path-based functions above.
struct FolderHandle {
    int descriptor = -1;  // POSIX: the open folder; -1 when not open
    std::string path;     // the folder, separator included; empty: the working folder
};

// Opens `folder` (separator included, or empty for the working folder) into
// `handle`, closing what it held; false (errno set) when it cannot.
bool open_folder_handle(FolderHandle& handle, std::string_view folder);
void close_folder_handle(FolderHandle& handle);

// Creates `name` in the folder for writing, emptied when it exists: a file
// descriptor, or -1 with errno set. `name` may hold further folders.
int create_file_in(const FolderHandle& folder, const std::string& name);

// Writes all `count` bytes, however many calls the system needs; false
// (errno set) when a write fails.
bool write_to_file(int file, const void* bytes, std::size_t count);

// Closes a file made by create_file_in; false (errno set) when closing
// reports an error, as a full disk sometimes does only here.
bool close_written_file(int file);

// Moves `from` onto `to` in one step, both in the folder, replacing a file
// already there.
bool replace_file_in(const FolderHandle& folder, const std::string& from, const std::string& to);

bool remove_file_in(const FolderHandle& folder, const std::string& name);

// Makes one folder; false when it cannot be made (also when it exists).
bool make_folder(const std::string& path);

bool is_regular_file(const std::string& path);
bool is_folder(const std::string& path);

// Whether `path` names an entry that is neither a file nor a folder: a FIFO,
// a device or a socket, whose open may wait forever (a FIFO with no writer)
// and whose reads may never end. Told without opening it. Always false on
// Windows, where names of that kind are not met in a folder's listing.
bool is_special_file(const std::string& path);

// The names of the folder's entries ("." and ".." left out), or nothing when
// it cannot be read.
std::optional<std::vector<std::string>> folder_entry_names(const std::string& folder);

// The entry of `folder` whose name equals `name` in any case of the ASCII
// letters (the exact spelling wins over others), or nothing.
std::optional<std::string> find_entry_in_any_case(const std::string& folder, std::string_view name);

// The system's own text, in UTF-8, for an errno value left by a failed call:
// strerror's, or on Windows, for a negated GetLastError() code, what
// FormatMessageW says (without its line break).
std::string failure_reason(int error);

// Whether both paths name one existing file, whatever path reaches it (a
// link, another drive letter or share mapping the same folder): the same
// device and inode, or on Windows the same volume serial number and file
// index. False when either cannot be opened.
bool is_same_file(const std::string& a, const std::string& b);

// A UTF-8 path as it goes into a message line: unchanged. The lines are
// written through console_text.h, which shows them right in a Windows
// console and gives a redirected stream the console's code page.
std::string console_path(std::string_view path);
