#include "driver/entry.h"

#include <cerrno>
#include <cstdio>

#include "bitmap/inventory.h"
#include "bitmap/picture_output.h"
#include "driver/archive_walk.h"
#include "driver/chunk_listing.h"
#include "driver/chunk_tables.h"
#include "driver/messages.h"
#include "driver/options.h"
#include "driver/run_buffers.h"
#include "driver/shared_state.h"
#include "pack/pack_command.h"
#include "platform/console_text.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "selection/selection_count.h"

namespace {

// After "file open error!": a folder without DATA.DAT that holds a disc
// image is most likely the image's folder, and the image what was meant.
void suggest_disc_image(const char* argument, const std::string& archive_path) {
    std::string folder = argument != nullptr && is_folder(argument) ? std::string(argument) : std::string();
    if (folder.empty()) {
        // POSIX names a folder's DATA.DAT even when there is none: look in that folder.
        const std::size_t cut = archive_path.find_last_of("/\\");
        if (cut != std::string::npos && is_folder(archive_path.substr(0, cut))) folder = archive_path.substr(0, cut);
    }
    if (folder.empty()) return;
    const std::optional<std::string> image = disc_image_in_folder(folder);
    if (!image) return;
    std::string path = folder;
    if (path.back() != '/' && path.back() != folder_separator()) path.push_back(folder_separator());
    path += *image;
    print_text(stderr, "dat2bmp: %s holds no DATA.DAT but the disc image %s: name that instead (dat2bmp %s)\n",
               console_path(folder).c_str(), image->c_str(), console_path(path).c_str());
}

// When the first chunk is already damaged and the file's size is far from
// an archive's, the file is most likely something else.
void explain_wrong_size(const ArchiveReader& archive, std::span<const std::uint8_t> chunk_table) {
    const std::optional<std::uint64_t> size = archive_size(archive);
    if (!size) return;
    std::uint64_t expected = 0;
    for (const std::uint8_t sectors : chunk_table) expected += std::uint64_t{sectors} * sector_bytes;
    const std::uint64_t difference = *size > expected ? *size - expected : expected - *size;
    if (difference <= expected / 8) return;
    print_text(stderr, "dat2bmp: %s is %llu bytes, an archive %llu (the chunk table's total): is it the archive?\n",
               console_path(archive.shown_name).c_str(), static_cast<unsigned long long>(*size),
               static_cast<unsigned long long>(expected));
}

// Standard output that could not be written (a full disk, a closed pipe)
// fails the run: its table or its messages are lost.
int checked_exit(int status) {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    const int error = errno != 0 ? errno : EIO;
    print_reason("standard output", error);
    return 1;
}

int exit_status(WalkEnd end) {
    switch (end) {
        case WalkEnd::complete: return 0;
        case WalkEnd::complete_with_damage: return 2;
        case WalkEnd::stopped: break;
    }
    return 1;
}

// Before anything is written: every number entry of --only must name a
// picture the archive holds. The count reads the archive once, which is then
// opened again at its start for the run. False when a line was printed.
bool selected_pictures_exist(const Selection& only, ArchiveReader& archive, const std::string& path) {
    if (only.highest_number < 0) return true;
    const std::optional<std::int32_t> pictures = count_pictures(archive, chunk_sectors, only.highest_number);
    close_archive_reader(archive);
    if (pictures) {
        if (const NumberEntry* missing = entry_past_the_end(only, *pictures)) {
            std::fprintf(stderr, "dat2bmp: %s\n", console_path(past_the_end_text(*missing, *pictures)).c_str());
            return false;
        }
    }
    const OpenEnd again = open_archive_reader(archive, path);
    if (again == OpenEnd::opened) return true;
    if (again == OpenEnd::cannot_open) {
        print_failure(false, "file open error![%s]\n", console_path(path).c_str());
        print_reason(console_path(path), archive.error != 0 ? archive.error : ENOENT);
    } else {
        print_open_failure(again, archive, path);
    }
    return false;
}

}  // namespace

int run_dat2bmp(int argc, char** argv) {
    const ParsedOptions parsed = parse_options(argc, argv);
    if (!parsed.error.empty()) {
        print_text(stderr, "dat2bmp: %s\n", console_path(parsed.error).c_str());
        return 1;
    }
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(usage_text(), stdout);
        return checked_exit(0);
    }
    if (options.version) {
        std::puts("dat2bmp " DAT2BMP_VERSION);
        return checked_exit(0);
    }
    if (warns_about_ignored_arguments) {
        for (const char* ignored : options.ignored_arguments) {
            print_text(stderr, "dat2bmp: ignoring the argument after the archive: %s\n",
                       console_path(ignored).c_str());
        }
    }

    if (!options.pack_folder.empty() && options.output_folder.empty() && !options.dry_run) {
        std::fprintf(stderr, "dat2bmp: --pack needs -o OUTDIR: the new archive must not land where the old one is\n");
        return 1;
    }
    // Under --list standard output holds the table alone.
    run.failures_on_stderr = options.list;
    run.show_progress = !options.list && !options.quiet;
    std::string archive_path;
    if (choose_archive_path(options.archive_argument, archive_path) == ArchiveChoice::cancelled) return 1;
    OutputSettings output;
    output.kind = options.list ? OutputKind::inventory : OutputKind::files;
    output.format = options.format;
    output.full_range = options.full_range;
    output.folder = default_picture_folder(argc, argv);
    output.gallery = options.gallery;
    output.keep_existing = options.no_clobber;
    output.only = options.only.active ? &options.only : nullptr;
    output.transparent = options.transparent;
    output.palettes = options.palettes;

    const RunBuffers buffers;
    if (!buffers.allocated()) {
        const std::string_view message = out_of_memory_message();
        print_failure(false, "%.*s", static_cast<int>(message.size()), message.data());
#ifndef _WIN32
        // The classic message is Japanese; say it once more in the language of the other lines.
        std::fputs("dat2bmp: not enough memory\n", stderr);
#endif
        return checked_exit(1);
    }

    ArchiveReader archive;
    OpenEnd opened = open_archive_reader(archive, archive_path);
    const int open_error = archive.error;
    if (opened == OpenEnd::cannot_open && options.archive_argument != nullptr) {
        if (const std::optional<std::string> in_folder = archive_in_named_folder(options.archive_argument)) {
            opened = open_archive_reader(archive, *in_folder);
            if (opened != OpenEnd::cannot_open) archive_path = *in_folder;
        }
    }
    if (opened == OpenEnd::cannot_open) {
        print_failure(false, "file open error![%s]\n", console_path(archive_path).c_str());
        print_reason(console_path(archive_path), open_error != 0 ? open_error : ENOENT);
        explain_unused_argument(options.archive_argument);
        suggest_disc_image(options.archive_argument, archive_path);
        return checked_exit(1);
    }
    if (opened != OpenEnd::opened) {
        print_open_failure(opened, archive, archive_path);
        return checked_exit(1);
    }
    if (options.archive_argument != nullptr) notice_archive_in_named_folder(options.archive_argument, archive_path);
    if (!options.pack_folder.empty() && refuse_pack_from_chd(archive, archive_path)) {
        close_archive_reader(archive);
        return checked_exit(1);
    }
    if (options.only.active && !selected_pictures_exist(options.only, archive, archive_path)) return checked_exit(1);
    if (options.list_chunks) {
        set_list_format(options.list_format);
        const WalkEnd end = list_chunk_room(archive);
        close_archive_reader(archive);
        return checked_exit(exit_status(end));
    }
    if (!options.pack_folder.empty()) {
        PackRequest request{options.pack_folder, archive_path, options.output_folder, options.full_range};
        request.patch = options.patch;
        request.only = options.only.active ? &options.only : nullptr;
        request.dry_run = options.dry_run;
        request.transparent = options.transparent;
        request.nearest = options.nearest;
        const int status = run_pack(request, archive);
        close_archive_reader(archive);
        return checked_exit(status);
    }
    output.named_folder = options.output_folder;
    if (start_output(output) == Step::stop_run) {
        close_archive_reader(archive);
        return checked_exit(1);
    }
    set_list_format(options.list_format);
    bool first_chunk_damaged = false;
    WalkEnd end = walk_archive(name_prefix, archive, chunk_sectors, &first_chunk_damaged);
    if (first_chunk_damaged) explain_wrong_size(archive, chunk_sectors);
    // Unreadable sectors are damage even where no picture took their bytes.
    if (report_unreadable_sectors(archive) && end == WalkEnd::complete) end = WalkEnd::complete_with_damage;
    // A table stays one whole document even when the run stopped.
    if (options.list) list_end();
    close_archive_reader(archive);
    if (end != WalkEnd::stopped && write_gallery_page() == Step::stop_run) return checked_exit(1);
    if (end != WalkEnd::stopped && write_palette_files() == Step::stop_run) return checked_exit(1);
    report_kept_files();
    return checked_exit(exit_status(end));
}
