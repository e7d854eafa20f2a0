// Which palette entries are transparent: the rule of --transparent, the
// same for the PNG files extraction writes and for the alpha pack reads.
#pragma once

#include <cstddef>
#include <cstdint>

enum class Transparency : std::uint8_t {
    none,
    zero,    // entries whose 16-bit value is 0x0000, the console's transparent colour (0x8000 is opaque black)
    index0,  // entry 0, whatever its colour
};

inline bool is_transparent_entry(const std::uint8_t* palette, std::size_t index, Transparency rule) {
    if (rule == Transparency::index0) return index == 0;
    if (rule == Transparency::zero) return palette[2 * index] == 0 && palette[2 * index + 1] == 0;
    return false;
}
