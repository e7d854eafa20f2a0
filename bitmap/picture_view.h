// A composed picture as the file writers read it: one palette index per
// pixel, top row first, rows `width` bytes apart, and its 512-byte palette.
#pragma once

#include <cstdint>

#include "bitmap/transparency.h"

struct PictureView {
    const std::uint8_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    const std::uint8_t* palette = nullptr;
    bool full_range = false;  // colours expanded to 0..255 instead of shifted by three
    Transparency transparent = Transparency::none;  // entries a PNG gives alpha 0
};
