// Reading a picture file whole into a buffer kept from one file to the next,
// and choosing the reader by the file's first bytes.

#include <cstdio>
#include <cstring>

#include "picture_files/picture_file.h"
#include "platform/file_system.h"

namespace {

std::vector<std::uint8_t> file_bytes;

std::string too_large() { return "file larger than " + std::to_string(picture_file_max_bytes) + " bytes"; }

// The file's bytes, its size checked before the buffer grows to it.
bool load_file(const std::string& path, std::string& error) {
    if (path_exists(path) && !is_regular_file(path)) {
        error = "not a file";
        return false;
    }
    std::FILE* file = open_file(path, "rb");
    if (file == nullptr) {
        error = "cannot be opened";
        return false;
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    bool read = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (read && static_cast<unsigned long>(size) > picture_file_max_bytes) {
        std::fclose(file);
        error = too_large();
        return false;
    }
    if (read) {
        file_bytes.resize(static_cast<std::size_t>(size));
        // A file that grew or shrank while it was read is not trusted.
        read = std::fread(file_bytes.data(), 1, file_bytes.size(), file) == file_bytes.size() &&
               std::fgetc(file) == EOF && std::ferror(file) == 0;
    }
    std::fclose(file);
    if (!read) error = "cannot be read";
    return read;
}

}  // namespace

bool read_picture_bytes(std::span<const std::uint8_t> bytes, PictureImage& image, std::string& error) {
    if (bytes.size() > picture_file_max_bytes) {
        error = too_large();
        return false;
    }
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return read_bmp_bytes(bytes, image, error);
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0) return read_png_bytes(bytes, image, error);
    error = "neither a BMP nor a PNG file";
    return false;
}

bool read_picture_file(const std::string& path, PictureImage& image, std::string& error) {
    return load_file(path, error) && read_picture_bytes(file_bytes, image, error);
}
