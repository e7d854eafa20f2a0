/*
 * Counts an archive's numbered pictures by reading its chunks in order and walking each with a
 * visitor that tallies items. It overwrites run's read and block buffers, so nothing needed later
 * may be in them.
 */
#include "selection/selection_count.h"

#include "driver/shared_state.h"
#include "layouts/chunk_walk.h"

namespace {

struct Count {
    std::int32_t pictures = 0;
    std::int32_t enough = 0;
};

Step count_item(void* context, const BlockVisit&, const ItemVisit& item) {
    Count& count = *static_cast<Count*>(context);
    if (item.numbered) ++count.pictures;
    // Numbers start at 0, so picture 30 exists once 31 are counted: with `enough` at 30, the 31st
    // ends the walk.
    return count.pictures > count.enough ? Step::stop_run : Step::go_on;
}

bool no_block_wanted(void*) { return false; }

}  // namespace

std::optional<std::int32_t> count_pictures(ArchiveReader& archive, std::span<const std::uint8_t> chunk_table,
                                           std::int32_t enough) {
    Count count{0, enough};
    const ChunkVisitor visitor{&count, count_item, nullptr, no_block_wanted};
    for (std::size_t chunk = 0; chunk < chunk_table.size(); ++chunk) {
        const std::size_t wanted = std::size_t{chunk_table[chunk]} * sector_bytes;
        if (wanted > run.read_buffer.size()) return std::nullopt;
        const std::span<std::uint8_t> bytes = run.read_buffer.first(wanted);
        if (read_archive(archive, bytes) < wanted) return std::nullopt;
        if (walk_chunk(chunk, bytes, chunk_table, run.block_buffer, visitor) == Step::stop_run) break;
    }
    return count.pictures;
}
