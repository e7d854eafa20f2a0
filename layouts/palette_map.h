// Palette maps: the palette number of each picture of a picture set, by the
// picture's position in its own block.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

// Format note: the built-in maps lie one after another, directly followed by
// the chunk length table, and a set with more pictures than its map has
// entries has always read on into what follows. `entries` runs from the map's
// first entry to the end of the last map; `after` is the chunk length table.
struct PaletteMap {
    std::span<const std::uint8_t> entries;
    std::span<const std::uint8_t> after;
};

// The palette number of picture i, or nothing past the end of both spans.
inline std::optional<std::uint8_t> palette_number(const PaletteMap& map, std::size_t i) {
    if (i < map.entries.size()) return map.entries[i];
    i -= map.entries.size();
    if (i < map.after.size()) return map.after[i];
    return std::nullopt;
}
