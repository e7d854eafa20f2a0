/*
 * Turns draws from the caller's Prng into palette bytes and pixel rows. The generator's state is
 * shared with the caller, so one draw added, dropped or moved here changes what is drawn after it.
 * make_picture returns finished rows; repeat_last_rows may then rework their end, and side_by_side
 * joins two parts, so it has to come last.
 */
#include "kit/picture_content.h"

#include <algorithm>
#include <cstddef>

namespace kit {

namespace {

void put16_array(Palette& palette, std::size_t index, unsigned value) {
    palette[2 * index] = static_cast<std::uint8_t>(value & 0xFF);
    palette[2 * index + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

Palette make_palette(Prng& rng) {
    Palette palette{};
    for (std::size_t i = 0; i < 256; ++i) put16_array(palette, i, static_cast<unsigned>(rng.next() & 0xFFFF));
    // Leading black colours give zero bytes early in a block, which LZSS
    // codes as matches into the zero-filled ring.
    if (rng.chance(1, 3)) {
        // Two to six black colours make 4 to 12 zero bytes at the start.
        const int black = rng.between(2, 6);
        for (int i = 0; i < black; ++i) put16_array(palette, static_cast<std::size_t>(i), 0);
    }
    return palette;
}

Picture make_picture(Prng& rng, int half_width, int height, Style style, const PictureDetail& detail) {
    Picture p;
    p.half_width = half_width;
    p.height = height;
    const int w = p.width();
    p.pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(height), 0);
    // An empty picture returns before any draw.
    if (w == 0 || height == 0) return p;
    if (style == Style::noise) {
        rng.fill(p.pixels);
        return p;
    }
    std::array<std::uint8_t, 12> colours{};
    const int colour_count = rng.between(2, 12);
    // Twelve colours are drawn whatever colour_count is, so the number of draws here stays fixed.
    for (auto& c : colours) c = rng.byte();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = p.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        // No draw for the first row: the test sample's stream stays as it was.
        if (y > 0 && (detail.row_copy_per_mille > 0 ? rng.below(1000) < detail.row_copy_per_mille : rng.chance(11, 20))) {
            std::copy(row - w, row, row);
            // One copy in four gets a single redrawn pixel. The continue then skips the stray
            // pixel pass below.
            if (rng.chance(1, 4)) row[rng.below(static_cast<std::uint32_t>(w))] = rng.byte();
            continue;
        }
        if (style == Style::full_range) {
            const std::uint8_t shift = rng.byte();
            // The ramp wraps at 256: with shift 250, x = 6 gives 0.
            for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint8_t>(x + shift);
        } else {
            int x = 0;
            while (x < w) {
                // For w = 2, w / 3 is 0, and the max keeps the range valid.
                const int run = rng.between(1, std::max(1, w / 3));
                const std::uint8_t c = colours[rng.below(static_cast<std::uint32_t>(colour_count))];
                for (int k = 0; k < run && x < w; ++k) row[x++] = c;
            }
        }
        for (int x = 0; x < w; ++x)
            if (detail.pixel_noise_per_mille > 0 ? rng.below(1000) < detail.pixel_noise_per_mille : rng.chance(1, 48))
                row[x] = rng.byte();
    }
    return p;
}

void repeat_last_rows(Picture& p) {
    const int w = p.width();
    if (w == 0 || p.height < 2) return;
    // The copied rows cover more than 18 bytes, the longest match, if the height allows: w = 4
    // gives 5 rows, 20 bytes. The cap leaves one row above them as the source.
    const int repeats = std::min(p.height - 1, 18 / w + 1);
    const std::size_t stride = static_cast<std::size_t>(w);
    const std::size_t source_row = static_cast<std::size_t>(p.height - 1 - repeats);
    for (int r = p.height - repeats; r < p.height; ++r)
        std::copy_n(p.pixels.begin() + static_cast<std::ptrdiff_t>(source_row * stride), stride,
                    p.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r) * stride));
}

// The right part needs at least left.height rows, or the copy reads past its pixels.
std::vector<std::uint8_t> side_by_side(const Picture& left, const Picture& right) {
    const std::size_t wl = static_cast<std::size_t>(left.width());
    const std::size_t wr = static_cast<std::size_t>(right.width());
    std::vector<std::uint8_t> out;
    out.reserve((wl + wr) * static_cast<std::size_t>(left.height));
    for (int y = 0; y < left.height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y);
        out.insert(out.end(), left.pixels.begin() + static_cast<std::ptrdiff_t>(row * wl),
                   left.pixels.begin() + static_cast<std::ptrdiff_t>((row + 1) * wl));
        out.insert(out.end(), right.pixels.begin() + static_cast<std::ptrdiff_t>(row * wr),
                   right.pixels.begin() + static_cast<std::ptrdiff_t>((row + 1) * wr));
    }
    return out;
}

}  // namespace kit
