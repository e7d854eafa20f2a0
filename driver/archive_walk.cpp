#include "driver/archive_walk.h"

#include "bitmap/picture_output.h"
#include "driver/chunk_tables.h"
#include "driver/messages.h"
#include "layouts/extract_pictures.h"

Step handle_chunk(std::size_t chunk, std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> chunk_table,
                  std::string_view prefix) {
    return extract_chunk(chunk, bytes, chunk_table, prefix, run.block_buffer, run.picture_buffer);
}

WalkEnd walk_archive(std::string_view prefix, ArchiveReader& archive, std::span<const std::uint8_t> chunk_table) {
    run.picture_counter = 0;
    run.damaged_items = 0;
    const std::size_t chunks = chunk_table.size();
    begin_output();
    for (std::size_t i = 0; i < chunks; ++i) {
        if (run.show_progress) {
            std::printf("%3d\r", static_cast<int>(chunks - 1 - i));
            std::fflush(stdout);
            run.count_down_on_line = true;
        }

        const std::size_t wanted = std::size_t{chunk_table[i]} * sector_bytes;
        if (wanted > run.read_buffer.size()) {
            print_failure(true, "chunk %d is longer than the read buffer\n", static_cast<int>(i));
            return WalkEnd::stopped;
        }
        const std::size_t got = read_archive(archive, run.read_buffer.first(wanted));
        // Whatever arrived is handled with the same bounds as a whole chunk.
        if (got > 0 && handle_chunk(i, run.read_buffer.first(got), chunk_table, prefix) == Step::stop_run) {
            end_output();
            return WalkEnd::stopped;
        }
        if (got < wanted) {
            print_short_read(archive, static_cast<int>(i));
            end_output();
            return WalkEnd::stopped;
        }
    }
    if (run.show_progress) {
        std::printf("\ncompleted!\n");
        run.count_down_on_line = false;
    }
    end_output();
    return run.damaged_items > 0 ? WalkEnd::complete_with_damage : WalkEnd::complete;
}
