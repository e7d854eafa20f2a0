// The kit's own reader of the archive format: it walks an archive with the
// kit's copy of the chunk tables, decodes every block with the plain
// reference decoder and reads every record with code of its own, so that it
// is a check on the tool that shares none of the tool's layout code. It gives
// every picture with its facts and pixels, and every item that damage makes
// unreadable, numbered by the same rules as the tool: a picture keeps its
// number where the layout alone fixes how many come before it (split and
// plain chunks, directory entries); the pictures of a set or chain block that
// cannot be decoded, or whose picture table is not trusted, take none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kit/archive_tables.h"
#include "kit/block_builder.h"

namespace kit {

struct FoundPicture {
    int number = 0;
    int chunk = 0;
    Layout layout = Layout::split;
    BlockMethod method = BlockMethod::lzss;
    int palette_number = -1;  // the number a palette map chose, or -1
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height palette indices, top row first
    std::array<std::uint8_t, 512> palette{};
};

enum class Damage : std::uint8_t {
    block_unreadable,             // the coded data runs past its chunk or the block buffer, or is malformed
    block_too_large,              // the header's length is more than the block buffer holds
    record_outside_block,         // a field, offset, palette or picture lies outside the decoded bytes
    picture_table_outside_block,  // a picture set's table does not fit its block or points outside it
    directory_outside_chunk,      // a directory's table does not fit its chunk or points outside it
    picture_too_large,            // the composed picture does not fit the picture buffer
    no_palette_number,            // past the palette maps and the chunk table
};

// The tool's phrase for the damage; block_unreadable, which the plain
// decoder does not tell apart, has none of its own ("block unreadable").
std::string_view damage_phrase(Damage damage);

struct DamagedItem {
    int chunk = 0;
    int number = -1;  // the picture's number, or -1 for an item that takes none
    Damage damage = Damage::record_outside_block;
};

struct FoundBlock {
    std::size_t start = 0;     // in the chunk
    std::size_t consumed = 0;  // coded bytes, header included
    std::size_t length = 0;    // the header's decoded length
    std::size_t produced = 0;  // bytes decoded: more than `length` after an LZSS overshoot
    BlockMethod method = BlockMethod::lzss;
    int pictures = 0;  // pictures it gave, damaged ones with a number included
    std::vector<std::uint8_t> decoded;  // kept only with ReadOptions::keep_decoded
    // Where the records read from it (palettes, picture tables, part and
    // element headers, pixel rows) begin and end in its decoded bytes, sorted,
    // each once: the seams a coder may cut the block at.
    std::vector<std::size_t> record_edges;
};

struct ReadOptions {
    bool keep_decoded = false;  // keep every block's decoded bytes in FoundBlock::decoded
    bool keep_pixels = true;    // fill FoundPicture::pixels and ::palette
    // The reading stops, with ChunkReading::stopped set, before the block
    // decode or the picture that would take it past this many bytes decoded
    // and pixels kept: what was read by then is exactly what a whole reading
    // begins with. Bounds the plain reader's cost on hostile chunks.
    std::size_t most_work_bytes = SIZE_MAX;
};

struct ChunkReading {
    std::vector<FoundPicture> pictures;
    std::vector<DamagedItem> damaged;
    std::vector<FoundBlock> blocks;  // every block decoded whole, in the order read
    int numbers_used = 0;            // numbers taken by pictures and damaged pictures
    std::size_t end = 0;             // where the last block read ended in the chunk
    bool stopped = false;            // ReadOptions::most_work_bytes was reached
    std::size_t work = 0;            // bytes decoded and pixels kept (decodes counted as they cost)
};

// Reads one chunk's bytes as the layout of chunk number `chunk` lays them
// out; its first picture takes the number `first_number`.
ChunkReading read_chunk(std::span<const std::uint8_t> bytes, int chunk, int first_number = 0,
                        const ReadOptions& options = {});

struct ArchiveReading {
    std::vector<FoundPicture> pictures;
    std::vector<DamagedItem> damaged;
    std::vector<ChunkReading> chunks;  // pictures and damage moved out into the two lists above
    int ends_in_chunk = -1;            // the chunk the archive ends inside, or -1 when it holds them all
    bool stopped = false;              // ReadOptions::most_work_bytes was reached
    std::size_t work = 0;
};

// Reads every chunk of an archive in order, numbering on across chunks.
ArchiveReading read_archive(std::span<const std::uint8_t> archive, const ReadOptions& options = {});

}  // namespace kit
