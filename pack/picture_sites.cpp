/*
 * Records where a chunk's pictures and blocks lie by running walk_chunk with two callbacks that
 * share one ChunkSites. record_item adds a site for each numbered item, and record_block then adds
 * the block those items came from. For a directory chunk the recorded visits are afterwards merged
 * into distinct blocks; for other layouts they are the block list as they stand.
 */
#include "pack/picture_sites.h"

#include <algorithm>

#include "bitmap/picture_name.h"
#include "driver/chunk_tables.h"

namespace {

// Every numbered item becomes a site of the block being visited, which is
// recorded once the walk is done with it.
Step record_item(void* context, const BlockVisit&, const ItemVisit& item) {
    ChunkSites& sites = *static_cast<ChunkSites*>(context);
    if (!item.numbered) return Step::go_on;
    // Checked before the site is made, so next_number still names the picture that could not be
    // given a name.
    if (sites.next_number > last_nameable_number) {
        sites.names_ran_out = true;
        return Step::stop_run;
    }
    PictureSite site;
    site.number = sites.next_number++;
    // The block is not in the list yet: this is the index record_block will give it when it
    // appends it after its items.
    site.block = sites.visits.size();
    // A damaged picture still takes a number and a site, so the pictures after it keep theirs. Its
    // sizes and offsets stay at zero and must not be read as places.
    site.damaged = item.damage.has_value();
    if (!site.damaged) {
        site.width = item.width;
        site.height = item.height;
        site.left = item.left;
        site.right = item.right;
        site.palette_at = item.palette_at;
    }
    sites.pictures.push_back(site);
    return Step::go_on;
}

void record_block(void* context, const BlockVisit& visit) {
    BlockSite block;
    block.at = visit.at;
    block.decoded = !visit.damage;
    block.consumed = visit.consumed;
    block.length = visit.length;
    block.read_end = visit.read_end;
    block.method_byte = visit.method_byte;
    static_cast<ChunkSites*>(context)->visits.push_back(block);
}

// A directory's slots meet their blocks once a slot: the blocks are its
// distinct offsets, in offset order, and each slot points at one of them.
void join_directory_slots(ChunkSites& sites) {
    auto& by_offset = sites.visits_by_offset;
    by_offset.clear();
    for (std::size_t k = 0; k < sites.visits.size(); ++k) by_offset.emplace_back(sites.visits[k].at, k);
    // Pairs sort by offset, then by visit, so equal offsets stand together and the earliest visit
    // supplies the block.
    std::sort(by_offset.begin(), by_offset.end());
    sites.slot_count = sites.visits.size();
    sites.slot_blocks.assign(sites.slot_count, 0);
    for (std::size_t i = 0; i < by_offset.size(); ++i) {
        // Visits at offsets 40, 20, 40 sort to (20, 1), (40, 0), (40, 2): the blocks become 20 and
        // 40, and slot_blocks becomes 1, 0, 1.
        if (i == 0 || by_offset[i].first != by_offset[i - 1].first)
            sites.blocks.push_back(sites.visits[by_offset[i].second]);
        sites.slot_blocks[by_offset[i].second] = sites.blocks.size() - 1;
    }
    // Until here site.block was an index into visits; this turns it into one into blocks.
    for (PictureSite& site : sites.pictures) site.block = sites.slot_blocks[site.block];
}

}  // namespace

void locate_pictures(std::size_t chunk_number, std::span<const std::uint8_t> chunk, std::int32_t first_number,
                     std::span<std::uint8_t> scratch, ChunkSites& sites, std::span<const UnreadableBytes> unreadable) {
    sites.layout = handler_for_chunk(chunk_number).layout;
    sites.blocks.clear();
    sites.pictures.clear();
    sites.slot_blocks.clear();
    sites.visits.clear();
    sites.slot_count = 0;
    sites.names_ran_out = false;
    sites.first_number = sites.next_number = first_number;
    const ChunkVisitor visitor{&sites, record_item, record_block};
    walk_chunk(chunk_number, chunk, chunk_sectors, scratch, visitor, unreadable);
    if (sites.layout == Layout::directory) {
        join_directory_slots(sites);
    } else {
        // One visit is one block here, so the indices already fit. Swapping rather than copying
        // lets both lists keep their capacity.
        sites.blocks.swap(sites.visits);
    }
}
