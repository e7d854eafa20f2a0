// Windows has no calls relative to an open folder that the C runtime
// offers, so a folder handle keeps the folder's path and each call joins it
// with the name and goes through the wide-character path functions.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <climits>

#include "platform/file_system.h"
#include "platform/wide_text.h"

bool open_folder_handle(FolderHandle& handle, std::string_view folder) {
    handle.path = std::string(folder);
    handle.descriptor = -1;
    return true;
}

void close_folder_handle(FolderHandle& handle) { handle.path.clear(); }

int create_file_in(const FolderHandle& folder, const std::string& name) {
    return _wopen(widen(folder.path + name).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

bool write_to_file(int file, const void* bytes, std::size_t count) {
    const char* next = static_cast<const char*>(bytes);
    while (count != 0) {
        const unsigned piece = count > INT_MAX / 2 ? INT_MAX / 2 : static_cast<unsigned>(count);
        const int written = _write(file, next, piece);
        if (written <= 0) return false;
        next += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool close_written_file(int file) { return _close(file) == 0; }

bool replace_file_in(const FolderHandle& folder, const std::string& from, const std::string& to) {
    return replace_file(folder.path + from, folder.path + to);
}

bool remove_file_in(const FolderHandle& folder, const std::string& name) {
    return remove_file(folder.path + name);
}
