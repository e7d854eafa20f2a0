// The sample archive: a complete DATA.DAT built from a seed, with every
// layout in its place, and the bitmaps the tool must write for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kit/archive_tables.h"
#include "kit/block_builder.h"

namespace kit {

// ---- what the sample covers ------------------------------------------------
//
// Every chunk is built from the seed: pictures of random sizes and content,
// LZSS and byte-pair blocks (some LZSS blocks overshoot their length, some
// byte-pair blocks run over several sub-blocks), junk in every byte that is
// not read, the parts of split pictures and the elements of sets in either
// order, directory blocks out of order and at odd offsets, chains of two to
// four blocks. Each chunk notes the Features it came to cover. The cases that
// chance would not give are planted at fixed chunks, all of them here.

inline constexpr int empty_set_chunk = 160;              // a picture set of no pictures
inline constexpr int set_past_map_a_chunk = 170;         // 8 pictures: past palette map a into map b
inline constexpr int set_past_map_b_chunk = 185;         // 9 pictures: past palette map b into map c
inline constexpr int height_0_chunk = 190;               // its first directory block: a picture of no rows
inline constexpr int block_buffer_full_chunk = 199;      // a plain block of 532 + 1546 * 254 = 393,216 bytes
inline constexpr int empty_directory_chunk = 250;        // a directory of no blocks
inline constexpr int set_chain_past_map_d_chunk = 351;   // its first block: 6 pictures, past map d into the chunk table
inline constexpr int set_chain_exact_end_chunk = 352;    // ends on its chunk's last byte, a marker behind it
inline constexpr int split_chain_exact_end_chunk = 358;  // the same for a split chain
// Plain chunks 145 to 152 take these layout flags in turn: 1 and a spread of others.
inline constexpr int first_plain_chunk = 145;
inline constexpr std::array<std::uint8_t, 8> plain_chunk_flags = {1, 0, 2, 1, 0xC3, 1, 0, 0xFF};

// What a chunk of the sample covers, noted as it is built.
enum class Feature : std::uint8_t {
    lzss,                   // an LZSS block
    byte_pair,              // a byte-pair block
    overshoot,              // an LZSS block whose last match runs past its length
    byte_pair_sub_blocks,   // a byte-pair block of more than one sub-block
    row_padding,            // a picture whose width is no multiple of 4
    height_0,               // a picture of no rows
    right_height_differs,   // a split picture's right part declares another height
    right_part_first,       // a split picture's right part lies before its left part
    flag_1,                 // a plain picture with the layout flag 1
    flag_other,             // a plain picture with another flag
    empty,                  // a set or directory of no pictures
    map_overflow,           // a set with more pictures than its palette map
    out_of_order,           // directory blocks that lie in another order than their slots
    odd_offsets,            // directory blocks at odd offsets
    block_buffer_full,      // a block that decodes to the whole block buffer
    exact_end,              // a chain whose last block ends on the chunk's last byte
    stale_marker_for_next,  // a marker left where the next, shorter chunk ends
};
inline constexpr int feature_count = 17;

// The planted cases as one table: the chunk, the feature it notes, the
// pictures it must hold (-1: any number).
struct PlantedCase {
    int chunk;
    Feature feature;
    int pictures;
    const char* what;
};
inline constexpr PlantedCase planted_cases[] = {
    {empty_set_chunk, Feature::empty, 0, "a picture set of no pictures"},
    {set_past_map_a_chunk, Feature::map_overflow, 8, "a picture set past palette map a"},
    {set_past_map_b_chunk, Feature::map_overflow, 9, "a picture set past palette map b"},
    {height_0_chunk, Feature::height_0, -1, "a directory picture of no rows"},
    {block_buffer_full_chunk, Feature::block_buffer_full, -1, "a block that fills the block buffer"},
    {empty_directory_chunk, Feature::empty, 0, "a directory of no blocks"},
    {set_chain_past_map_d_chunk, Feature::map_overflow, -1, "a set chain block past palette map d"},
    {set_chain_exact_end_chunk, Feature::exact_end, -1, "a set chain that ends on its chunk's last byte"},
    {set_chain_exact_end_chunk - 1, Feature::stale_marker_for_next, -1, "a marker where the next chunk ends"},
    {split_chain_exact_end_chunk, Feature::exact_end, -1, "a split chain that ends on its chunk's last byte"},
    {split_chain_exact_end_chunk - 1, Feature::stale_marker_for_next, -1, "a marker where the next chunk ends"},
    {first_plain_chunk, Feature::flag_1, -1, "plain chunks with the flags of plain_chunk_flags"},
    {first_plain_chunk + 1, Feature::flag_other, -1, "plain chunks with the flags of plain_chunk_flags"},
};

// The feature's name in the chunk plan: its enumerator's name with "-" for "_".
std::string_view feature_name(Feature feature);
bool feature_from_name(std::string_view name, Feature& feature);

// "lzss" or "byte-pair", as the inventory names them.
std::string_view method_name(BlockMethod method);
bool method_from_name(std::string_view name, BlockMethod& method);

struct ExpectedPicture {
    int chunk = 0;
    Layout layout = Layout::split;
    BlockMethod method = BlockMethod::lzss;
    int width = 0;
    int height = 0;
    int palette = -1;  // palette number chosen by a map, or -1
    std::vector<std::uint8_t> bmp;

    bool operator==(const ExpectedPicture&) const = default;
};

struct ChunkSpan {
    int chunk = 0;
    std::size_t offset = 0;  // in the archive
    std::size_t length = 0;
    Layout layout = Layout::split;
    int first_picture = 0;  // number of its first picture (the next number, if it has none)
    int picture_count = 0;
    std::size_t content_bytes = 0;  // bytes from the chunk start to the end of its last block
    int blocks = 0;                 // compressed blocks in the chunk
    std::vector<Feature> features;  // what the chunk covers, in the order it was noted

    bool has(Feature feature) const;
    bool operator==(const ChunkSpan&) const = default;
};

struct SampleOptions {
    // 0: the small test sample. 1..100: pictures are added to directory chunks
    // until about this share of each one's bytes is used (a disc-like archive).
    int fill_percent = 0;
    // Scales the side lengths of generated pictures, in percent.
    int picture_scale_percent = 100;
    // A disc-sized archive for benchmarks: split and plain chunks hold one
    // picture of about 300 x 200 sized to fill about 90% of the chunk,
    // directories dozens of pictures of realistic sizes up to fill_percent
    // (90 when 0), nine blocks in ten LZSS, few pictures of noise.
    bool disc = false;
};

struct SampleArchive {
    std::vector<std::uint8_t> data;         // the whole DATA.DAT
    std::vector<ChunkSpan> chunks;          // all 363, in order
    std::vector<ExpectedPicture> pictures;  // in number order
};

SampleArchive build_sample_archive(std::uint32_t seed, const SampleOptions& options = {});

// One line per picture: number, chunk, layout, method, width, height, palette
// ("-" where none), tab-separated, after a header line.
std::string inventory_tsv(const SampleArchive& archive);

}  // namespace kit
