// Copies a part of a picture into the composed picture.
#pragma once

#include <cstdint>
#include <span>

// Copies width x height bytes from `source` (rows source_stride apart, from
// source_x, source_y) to `destination` (rows destination_stride apart, from
// destination_x, destination_y). A width or height of 0 or less copies
// nothing. Returns false, copying nothing, when the rectangle does not lie
// inside both buffers.
bool place_part(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination, std::int32_t source_x,
                std::int32_t source_y, std::int32_t width, std::int32_t height, std::int32_t source_stride,
                std::int32_t destination_x, std::int32_t destination_y, std::int32_t destination_stride);
