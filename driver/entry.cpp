#include "driver/entry.h"

#include <cstdio>
#include <memory>
#include <new>

#include "driver/archive_walk.h"
#include "driver/chunk_tables.h"
#include "driver/shared_state.h"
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

}  // namespace

int run_dat2bmp(int argc, char** argv) {
    std::string archive_path;
    if (choose_archive_path(argc, argv, archive_path) == ArchiveChoice::cancelled) return 1;
    run.program_dir = program_folder(argc, argv);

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

    std::FILE* archive = std::fopen(archive_path.c_str(), "rb");
    if (archive == nullptr) {
        std::printf("file open error![%s]\n", archive_path.c_str());
        return 1;
    }
    run.archive_path = archive_path;
    const WalkEnd end = walk_archive(name_prefix, archive, chunk_sectors);
    std::fclose(archive);
    run.read_buffer = run.picture_buffer = run.block_buffer = {};
    return exit_status(end);
}
