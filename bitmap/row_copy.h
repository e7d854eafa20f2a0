// Copying rows of pixels. Pictures a few pixels wide and tens of thousands
// of rows tall make a library call per row cost more than the bytes it
// moves, so rows up to 16 bytes are moved by a loop made for their width
// (fixed-size copies the compiler turns into plain loads and stores); longer
// rows go to memcpy, one call a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace row_copy_detail {

template <std::size_t width>
void copy_fixed(std::uint8_t* to, std::ptrdiff_t to_stride, const std::uint8_t* from, std::ptrdiff_t from_stride,
                std::size_t rows) {
    for (std::size_t k = 0; k < rows; ++k) {
        const auto step = static_cast<std::ptrdiff_t>(k);
        std::memcpy(to + step * to_stride, from + step * from_stride, width);
    }
}

template <std::size_t... widths>
bool copy_short(std::uint8_t* to, std::ptrdiff_t to_stride, const std::uint8_t* from, std::ptrdiff_t from_stride,
                std::size_t width, std::size_t rows, std::index_sequence<widths...>) {
    return ((width == widths + 1 && (copy_fixed<widths + 1>(to, to_stride, from, from_stride, rows), true)) || ...);
}

}  // namespace row_copy_detail

// `rows` rows of `width` bytes from `from` to `to`, each pointer moving by
// its stride after a row (negative: upwards).
inline void copy_rows(std::uint8_t* to, std::ptrdiff_t to_stride, const std::uint8_t* from,
                      std::ptrdiff_t from_stride, std::size_t width, std::size_t rows) {
    if (width == 0) return;
    if (row_copy_detail::copy_short(to, to_stride, from, from_stride, width, rows, std::make_index_sequence<16>{}))
        return;
    for (std::size_t k = 0; k < rows; ++k) {
        const auto step = static_cast<std::ptrdiff_t>(k);
        std::memcpy(to + step * to_stride, from + step * from_stride, width);
    }
}
