/*
 * Reads offsets, counts, pixel rectangles and palettes out of untyped bytes. Each reader checks
 * its range with fits and returns nothing when the record runs past the end. Pixel and palette
 * results point into the bytes given, so they hold only while that buffer stays unchanged.
 */
#include "layouts/records.h"

std::optional<std::size_t> read_offset_slot(Bytes bytes, std::size_t at) {
    // All four bytes must be there, although the offset takes only three.
    if (!fits(bytes, at, offset_slot_bytes)) return std::nullopt;
    return le24(bytes.data() + at);
}

std::optional<std::size_t> read_table_entry(Bytes bytes, std::size_t table, std::size_t k) {
    if (!fits(bytes, table, offset_table_header_bytes)) return std::nullopt;
    const std::optional<std::size_t> slot =
        read_offset_slot(bytes, table + offset_table_header_bytes + k * offset_slot_bytes);
    if (!slot) return std::nullopt;
    // The sum is not checked against the size; the reader that follows it has to do that. Slot
    // value 12 in a table at 536 gives 548.
    return table + *slot;
}

std::optional<std::size_t> read_trusted_count(Bytes bytes, std::size_t count_at, std::size_t first_slot_at,
                                              std::size_t slots_base) {
    if (!fits(bytes, count_at, 2)) return std::nullopt;
    const std::size_t count = le16(bytes.data() + count_at);
    if (!fits(bytes, first_slot_at, std::uint64_t{count} * offset_slot_bytes)) return std::nullopt;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t target = slots_base + le24(bytes.data() + first_slot_at + k * offset_slot_bytes);
        // This proves only that a record's first byte lies inside, not the whole record. A count
        // of 0 passes and is returned as 0, which differs from no result.
        if (target >= bytes.size()) return std::nullopt;
    }
    return count;
}

namespace {

std::optional<PixelRows> pixel_rows(Bytes block, std::size_t pixels_at, std::size_t width, std::size_t height) {
    // width < 2^17 and height < 2^16: the product needs 33 bits.
    if (!fits(block, pixels_at, std::uint64_t{width} * height)) return std::nullopt;
    return PixelRows{block.data() + pixels_at, width, height};
}

}  // namespace

std::optional<PixelRows> read_picture_part(Bytes block, std::size_t at, std::size_t rows) {
    if (!fits(block, at, picture_element_header_bytes)) return std::nullopt;
    // The header holds half the width: a stored 50 means 100 bytes a row.
    const std::size_t width = 2 * le16(block.data() + at + 4);
    return pixel_rows(block, at + picture_element_header_bytes, width, rows);
}

std::optional<PixelRows> read_picture_element(Bytes block, std::size_t at) {
    // The height at byte 6 is read before read_picture_part makes its own check, so the header is
    // tested here too.
    if (!fits(block, at, picture_element_header_bytes)) return std::nullopt;
    return read_picture_part(block, at, le16(block.data() + at + 6));
}

std::optional<const std::uint8_t*> read_palette_element(Bytes block, std::size_t at) {
    if (!fits(block, at, palette_element_header_bytes + 512)) return std::nullopt;
    return block.data() + at + palette_element_header_bytes;
}

std::optional<PixelRows> read_plain_pixels(Bytes block) {
    if (!fits(block, plain_flag_at, 1)) return std::nullopt;
    const std::size_t size_at = block[plain_flag_at] == 1 ? plain_flagged_size_at : plain_size_at;
    if (!fits(block, size_at, plain_size_bytes)) return std::nullopt;
    const std::size_t width = 2 * le16(block.data() + size_at);
    const std::size_t height = le16(block.data() + size_at + 2);
    // The pixels start right after the size fields, at 532 without the flag and at 536 with it.
    return pixel_rows(block, size_at + plain_size_bytes, width, height);
}
