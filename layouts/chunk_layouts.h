// Layouts of chunks that hold several compressed blocks: a directory of
// plain pictures, and chains of blocks laid end to end.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "bitmap/picture_output.h"
#include "driver/shared_state.h"
#include "layouts/palette_map.h"
#include "layouts/records.h"

// The first byte of every block that follows another in a chain.
inline constexpr std::uint8_t chain_marker = 0x46;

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
