/*
 * Answers, for a chunk number of the archive, how many sectors it takes, which layout it holds and
 * which palette map its pictures use. The functions keep no state and work on fixed tables and
 * number ranges. The usual path runs from a chunk number through layout_of and map_of to
 * palette_number, which turns a map start and a picture index into a palette number.
 */
#include "kit/archive_tables.h"

namespace kit {

const std::array<std::uint8_t, chunk_count> chunk_sectors = {
    20, 12, 17, 13, 21, 15, 19, 11, 24, 16, 23, 18, 20, 12, 23, 15, 20, 14, 25, 13,       // 0-19
    22, 17, 22, 15, 19, 13, 23, 22, 22, 18, 20, 13, 18, 15, 15, 17, 17, 8, 23, 32,        // 20-39
    23, 24, 17, 19, 32, 22, 17, 19, 16, 25, 20, 23, 5, 5, 20, 21, 17, 22, 19, 19,         // 40-59
    19, 12, 13, 13, 15, 15, 15, 21, 17, 16, 15, 18, 17, 16, 22, 19, 14, 15, 19, 15,       // 60-79
    15, 16, 16, 14, 16, 17, 20, 13, 15, 19, 11, 20, 17, 15, 25, 18, 16, 16, 19, 16,       // 80-99
    19, 16, 17, 24, 15, 17, 17, 19, 13, 13, 14, 28, 16, 19, 22, 19, 21, 20, 22, 22,       // 100-119
    17, 18, 22, 16, 13, 26, 15, 28, 27, 15, 15, 16, 17, 16, 17, 17, 20, 20, 17, 22,       // 120-139
    19, 19, 19, 15, 11, 6, 7, 6, 7, 7, 6, 6, 105, 26, 15, 53, 27, 8, 8, 8,                // 140-159
    8, 8, 8, 9, 8, 8, 8, 7, 8, 8, 8, 8, 8, 8, 9, 8, 8, 7, 7, 7,                           // 160-179
    7, 7, 8, 8, 7, 56, 5, 20, 153, 48, 96, 59, 138, 169, 26, 120, 149, 25, 162, 200,      // 180-199
    22, 132, 102, 29, 171, 109, 19, 104, 111, 36, 115, 98, 36, 43, 49, 70, 56, 62, 83, 116,  // 200-219
    49, 20, 138, 83, 70, 31, 112, 39, 11, 45, 95, 62, 102, 25, 24, 153, 75, 53, 37, 56,   // 220-239
    13, 69, 103, 20, 181, 19, 120, 66, 53, 20, 25, 29, 19, 33, 109, 28, 69, 18, 9, 82,    // 240-259
    40, 46, 18, 20, 18, 57, 76, 119, 36, 51, 170, 78, 37, 12, 37, 59, 13, 119, 61, 20,    // 260-279
    124, 74, 50, 31, 29, 31, 24, 34, 156, 64, 27, 15, 89, 40, 41, 54, 23, 48, 34, 28,     // 280-299
    20, 36, 7, 77, 24, 54, 166, 106, 17, 10, 96, 95, 100, 133, 176, 41, 34, 60, 56, 55,   // 300-319
    11, 42, 176, 20, 170, 164, 51, 52, 18, 34, 21, 40, 34, 23, 85, 125, 57, 32, 88, 121,  // 320-339
    51, 37, 9, 47, 137, 148, 200, 200, 200, 112, 33, 90, 33, 23, 23, 23, 135, 135, 129, 134,  // 340-359
    137, 133, 131,                                                                        // 360-362
};

std::string_view layout_name(Layout layout) {
    switch (layout) {
        case Layout::split: return "split";
        case Layout::plain: return "plain";
        case Layout::set: return "set";
        case Layout::directory: return "directory";
        case Layout::set_chain: return "set-chain";
        case Layout::split_chain: return "split-chain";
    }
    return "?";
}

// Compares against layout_name's own strings, so the two directions cannot drift apart. The match
// is exact, case included, and `layout` is left untouched when nothing matches.
bool layout_from_name(std::string_view name, Layout& layout) {
    for (Layout l : all_layouts) {
        if (layout_name(l) == name) {
            layout = l;
            return true;
        }
    }
    return false;
}

// Each test gives the last chunk of a range, so the order of the tests matters: chunk 150 fails
// the first and is plain by the second. Nothing checks the number itself; above 355 it is always
// split_chain.
Layout layout_of(int chunk) {
    if (chunk <= 144) return Layout::split;
    if (chunk <= 152) return Layout::plain;
    if (chunk <= 186) return Layout::set;
    if (chunk <= 349) return Layout::directory;
    if (chunk <= 355) return Layout::set_chain;
    return Layout::split_chain;
}

// The ranges here mirror layout_of's set (153-186) and set_chain (350-355) chunks and have to
// change together with them.
int map_of(int chunk) {
    if (chunk >= 153 && chunk <= 186) return chunk == 185 ? map_b : map_a;
    switch (chunk) {
        case 350:
        case 352: return map_b;
        case 351: return map_d;
        case 353:
        case 354: return map_a;
        case 355: return map_c;
        default: return -1;
    }
}

// Reads straight on past the end of a map: map_a with index 5 gives entry 5, the first of map b,
// and map_d with index 4 gives k = 19, hence chunk_sectors[0] = 20. A negative k is not caught, so
// rule out map_of's -1 before calling.
int palette_number(int map_start, int index) {
    const int k = map_start + index;
    if (k < static_cast<int>(palette_maps.size())) return palette_maps[static_cast<std::size_t>(k)];
    const int j = k - static_cast<int>(palette_maps.size());
    if (j < chunk_count) return chunk_sectors[static_cast<std::size_t>(j)];
    return -1;
}

}  // namespace kit
