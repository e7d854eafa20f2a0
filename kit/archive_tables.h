// The kit's own copy of the archive's tables: chunk lengths, which layout
// each chunk number holds, and the palette maps. Kept apart from the tool's,
// so that a mistake in the tool's tables shows up as a difference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kit {

inline constexpr int chunk_count = 363;
inline constexpr std::size_t sector_bytes = 2048;
inline constexpr std::size_t archive_sectors = 15571;
inline constexpr std::size_t archive_bytes = archive_sectors * sector_bytes;  // 31,889,408
inline constexpr std::size_t block_buffer_bytes = 393216;                     // decoded bytes a block may have
inline constexpr std::size_t picture_buffer_bytes = 393216;                   // pixels a composed picture may have
inline constexpr std::uint8_t chain_marker = 0x46;  // first byte of a block that follows another in a chain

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

enum class Layout : std::uint8_t { split, plain, set, directory, set_chain, split_chain };
inline constexpr std::array<Layout, 6> all_layouts = {Layout::split,     Layout::plain,     Layout::set,
                                                      Layout::directory, Layout::set_chain, Layout::split_chain};

// "split", "plain", "set", "directory", "set-chain" or "split-chain": the
// inventory's names.
std::string_view layout_name(Layout layout);
// The layout a name gives; false when it names none.
bool layout_from_name(std::string_view name, Layout& layout);

// The layout a chunk number holds.
Layout layout_of(int chunk);
// Where the chunk's palette map starts in palette_maps, or -1 for layouts without one.
int map_of(int chunk);
// The palette number of picture `index` of a block under the map starting at
// `map_start`, or -1 past the end of the maps and the chunk table.
int palette_number(int map_start, int index);

}  // namespace kit
