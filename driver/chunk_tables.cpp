/*
 * Turns a chunk number into its layout and the name of its palette map, and a map name into a view
 * of the shared byte table. Neither function keeps state, so they can be called in any order. The
 * order of the bytes matters: the map offsets and chunk_sectors are both positions in this one
 * array.
 */
#include "driver/chunk_tables.h"

// clang-format off
const std::uint8_t palette_maps_and_chunk_sectors[palette_map_entries + chunk_count] = {
    // palette_map_a, palette_map_b, palette_map_c, palette_map_d
    0, 1, 2, 2, 2,
    0, 0, 1, 1, 1, 2, 2,
    0, 0, 0,
    0, 1, 1, 1,
    // chunk_sectors, chunks 0 to 362
    20, 12, 17, 13, 21, 15, 19, 11, 24, 16, 23, 18, 20, 12, 23, 15, 20, 14, 25, 13,
    22, 17, 22, 15, 19, 13, 23, 22, 22, 18, 20, 13, 18, 15, 15, 17, 17, 8, 23, 32,
    23, 24, 17, 19, 32, 22, 17, 19, 16, 25, 20, 23, 5, 5, 20, 21, 17, 22, 19, 19,
    19, 12, 13, 13, 15, 15, 15, 21, 17, 16, 15, 18, 17, 16, 22, 19, 14, 15, 19, 15,
    15, 16, 16, 14, 16, 17, 20, 13, 15, 19, 11, 20, 17, 15, 25, 18, 16, 16, 19, 16,
    19, 16, 17, 24, 15, 17, 17, 19, 13, 13, 14, 28, 16, 19, 22, 19, 21, 20, 22, 22,
    17, 18, 22, 16, 13, 26, 15, 28, 27, 15, 15, 16, 17, 16, 17, 17, 20, 20, 17, 22,
    19, 19, 19, 15, 11, 6, 7, 6, 7, 7, 6, 6, 105, 26, 15, 53, 27, 8, 8, 8,
    8, 8, 8, 9, 8, 8, 8, 7, 8, 8, 8, 8, 8, 8, 9, 8, 8, 7, 7, 7,
    7, 7, 8, 8, 7, 56, 5, 20, 153, 48, 96, 59, 138, 169, 26, 120, 149, 25, 162, 200,
    22, 132, 102, 29, 171, 109, 19, 104, 111, 36, 115, 98, 36, 43, 49, 70, 56, 62, 83, 116,
    49, 20, 138, 83, 70, 31, 112, 39, 11, 45, 95, 62, 102, 25, 24, 153, 75, 53, 37, 56,
    13, 69, 103, 20, 181, 19, 120, 66, 53, 20, 25, 29, 19, 33, 109, 28, 69, 18, 9, 82,
    40, 46, 18, 20, 18, 57, 76, 119, 36, 51, 170, 78, 37, 12, 37, 59, 13, 119, 61, 20,
    124, 74, 50, 31, 29, 31, 24, 34, 156, 64, 27, 15, 89, 40, 41, 54, 23, 48, 34, 28,
    20, 36, 7, 77, 24, 54, 166, 106, 17, 10, 96, 95, 100, 133, 176, 41, 34, 60, 56, 55,
    11, 42, 176, 20, 170, 164, 51, 52, 18, 34, 21, 40, 34, 23, 85, 125, 57, 32, 88, 121,
    51, 37, 9, 47, 137, 148, 200, 200, 200, 112, 33, 90, 33, 23, 23, 23, 135, 135, 129, 134,
    137, 133, 131,
};
// clang-format on

ChunkHandler handler_for_chunk(std::size_t chunk) {
    // Each test relies on the ones above having returned: 145 to 152 are plain pictures only
    // because 0 to 144 have left.
    if (chunk <= 144) return {Layout::split_picture, MapName::none};
    if (chunk <= 152) return {Layout::plain_picture, MapName::none};
    // Must come before the range that encloses it, or 185 would get map a like 153 to 184 and 186.
    if (chunk == 185) return {Layout::picture_set, MapName::b};
    if (chunk <= 186) return {Layout::picture_set, MapName::a};
    if (chunk <= 349) return {Layout::directory, MapName::none};
    if (chunk == 350 || chunk == 352) return {Layout::set_chain, MapName::b};
    if (chunk == 351) return {Layout::set_chain, MapName::d};
    // Only 353 and 354 get here.
    if (chunk <= 354) return {Layout::set_chain, MapName::a};
    if (chunk == 355) return {Layout::set_chain, MapName::c};
    // Takes 356 to 362; no upper bound is checked.
    return {Layout::split_chain, MapName::none};
}

// The starts are running sums of the map lengths 5, 7, 3 and 4, so c begins at 5 + 7 = 12.
PaletteMap palette_map(MapName name, std::span<const std::uint8_t> chunk_table) {
    std::size_t first = 0;
    switch (name) {
        case MapName::a: first = 0; break;
        case MapName::b: first = 5; break;
        case MapName::c: first = 12; break;
        case MapName::d: first = 15; break;
        case MapName::none: return {};
    }
    // The view runs to the end of all maps: b gets 19 - 5 = 14 entries, and its index 7 is the
    // first of c. Neither span owns its bytes.
    return {std::span<const std::uint8_t>(palette_maps_and_chunk_sectors + first, palette_map_entries - first),
            chunk_table};
}
