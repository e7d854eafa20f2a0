// Steps shared by the layout handlers: decoding a block and composing a
// picture from two parts. Each picture then goes to the output layer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "bitmap/damage.h"
#include "decode/decode_block.h"
#include "driver/shared_state.h"
#include "layouts/records.h"

// The damage a decoder fault stands for.
Damage damage_from(DecodeFault fault);

// A decoded block: the bytes the decoder wrote, or why there are none.
struct Decoded {
    Bytes bytes;
    std::int32_t consumed = 0;
    std::optional<Damage> damage;
};
Decoded decode_into(Bytes source, std::span<std::uint8_t> block);

// Reads the left and right part through slots 0 and 1 of the offset table at
// `table` and places them side by side in `picture`, for the left part's
// height. Sets run.picture_width and run.picture_height.
std::optional<Damage> compose_two_parts(Bytes block, std::size_t table, std::span<std::uint8_t> picture);

// Copies one picture's rows unchanged into `picture`.
std::optional<Damage> copy_picture(const PixelRows& rows, std::span<std::uint8_t> picture);

void take_palette(const std::uint8_t* colours);
