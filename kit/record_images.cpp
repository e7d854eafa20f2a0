/*
 * Builds decoded block images by appending to one growing vector. Headers and tables are first
 * appended as junk, and put16 and put_slot then overwrite the fields that matter, the slots once
 * the positions of their targets are known. When a block is to end with pixels, the trailing junk
 * is left out and the last picture's final rows have to repeat. The order of the draws is part of
 * the result.
 */
#include "kit/record_images.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace kit {

namespace {

// Returns where the junk starts. A count of 0 adds nothing but still takes one draw, because
// Prng::fill draws once more after its full 8-byte groups.
std::size_t append_junk(Bytes& b, Prng& rng, std::size_t count) {
    const std::size_t at = b.size();
    b.resize(at + count);
    rng.fill(std::span<std::uint8_t>(b).subspan(at));
    return at;
}

// An 8-byte header with the half width at 4 and the declared height at 6, then the pixels. The
// pixel count comes from the picture, not from height_field.
std::size_t append_picture_element(Bytes& b, Prng& rng, const ElementData& element) {
    const Picture& p = *element.picture;
    const std::size_t at = append_junk(b, rng, 8);
    put16(b, at + 4, static_cast<unsigned>(p.half_width));
    put16(b, at + 6, static_cast<unsigned>(element.height_field));
    b.insert(b.end(), p.pixels.begin(), p.pixels.end());
    return at;
}

std::size_t append_palette_element(Bytes& b, Prng& rng, const Palette& palette) {
    const std::size_t at = append_junk(b, rng, 8);
    b.insert(b.end(), palette.begin(), palette.end());
    return at;
}

}  // namespace

// Overwrites in place, so both bytes must exist already; bits above 16 are dropped.
void put16(Bytes& b, std::size_t at, unsigned value) {
    b[at] = static_cast<std::uint8_t>(value & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// Offset 0x012345 is stored as 45 23 01, then one drawn byte. Offsets must stay below 2^24.
void put_slot(Bytes& b, std::size_t at, std::size_t offset, Prng& rng) {
    b[at] = static_cast<std::uint8_t>(offset & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>((offset >> 8) & 0xFF);
    b[at + 2] = static_cast<std::uint8_t>((offset >> 16) & 0xFF);
    b[at + 3] = rng.byte();
}

Bytes split_block_bytes(Prng& rng, SplitParts& plan, bool ends_with_pixels, bool& right_first) {
    Bytes b;
    append_junk(b, rng, 24);
    b.insert(b.end(), plan.palette.begin(), plan.palette.end());
    const std::size_t table = append_junk(b, rng, 12);
    append_junk(b, rng, rng.below(9));
    right_first = rng.chance(1, 3);
    // These hold pointers to the plan's pictures, so the row repeat below still reaches the bytes
    // appended later, and the caller's plan matches the block.
    const ElementData left{&plan.left, plan.left.height};
    const ElementData right{&plan.right, plan.right_height_field};
    std::array<const ElementData*, 2> order = {&left, &right};
    if (right_first) std::swap(order[0], order[1]);
    if (ends_with_pixels) repeat_last_rows(right_first ? plan.left : plan.right);
    std::array<std::size_t, 2> at{};
    for (int k = 0; k < 2; ++k) {
        append_junk(b, rng, rng.below(8));
        at[static_cast<std::size_t>(k)] = append_picture_element(b, rng, *order[static_cast<std::size_t>(k)]);
    }
    // `at` is in storage order; this turns it back into left and right. Both slots count from the
    // table, not from the block start.
    const std::size_t left_at = right_first ? at[1] : at[0];
    const std::size_t right_at = right_first ? at[0] : at[1];
    put_slot(b, table + 4, left_at - table, rng);
    put_slot(b, table + 8, right_at - table, rng);
    if (!ends_with_pixels) append_junk(b, rng, rng.below(24));
    return b;
}

Bytes plain_block_bytes(Prng& rng, Picture& picture, const Palette& palette, std::uint8_t flag, bool ends_with_pixels) {
    Bytes b;
    append_junk(b, rng, 8);
    b[4] = flag;
    b.insert(b.end(), palette.begin(), palette.end());
    const std::size_t fields = flag == 1 ? 532 : 528;
    // The palette ends at 520, so this adds 12 bytes for fields at 528 or 16 for fields at 532.
    // The pixels follow directly, at 532 or 536.
    append_junk(b, rng, fields + 4 - b.size());
    put16(b, fields, static_cast<unsigned>(picture.half_width));
    put16(b, fields + 2, static_cast<unsigned>(picture.height));
    if (ends_with_pixels) repeat_last_rows(picture);
    b.insert(b.end(), picture.pixels.begin(), picture.pixels.end());
    if (!ends_with_pixels) append_junk(b, rng, rng.below(24));
    return b;
}

Bytes set_block_bytes(Prng& rng, std::vector<ElementData>& pictures, const std::vector<Palette>& palettes,
                      unsigned picture_count_field, unsigned palette_count_field, bool ends_with_pixels) {
    Bytes b;
    append_junk(b, rng, 8);
    append_junk(b, rng, rng.below(6));
    const bool palettes_first = rng.chance(1, 2);
    std::size_t palette_table = 0;
    std::size_t picture_table = 0;
    for (int k = 0; k < 2; ++k) {
        // True in the first round when palettes go first, otherwise in the second, so both tables
        // are written once.
        if ((k == 0) == palettes_first) {
            palette_table = append_junk(b, rng, 4 + 4 * palettes.size());
            put16(b, palette_table, palette_count_field);
        } else {
            picture_table = append_junk(b, rng, 4 + 4 * pictures.size());
            put16(b, picture_table, picture_count_field);
        }
        append_junk(b, rng, rng.below(6));
    }
    // These two slots count from the block start, while the element slots below count from their
    // own table.
    put_slot(b, 0, palette_table, rng);
    put_slot(b, 4, picture_table, rng);

    // Elements: index >= 0 is a picture, index < 0 the palette -1 - index.
    std::vector<int> order;
    for (std::size_t i = 0; i < pictures.size(); ++i) order.push_back(static_cast<int>(i));
    for (std::size_t i = 0; i < palettes.size(); ++i) order.push_back(-1 - static_cast<int>(i));
    rng.shuffle(order);
    if (ends_with_pixels && !pictures.empty()) {
        // The last picture of the table goes last: its rows were made to repeat.
        const auto last_picture = std::find(order.begin(), order.end(), static_cast<int>(pictures.size()) - 1);
        std::iter_swap(last_picture, order.end() - 1);
    }
    for (int index : order) {
        append_junk(b, rng, rng.below(7));
        if (index >= 0) {
            const std::size_t at = append_picture_element(b, rng, pictures[static_cast<std::size_t>(index)]);
            // The slot is chosen by the picture's number, not its place in the shuffled order.
            put_slot(b, picture_table + 4 + 4 * static_cast<std::size_t>(index), at - picture_table, rng);
        } else {
            const std::size_t p = static_cast<std::size_t>(-1 - index);
            const std::size_t at = append_palette_element(b, rng, palettes[p]);
            put_slot(b, palette_table + 4 + 4 * p, at - palette_table, rng);
        }
    }
    // Without pictures there are no pixels to end on, so junk follows even with ends_with_pixels.
    if (!ends_with_pixels || pictures.empty()) append_junk(b, rng, rng.below(24));
    return b;
}

}  // namespace kit
