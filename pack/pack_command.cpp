#include "pack/pack_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "driver/output_folder.h"
#include "pack/pack_archive.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr const char* archive_name = "DATA.DAT";

int fail(const std::string& message) {
    std::fprintf(stderr, "dat2bmp: %s\n", message.c_str());
    return 1;
}

int process_id() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot open the archive " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        bytes.insert(bytes.end(), buffer, buffer + got);
        if (got < sizeof buffer) break;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) error = "cannot read the archive " + path;
    return !failed;
}

// The output path names the archive being read (the same file, also through
// a link): writing it would destroy what is read.
bool is_the_archive(const std::string& output, const std::string& archive) {
    std::error_code failure;
    return std::filesystem::equivalent(output, archive, failure) && !failure;
}

bool replace_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// Writes `bytes` under a temporary name beside `path` and renames it onto
// `path` once it is whole, so that `path` holds the old file or the new one.
bool write_whole_file(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    const std::string temporary = path + ".pack-" + std::to_string(process_id()) + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot create " + temporary + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    if (!replace_file(temporary, path)) {
        error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

int run_pack(const PackRequest& request) {
    std::string output_path = request.output_folder;
    const char separator = folder_separator();
    if (output_path.back() != separator && output_path.back() != '/') output_path.push_back(separator);
    output_path += archive_name;
    if (is_the_archive(output_path, request.archive_path))
        return fail(output_path + " is the archive being read; name another output folder");

    std::string error;
    PictureFiles files;
    if (!find_picture_files(request.picture_folder, files, error)) return fail(error);
    std::vector<std::uint8_t> archive;
    if (!read_whole_file(request.archive_path, archive, error)) return fail(error);
    std::vector<std::uint8_t> output;
    PackSummary summary;
    if (!pack_archive(archive, files, request.full_range, output, summary, error)) return fail(error);

    if (!prepare_output_folder(request.output_folder, separator))
        return fail("output folder cannot be written: " + request.output_folder);
    if (is_the_archive(output_path, request.archive_path))  // a link may have appeared with the folder
        return fail(output_path + " is the archive being read; name another output folder");
    if (!write_whole_file(output_path, output, error)) return fail(error);
    const std::string line = summary_line(summary);
    std::printf("%s\n", line.c_str());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
