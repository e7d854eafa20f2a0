/*
 * Lists how much of each chunk's length is used, walking the archive with the same loop as
 * extraction but writing rows instead of pictures. A damage flag owned by the caller is passed as
 * the context and turned into the final result.
 */
#include "driver/chunk_listing.h"

#include "bitmap/inventory.h"
#include "driver/chunk_tables.h"
#include "layouts/chunk_room.h"

namespace {

Step list_one_chunk(void* context, std::size_t chunk, std::span<const std::uint8_t> bytes,
                    std::span<const UnreadableBytes>) {
    bool& damaged = *static_cast<bool*>(context);
    // A chunk cut short is not listed: the walk says where the archive ends.
    if (bytes.size() < std::size_t{chunk_sectors[chunk]} * sector_bytes) return Step::go_on;
    const ChunkRoom room = chunk_room(chunk, bytes, chunk_sectors, run.block_buffer);
    ChunkRow row;
    row.chunk = static_cast<std::int32_t>(chunk);
    row.layout = layout_name(room.layout);
    row.length = static_cast<std::int64_t>(room.length);
    // Taken and spare are filled in only when the used length is known; length 4096 with 4000
    // taken leaves 96 spare.
    if (room.taken) {
        row.taken = static_cast<std::int64_t>(*room.taken);
        row.spare = static_cast<std::int64_t>(room.length - *room.taken);
    }
    row.status = room.damage ? damage_phrase(*room.damage) : "ok";
    // Accumulates, so a later sound chunk does not clear earlier damage.
    damaged |= room.damage.has_value();
    list_chunk(row);
    return Step::go_on;
}

}  // namespace

WalkEnd list_chunk_room(ArchiveReader& archive) {
    bool damaged = false;
    list_chunk_header();
    const WalkEnd end = walk_chunks(archive, chunk_sectors, {&damaged, list_one_chunk});
    list_end();
    if (end == WalkEnd::stopped) return end;
    return damaged ? WalkEnd::complete_with_damage : WalkEnd::complete;
}
