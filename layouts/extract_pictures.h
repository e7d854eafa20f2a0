// Extraction's side of the chunk walk: each picture the walk finds is
// composed into the picture buffer it is given (its colours into
// run.current_palette) and handed to the output layer as a value; each
// damaged item is handed over with its damage.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "bitmap/picture_output.h"
#include "driver/shared_state.h"
#include "layouts/palette_map.h"
#include "layouts/records.h"

// Chunk `chunk_number` of the archive, its layout and map from the built-in
// tables (maps that run out read on into `chunk_table`).
Step extract_chunk(std::size_t chunk_number, Bytes chunk, std::span<const std::uint8_t> chunk_table,
                   std::string_view prefix, std::span<std::uint8_t> block, std::span<std::uint8_t> picture);

// One handler a layout; `origin` names the chunk and the prefix in what is
// handed over.

// A block with the palette at 24 and a two-slot part table at 536: the left
// and right part side by side.
Step extract_split_picture(Bytes source, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                           const ChunkOrigin& origin);

// A block with the palette at 8 and one picture whose place the flag byte at
// 4 selects.
Step extract_plain_picture(Bytes source, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                           const ChunkOrigin& origin);

struct SetOutcome {
    Step step = Step::go_on;
    std::int32_t consumed = 0;  // bytes of the source the block took; 0 when it could not be decoded
};

// A block of two offset tables, palettes and pictures; picture i takes its
// palette from the map.
SetOutcome extract_picture_set(Bytes source, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                               const PaletteMap& map, const ChunkOrigin& origin);

// A chunk with a count at 8 and offset slots from 12, each (from the chunk's
// first byte) to a block holding a plain picture.
Step extract_directory(Bytes chunk, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                       const ChunkOrigin& origin);

// Picture-set blocks end to end; the same map serves every block.
Step extract_set_chain(Bytes chunk, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                       const PaletteMap& map, const ChunkOrigin& origin);

// Blocks end to end, each one picture of two parts with the first palette.
Step extract_split_chain(Bytes chunk, std::span<std::uint8_t> block, std::span<std::uint8_t> picture,
                         const ChunkOrigin& origin);
