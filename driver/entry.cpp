#include "driver/entry.h"

#include <cstdio>
#include <memory>
#include <new>

#include "bitmap/picture_output.h"
#include "driver/archive_walk.h"
#include "driver/chunk_tables.h"
#include "driver/options.h"
#include "driver/output_folder.h"
#include "driver/shared_state.h"
#include "platform/file_system.h"
#include "platform/platform.h"

namespace {

std::unique_ptr<std::uint8_t[]> allocate(std::size_t bytes) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes]);
}

int exit_status(WalkEnd end) {
    switch (end) {
        case WalkEnd::complete: return 0;
        case WalkEnd::complete_with_damage: return 2;
        case WalkEnd::stopped: break;
    }
    return 1;
}

OutputKind output_kind(const Options& options) {
    if (options.list) return OutputKind::inventory;
    return options.format == PictureFormat::png ? OutputKind::png : OutputKind::bmp;
}

}  // namespace

int run_dat2bmp(int argc, char** argv) {
    const ParsedOptions parsed = parse_options(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "dat2bmp: %s\n", parsed.error.c_str());
        return 1;
    }
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(usage_text(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("dat2bmp " DAT2BMP_VERSION);
        return 0;
    }

    std::string archive_path;
    if (choose_archive_path(options.archive_argument, archive_path) == ArchiveChoice::cancelled) return 1;
    run.program_dir = program_folder(argc, argv);
    OutputSettings output;
    output.kind = output_kind(options);
    output.full_range = options.full_range;
    output.folder = run.program_dir;
    output.gallery = options.gallery;
    run.show_progress = !options.list;

    const auto read_buffer = allocate(read_buffer_bytes);
    const auto picture_buffer = allocate(picture_buffer_bytes);
    const auto block_buffer = allocate(block_buffer_bytes);
    if (!read_buffer || !picture_buffer || !block_buffer) {
        const std::string_view message = out_of_memory_message();
        std::fwrite(message.data(), 1, message.size(), stdout);
        return 1;
    }
    run.read_buffer = {read_buffer.get(), read_buffer_bytes};
    run.picture_buffer = {picture_buffer.get(), picture_buffer_bytes};
    run.block_buffer = {block_buffer.get(), block_buffer_bytes};

    ArchiveReader archive;
    OpenEnd opened = open_archive_reader(archive, archive_path);
    if (opened == OpenEnd::cannot_open && options.archive_argument != nullptr) {
        if (const std::optional<std::string> in_folder = archive_in_named_folder(options.archive_argument)) {
            opened = open_archive_reader(archive, *in_folder);
            if (opened != OpenEnd::cannot_open) archive_path = *in_folder;
        }
    }
    if (opened == OpenEnd::cannot_open) {
        std::printf("file open error![%s]\n", console_path(archive_path).c_str());
        explain_unused_argument(options.archive_argument);
        return 1;
    }
    if (opened != OpenEnd::opened) {
        print_open_failure(opened, archive, archive_path);
        return 1;
    }
    if (!options.output_folder.empty() && writes_files(output.kind)) {
        const std::optional<std::string> folder = prepare_output_folder(options.output_folder, folder_separator());
        if (!folder) {
            std::printf("output folder cannot be written: %s\n", console_path(options.output_folder).c_str());
            close_archive_reader(archive);
            return 1;
        }
        output.folder = *folder;
    }
    start_output(output);
    run.archive_path = archive.shown_name;
    const WalkEnd end = walk_archive(name_prefix, archive, chunk_sectors);
    close_archive_reader(archive);
    run.read_buffer = run.picture_buffer = run.block_buffer = {};
    if (end != WalkEnd::stopped && write_gallery_page() == Step::stop_run) return 1;
    return exit_status(end);
}
