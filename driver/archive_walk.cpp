#include "driver/archive_walk.h"

#include "driver/chunk_tables.h"
#include "driver/inventory.h"
#include "layouts/chunk_layouts.h"
#include "layouts/single_block_layouts.h"

namespace {

void print_summary() {
    if (run.damaged_items > 0) std::fprintf(stderr, "%d damaged items skipped\n", run.damaged_items);
}

}  // namespace

Step handle_chunk(std::size_t chunk, std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> chunk_table,
                  std::string_view prefix) {
    const ChunkHandler handler = handler_for_chunk(chunk);
    const PaletteMap map = palette_map(handler.map, chunk_table);
    run.facts = {layout_name(handler.layout), "-", -1};
    switch (handler.layout) {
        case Layout::split_picture:
            return extract_split_picture(bytes, run.block_buffer, run.picture_buffer, prefix);
        case Layout::plain_picture:
            return extract_plain_picture(bytes, run.block_buffer, run.picture_buffer, prefix);
        case Layout::picture_set:
            return extract_picture_set(bytes, run.block_buffer, run.picture_buffer, map, prefix).step;
        case Layout::directory:
            return extract_directory(bytes, run.block_buffer, run.picture_buffer, prefix);
        case Layout::set_chain:
            return extract_set_chain(bytes, run.block_buffer, run.picture_buffer, map, prefix);
        case Layout::split_chain:
            return extract_split_chain(bytes, run.block_buffer, run.picture_buffer, prefix);
    }
    return Step::go_on;
}

WalkEnd walk_archive(std::string_view prefix, ArchiveReader& archive, std::span<const std::uint8_t> chunk_table) {
    run.picture_counter = 0;
    run.damaged_items = 0;
    const std::size_t chunks = chunk_table.size();
    if (run.list) list_header();
    for (std::size_t i = 0; i < chunks; ++i) {
        if (!run.list) {
            std::printf("%3d\r", static_cast<int>(chunks - 1 - i));
            std::fflush(stdout);
        }
        run.chunk_number = static_cast<int>(i);

        const std::size_t wanted = std::size_t{chunk_table[i]} * sector_bytes;
        if (wanted > run.read_buffer.size()) {
            std::printf("\nchunk %d is longer than the read buffer\n", static_cast<int>(i));
            return WalkEnd::stopped;
        }
        const std::size_t got = read_archive(archive, run.read_buffer.first(wanted));
        // Whatever arrived is handled with the same bounds as a whole chunk.
        if (got > 0 && handle_chunk(i, run.read_buffer.first(got), chunk_table, prefix) == Step::stop_run) {
            print_summary();
            return WalkEnd::stopped;
        }
        if (got < wanted) {
            print_short_read(archive, static_cast<int>(i));
            print_summary();
            return WalkEnd::stopped;
        }
    }
    if (!run.list) std::printf("\ncompleted!\n");
    print_summary();
    return run.damaged_items > 0 ? WalkEnd::complete_with_damage : WalkEnd::complete;
}
