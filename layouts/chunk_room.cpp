#include "layouts/chunk_room.h"

#include <algorithm>

#include "driver/chunk_tables.h"
#include "layouts/chunk_walk.h"

namespace {

struct Measure {
    ChunkRoom room;
    std::size_t end = 0;
    bool unknown_end = false;
};

void note_damage(Measure& m, Damage damage) {
    if (!m.room.damage) m.room.damage = damage;
}

Step see_item(void* context, const BlockVisit&, const ItemVisit& item) {
    Measure& m = *static_cast<Measure*>(context);
    if (item.damage) note_damage(m, *item.damage);
    // A directory whose table is not trusted has no block of its own: its
    // blocks cannot be found.
    if (item.damage == Damage::directory_outside_chunk) m.unknown_end = true;
    return Step::go_on;
}

void see_block(void* context, const BlockVisit& block) {
    Measure& m = *static_cast<Measure*>(context);
    if (block.damage) {
        m.unknown_end = true;  // its coded length is not known
        return;
    }
    m.end = std::max(m.end, block.at + block.consumed);
}

}  // namespace

ChunkRoom chunk_room(std::size_t chunk_number, Bytes chunk, std::span<const std::uint8_t> chunk_table,
                     std::span<std::uint8_t> block_buffer) {
    Measure m;
    m.room.layout = handler_for_chunk(chunk_number).layout;
    m.room.length = chunk.size();
    const ChunkVisitor visitor{&m, see_item, see_block};
    walk_chunk(chunk_number, chunk, chunk_table, block_buffer, visitor);
    if (m.unknown_end) return m.room;
    const Layout layout = m.room.layout;
    if (layout == Layout::directory) {
        // A trusted table (the walk found none untrusted) ends after its slots.
        const std::optional<std::size_t> count =
            read_trusted_count(chunk, directory_count_at, directory_slots_at, 0);
        if (count) m.end = std::max(m.end, directory_slots_at + *count * offset_slot_bytes);
    }
    if ((layout == Layout::set_chain || layout == Layout::split_chain) && m.end < chunk.size()) ++m.end;
    m.room.taken = m.end;
    return m.room;
}
