/*
 * Decodes a block and turns its records into one picture in the caller's buffer. decode_into comes
 * first, and its bytes feed the composing steps; a failure comes back as a Damage value. The
 * picture's size and colours go into the shared run state, which the next picture overwrites.
 */
#include "layouts/picture_steps.h"

#include <cstring>

#include "layouts/place_part.h"

Damage damage_from(DecodeFault fault) {
    switch (fault) {
        case DecodeFault::output_too_large: return Damage::block_too_large;
        case DecodeFault::pair_table_overrun: return Damage::pair_table_overrun;
        case DecodeFault::pair_stack_overflow: return Damage::pair_stack_overflow;
        // decode_into does not call this for none; the case is listed so that the switch names it,
        // and it shares the fallback below.
        case DecodeFault::none:
        case DecodeFault::data_ends_early: break;
    }
    return Damage::block_data_ends_early;
}

Decoded decode_into(Bytes source, std::span<std::uint8_t> block) {
    const DecodedBlock result = decode_block(source, block);
    Decoded decoded;
    decoded.consumed = result.consumed;
    if (result.fault != DecodeFault::none) {
        // A fault leaves bytes empty, so whatever the decoder had already written is not taken for
        // a picture. On success bytes is a view of the caller's buffer and holds only until that
        // buffer is written again.
        decoded.damage = damage_from(result.fault);
    } else {
        decoded.bytes = Bytes(block.data(), static_cast<std::size_t>(result.produced));
    }
    return decoded;
}

std::optional<Damage> compose_two_parts(Bytes block, std::size_t table, std::span<std::uint8_t> picture) {
    // Slots follow the table's four header bytes: for a table at 536 the left slot is at 540 and
    // the right one at 544.
    const std::optional<std::size_t> left_at = read_table_entry(block, table, 0);
    const std::optional<std::size_t> right_at = read_table_entry(block, table, 1);
    if (!left_at || !right_at) return Damage::record_outside_block;
    const std::optional<PixelRows> left = read_picture_element(block, *left_at);
    if (!left) return Damage::record_outside_block;
    // The right part is read for the left part's height; its own is not read.
    const std::optional<PixelRows> right = read_picture_part(block, *right_at, left->height);
    if (!right) return Damage::record_outside_block;

    const std::size_t width = left->width + right->width;
    // Two parts of up to 131070 bytes a row and 65535 rows pass 32 bits, hence the 64-bit product.
    // The test stands before the run fields are set, so a picture that is too large leaves them as
    // they were.
    if (std::uint64_t{width} * left->height > picture.size()) return Damage::picture_too_large;
    run.picture_width = static_cast<std::int32_t>(width);
    run.picture_height = static_cast<std::int32_t>(left->height);

    const auto w_left = static_cast<std::int32_t>(left->width);
    const auto w_right = static_cast<std::int32_t>(right->width);
    const auto h = run.picture_height;
    place_part(Bytes(left->pixels, left->width * left->height), picture, 0, 0, w_left, h, w_left, 0, 0,
               run.picture_width);
    // The right part starts at column w_left of the destination, with the combined width as its
    // stride.
    place_part(Bytes(right->pixels, right->width * right->height), picture, 0, 0, w_right, h, w_right, w_left, 0,
               run.picture_width);
    return std::nullopt;
}

std::optional<Damage> copy_picture(const PixelRows& rows, std::span<std::uint8_t> picture) {
    const std::uint64_t size = std::uint64_t{rows.width} * rows.height;
    if (size > picture.size()) return Damage::picture_too_large;
    run.picture_width = static_cast<std::int32_t>(rows.width);
    run.picture_height = static_cast<std::int32_t>(rows.height);
    // A width or height of 0 is no damage: the size is recorded and nothing is copied.
    if (size != 0) std::memcpy(picture.data(), rows.pixels, static_cast<std::size_t>(size));
    return std::nullopt;
}

void take_palette(const std::uint8_t* colours) { std::memcpy(run.current_palette.data(), colours, palette_bytes); }

