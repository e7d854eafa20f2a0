#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_system.h"
#include "platform/wide_text.h"

namespace {

// Puts the reason of the Windows call that just failed where the callers
// look for one, and returns false for the caller to pass on.
bool failed_call() {
    const DWORD code = GetLastError();
    errno = code != 0 && code <= 0x7FFFFFFF ? -static_cast<int>(code) : EIO;
    return false;
}

DWORD attributes_of(const std::string& path) {
    if (path.empty()) return INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesW(widen(path).c_str());
}

// A handle that reads nothing, for asking about the file (or folder) itself.
HANDLE open_for_facts(const std::string& path) {
    if (path.empty()) return INVALID_HANDLE_VALUE;
    return CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

struct FileIdentity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
};

bool identity_of(const std::string& path, FileIdentity& identity) {
    const HANDLE file = open_for_facts(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION facts;
    const bool known = GetFileInformationByHandle(file, &facts) != 0;
    CloseHandle(file);
    if (!known) return false;
    identity = {facts.dwVolumeSerialNumber, facts.nFileIndexHigh, facts.nFileIndexLow};
    return true;
}

}  // namespace

std::FILE* open_file(const std::string& path, const char* mode) {
    SetLastError(0);
    std::FILE* file = _wfopen(widen(path).c_str(), widen(mode).c_str());
    // The C library's errno for a refused open is its own guess; the system
    // says why, unless nothing reached the system (a bad mode).
    if (file == nullptr && GetLastError() != 0) failed_call();
    return file;
}

bool replace_file(const std::string& from, const std::string& to) {
    return MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0 || failed_call();
}

bool remove_file(const std::string& path) { return DeleteFileW(widen(path).c_str()) != 0 || failed_call(); }

// No copy of a file's part inside the system here: the caller copies every piece itself.
std::uint64_t copy_in_system(std::FILE*, std::uint64_t, std::FILE*, std::uint64_t, std::uint64_t) { return 0; }

bool make_folder(const std::string& path) {
    return CreateDirectoryW(widen(path).c_str(), nullptr) != 0 || failed_call();
}

bool is_regular_file(const std::string& path) {
    const DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
}

bool is_folder(const std::string& path) {
    const DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_special_file(const std::string&) { return false; }

std::optional<std::vector<std::string>> folder_entry_names(const std::string& folder) {
    std::wstring pattern = widen(folder);
    if (pattern.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    if (pattern.back() != L'\\' && pattern.back() != L'/' && pattern.back() != L':') pattern.push_back(L'\\');
    pattern.push_back(L'*');
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};  // an empty drive root
        failed_call();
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

std::string failure_reason(int error) {
    if (error >= 0) return std::strerror(error);
    const DWORD code = static_cast<DWORD>(-static_cast<long long>(error));
    wchar_t text[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  static_cast<DWORD>(std::size(text)), nullptr);
    // The system's messages end in a line break, which the message line has.
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ')) {
        --length;
    }
    if (length == 0) return "Windows error " + std::to_string(code);
    return narrow(std::wstring_view(text, length));
}

bool is_same_file(const std::string& a, const std::string& b) {
    FileIdentity first;
    FileIdentity second;
    return identity_of(a, first) && identity_of(b, second) && first.volume == second.volume &&
           first.index_high == second.index_high && first.index_low == second.index_low;
}

// Messages keep the path in UTF-8; the console text writer shows it in any
// console and gives a redirected stream the console's code page.
std::string console_path(std::string_view path) { return std::string(path); }
