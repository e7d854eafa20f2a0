// The palettes extraction met, each stored palette once: what --palettes
// writes into OUTDIR/palettes/ after the run, a .pal, .gpl and .act for each,
// named after the first picture that shows it, and index.tsv.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "driver/shared_state.h"

struct StoredPalette {
    std::int32_t chunk = 0;
    std::vector<std::int32_t> pictures;  // number order; the first names the files
    std::uint8_t bytes[palette_bytes] = {};
};

struct PaletteSet {
    std::vector<StoredPalette> palettes;             // in the order first met
    std::unordered_map<std::uint64_t, std::size_t> by_place;  // chunk and place in it, to the entry
};

void clear_palette_set(PaletteSet& set);

// Picture `number` of `chunk` shows the palette stored at `place` (its
// block's offset and the palette's offset in the decoded block, as one key).
void note_palette(PaletteSet& set, std::int32_t chunk, std::uint64_t place, std::int32_t number,
                  const std::uint8_t* palette);

// Writes the files into `folder` (separator included) + "palettes/", colours
// as extraction shows them. Stops the run, with the failure printed, when a
// file cannot be written.
Step write_palette_set(const PaletteSet& set, const std::string& folder, bool full_range, std::string_view prefix);
