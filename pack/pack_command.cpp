#include "pack/pack_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "bitmap/output_file.h"
#include "disc_image/archive_reader.h"
#include "driver/output_folder.h"
#include "image_pack/image_pack.h"
#include "pack/pack_archive.h"
#include "platform/file_system.h"
#include "platform/platform.h"

namespace {

constexpr const char* archive_name = "DATA.DAT";

int fail(const std::string& message) {
    std::fprintf(stderr, "dat2bmp: %s\n", message.c_str());
    return 1;
}

// The whole archive, wherever it is stored; bytes past the chunk table's
// end are kept too, so that the new archive has the old one's size.
bool read_whole_archive(ArchiveReader& archive, std::vector<std::uint8_t>& bytes, std::string& error) {
    constexpr std::size_t piece = 1 << 20;
    bytes.clear();
    for (;;) {
        const std::size_t had = bytes.size();
        bytes.resize(had + piece);
        const std::size_t got = read_archive(archive, std::span<std::uint8_t>(bytes).subspan(had));
        bytes.resize(had + got);
        if (got < piece) break;
    }
    switch (archive.end) {
        case ReadEnd::read_error:
            error = "read error in " + console_path(archive.shown_name) + ": " + std::strerror(archive.error);
            return false;
        case ReadEnd::damaged:
            error = "disc image is damaged: " + console_path(archive.image_path) + ": " + archive.damage;
            return false;
        case ReadEnd::more:
        case ReadEnd::end_of_archive: break;
    }
    return true;
}

std::filesystem::path native_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The output path names the archive being read (the same file, also through
// a link): writing it would destroy what is read.
bool is_the_archive(const std::string& output, const std::string& archive) {
    std::error_code failure;
    return std::filesystem::equivalent(native_path(output), native_path(archive), failure) && !failure;
}

bool write_and_rename(const std::string& temporary, const std::string& path, const std::vector<std::uint8_t>& bytes,
                      std::string& error) {
    std::FILE* file = open_file(temporary, "wb");
    if (file == nullptr) {
        error = "cannot create " + console_path(temporary) + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int write_error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write " + console_path(temporary) + ": " + std::strerror(written ? errno : write_error);
        remove_file(temporary);
        return false;
    }
    if (!replace_file(temporary, path)) {
        error = "cannot rename " + console_path(temporary) + " to " + console_path(path) + ": " + std::strerror(errno);
        remove_file(temporary);
        return false;
    }
    return true;
}

// Writes `bytes` under the run's temporary name in `folder` (separator
// included) and renames it onto `path` once it is whole, so that `path`
// holds the old file or the new one; an interrupt takes the temporary file
// away, and a later run removes what a killed one left.
bool write_whole_file(const std::string& folder, const std::string& path, const std::vector<std::uint8_t>& bytes,
                      std::string& error) {
    static std::string temporary;  // the interrupt handler reads it
    prepare_output_files(folder);
    temporary = temporary_file_name(folder, own_process_id());
    remove_on_interrupt(temporary.c_str());
    const bool done = write_and_rename(temporary, path, bytes, error);
    remove_on_interrupt(nullptr);
    return done;
}

}  // namespace

int run_pack(const PackRequest& request, ArchiveReader& archive) {
    std::string output_path = request.output_folder;
    const char separator = folder_separator();
    if (output_path.back() != separator && output_path.back() != '/') output_path.push_back(separator);
    output_path += archive_name;
    const std::string refusal = console_path(output_path) + " is the archive being read; name another output folder";
    if (is_the_archive(output_path, request.archive_path)) return fail(refusal);

    std::string error;
    PictureFiles files;
    if (!find_picture_files(request.picture_folder, files, error)) return fail(error);
    std::vector<std::uint8_t> bytes;
    if (!read_whole_archive(archive, bytes, error)) return fail(error);
    std::vector<std::uint8_t> output;
    PackSummary summary;
    if (!pack_archive(bytes, console_path(archive.shown_name), files, request.full_range, output, summary, error))
        return fail(error);

    if (archive.image || request.patch) {
        return write_packed_image({request.archive_path, request.output_folder, request.patch}, archive, bytes,
                                  output, summary_line(summary));
    }
    std::string reason;
    const std::optional<std::string> folder = prepare_output_folder(request.output_folder, separator, reason);
    if (!folder) return fail("output folder cannot be written: " + console_path(request.output_folder) + ": " + reason);
    if (is_the_archive(output_path, request.archive_path)) return fail(refusal);  // a link made meanwhile
    if (!write_whole_file(*folder, output_path, output, error)) return fail(error);
    const std::string line = summary_line(summary);
    std::printf("%s\n", line.c_str());
    return 0;
}
