// The sample archive: a complete DATA.DAT built from a seed, with every
// layout in its place, and the bitmaps the tool must write for it. The kit
// keeps its own copy of the archive's tables, so that a mistake in the tool's
// tables shows up as a difference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kit {

inline constexpr int chunk_count = 363;
inline constexpr std::size_t sector_bytes = 2048;
inline constexpr std::size_t archive_sectors = 15571;
inline constexpr std::size_t archive_bytes = archive_sectors * sector_bytes;  // 31,889,408

// Chunk lengths in sectors, chunk 0 first.
extern const std::array<std::uint8_t, chunk_count> chunk_sectors;

// The four palette maps, laid end to end in the order a, b, c, d; a picture
// past the end of its map takes its number from the entries that follow, and
// past map d from chunk_sectors.
inline constexpr std::array<std::uint8_t, 19> palette_maps = {
    0, 1, 2, 2, 2,           // a
    0, 0, 1, 1, 1, 2, 2,     // b
    0, 0, 0,                 // c
    0, 1, 1, 1,              // d
};
inline constexpr int map_a = 0;
inline constexpr int map_b = 5;
inline constexpr int map_c = 12;
inline constexpr int map_d = 15;

// Layout name of a chunk number: "split", "plain", "set", "directory",
// "set-chain" or "split-chain".
std::string layout_of(int chunk);
// Where the chunk's palette map starts in palette_maps, or -1 for layouts without one.
int map_of(int chunk);
// The palette number of picture `index` of a block under the map starting at
// `map_start`, or -1 past the end of the maps and the chunk table.
int palette_number(int map_start, int index);

struct ExpectedPicture {
    int chunk = 0;
    std::string layout;  // split, plain, set, directory, set-chain, split-chain
    std::string method;  // lzss or byte-pair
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
    std::string layout;
    int first_picture = 0;  // number of its first picture (the next number, if it has none)
    int picture_count = 0;
    std::size_t content_bytes = 0;  // bytes from the chunk start to the end of its last block
    int blocks = 0;                 // compressed blocks in the chunk
    // Cases the chunk covers, e.g. "overshoot", "byte-pair-sub-blocks",
    // "right-height-differs", "exact-end", "map-overflow", "empty".
    std::vector<std::string> features;

    bool has(const std::string& feature) const;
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
