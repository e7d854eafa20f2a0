#include "driver/entry.h"

#include <cerrno>
#include <cstdio>

#include "bitmap/inventory.h"
#include "bitmap/picture_output.h"
#include "driver/archive_walk.h"
#include "driver/chunk_tables.h"
#include "driver/messages.h"
#include "driver/options.h"
#include "driver/run_buffers.h"
#include "driver/shared_state.h"
#include "pack/pack_command.h"
#include "platform/file_system.h"
#include "platform/platform.h"

namespace {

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

}  // namespace

int run_dat2bmp(int argc, char** argv) {
    const ParsedOptions parsed = parse_options(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "dat2bmp: %s\n", console_path(parsed.error).c_str());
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
            std::fprintf(stderr, "dat2bmp: ignoring the argument after the archive: %s\n",
                         console_path(ignored).c_str());
        }
    }

    if (!options.pack_folder.empty() && options.output_folder.empty()) {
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
    output.transparent = options.transparent;
    output.palettes = options.palettes;

    const RunBuffers buffers;
    if (!buffers.allocated()) {
        const std::string_view message = out_of_memory_message();
        print_failure(false, "%.*s", static_cast<int>(message.size()), message.data());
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
        return checked_exit(1);
    }
    if (opened != OpenEnd::opened) {
        print_open_failure(opened, archive, archive_path);
        return checked_exit(1);
    }
    if (!options.pack_folder.empty()) {
        const int status = run_pack({options.pack_folder, archive_path, options.output_folder, options.full_range,
                                     options.transparent, options.nearest},
                                    archive);
        close_archive_reader(archive);
        return checked_exit(status);
    }
    output.named_folder = options.output_folder;
    if (start_output(output) == Step::stop_run) {
        close_archive_reader(archive);
        return checked_exit(1);
    }
    set_list_format(options.list_format);
    const WalkEnd end = walk_archive(name_prefix, archive, chunk_sectors);
    // A table stays one whole document even when the run stopped.
    if (options.list) list_end();
    close_archive_reader(archive);
    if (end != WalkEnd::stopped && write_gallery_page() == Step::stop_run) return checked_exit(1);
    if (end != WalkEnd::stopped && write_palette_files() == Step::stop_run) return checked_exit(1);
    return checked_exit(exit_status(end));
}
