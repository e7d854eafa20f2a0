#include "driver/archive_walk.h"

#include "bitmap/picture_output.h"
#include "driver/chunk_tables.h"
#include "driver/messages.h"
#include "layouts/extract_pictures.h"

Step handle_chunk(std::size_t chunk, std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> chunk_table,
                  std::string_view prefix, std::span<const UnreadableBytes> unreadable) {
    return extract_chunk(chunk, bytes, chunk_table, prefix, run.block_buffer, run.picture_buffer, unreadable);
}

namespace {

// The chunk's bytes [0, got) at `chunk_at` in the archive that came from
// unreadable sectors, in chunk offsets.
void unreadable_bytes_of_chunk(const ArchiveReader& archive, std::uint64_t chunk_at, std::size_t got,
                               std::vector<UnreadableBytes>& bytes) {
    bytes.clear();
    for (const UnreadableSector& sector : unreadable_sectors_in(archive, chunk_at, got)) {
        const std::uint64_t from = std::max(sector.archive_at, chunk_at);
        const std::uint64_t to = std::min<std::uint64_t>(sector.archive_at + user_data_bytes, chunk_at + got);
        bytes.push_back({static_cast<std::size_t>(from - chunk_at), static_cast<std::size_t>(to - from),
                         sector.address});
    }
}

}  // namespace

WalkEnd walk_chunks(ArchiveReader& archive, std::span<const std::uint8_t> chunk_table, const ChunkWork& work) {
    const std::size_t chunks = chunk_table.size();
    std::vector<UnreadableBytes> unreadable;  // the chunk's, capacity kept
    std::uint64_t chunk_at = 0;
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
        unreadable_bytes_of_chunk(archive, chunk_at, got, unreadable);
        chunk_at += got;
        // Whatever arrived is handled with the same bounds as a whole chunk.
        if (got > 0 && work.handle(work.context, i, run.read_buffer.first(got), unreadable) == Step::stop_run)
            return WalkEnd::stopped;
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
    bool first_chunk_damaged = false;
};

Step extract_one_chunk(void* context, std::size_t chunk, std::span<const std::uint8_t> bytes,
                       std::span<const UnreadableBytes> unreadable) {
    Extraction& e = *static_cast<Extraction*>(context);
    const Step step = handle_chunk(chunk, bytes, e.chunk_table, e.prefix, unreadable);
    if (chunk == 0) e.first_chunk_damaged = run.damaged_items > 0;
    return step;
}

}  // namespace

WalkEnd walk_archive(std::string_view prefix, ArchiveReader& archive, std::span<const std::uint8_t> chunk_table,
                     bool* first_chunk_damaged) {
    run.picture_counter = 0;
    run.damaged_items = 0;
    begin_output();
    Extraction extraction{prefix, chunk_table};
    const WalkEnd end = walk_chunks(archive, chunk_table, {&extraction, extract_one_chunk});
    if (first_chunk_damaged != nullptr) *first_chunk_damaged = extraction.first_chunk_damaged;
    if (end == WalkEnd::complete && run.show_progress) {
        std::printf("\ncompleted!\n");
        run.count_down_on_line = false;
    }
    end_output();
    if (end == WalkEnd::stopped) return end;
    return run.damaged_items > 0 ? WalkEnd::complete_with_damage : WalkEnd::complete;
}
