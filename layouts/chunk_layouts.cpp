#include "layouts/chunk_layouts.h"

#include "layouts/picture_steps.h"
#include "layouts/single_block_layouts.h"

namespace {

constexpr std::size_t directory_count_at = 8;
constexpr std::size_t directory_slots_at = 12;

// Format note: a chain has no count. After each block, the byte that follows
// it is 0x46 when another block starts there; anything else ends the chain.
// The marker is tested only inside the chunk: bytes past its end are left
// over from earlier chunks in the read buffer and mean nothing.
bool next_block_follows(Bytes chunk, std::size_t position) {
    return position < chunk.size() && chunk[position] == chain_marker;
}

std::optional<Damage> compose_split_chain_picture(Bytes block, std::span<std::uint8_t> picture) {
    const std::optional<std::size_t> palette_table = read_offset_slot(block, 0);
    const std::optional<std::size_t> picture_table = read_offset_slot(block, 4);
    if (!palette_table || !picture_table) return Damage::record_outside_block;
    // Only the first palette is used; neither table's count is read.
    const std::optional<std::size_t> palette_at = read_table_entry(block, *palette_table, 0);
    if (!palette_at) return Damage::record_outside_block;
    const std::optional<const std::uint8_t*> colours = read_palette_element(block, *palette_at);
    if (!colours) return Damage::record_outside_block;
    if (auto damage = compose_two_parts(block, *picture_table, picture)) return damage;
    take_palette(*colours);
    return std::nullopt;
}

}  // namespace

Step extract_directory(Bytes chunk, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                       const ChunkOrigin& origin) {
    // Format note: unlike an offset table's, these offsets count from the
    // chunk's first byte, not from where the count stands.
    const std::optional<std::size_t> count = read_trusted_count(chunk, directory_count_at, directory_slots_at, 0);
    if (!count) {
        output_damaged_item({origin}, Damage::directory_outside_chunk);
        return Step::go_on;
    }
    // Slots that point where the slot before pointed find the block decoded
    // already: thousands of slots on one block cost one decode.
    BlockMemo memo;
    for (std::size_t k = 0; k < *count; ++k) {
        const std::size_t at = *read_offset_slot(chunk, directory_slots_at + k * offset_slot_bytes);
        if (extract_plain_picture(chunk.subspan(at), block, picture, origin, memo, Reuse::same_place) ==
            Step::stop_run) {
            return Step::stop_run;
        }
    }
    return Step::go_on;
}

Step extract_set_chain(Bytes chunk, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                       const PaletteMap& map, const ChunkOrigin& origin) {
    // A block that repeats the one before byte for byte is not decoded again.
    BlockMemo memo;
    std::size_t position = 0;
    do {
        const SetOutcome outcome =
            extract_picture_set(chunk.subspan(position), block, picture, map, origin, memo, Reuse::same_bytes);
        if (outcome.step == Step::stop_run) return Step::stop_run;
        if (outcome.consumed == 0) return Step::go_on;  // an undecodable block hides where the next one starts
        position += static_cast<std::size_t>(outcome.consumed);
    } while (next_block_follows(chunk, position));
    return Step::go_on;
}

Step extract_split_chain(Bytes chunk, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                         const ChunkOrigin& origin) {
    BlockMemo memo;  // a block that repeats the one before byte for byte is not decoded again
    std::size_t position = 0;
    do {
        const Bytes source = chunk.subspan(position);
        const PictureFacts facts{origin, block_method(source)};
        const Decoded decoded = decode_reusing(source, block, memo, Reuse::same_bytes);
        if (decoded.damage) {
            output_damaged_item(facts, *decoded.damage);
            return Step::go_on;
        }
        position += static_cast<std::size_t>(decoded.consumed);
        if (output_result(facts, compose_split_chain_picture(decoded.bytes, picture)) == Step::stop_run) {
            return Step::stop_run;
        }
    } while (next_block_follows(chunk, position));
    return Step::go_on;
}
