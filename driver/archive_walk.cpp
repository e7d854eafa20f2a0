/*
 * Reads an archive chunk by chunk into one shared buffer and passes what arrived to a callback.
 * The loop knows nothing of what is done with the bytes: extraction supplies its prefix and chunk
 * table through an untyped context pointer. Counters and buffers live in the shared `run`, so each
 * chunk's bytes last only until the next read overwrites them.
 */
#include "driver/archive_walk.h"

#include "bitmap/picture_output.h"
#include "driver/chunk_tables.h"
#include "driver/messages.h"
#include "layouts/extract_pictures.h"

Step handle_chunk(std::size_t chunk, std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> chunk_table,
                  std::string_view prefix) {
    return extract_chunk(chunk, bytes, chunk_table, prefix, run.block_buffer, run.picture_buffer);
}

WalkEnd walk_chunks(ArchiveReader& archive, std::span<const std::uint8_t> chunk_table, const ChunkWork& work) {
    const std::size_t chunks = chunk_table.size();
    for (std::size_t i = 0; i < chunks; ++i) {
        if (run.show_progress) {
            // The carriage return lets each count overwrite the last; with 5 chunks it runs from 4
            // down to 0.
            std::printf("%3d\r", static_cast<int>(chunks - 1 - i));
            std::fflush(stdout);
            run.count_down_on_line = true;
        }

        const std::size_t wanted = std::size_t{chunk_table[i]} * sector_bytes;
        // Checked before the read because `first(wanted)` requires a count within the buffer.
        if (wanted > run.read_buffer.size()) {
            print_failure(true, "chunk %d is longer than the read buffer\n", static_cast<int>(i));
            return WalkEnd::stopped;
        }
        const std::size_t got = read_archive(archive, run.read_buffer.first(wanted));
        // Whatever arrived is handled with the same bounds as a whole chunk.
        if (got > 0 && work.handle(work.context, i, run.read_buffer.first(got)) == Step::stop_run)
            return WalkEnd::stopped;
        // Tested after the handler has run, so the part of a chunk that did arrive is still worked
        // on.
        if (got < wanted) {
            print_short_read(archive, static_cast<int>(i));
            return WalkEnd::stopped;
        }
    }
    return WalkEnd::complete;
}

namespace {

struct Extraction {
    std::string_view prefix;
    std::span<const std::uint8_t> chunk_table;
};

Step extract_one_chunk(void* context, std::size_t chunk, std::span<const std::uint8_t> bytes) {
    const Extraction& e = *static_cast<const Extraction*>(context);
    return handle_chunk(chunk, bytes, e.chunk_table, e.prefix);
}

}  // namespace

WalkEnd walk_archive(std::string_view prefix, ArchiveReader& archive, std::span<const std::uint8_t> chunk_table) {
    run.picture_counter = 0;
    // Cleared before the walk because its value afterwards decides whether the result is
    // complete_with_damage.
    run.damaged_items = 0;
    begin_output();
    // A local is enough as context, since the handler is called only while walk_chunks runs.
    Extraction extraction{prefix, chunk_table};
    const WalkEnd end = walk_chunks(archive, chunk_table, {&extraction, extract_one_chunk});
    if (end == WalkEnd::complete && run.show_progress) {
        std::printf("\ncompleted!\n");
        run.count_down_on_line = false;
    }
    end_output();
    // A stopped walk is reported as such even if items were damaged too.
    if (end == WalkEnd::stopped) return end;
    return run.damaged_items > 0 ? WalkEnd::complete_with_damage : WalkEnd::complete;
}
