// Where every picture of a chunk lies, as pack needs it: which compressed
// block holds it, and where its pixel and palette bytes stand in that block
// once decoded. Recorded from the chunk walk that extraction takes, so the
// pictures are found and numbered exactly as extraction finds and numbers
// them, damaged ones included, and a file's name leads to its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "driver/shared_state.h"
#include "layouts/chunk_walk.h"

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
    std::uint8_t method_byte = 0;  // its header's method byte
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
    bool names_ran_out = false;    // the walk stopped at picture next_number, which has no file name

    // Working lists, kept for their capacity: the blocks as the walk met
    // them (a directory's once a slot) and a directory's visits by offset.
    std::vector<BlockSite> visits;
    std::vector<std::pair<std::size_t, std::size_t>> visits_by_offset;
};

// Finds the blocks and pictures of chunk `chunk_number` (its bytes in
// `chunk`), numbering them from `first_number`. Decodes into `scratch`
// (which must hold the largest decoded block). `sites` keeps its capacity
// from chunk to chunk.
void locate_pictures(std::size_t chunk_number, std::span<const std::uint8_t> chunk, std::int32_t first_number,
                     std::span<std::uint8_t> scratch, ChunkSites& sites,
                     std::span<const UnreadableBytes> unreadable = {});
