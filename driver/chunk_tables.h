// The archive's layout, which it does not carry itself: the length of each
// chunk in sectors, the palette maps, and which layout each chunk holds.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "layouts/item_kinds.h"
#include "layouts/palette_map.h"

inline constexpr std::size_t chunk_count = 363;
inline constexpr std::size_t palette_map_entries = 5 + 7 + 3 + 4;

// The four palette maps a, b, c, d followed by the 363 chunk lengths, in one
// array: a set with more pictures than its map reads on into what follows.
extern const std::uint8_t palette_maps_and_chunk_sectors[palette_map_entries + chunk_count];

inline constexpr std::span<const std::uint8_t> chunk_sectors{palette_maps_and_chunk_sectors + palette_map_entries,
                                                             chunk_count};

enum class MapName : std::uint8_t { none, a, b, c, d };

struct ChunkHandler {
    Layout layout;
    MapName map;
};

// The handler for chunk `chunk` (0..362).
ChunkHandler handler_for_chunk(std::size_t chunk);

// The named map, reading on into the maps after it and then into `chunk_table`.
PaletteMap palette_map(MapName name, std::span<const std::uint8_t> chunk_table);
