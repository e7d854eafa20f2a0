// Reading a picture file whole into a buffer kept from one file to the next,
// and choosing the reader by the file's first bytes.

#include <cstdio>
#include <cstring>
#include <memory>

#include "picture_files/picture_file.h"
#include "platform/file_system.h"

namespace {

// Room for the largest file read and one byte more, to see a larger one;
// allocated at the first file and kept, never filled beyond what is read.
std::unique_ptr<std::uint8_t[]> file_buffer;
constexpr std::size_t file_buffer_bytes = picture_file_max_bytes + 1;

std::string too_large() { return "file larger than " + std::to_string(picture_file_max_bytes) + " bytes"; }

// The file's bytes, read front to back up to the limit.
bool load_file(const std::string& path, std::span<const std::uint8_t>& bytes, std::string& error) {
    if (is_folder(path)) {
        error = "not a file";
        return false;
    }
    std::FILE* file = open_file(path, "rb");
    if (file == nullptr) {
        error = "cannot be opened";
        return false;
    }
    if (!file_buffer) file_buffer.reset(new std::uint8_t[file_buffer_bytes]);
    const std::size_t got = std::fread(file_buffer.get(), 1, file_buffer_bytes, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "cannot be read";
        return false;
    }
    if (got > picture_file_max_bytes) {
        error = too_large();
        return false;
    }
    bytes = {file_buffer.get(), got};
    return true;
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
    std::span<const std::uint8_t> bytes;
    return load_file(path, bytes, error) && read_picture_bytes(bytes, image, error);
}
