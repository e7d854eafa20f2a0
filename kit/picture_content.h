// Picture content for the sample: palettes and pictures drawn from the
// random source, in three styles, with as much detail as asked for.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kit/prng.h"

namespace kit {

using Palette = std::array<std::uint8_t, 512>;

enum class Style { few_colours, full_range, noise };

struct Picture {
    int half_width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // top row first, 2 * half_width bytes a row
    int width() const { return 2 * half_width; }
};

// How busy a picture that is not noise is, per thousand: stray pixels in a
// row that is not a copy (0 keeps the test sample's 1 in 48) and rows that
// copy the row above (0 keeps the test sample's 11 in 20).
struct PictureDetail {
    std::uint32_t pixel_noise_per_mille = 0;
    std::uint32_t row_copy_per_mille = 0;
};

// 256 random colours, the first few black at times.
Palette make_palette(Prng& rng);
Picture make_picture(Prng& rng, int half_width, int height, Style style, const PictureDetail& detail);
// Makes the last rows equal, so that the picture's last bytes can be coded as
// one long match (needed for an LZSS overshoot).
void repeat_last_rows(Picture& p);
// The two parts side by side, row for row, for the left part's height.
std::vector<std::uint8_t> side_by_side(const Picture& left, const Picture& right);

}  // namespace kit
