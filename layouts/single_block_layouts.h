// Layouts of chunks that hold one compressed block: split pictures, plain
// pictures and picture sets. Each decodes into `block`, composes into
// `picture` and hands each picture to the output layer, with `origin`.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "bitmap/picture_output.h"
#include "driver/shared_state.h"
#include "layouts/block_memo.h"
#include "layouts/palette_map.h"
#include "layouts/records.h"

// A block with the palette at 24 and a two-slot part table at 536: the left
// and right part side by side.
Step extract_split_picture(Bytes source, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                           const ChunkOrigin& origin);

// A block with the palette at 8 and one picture whose place the flag byte at
// 4 selects.
Step extract_plain_picture(Bytes source, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                           const ChunkOrigin& origin);
// The same for one of several blocks of a chunk, taken from `memo` when the
// buffer already holds it.
Step extract_plain_picture(Bytes source, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                           const ChunkOrigin& origin, BlockMemo& memo, Reuse reuse);

struct SetOutcome {
    Step step = Step::go_on;
    std::int32_t consumed = 0;  // bytes of the source the block took; 0 when it could not be decoded
};

// A block of two offset tables, palettes and pictures; picture i takes its
// palette from the map.
SetOutcome extract_picture_set(Bytes source, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                               const PaletteMap& map, const ChunkOrigin& origin);
SetOutcome extract_picture_set(Bytes source, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                               const PaletteMap& map, const ChunkOrigin& origin, BlockMemo& memo, Reuse reuse);
