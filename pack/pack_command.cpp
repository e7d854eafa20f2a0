#include "pack/pack_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "bitmap/output_file.h"
#include "disc_image/archive_reader.h"
#include "driver/archive_walk.h"
#include "driver/chunk_tables.h"
#include "driver/output_folder.h"
#include "driver/shared_state.h"
#include "pack/pack_archive.h"
#include "pack/shared_palettes.h"
#include "platform/file_system.h"
#include "platform/platform.h"

namespace {

constexpr const char* archive_name = "DATA.DAT";

int fail(const std::string& message) {
    std::fprintf(stderr, "dat2bmp: %s\n", message.c_str());
    return 1;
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

// The folders of `folder` that do not exist yet, innermost first: what a
// failed pack removes again, so that it leaves nothing behind.
std::vector<std::filesystem::path> missing_folders(const std::string& folder) {
    std::vector<std::filesystem::path> missing;
    std::error_code failure;
    for (std::filesystem::path p = native_path(folder); !p.empty(); p = p.parent_path()) {
        if (std::filesystem::exists(p, failure) || failure) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    return missing;
}

void remove_made_folders(const std::vector<std::filesystem::path>& made) {
    std::error_code ignored;
    for (const std::filesystem::path& folder : made) std::filesystem::remove(folder, ignored);  // only when empty
}

// The pack as it streams through the walk: each chunk packed and written
// to `file` as it comes; for a disc image (or a patch) the old and new
// archive also kept whole, for the image writer.
struct PackStream {
    const PictureFiles& files;
    bool full_range = false;
    PackWork work;
    PackSummary summary;
    std::int32_t next_number = 0;
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(read_buffer_bytes);
    std::FILE* file = nullptr;
    int write_error = 0;
    bool keep_whole = false;
    std::vector<std::uint8_t> old_archive;
    std::vector<std::uint8_t> new_archive;
};

bool put_bytes(PackStream& p, std::span<const std::uint8_t> old_bytes, std::span<const std::uint8_t> new_bytes) {
    if (p.keep_whole) {
        p.old_archive.insert(p.old_archive.end(), old_bytes.begin(), old_bytes.end());
        p.new_archive.insert(p.new_archive.end(), new_bytes.begin(), new_bytes.end());
    }
    if (p.file != nullptr && std::fwrite(new_bytes.data(), 1, new_bytes.size(), p.file) != new_bytes.size()) {
        p.write_error = errno;
        return false;
    }
    return true;
}

Step pack_streamed_chunk(void* context, std::size_t chunk, std::span<const std::uint8_t> bytes) {
    PackStream& p = *static_cast<PackStream*>(context);
    // A chunk cut short is not packed: the walk says where the archive ends.
    if (bytes.size() < std::size_t{chunk_sectors[chunk]} * sector_bytes) return Step::go_on;
    const std::span<std::uint8_t> out = std::span<std::uint8_t>(p.out).first(bytes.size());
    std::copy(bytes.begin(), bytes.end(), out.begin());
    std::string error;
    if (!pack_one_chunk(chunk, bytes, out, p.next_number, p.files, p.full_range, p.work, p.summary, error)) {
        fail(error);
        return Step::stop_run;
    }
    return put_bytes(p, bytes, out) ? Step::go_on : Step::stop_run;
}

// What lies past the last chunk, copied as it is so that the new archive
// has the old one's size.
bool copy_the_rest(PackStream& p, ArchiveReader& archive) {
    for (;;) {
        const std::size_t got = read_archive(archive, run.read_buffer);
        if (got > 0 && !put_bytes(p, run.read_buffer.first(got), run.read_buffer.first(got))) return false;
        if (got < run.read_buffer.size()) break;
    }
    if (archive.end == ReadEnd::read_error || archive.end == ReadEnd::damaged) {
        print_short_read(archive, no_more_chunks);
        return false;
    }
    return true;
}

// Every file must name a picture the archive has.
bool check_files_named_pictures(const PictureFiles& files, std::int32_t pictures) {
    for (std::size_t n = 0; n < files.paths.size(); ++n) {
        if (!files.paths[n].empty() && n >= static_cast<std::size_t>(pictures)) {
            fail(files.names[n] + ": the archive has no picture " + picture_stem(static_cast<std::int32_t>(n)) +
                 (pictures > 0 ? " (its last is " + picture_stem(pictures - 1) + ")" : " (it has none)"));
            return false;
        }
    }
    return true;
}

bool check_palette_files(const PictureFiles& files, std::int32_t pictures) {
    std::string error;
    return check_palette_files_named_pictures(files, pictures, error) || fail(error) != 1;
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

    // The new archive streams into a temporary file beside its final name,
    // renamed once it is whole: the folder is made first, and removed again
    // when the pack fails.
    const std::vector<std::filesystem::path> made = missing_folders(request.output_folder);
    std::string reason;
    const std::optional<std::string> folder = prepare_output_folder(request.output_folder, separator, reason);
    if (!folder) return fail("output folder cannot be written: " + console_path(request.output_folder) + ": " + reason);
    static std::string temporary;  // the interrupt handler reads it
    prepare_output_files(*folder);
    temporary = temporary_file_name(*folder, own_process_id());
    remove_on_interrupt(temporary.c_str());
    const auto give_up = [&](int status) {
        remove_file(temporary);
        remove_on_interrupt(nullptr);
        remove_made_folders(made);
        return status;
    };
    PackStream stream{files};
    stream.full_range = request.full_range;
    stream.work.colour.rule = {request.full_range, request.transparent, request.nearest};
    stream.file = open_file(temporary, "wb");
    if (stream.file == nullptr) return give_up(fail("cannot create " + console_path(temporary) + ": " + std::strerror(errno)));

    // Failures of the walk are pack's: one line on standard error.
    run.show_progress = false;
    run.failures_on_stderr = true;
    run.failures_named = true;
    bool done = walk_chunks(archive, chunk_sectors, {&stream, pack_streamed_chunk}) == WalkEnd::complete &&
                copy_the_rest(stream, archive) && check_files_named_pictures(files, stream.next_number) &&
                check_palette_files(files, stream.next_number);
    const bool closed = std::fclose(stream.file) == 0;
    if (stream.write_error != 0 || (done && !closed)) {
        fail("cannot write " + console_path(temporary) + ": " +
             std::strerror(stream.write_error != 0 ? stream.write_error : errno));
        done = false;
    }
    if (!done) return give_up(1);
    if (is_the_archive(output_path, request.archive_path)) return give_up(fail(refusal));  // a link made meanwhile
    if (!replace_file(temporary, output_path)) {
        const int rename_error = errno;
        return give_up(fail("cannot rename " + console_path(temporary) + " to " + console_path(output_path) + ": " +
                            std::strerror(rename_error)));
    }
    remove_on_interrupt(nullptr);
    const std::string line = summary_line(stream.summary);
    std::printf("%s\n", line.c_str());
    return 0;
}
