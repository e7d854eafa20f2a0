// The kit's verdict on a raw data sector: its EDC and its P and Q parity,
// recomputed by the kit's own coder (independent of the tool's) and
// compared with the bytes the sector holds.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "kit/disc_image_writer.h"

namespace raw_sector_check {

using Sector = std::array<std::uint8_t, kit::cd_raw_bytes>;

inline std::uint32_t stored_le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes[at] | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

// Mode 1 (header byte 15 = 1) or Mode 2 Form 1 (15 = 2): the stored EDC and
// parity bytes are what the kit computes for the rest of the sector.
inline bool kit_finds_sector_sound(std::span<const std::uint8_t> raw) {
    if (raw.size() < kit::cd_raw_bytes) return false;
    Sector copy{};
    std::copy_n(raw.begin(), kit::cd_raw_bytes, copy.begin());
    const bool mode1 = copy[15] == 1;
    if (mode1) {
        if (stored_le32(copy, 2064) != kit::sector_edc(std::span(copy).first(2064))) return false;
        if (!std::all_of(copy.begin() + 2068, copy.begin() + 2076, [](std::uint8_t b) { return b == 0; })) return false;
    } else {
        if (stored_le32(copy, 2072) != kit::sector_edc(std::span(copy).subspan(16, 2056))) return false;
        std::fill_n(copy.begin() + 12, 4, std::uint8_t{0});
    }
    kit::sector_ecc(copy);
    return std::equal(copy.begin() + 2076, copy.end(), raw.begin() + 2076);
}

}  // namespace raw_sector_check
