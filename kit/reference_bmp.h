// The kit's own bitmap writer, kept as plain as possible: it gives the bytes
// an 8-bit bitmap of a picture must have, to compare the tool's files with.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kit {

// `pixels` holds width * height palette indices, top row first; `palette`
// 256 colours of 16 bits, little-endian, red in bits 0-4, green 5-9, blue
// 10-14 (bit 15 ignored).
std::vector<std::uint8_t> reference_bmp(int width, int height, std::span<const std::uint8_t> pixels,
                                        std::span<const std::uint8_t, 512> palette);

// "DATA", three number characters, ".BMP". Each character is its value plus
// '0', plus 7 more past '9'; the first takes number >> 8 with no mask, so from
// 4096 on it runs on past 'F'.
std::string bitmap_name(int number);

}  // namespace kit
