// The 16-bit colours of a palette as 8-bit components.
#pragma once

#include <cstdint>

// A 5-bit component as eight bits: shifted left by three (the brightest is
// 248), or with full_range its top bits repeated below (31 gives 255).
inline std::uint8_t expand_component(std::uint32_t component, bool full_range) {
    const std::uint32_t c = component & 31;
    return static_cast<std::uint8_t>(full_range ? (c << 3 | c >> 2) : c << 3);
}

// Colour `index` of a 512-byte palette: red in bits 0-4, green 5-9, blue
// 10-14; bit 15 is ignored.
struct Rgb {
    std::uint8_t red, green, blue;
};
inline Rgb palette_colour(const std::uint8_t* palette, std::size_t index, bool full_range) {
    const std::uint32_t v = palette[2 * index] | std::uint32_t{palette[2 * index + 1]} << 8;
    return {expand_component(v, full_range), expand_component(v >> 5, full_range),
            expand_component(v >> 10, full_range)};
}
