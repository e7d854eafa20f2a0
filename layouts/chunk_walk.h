// The one reading of a chunk's records. The walk decodes each block of a
// chunk and finds, for every item in number order, where its bytes lie in
// the decoded block: its pixel rows, its palette and the palette number a
// map chose, or the damage that hides them. Extraction composes and writes
// what the walk finds (layouts/extract_pictures.h); pack patches the same
// places (pack/pack_archive.cpp). Neither reads a record itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "bitmap/damage.h"
#include "driver/shared_state.h"
#include "layouts/block_memo.h"
#include "layouts/item_kinds.h"
#include "layouts/palette_map.h"
#include "layouts/records.h"

// Bytes of the chunk that came from a sector a disc image could not vouch
// for: whatever they hold, no picture is taken from them.
struct UnreadableBytes {
    std::size_t at = 0;  // in the chunk
    std::size_t count = 0;
    std::uint64_t sector = 0;  // the image's sector number
};

// One block of the chunk as the walk meets it. A directory's slots that
// name one block each meet it again, in slot order.
struct BlockVisit {
    std::size_t at = 0;  // its header's offset in the chunk
    BlockMethod method = BlockMethod::unknown;
    std::uint8_t method_byte = 0;  // its header's byte 3, as it stands (2: LZSS)
    std::optional<Damage> damage;  // set: the block cannot be decoded; nothing is known past its start
    std::size_t consumed = 0;      // coded bytes, header included (decoded blocks)
    std::size_t length = 0;        // the decoded length its header gives
    Bytes bytes;                   // the decoded bytes, in the block buffer or a memo's spare while the visit lasts
    std::size_t read_end = 0;      // the end of the furthest decoded byte its records read
    std::int64_t unreadable_sector = -1;  // the first unreadable sector among the bytes it took, or -1
};

// One part of a picture's pixels: `width` bytes a row, rows packed, for the
// picture's height (the right part of a split picture takes the left's).
struct PixelPart {
    std::size_t at = 0;  // offset in the decoded block
    std::size_t width = 0;
};

// One item: a picture, whole or damaged, that takes the next number, or a
// damaged item that hides how many pictures it held and takes none.
struct ItemVisit {
    bool numbered = true;
    bool skipped = false;  // its block was not decoded: the visitor did not want it (nothing else is known)
    std::optional<Damage> damage;
    std::size_t width = 0;
    std::size_t height = 0;
    PixelPart left;
    PixelPart right;  // width 0 for a picture of one part
    std::size_t palette_at = 0;  // the 512 bytes of colours, in the decoded block
    int palette = -1;            // the palette number a map chose, or -1
    std::int64_t sector = -1;    // Damage::unreadable_sector: which sector
};

// What sees the walk's findings. `item` is called for every item in number
// order while its block's bytes stand in the block buffer; `block_done`
// after the last item of each block met (damaged blocks included, the
// chunk-wide damage of a directory not). Either may be null.
//
// `wants_block`, when set, is asked before a block that holds exactly one
// numbered picture whatever its bytes say (a split or plain chunk's block,
// a directory slot's) is decoded: false leaves it undecoded, its item is
// handed over `skipped` and no `block_done` follows. Blocks whose bytes fix
// how many pictures follow (sets, chains) are always decoded.
struct ChunkVisitor {
    void* context = nullptr;
    Step (*item)(void* context, const BlockVisit& block, const ItemVisit& item) = nullptr;
    void (*block_done)(void* context, const BlockVisit& block) = nullptr;
    bool (*wants_block)(void* context) = nullptr;
};

// Walks `chunk` as the records of `layout` (palette numbers from `map`),
// decoding into `block_buffer`. Stops when the visitor says so. Every item
// of a block that takes bytes from `unreadable` is damaged
// (Damage::unreadable_sector), whatever its bytes seem to say.
Step walk_layout(Layout layout, const PaletteMap& map, Bytes chunk, std::span<std::uint8_t> block_buffer,
                 const ChunkVisitor& visitor, std::span<const UnreadableBytes> unreadable = {});

// The same for chunk number `chunk_number`, its layout and map from the
// built-in tables (maps that run out read on into `chunk_table`).
Step walk_chunk(std::size_t chunk_number, Bytes chunk, std::span<const std::uint8_t> chunk_table,
                std::span<std::uint8_t> block_buffer, const ChunkVisitor& visitor,
                std::span<const UnreadableBytes> unreadable = {});
