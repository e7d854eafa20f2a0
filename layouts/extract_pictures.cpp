/*
 * Hands what a chunk walk finds to the output layer, as pixels and colours or as damage. The
 * extract functions mainly choose a layout and a palette map; extract wraps the picture buffer and
 * origin in a Composer and starts walk_layout. The walk calls back: wants_block before it decodes
 * a block that holds one picture, compose_and_output for an item, note_block after a block. Pixels
 * go into the caller's picture buffer and colours into the shared run.current_palette, so both
 * hold one picture at a time.
 */
#include "layouts/extract_pictures.h"

#include <cstring>

#include "driver/chunk_tables.h"
#include "layouts/chunk_walk.h"
#include "layouts/place_part.h"

namespace {

// The visitor's context: it carries the caller's buffer and origin through the walk's untyped
// pointer and brings the consumed count back out.
struct Composer {
    std::span<std::uint8_t> picture;
    ChunkOrigin origin;
    std::int32_t last_consumed = 0;  // the bytes the last block met took (0: undecodable)
};

// The picture the walk found, placed in `picture`: one part copied as it
// stands, or two parts side by side.
bool compose(Bytes block, const ItemVisit& item, std::span<std::uint8_t> picture) {
    // Worked out in 64 bits, so that a product past 32 bits cannot wrap and slip under the
    // buffer's size.
    const std::uint64_t size = std::uint64_t{item.width} * item.height;
    if (size > picture.size()) return false;
    if (item.right.width == 0) {
        if (size != 0) std::memcpy(picture.data(), block.data() + item.left.at, static_cast<std::size_t>(size));
        return true;
    }
    const auto width = static_cast<std::int32_t>(item.width);
    const auto height = static_cast<std::int32_t>(item.height);
    const auto left_width = static_cast<std::int32_t>(item.left.width);
    const auto right_width = static_cast<std::int32_t>(item.right.width);
    // Both parts take the whole picture's width as the destination stride. With parts 100 and 60
    // wide in a picture of 160, row 1 of the left part starts at byte 160 and row 1 of the right
    // at byte 260.
    place_part(block.subspan(item.left.at, item.left.width * item.height), picture, 0, 0, left_width, height,
               left_width, 0, 0, width);
    place_part(block.subspan(item.right.at, item.right.width * item.height), picture, 0, 0, right_width, height,
               right_width, left_width, 0, width);
    return true;
}

Step compose_and_output(void* context, const BlockVisit& block, const ItemVisit& item) {
    Composer& c = *static_cast<Composer*>(context);
    PictureFacts facts{c.origin, block.method, item.palette};
    facts.sector = item.sector;
    // The block's offset stands above the low 24 bits and the palette's offset is merged in below:
    // block 2 with its palette at 24 gives 0x2000018. Directory slots that name one block
    // therefore give the same place.
    facts.palette_place = std::uint64_t{block.at} << 24 | item.palette_at;
    // Tested first: this item hides an unknown number of pictures, so whether the next numbered
    // one is wanted does not apply to it.
    if (!item.numbered) {
        output_damaged_item(facts, *item.damage);
        return Step::go_on;
    }
    // The selection is asked again because the blocks of sets and chains are decoded without
    // wants_block. It comes before the damage, so a damaged picture outside the selection is
    // handed over as unselected.
    if (item.skipped || !next_picture_wanted(c.origin)) return output_unselected_picture(facts);
    if (item.damage) return output_damaged_picture(facts, *item.damage);
    // compose has the same bound, but a listing does not call it; tested here, an oversized
    // picture is reported as damaged in both cases.
    if (std::uint64_t{item.width} * item.height > c.picture.size())
        return output_damaged_picture(facts, Damage::picture_too_large);
    PictureView view;
    view.width = static_cast<std::int32_t>(item.width);
    view.height = static_cast<std::int32_t>(item.height);
    // A listing looks at the sizes alone: its pictures are not composed.
    if (output_reads_pixels()) {
        compose(block.bytes, item, c.picture);
        std::memcpy(run.current_palette.data(), block.bytes.data() + item.palette_at, palette_bytes);
        // The view only points at the two buffers, and the next composed picture overwrites them.
        view.pixels = c.picture.data();
        view.palette = run.current_palette.data();
    }
    return output_picture(facts, view);
}

bool wants_block(void* context) { return next_picture_wanted(static_cast<Composer*>(context)->origin); }

// A later block overwrites the count, so after the walk it tells of the last block alone.
void note_block(void* context, const BlockVisit& block) {
    static_cast<Composer*>(context)->last_consumed = block.damage ? 0 : static_cast<std::int32_t>(block.consumed);
}

Step extract(Layout layout, const PaletteMap& map, Bytes chunk, std::span<std::uint8_t> block,
             std::span<std::uint8_t> picture, const ChunkOrigin& origin, Composer* composer = nullptr,
             std::span<const UnreadableBytes> unreadable = {}) {
    Composer own{picture, origin};
    // With a composer given, the picture and origin parameters go unused: those inside the
    // composer count. The local one lives until walk_layout has returned, as the visitor's pointer
    // needs.
    Composer& c = composer != nullptr ? *composer : own;
    const ChunkVisitor visitor{&c, compose_and_output, note_block, wants_block};
    return walk_layout(layout, map, chunk, block, visitor, unreadable);
}

}  // namespace

Step extract_chunk(std::size_t chunk_number, Bytes chunk, std::span<const std::uint8_t> chunk_table,
                   std::string_view prefix, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                   std::span<const UnreadableBytes> unreadable) {
    const ChunkHandler handler = handler_for_chunk(chunk_number);
    const ChunkOrigin origin{static_cast<std::int32_t>(chunk_number), handler.layout, prefix};
    return extract(handler.layout, palette_map(handler.map, chunk_table), chunk, block, picture, origin, nullptr,
                   unreadable);
}

Step extract_split_picture(Bytes source, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                           const ChunkOrigin& origin) {
    return extract(Layout::split_picture, {}, source, block, picture, origin);
}

Step extract_plain_picture(Bytes source, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                           const ChunkOrigin& origin) {
    return extract(Layout::plain_picture, {}, source, block, picture, origin);
}

SetOutcome extract_picture_set(Bytes source, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                               const PaletteMap& map, const ChunkOrigin& origin) {
    Composer composer{picture, origin};
    const Step step = extract(Layout::picture_set, map, source, block, picture, origin, &composer);
    // The count is 0 when the block could not be decoded, so a caller cannot step past it by this
    // value.
    return {step, composer.last_consumed};
}

Step extract_directory(Bytes chunk, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                       const ChunkOrigin& origin) {
    return extract(Layout::directory, {}, chunk, block, picture, origin);
}

Step extract_set_chain(Bytes chunk, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                       const PaletteMap& map, const ChunkOrigin& origin) {
    return extract(Layout::set_chain, map, chunk, block, picture, origin);
}

Step extract_split_chain(Bytes chunk, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                         const ChunkOrigin& origin) {
    return extract(Layout::split_chain, {}, chunk, block, picture, origin);
}
