#include <windows.h>

#include <cstdio>

#include "platform/file_system.h"
#include "platform/wide_text.h"

std::FILE* open_file(const std::string& path, const char* mode) {
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

bool replace_file(const std::string& from, const std::string& to) {
    return MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool remove_file(const std::string& path) { return DeleteFileW(widen(path).c_str()) != 0; }

// No copy of a file's part inside the system here: the caller copies every piece itself.
std::uint64_t copy_in_system(std::FILE*, std::uint64_t, std::FILE*, std::uint64_t, std::uint64_t) { return 0; }

bool make_folder(const std::string& path) { return CreateDirectoryW(widen(path).c_str(), nullptr) != 0; }

namespace {

DWORD attributes_of(const std::string& path) {
    if (path.empty()) return INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesW(widen(path).c_str());
}

}  // namespace

bool is_regular_file(const std::string& path) {
    const DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
}

bool is_folder(const std::string& path) {
    const DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::vector<std::string>> folder_entry_names(const std::string& folder) {
    std::wstring pattern = widen(folder);
    if (pattern.empty()) return std::nullopt;
    if (pattern.back() != L'\\' && pattern.back() != L'/' && pattern.back() != L':') pattern.push_back(L'\\');
    pattern.push_back(L'*');
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};  // an empty drive root
        return std::nullopt;
    }
    std::vector<std::string> names;
    do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(narrow(name));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

std::string console_path(std::string_view path) {
    bool ascii = true;
    for (const char c : path) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(path);  // the same bytes in every code page
    // Without a console there is no output code page; a file or pipe then
    // gets the system's ANSI code page, as the C runtime's text would.
    UINT code_page = GetConsoleOutputCP();
    if (code_page == 0) code_page = GetACP();
    if (code_page == CP_UTF8) return std::string(path);
    return in_code_page(widen(path), code_page);
}
