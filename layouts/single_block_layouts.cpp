/*
 * Extracts the layouts whose source is a single block: a split picture, a plain picture or a
 * picture set. The path is the same for each: decode the block, compose a picture into the
 * caller's buffer and its colours into run.current_palette, then pass the facts and any damage to
 * the output layer. The compose functions report damage by returning it, and take the palette
 * last, once the pixels are in place. A set repeats the composing for each picture in its table.
 */
#include "layouts/single_block_layouts.h"

#include "layouts/picture_steps.h"

namespace {

constexpr std::size_t split_palette_at = 24;
// The 512 bytes of colours from 24 end at 536, where the part table begins.
constexpr std::size_t split_table_at = 536;
constexpr std::size_t plain_palette_at = 8;
constexpr std::size_t set_palette_slot_at = 0;
constexpr std::size_t set_picture_slot_at = 4;

std::optional<Damage> compose_split_picture(Bytes block, std::span<std::uint8_t> picture) {
    if (!fits(block, split_palette_at, palette_bytes)) return Damage::record_outside_block;
    // The palette's range was tested above, so a block too short for its colours is refused before
    // any pixels are placed.
    if (auto damage = compose_two_parts(block, split_table_at, picture)) return damage;
    take_palette(block.data() + split_palette_at);
    return std::nullopt;
}

std::optional<Damage> compose_plain_picture(Bytes block, std::span<std::uint8_t> picture) {
    if (!fits(block, plain_palette_at, palette_bytes)) return Damage::record_outside_block;
    const std::optional<PixelRows> rows = read_plain_pixels(block);
    if (!rows) return Damage::record_outside_block;
    // A picture too large for the buffer returns here, and run.current_palette keeps the colours
    // it had.
    if (auto damage = copy_picture(*rows, picture)) return damage;
    take_palette(block.data() + plain_palette_at);
    return std::nullopt;
}

// Picture i of a set whose picture table is trusted: its pixels at `at`.
std::optional<Damage> compose_set_picture(Bytes block, std::size_t palette_table, std::size_t at, std::size_t i,
                                          const PaletteMap& map, std::span<std::uint8_t> picture,
                                          PictureFacts& facts) {
    const std::optional<PixelRows> rows = read_picture_element(block, at);
    if (!rows) return Damage::record_outside_block;
    // The map turns a position into a palette number, and the number picks a slot in the block's
    // palette table. If picture 3 has map entry 2, its palette slot is at palette_table + 4 + 2 *
    // 4, that is, 12 bytes into the table.
    const std::optional<std::uint8_t> number = palette_number(map, i);
    if (!number) return Damage::no_palette_number;
    // Set before the palette is looked up, so damage found from here on is still reported with the
    // number the map chose.
    facts.palette = *number;
    const std::optional<std::size_t> palette_at = read_table_entry(block, palette_table, *number);
    if (!palette_at) return Damage::record_outside_block;
    const std::optional<const std::uint8_t*> colours = read_palette_element(block, *palette_at);
    if (!colours) return Damage::record_outside_block;
    if (auto damage = copy_picture(*rows, picture)) return damage;
    take_palette(*colours);
    return std::nullopt;
}

}  // namespace

Step extract_split_picture(Bytes source, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                           const ChunkOrigin& origin) {
    const PictureFacts facts{origin, block_method(source)};
    const Decoded decoded = decode_into(source, block);
    if (decoded.damage) return output_damaged_picture(facts, *decoded.damage);
    return output_result(facts, compose_split_picture(decoded.bytes, picture));
}

Step extract_plain_picture(Bytes source, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                           const ChunkOrigin& origin) {
    // This memo lasts for one call, so no decoded block is carried over to the next one.
    BlockMemo memo;
    return extract_plain_picture(source, block, picture, origin, memo, Reuse::same_place);
}

Step extract_plain_picture(Bytes source, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                           const ChunkOrigin& origin, BlockMemo& memo, Reuse reuse) {
    const PictureFacts facts{origin, block_method(source)};
    const Decoded decoded = decode_reusing(source, block, memo, reuse);
    if (decoded.damage) return output_damaged_picture(facts, *decoded.damage);
    return output_result(facts, compose_plain_picture(decoded.bytes, picture));
}

SetOutcome extract_picture_set(Bytes source, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                               const PaletteMap& map, const ChunkOrigin& origin) {
    BlockMemo memo;
    return extract_picture_set(source, block, picture, map, origin, memo, Reuse::same_place);
}

SetOutcome extract_picture_set(Bytes source, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                               const PaletteMap& map, const ChunkOrigin& origin, BlockMemo& memo, Reuse reuse) {
    const PictureFacts set_facts{origin, block_method(source)};
    const Decoded decoded = decode_reusing(source, block, memo, reuse);
    if (decoded.damage) {
        // Without the block there is no telling how many pictures it held.
        output_damaged_item(set_facts, *decoded.damage);
        return {Step::go_on, 0};
    }
    SetOutcome outcome{Step::go_on, decoded.consumed};
    const Bytes bytes = decoded.bytes;
    const std::optional<std::size_t> palette_table = read_offset_slot(bytes, set_palette_slot_at);
    const std::optional<std::size_t> picture_table = read_offset_slot(bytes, set_picture_slot_at);
    const std::optional<std::size_t> count =
        picture_table ? read_trusted_count(bytes, *picture_table, *picture_table + offset_table_header_bytes,
                                           *picture_table)
                      : std::nullopt;
    // The block itself was decoded, so outcome keeps its consumed count, unlike the return above,
    // which gives 0. A table with a count of 0 does not come here: it passes the loop without
    // output.
    if (!count) {
        output_damaged_item(set_facts, Damage::table_outside_block);
        return outcome;
    }
    for (std::size_t i = 0; i < *count; ++i) {
        // A trusted table's entries all point inside the block.
        const std::size_t at = *read_table_entry(bytes, *picture_table, i);
        // A fresh copy for each picture, so that a palette number set for one is not reported for
        // the next when its own lookup fails.
        PictureFacts facts = set_facts;
        // palette_table is sure to hold a value here: a count needs the picture slot at bytes 4 to
        // 7, and a block that long also has the palette slot at 0 to 3. Position i counts within
        // this block, so the map is read from its start for every set.
        const std::optional<Damage> damage = compose_set_picture(bytes, *palette_table, at, i, map, picture, facts);
        outcome.step = output_result(facts, damage);
        // Damage to one picture does not end the set; only a stop from the output layer does, and
        // it is passed on in outcome.step.
        if (outcome.step == Step::stop_run) break;
    }
    return outcome;
}
