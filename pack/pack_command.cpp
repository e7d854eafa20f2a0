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
#include "image_pack/image_pack.h"
#include "layouts/chunk_room.h"
#include "pack/pack_archive.h"
#include "platform/console_text.h"
#include "pack/shared_palettes.h"
#include "platform/file_system.h"
#include "platform/platform.h"

namespace {

constexpr const char* archive_name = "DATA.DAT";

int fail(const std::string& message) {
    print_text(stderr, "dat2bmp: %s\n", message.c_str());
    return 1;
}

// The output path names the archive being read (the same file, also through
// a link): writing it would destroy what is read.
bool is_the_archive(const std::string& output, const std::string& archive) {
    return is_same_file(output, archive);
}

// The pack as it streams through the walk: each chunk packed and written
// to `file` as it comes; for a disc image (or a patch) what changed noted
// for the image writer, and for the archive file itself with a patch the
// new archive kept whole.
struct PackStream {
    explicit PackStream(const PictureFiles& picture_files) : files(picture_files) {}
    const PictureFiles& files;
    bool full_range = false;
    PackWork work;
    PackSummary summary;
    std::int32_t next_number = 0;
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(read_buffer_bytes);
    std::FILE* file = nullptr;
    int write_error = 0;
    std::string failure;  // why a chunk could not be packed, said once the walk has ended
    bool keep_changes = false;
    ArchiveChanges changes;
    bool keep_new_archive = false;
    std::vector<std::uint8_t> new_archive;
    // --dry-run: the room each changed chunk has left, as it was laid out.
    bool dry_run = false;
    std::vector<std::pair<int, ChunkRoom>> rooms;
};

bool put_bytes(PackStream& p, std::span<const std::uint8_t> old_bytes, std::span<const std::uint8_t> new_bytes) {
    if (p.keep_changes) note_archive_bytes(p.changes, old_bytes, new_bytes);
    if (p.keep_new_archive) p.new_archive.insert(p.new_archive.end(), new_bytes.begin(), new_bytes.end());
    if (p.file != nullptr && std::fwrite(new_bytes.data(), 1, new_bytes.size(), p.file) != new_bytes.size()) {
        p.write_error = errno;
        return false;
    }
    return true;
}

Step pack_streamed_chunk(void* context, std::size_t chunk, std::span<const std::uint8_t> bytes,
                         std::span<const UnreadableBytes> unreadable) {
    PackStream& p = *static_cast<PackStream*>(context);
    // A chunk cut short is not packed: the walk says where the archive ends.
    if (bytes.size() < std::size_t{chunk_sectors[chunk]} * sector_bytes) return Step::go_on;
    const std::span<std::uint8_t> out = std::span<std::uint8_t>(p.out).first(bytes.size());
    std::copy(bytes.begin(), bytes.end(), out.begin());
    const std::size_t changed_before = p.summary.changed_chunks.size();
    if (!pack_one_chunk(chunk, bytes, out, p.next_number, p.files, p.full_range, p.work, p.summary, p.failure,
                        unreadable))
        return Step::stop_run;
    if (p.dry_run && p.summary.changed_chunks.size() > changed_before)
        p.rooms.emplace_back(static_cast<int>(chunk), chunk_room(chunk, out, chunk_sectors, run.block_buffer));
    return put_bytes(p, bytes, out) ? Step::go_on : Step::stop_run;
}

// The bytes an archive may hold past its last chunk, copied as they are.
// An archive has none; more than this is not an archive (a device that never
// ends, a whole disc given by mistake), and is refused before it is copied.
constexpr std::uint64_t most_bytes_past_last_chunk = 64u << 10;

std::uint64_t chunk_table_bytes() {
    std::uint64_t bytes = 0;
    for (const std::uint8_t sectors : chunk_sectors) bytes += std::uint64_t{sectors} * sector_bytes;
    return bytes;
}

int refuse_long_archive(const ArchiveReader& archive) {
    return fail(console_path(archive.shown_name) + " runs on for more than " +
                std::to_string(most_bytes_past_last_chunk) + " bytes past its last chunk (which ends at byte " +
                std::to_string(chunk_table_bytes()) + "): is it the archive?");
}

// Before anything is read or written: an archive whose size is known and
// runs on too far past its last chunk.
bool archive_runs_on_too_far(const ArchiveReader& archive) {
    const std::optional<std::uint64_t> size = archive_size(archive);
    return size && *size > chunk_table_bytes() + most_bytes_past_last_chunk;
}

// What lies past the last chunk, copied as it is so that the new archive
// has the old one's size; an archive of unknown size that runs on too far
// is refused once it has.
bool copy_the_rest(PackStream& p, ArchiveReader& archive) {
    std::uint64_t copied = 0;
    for (;;) {
        const std::size_t got = read_archive(archive, run.read_buffer);
        copied += got;
        if (copied > most_bytes_past_last_chunk) return refuse_long_archive(archive) != 1;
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
        // Under --only a number entry past the archive was refused before the walk.
        if (!files.paths[n].empty() && n >= static_cast<std::size_t>(pictures) &&
            file_selected(files, static_cast<std::int32_t>(n), -1)) {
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

// Packs every chunk as the walk reads it, then copies what lies past the
// last one; false once a failure line is printed.
bool pack_through_walk(PackStream& stream, ArchiveReader& archive, const PackRequest& request) {
    const bool full_range = request.full_range;
    stream.full_range = full_range;
    stream.work.colour.rule = {full_range, request.transparent, request.nearest};
    // Failures of the walk are pack's: one line on standard error.
    run.show_progress = false;
    run.failures_on_stderr = true;
    run.failures_named = true;
    bool done = walk_chunks(archive, chunk_sectors, {&stream, pack_streamed_chunk}) == WalkEnd::complete;
    // Files of the other expansion explain every later failure: say that first.
    const std::string mismatch = expansion_mismatch(stream.summary.expansion, full_range);
    if (!mismatch.empty()) {
        fail(mismatch);
        done = false;
    } else {
        for (const std::string& name : stream.summary.rounded)
            print_text(stderr, "warning: %s: colours that 15 bits cannot hold were rounded to the nearest\n",
                       name.c_str());
        if (!stream.failure.empty()) fail(stream.failure);
        // Every chunk its blocks no longer fit, each on a line of its own.
        for (const std::string& overflow : stream.summary.overflows) fail(overflow);
        if (!stream.summary.overflows.empty()) done = false;
    }
    done = done && copy_the_rest(stream, archive) && check_files_named_pictures(stream.files, stream.next_number) &&
           check_palette_files(stream.files, stream.next_number);
    // A new archive must not carry bytes nobody can vouch for.
    if (const std::string unreadable = unreadable_sectors_text(archive); done && !unreadable.empty()) {
        fail(unreadable + ": an archive with bytes nobody can vouch for cannot be packed; copy the disc again, "
                          "or repair the image");
        done = false;
    }
    return done;
}

// A disc image, or a patch: what changed handed to the image writer, which
// writes every file itself. An image needs nothing more (the old bytes are
// in its files); the archive file itself is written from the new archive,
// kept whole.
int pack_into_image(const PackRequest& request, ArchiveReader& archive, const PictureFiles& files) {
    PackStream stream(files);
    stream.full_range = request.full_range;
    stream.keep_changes = true;
    stream.keep_new_archive = !archive.image;
    // Room for the longest archive taken, so that it does not grow by
    // doubling (which would hold a second copy while it moves).
    if (stream.keep_new_archive) stream.new_archive.reserve(chunk_table_bytes() + most_bytes_past_last_chunk);
    if (!pack_through_walk(stream, archive, request)) return 1;
    return write_packed_image({request.archive_path, request.output_folder, request.patch}, archive, stream.changes,
                              stream.new_archive, summary_line(stream.summary));
}

// The picture files of the request's folder (--only: those of the
// selection), with a warning for each file not named as a picture; 0, or
// the exit status after the line that says why there are none to take.
int take_picture_files(const PackRequest& request, PictureFiles& files) {
    std::string error;
    if (!find_picture_files(request.picture_folder, files, error)) return fail(error);
    files.only = request.only;
    for (const std::string& stray : files.strays)
        print_text(stderr, "dat2bmp: warning: %s is not named as a picture (DATA000.BMP ... DATAZFF.BMP, or .PNG): not read\n",
                   stray.c_str());
    // A folder whose only changes are palette files is a pack folder too.
    if (files.count == 0 && files.palette_count == 0)
        return fail(console_path(request.picture_folder) +
                    " holds no picture file: pack takes the files named as extraction names them, DATA000.BMP to "
                    "DATAZFF.BMP (or .PNG)");
    return 0;
}

// --dry-run: the pack made in memory, chunk by chunk as a real one, with no
// folder made and no file written; the summary a real pack prints, then the
// room each changed chunk has left.
int dry_run_pack(const PackRequest& request, ArchiveReader& archive) {
    if (!request.output_folder.empty()) {
        std::string output_path = request.output_folder;
        const char separator = folder_separator();
        if (output_path.back() != separator && output_path.back() != '/') output_path.push_back(separator);
        output_path += archive_name;
        if (is_the_archive(output_path, request.archive_path))
            return fail(console_path(output_path) + " is the archive being read; name another output folder");
    }
    if (archive_runs_on_too_far(archive)) return refuse_long_archive(archive);
    PictureFiles files;
    if (const int status = take_picture_files(request, files); status != 0) return status;
    PackStream stream(files);
    stream.full_range = request.full_range;
    stream.dry_run = true;
    if (!pack_through_walk(stream, archive, request)) return 1;
    std::printf("%s\n", summary_line(stream.summary).c_str());
    for (const auto& [chunk, room] : stream.rooms) {
        if (room.taken) {
            const std::string line = "chunk " + std::to_string(chunk) + ": " + std::to_string(room.length - *room.taken) +
                                     " bytes spare of its " + std::to_string(room.length);
            std::printf("%s\n", line.c_str());
        } else {
            std::printf("chunk %d: its room cannot be told (a damaged block)\n", chunk);
        }
    }
    std::printf("dry run: nothing written\n");
    return 0;
}

}  // namespace

int run_pack(const PackRequest& request, ArchiveReader& archive) {
    if (request.dry_run) return dry_run_pack(request, archive);
    std::string output_path = request.output_folder;
    const char separator = folder_separator();
    if (output_path.back() != separator && output_path.back() != '/') output_path.push_back(separator);
    output_path += archive_name;
    const std::string refusal = console_path(output_path) + " is the archive being read; name another output folder";
    if (is_the_archive(output_path, request.archive_path)) return fail(refusal);
    if (archive_runs_on_too_far(archive)) return refuse_long_archive(archive);

    PictureFiles files;
    if (const int status = take_picture_files(request, files); status != 0) return status;
    if (archive.image || request.patch) return pack_into_image(request, archive, files);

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
    PackStream stream(files);
    stream.full_range = request.full_range;
    stream.file = open_file(temporary, "wb");
    if (stream.file == nullptr) return give_up(fail("cannot create " + console_path(temporary) + ": " + failure_reason(errno)));

    bool done = pack_through_walk(stream, archive, request);
    const bool closed = std::fclose(stream.file) == 0;
    if (stream.write_error != 0 || (done && !closed)) {
        fail("cannot write " + console_path(temporary) + ": " +
             failure_reason(stream.write_error != 0 ? stream.write_error : errno));
        done = false;
    }
    if (!done) return give_up(1);
    if (is_the_archive(output_path, request.archive_path)) return give_up(fail(refusal));  // a link made meanwhile
    if (!replace_file(temporary, output_path)) {
        const int rename_error = errno;
        return give_up(fail("cannot rename " + console_path(temporary) + " to " + console_path(output_path) + ": " +
                            failure_reason(rename_error)));
    }
    remove_on_interrupt(nullptr);
    const std::string line = summary_line(stream.summary);
    std::printf("%s\n", line.c_str());
    return 0;
}
