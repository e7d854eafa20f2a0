/*
 * Copies a rectangle of bytes between two buffers whose rows may lie at different distances.
 * place_part checks the rectangle against both buffers with rectangle_fits before it forms a
 * pointer, then leaves the copying to copy_rows.
 */
#include "layouts/place_part.h"

#include "bitmap/row_copy.h"

namespace {

// True when rows [y, y + height) of columns [x, x + width) lie inside `size`
// bytes laid out `stride` bytes a row.
bool rectangle_fits(std::size_t size, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                    std::int64_t stride) {
    // A row that ran past the stride would spill into the next row while still inside the buffer,
    // so the size test alone would not catch it.
    if (x < 0 || y < 0 || stride < 0 || x + width > stride) return false;
    // The last row need not be a full stride long: 3 x 2 bytes at column 2, row 1 with stride 10
    // end at (1 + 2 - 1) * 10 + 2 + 3 = 25, so 25 bytes are enough.
    const std::int64_t last_byte_end = (y + height - 1) * stride + x + width;
    return last_byte_end <= static_cast<std::int64_t>(size);
}

}  // namespace

bool place_part(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination, std::int32_t source_x,
                std::int32_t source_y, std::int32_t width, std::int32_t height, std::int32_t source_stride,
                std::int32_t destination_x, std::int32_t destination_y, std::int32_t destination_stride) {
    if (width <= 0 || height <= 0) return true;
    if (!rectangle_fits(source.size(), source_x, source_y, width, height, source_stride) ||
        !rectangle_fits(destination.size(), destination_x, destination_y, width, height, destination_stride)) {
        return false;
    }
    const std::uint8_t* from = source.data() + static_cast<std::size_t>(source_y) * source_stride + source_x;
    std::uint8_t* to = destination.data() + static_cast<std::size_t>(destination_y) * destination_stride + destination_x;
    copy_rows(to, destination_stride, from, source_stride, static_cast<std::size_t>(width),
              static_cast<std::size_t>(height));
    return true;
}
