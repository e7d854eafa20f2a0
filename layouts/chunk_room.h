// The room an edit has: how many bytes of a chunk its blocks take, and how
// many of its fixed length are left, read by the same walk as extraction's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "bitmap/damage.h"
#include "layouts/item_kinds.h"
#include "layouts/records.h"

struct ChunkRoom {
    Layout layout = Layout::split_picture;
    std::size_t length = 0;            // the chunk's fixed length
    std::optional<std::size_t> taken;  // nothing: a block or the directory cannot be read, so its end is unknown
    std::optional<Damage> damage;      // the first damage met, if any
};

// The bytes from the chunk's start up to the last byte that any of its
// blocks, its directory's slots, or a chain's closing byte (the byte after
// its last block, when that lies inside the chunk) occupies. Decodes into
// `block_buffer`.
ChunkRoom chunk_room(std::size_t chunk_number, Bytes chunk, std::span<const std::uint8_t> chunk_table,
                     std::span<std::uint8_t> block_buffer);
