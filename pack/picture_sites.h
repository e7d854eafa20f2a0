// Where every picture of a chunk lies: which compressed block holds it, and
// where its pixel and palette bytes stand in that block once decoded. The
// pictures are found and numbered exactly as extraction finds and numbers
// them, damaged ones included, so that a file's name leads to its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "driver/chunk_tables.h"

// One part of a picture's pixels: `width` bytes a row, rows packed, for the
// picture's height (the right part of a split picture takes the left's).
struct PixelPart {
    std::size_t at = 0;  // offset in the decoded block
    std::size_t width = 0;
};

struct PictureSite {
    std::int32_t number = 0;
    std::size_t block = 0;  // index into ChunkSites::blocks
    bool damaged = false;   // extraction skips it: its bytes are not known
    std::size_t width = 0;
    std::size_t height = 0;
    PixelPart left;
    PixelPart right;  // width 0 for a picture of one part
    std::size_t palette_at = 0;
};

struct BlockSite {
    std::size_t at = 0;        // offset of its header in the chunk
    std::size_t consumed = 0;  // coded bytes, header included
    std::size_t length = 0;    // the decoded length its header gives
    std::size_t read_end = 0;  // end of the furthest decoded byte a record reads
    bool decoded = false;      // false: the block is damaged and its place unknown past its start
};

struct ChunkSites {
    Layout layout = Layout::split_picture;
    std::vector<BlockSite> blocks;      // chunk order; a directory's in the order of their offsets
    std::vector<PictureSite> pictures;  // number order
    // Directory chunks: the block each slot points at (slot k holds picture
    // first_number + k); several slots may point at one block.
    std::vector<std::size_t> slot_blocks;
    std::size_t slot_count = 0;
    std::int32_t first_number = 0;
    std::int32_t next_number = 0;  // the number after the chunk's last picture

    // Working lists of the directory walk, kept for their capacity.
    std::vector<std::pair<std::size_t, std::size_t>> slots_by_offset;  // offset, slot
    std::vector<PictureSite> block_pictures;                           // the picture each block gives
};

inline constexpr std::size_t directory_count_at = 8;
inline constexpr std::size_t directory_slots_at = 12;

// Finds the blocks and pictures of chunk `chunk_number` (its bytes in
// `chunk`), numbering them from `first_number`. Decodes each block once into
// `scratch` (which must hold the largest decoded block). `sites` keeps its
// capacity from chunk to chunk.
void locate_pictures(std::size_t chunk_number, std::span<const std::uint8_t> chunk, std::int32_t first_number,
                     std::span<std::uint8_t> scratch, ChunkSites& sites);

// The decoded length a block header gives; a negative one counts as 0.
std::size_t header_length(std::span<const std::uint8_t> block);
