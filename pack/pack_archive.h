// The way back: a new archive from an old one and a folder of pictures, each
// changed picture patched into its decoded block, the block coded again with
// its own method and its chunk laid out again at the chunk's fixed length.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pack/colour_match.h"
#include "pack/picture_folder.h"
#include "pack/picture_sites.h"
#include "picture_files/picture_file.h"

// Which colour expansion the files were extracted with, as their palettes
// show it: the entries a file leaves as they were match the archive's
// colours under that expansion. A file that fits both as well is no
// evidence; the first file that shows each is named.
struct ExpansionEvidence {
    std::string plain;       // a file that shows the plain shift
    std::string full_range;  // a file that shows --full-range
};

struct PackSummary {
    int replaced = 0;   // files that changed their picture
    int unchanged = 0;  // files that give what extraction gives
    std::vector<int> changed_chunks;
    std::vector<int> recoded_chunks;  // chunks that fit only once their other blocks were coded again
    std::vector<int> other_method_chunks;  // of those, the ones that needed blocks coded the other way
    std::vector<std::string> overflows;  // one line for each chunk its blocks no longer fit
    ExpansionEvidence expansion;
    // Files with colours that 15 bits cannot hold, rounded to the nearest:
    // warned of once the pack is known to have read them as they were meant.
    std::vector<std::string> rounded;
};

// The line that says the files were extracted otherwise than `full_range`
// says, or that they disagree with each other; empty when neither.
std::string expansion_mismatch(const ExpansionEvidence& evidence, bool full_range);

// A block of the chunk being packed, as it goes into the new chunk.
struct NewBlock {
    bool changed = false;     // its bytes come from PackWork::pool: a file changed it, or it was coded again
    bool edited = false;      // a file changed what it decodes to
    std::size_t pool_at = 0;  // where its coded bytes stand in PackWork::pool, when changed
    std::size_t size = 0;     // its coded size in the new chunk
    std::size_t edited_size = 0;  // an edited block's size coded with its own method
    std::size_t new_at = 0;   // its offset in the new chunk
};

// Everything the packing works in, allocated once for the run.
struct PackWork {
    std::vector<std::uint8_t> original = std::vector<std::uint8_t>(block_buffer_bytes);
    std::vector<std::uint8_t> patched = std::vector<std::uint8_t>(block_buffer_bytes);
    // Sized at its first use (a chunk coded again to fit): a pack that never
    // needs it never touches its pages.
    std::vector<std::uint8_t> check;
    // One bit for each byte of the block being patched that a picture file
    // has set (bit b of word w: byte 64 w + b). The first file sets a byte;
    // every later one that shows it must want the same value. Bits, not a
    // stamp a byte, so that pack's work stays a few MiB.
    std::vector<std::uint64_t> claimed = std::vector<std::uint64_t>(block_buffer_bytes / 64 + 2);
    // The bytes of a changed block that differ from the archive's, as bits
    // in the same order, and the count of changed bytes before each word:
    // a picture without a file is tested against the changes of the others
    // in constant time.
    std::vector<std::uint64_t> changed = std::vector<std::uint64_t>(block_buffer_bytes / 64 + 2);
    std::vector<std::uint32_t> changes_before_word = std::vector<std::uint32_t>(block_buffer_bytes / 64 + 3);
    ChunkSites sites;
    ChunkSites written_sites;  // the written chunk's, read back
    std::vector<std::size_t> sites_by_block;  // site indices, grouped by block
    std::vector<std::size_t> block_first;     // where each block's group starts
    std::vector<std::uint8_t> site_changed;
    std::vector<NewBlock> blocks;
    std::vector<std::uint8_t> pool;  // the chunk's new coded blocks
    std::vector<std::uint8_t> coded;
    std::vector<std::size_t> record_edges;  // the block being coded's, as cut hints
    PictureImage image;
    // The method bytes of the byte-pair blocks met so far: the one they use
    // most is a byte-pair block's when an LZSS block is coded the other way.
    std::array<std::uint32_t, 256> byte_pair_methods{};
    std::uint8_t palette[palette_bytes] = {};
    ColourWork colour;  // mapping by colour, palette files, shared palettes
};

// Packs chunk `chunk_number` (its old bytes `chunk`) into `out`, of the same
// length, with the pictures of `files` numbered from `next_number`, which it
// moves past the chunk's pictures. False, with a one-line `error`, when the
// chunk cannot be made.
// Pictures whose blocks take bytes of `unreadable` count as damaged.
bool pack_one_chunk(std::size_t chunk_number, std::span<const std::uint8_t> chunk, std::span<std::uint8_t> out,
                    std::int32_t& next_number, const PictureFiles& files, bool full_range, PackWork& work,
                    PackSummary& summary, std::string& error, std::span<const UnreadableBytes> unreadable = {});

// "N pictures replaced, M unchanged; chunks changed: 3, 187, 200".
std::string summary_line(const PackSummary& summary);

// 15 bits from an 8-bit-a-component colour, each component the nearest 5-bit
// value under extraction's expansion; `exact` when that expansion gives the
// colour back. Bit 15 comes from `keep_bit_15`.
std::uint16_t colour_from_rgb(const std::uint8_t (&rgb)[3], bool full_range, std::uint16_t keep_bit_15,
                              bool& exact);
