#include "layouts/chunk_walk.h"

#include <algorithm>

#include "decode/work_counter.h"
#include "driver/chunk_tables.h"

namespace {

// The furthest decoded byte the records of one block read: a block whose
// records reach past its decoded length depends on bytes its coder wrote
// beyond it, which pack cannot code again.
struct Reach {
    std::size_t end = 0;
    void take(std::size_t at, std::size_t count) { end = std::max(end, at + count); }
    // Slot k of the offset table at `table`, as read_table_entry reads it.
    void take_slot(std::size_t table, std::size_t k) {
        take(table + offset_table_header_bytes + k * offset_slot_bytes, offset_slot_bytes);
    }
    void take_rows(std::size_t element_at, const PixelRows& rows) {
        take(element_at, picture_element_header_bytes + rows.width * rows.height);
    }
};

ItemVisit damaged(Damage damage, int palette = -1) {
    ItemVisit item;
    item.damage = damage;
    item.palette = palette;
    return item;
}

bool too_large(std::size_t width, std::size_t height) {
    return std::uint64_t{width} * height > picture_buffer_bytes;
}

// ---- the pictures of one decoded block ---------------------------------------

// The left and right part through slots 0 and 1 of the offset table at
// `table`, the right part read for the left part's height (its own is not read).
std::optional<Damage> find_two_parts(Bytes block, std::size_t table, ItemVisit& item, Reach& reach) {
    const std::optional<std::size_t> left_at = read_table_entry(block, table, 0);
    const std::optional<std::size_t> right_at = read_table_entry(block, table, 1);
    if (!left_at || !right_at) return Damage::record_outside_block;
    reach.take_slot(table, 1);
    const std::optional<PixelRows> left = read_picture_element(block, *left_at);
    if (!left) return Damage::record_outside_block;
    const std::optional<PixelRows> right = read_picture_part(block, *right_at, left->height);
    if (!right) return Damage::record_outside_block;
    if (too_large(left->width + right->width, left->height)) return Damage::picture_too_large;
    reach.take_rows(*left_at, *left);
    reach.take_rows(*right_at, *right);
    item.width = left->width + right->width;
    item.height = left->height;
    item.left = {*left_at + picture_element_header_bytes, left->width};
    item.right = {*right_at + picture_element_header_bytes, right->width};
    return std::nullopt;
}

// A block with the palette at 24 and a two-slot part table at 536.
ItemVisit find_split_picture(Bytes block, Reach& reach) {
    if (!fits(block, split_palette_at, palette_bytes)) return damaged(Damage::record_outside_block);
    ItemVisit item;
    if (auto damage = find_two_parts(block, split_table_at, item, reach)) return damaged(*damage);
    reach.take(split_palette_at, palette_bytes);
    item.palette_at = split_palette_at;
    return item;
}

// A block with the palette at 8 and one picture whose place the flag byte
// at 4 selects.
ItemVisit find_plain_picture(Bytes block, Reach& reach) {
    if (!fits(block, plain_palette_at, palette_bytes)) return damaged(Damage::record_outside_block);
    const std::optional<PixelRows> rows = read_plain_pixels(block);
    if (!rows) return damaged(Damage::record_outside_block);
    if (too_large(rows->width, rows->height)) return damaged(Damage::picture_too_large);
    const auto pixels_at = static_cast<std::size_t>(rows->pixels - block.data());
    reach.take(plain_palette_at, palette_bytes);
    reach.take(pixels_at - plain_size_bytes, plain_size_bytes + rows->width * rows->height);
    ItemVisit item;
    item.width = rows->width;
    item.height = rows->height;
    item.left = {pixels_at, rows->width};
    item.palette_at = plain_palette_at;
    return item;
}

// A block of a split chain: a palette table whose first palette is used (no
// count of either table is read) and a picture table of two parts.
ItemVisit find_split_chain_picture(Bytes block, Reach& reach) {
    const std::optional<std::size_t> palette_table = read_offset_slot(block, palette_table_slot_at);
    const std::optional<std::size_t> picture_table = read_offset_slot(block, picture_table_slot_at);
    if (!palette_table || !picture_table) return damaged(Damage::record_outside_block);
    const std::optional<std::size_t> palette_at = read_table_entry(block, *palette_table, 0);
    if (!palette_at || !read_palette_element(block, *palette_at)) return damaged(Damage::record_outside_block);
    ItemVisit item;
    if (auto damage = find_two_parts(block, *picture_table, item, reach)) return damaged(*damage);
    reach.take(0, picture_table_slot_at + offset_slot_bytes);
    reach.take_slot(*palette_table, 0);
    reach.take(*palette_at, palette_element_header_bytes + palette_bytes);
    item.palette_at = *palette_at + palette_element_header_bytes;
    return item;
}

// Picture i of a set, its element at `at`; its palette the one the map names.
ItemVisit find_set_picture(Bytes block, std::size_t palette_table, std::size_t at, std::size_t i,
                           const PaletteMap& map, Reach& reach) {
    const std::optional<PixelRows> rows = read_picture_element(block, at);
    if (!rows) return damaged(Damage::record_outside_block);
    const std::optional<std::uint8_t> number = palette_number(map, i);
    if (!number) return damaged(Damage::no_palette_number);
    const std::optional<std::size_t> palette_at = read_table_entry(block, palette_table, *number);
    if (!palette_at || !read_palette_element(block, *palette_at)) return damaged(Damage::record_outside_block, *number);
    if (too_large(rows->width, rows->height)) return damaged(Damage::picture_too_large, *number);
    reach.take_rows(at, *rows);
    reach.take_slot(palette_table, *number);
    reach.take(*palette_at, palette_element_header_bytes + palette_bytes);
    ItemVisit item;
    item.width = rows->width;
    item.height = rows->height;
    item.left = {at + picture_element_header_bytes, rows->width};
    item.palette_at = *palette_at + palette_element_header_bytes;
    item.palette = *number;
    return item;
}

// ---- blocks ------------------------------------------------------------------

struct Walk {
    Bytes chunk;
    const ChunkVisitor& visitor;
    const PaletteMap& map;
    std::span<const UnreadableBytes> unreadable;
    BlockMemo memo;
};

// The first unreadable sector among bytes [at, at + count) of the chunk, or -1.
std::int64_t unreadable_sector_in(const Walk& w, std::size_t at, std::size_t count) {
    for (const UnreadableBytes& bytes : w.unreadable)
        if (bytes.at < at + count && at < bytes.at + bytes.count) return static_cast<std::int64_t>(bytes.sector);
    return -1;
}

BlockVisit visit_block(Walk& w, std::size_t at) {
    count_walk_record();
    const Bytes source = w.chunk.subspan(at);
    BlockVisit block;
    block.at = at;
    block.method = block_method(source);
    block.method_byte = source.size() > method_byte_at ? source[method_byte_at] : 0;
    const Decoded decoded = decode_remembered(source, w.memo);
    block.damage = decoded.damage;
    // A block that failed took the bytes up to where it failed.
    if (!w.unreadable.empty())
        block.unreadable_sector =
            unreadable_sector_in(w, at, std::max<std::size_t>(static_cast<std::size_t>(decoded.consumed), 1));
    if (!decoded.damage) {
        block.consumed = static_cast<std::size_t>(decoded.consumed);
        block.length = block_length(source.first<block_header_bytes>());
        block.bytes = decoded.bytes;
    }
    return block;
}

Step hand_item(Walk& w, const BlockVisit& block, const ItemVisit& item) {
    count_walk_record();
    if (w.visitor.item == nullptr) return Step::go_on;
    if (block.unreadable_sector < 0) return w.visitor.item(w.visitor.context, block, item);
    ItemVisit unreadable = item;
    unreadable.damage = Damage::unreadable_sector;
    unreadable.sector = block.unreadable_sector;
    return w.visitor.item(w.visitor.context, block, unreadable);
}

void finish_block(Walk& w, BlockVisit& block, const Reach& reach) {
    block.read_end = reach.end;
    if (w.visitor.block_done != nullptr) w.visitor.block_done(w.visitor.context, block);
}

// A damaged item without a number: the only item of its block.
Step hand_unnumbered(Walk& w, BlockVisit& block, Damage damage) {
    ItemVisit item = damaged(damage);
    item.numbered = false;
    const Step step = hand_item(w, block, item);
    finish_block(w, block, Reach{});
    return step;
}

// A block that holds one picture (split, plain, or a split chain's). An
// undecodable one is a damaged picture that keeps its number when
// `numbered_if_undecodable`, else an item without one.
struct OnePicture {
    Step step = Step::go_on;
    std::size_t consumed = 0;  // 0: undecodable
};
OnePicture walk_one_picture(Walk& w, std::size_t at, ItemVisit (*find)(Bytes, Reach&),
                            bool numbered_if_undecodable) {
    if (numbered_if_undecodable && w.visitor.wants_block != nullptr && !w.visitor.wants_block(w.visitor.context)) {
        BlockVisit block;
        block.at = at;
        block.method = block_method(w.chunk.subspan(at));
        ItemVisit item;
        item.skipped = true;
        return {hand_item(w, block, item), 0};
    }
    BlockVisit block = visit_block(w, at);
    Reach reach;
    OnePicture result;
    if (block.damage) {
        ItemVisit item = damaged(*block.damage);
        item.numbered = numbered_if_undecodable;
        result.step = hand_item(w, block, item);
    } else {
        result.step = hand_item(w, block, find(block.bytes, reach));
        result.consumed = block.consumed;
    }
    finish_block(w, block, reach);
    return result;
}

// A picture-set block: two offset tables, palettes and pictures; picture i
// takes its palette from the map.
OnePicture walk_set_block(Walk& w, std::size_t at) {
    BlockVisit block = visit_block(w, at);
    Reach reach;
    OnePicture result;
    // Without the block, or without a trusted picture table, there is no
    // telling how many pictures it held.
    if (block.damage) return {hand_unnumbered(w, block, *block.damage), 0};
    result.consumed = block.consumed;
    const Bytes bytes = block.bytes;
    const std::optional<std::size_t> palette_table = read_offset_slot(bytes, palette_table_slot_at);
    const std::optional<std::size_t> picture_table = read_offset_slot(bytes, picture_table_slot_at);
    const std::optional<std::size_t> count =
        picture_table ? read_trusted_count(bytes, *picture_table, *picture_table + offset_table_header_bytes,
                                           *picture_table)
                      : std::nullopt;
    if (!count) return {hand_unnumbered(w, block, Damage::table_outside_block), result.consumed};
    reach.take(0, picture_table_slot_at + offset_slot_bytes);
    reach.take(*picture_table, offset_table_header_bytes + *count * offset_slot_bytes);
    for (std::size_t i = 0; i < *count && result.step == Step::go_on; ++i) {
        // A trusted table's entries all point inside the block.
        const std::size_t element = *read_table_entry(bytes, *picture_table, i);
        result.step = hand_item(w, block, find_set_picture(bytes, *palette_table, element, i, w.map, reach));
    }
    finish_block(w, block, reach);
    return result;
}

// ---- layouts of several blocks -------------------------------------------------

// A count at 8 and offset slots from 12, each to a block holding a plain
// picture. Slots that point at a block the memo knows (the same place, or
// the same coded bytes elsewhere) find it decoded already: thousands of
// slots on one block, or alternating between a few, cost a decode each.
Step walk_directory(Walk& w) {
    const std::optional<std::size_t> count = read_trusted_count(w.chunk, directory_count_at, directory_slots_at, 0);
    if (!count) {
        ItemVisit item = damaged(Damage::directory_outside_chunk);
        item.numbered = false;
        return hand_item(w, BlockVisit{}, item);  // no block of its own: no block_done
    }
    for (std::size_t k = 0; k < *count; ++k) {
        const std::size_t at = *read_offset_slot(w.chunk, directory_slots_at + k * offset_slot_bytes);
        if (walk_one_picture(w, at, find_plain_picture, true).step == Step::stop_run) return Step::stop_run;
    }
    return Step::go_on;
}

// Format note: a chain has no count. After each block, the byte that follows
// it is 0x46 when another block starts there; anything else ends the chain.
// The marker is tested only inside the chunk: bytes past its end are left
// over from earlier chunks in the read buffer and mean nothing. A block that
// repeats one of the last few byte for byte is not decoded again.
Step walk_chain(Walk& w, bool sets) {
    std::size_t position = 0;
    do {
        const OnePicture block = sets ? walk_set_block(w, position)
                                      : walk_one_picture(w, position, find_split_chain_picture, false);
        if (block.step == Step::stop_run) return Step::stop_run;
        if (block.consumed == 0) return Step::go_on;  // an undecodable block hides where the next one starts
        position += block.consumed;
    } while (position < w.chunk.size() && w.chunk[position] == chain_marker);
    return Step::go_on;
}

}  // namespace

Step walk_layout(Layout layout, const PaletteMap& map, Bytes chunk, std::span<std::uint8_t> block_buffer,
                 const ChunkVisitor& visitor, std::span<const UnreadableBytes> unreadable) {
    Walk w{chunk, visitor, map, unreadable, memo_over(block_buffer)};
    switch (layout) {
        case Layout::split_picture: return walk_one_picture(w, 0, find_split_picture, true).step;
        case Layout::plain_picture: return walk_one_picture(w, 0, find_plain_picture, true).step;
        case Layout::picture_set: return walk_set_block(w, 0).step;
        case Layout::directory: return walk_directory(w);
        case Layout::set_chain: return walk_chain(w, true);
        case Layout::split_chain: return walk_chain(w, false);
    }
    return Step::go_on;
}

Step walk_chunk(std::size_t chunk_number, Bytes chunk, std::span<const std::uint8_t> chunk_table,
                std::span<std::uint8_t> block_buffer, const ChunkVisitor& visitor,
                std::span<const UnreadableBytes> unreadable) {
    const ChunkHandler handler = handler_for_chunk(chunk_number);
    return walk_layout(handler.layout, palette_map(handler.map, chunk_table), chunk, block_buffer, visitor,
                       unreadable);
}
