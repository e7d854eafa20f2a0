// What extraction handed over for one item, enough to tell two apart: kept
// by the pack fuzz target and by the tests of its findings, which compare a
// chunk's items before and after a pack.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bitmap/damage.h"
#include "bitmap/picture_view.h"
#include "driver/shared_state.h"

struct SeenItem {
    std::int32_t number = 0;
    bool damaged = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> palette;
};

inline SeenItem seen_item(std::int32_t number, std::optional<Damage> damage, const PictureView* picture) {
    SeenItem item;
    item.number = number;
    item.damaged = damage.has_value();
    if (picture != nullptr) {
        item.width = picture->width;
        item.height = picture->height;
        const std::size_t size = static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height);
        item.pixels.assign(picture->pixels, picture->pixels + size);
        item.palette.assign(picture->palette, picture->palette + palette_bytes);
    }
    return item;
}
