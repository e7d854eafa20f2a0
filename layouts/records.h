// Records read in place from decoded blocks and chunks. Every reader checks
// that the whole record lies inside the bytes it is given before it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "driver/byte_order.h"

using Bytes = std::span<const std::uint8_t>;

// True when `count` bytes at `offset` lie inside `bytes`. Sizes that come
// from records are products of 16- and 24-bit fields: they are worked out
// in 64 bits, whatever the width of std::size_t, so that none can wrap.
inline bool fits(Bytes bytes, std::uint64_t offset, std::uint64_t count) {
    const std::uint64_t size = bytes.size();
    return offset <= size && count <= size - offset;
}


inline constexpr std::size_t offset_slot_bytes = 4;
inline constexpr std::size_t offset_table_header_bytes = 4;
inline constexpr std::size_t picture_element_header_bytes = 8;
inline constexpr std::size_t palette_element_header_bytes = 8;

// Where the records of each layout stand. Offsets in a decoded block:
inline constexpr std::size_t split_palette_at = 24;   // a split picture's colours
inline constexpr std::size_t split_table_at = 536;    // its two-slot part table
inline constexpr std::size_t plain_palette_at = 8;    // a plain picture's colours
inline constexpr std::size_t palette_table_slot_at = 0;  // a set's (or split chain block's) palette table
inline constexpr std::size_t picture_table_slot_at = 4;  // and its picture table
// Offsets in a directory chunk: unlike an offset table's, its slots count
// from the chunk's first byte, not from where the count stands.
inline constexpr std::size_t directory_count_at = 8;
inline constexpr std::size_t directory_slots_at = 12;
// The first byte of every block that follows another in a chain.
inline constexpr std::uint8_t chain_marker = 0x46;

// An offset slot: four bytes, the offset in the low three (byte 3 is not read).
std::optional<std::size_t> read_offset_slot(Bytes bytes, std::size_t at);

// Slot k of the offset table at `table`, as an offset from the start of `bytes`.
// The table's count is not consulted.
std::optional<std::size_t> read_table_entry(Bytes bytes, std::size_t table, std::size_t k);

// A counted table: its count, trusted only when all its slots fit `bytes` and
// every slot points inside them.
std::optional<std::size_t> read_trusted_count(Bytes bytes, std::size_t count_at, std::size_t first_slot_at,
                                              std::size_t slots_base);

// A rectangle of pixels, one palette index per byte, rows packed.
struct PixelRows {
    const std::uint8_t* pixels = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
};

// A PictureElement: 4 bytes not read, half-width, height, then the pixels.
std::optional<PixelRows> read_picture_element(Bytes block, std::size_t at);

// A PictureElement read for `rows` rows whatever its own height says (the
// right part of a split picture takes the left part's height).
std::optional<PixelRows> read_picture_part(Bytes block, std::size_t at, std::size_t rows);

// A PaletteElement: 8 bytes not read, then 512 bytes of colours.
std::optional<const std::uint8_t*> read_palette_element(Bytes block, std::size_t at);

// The pixels of a plain picture: its half-width and height stand at 528 and
// 530, or at 532 and 534 when the flag byte at 4 is 1; the pixels follow.
inline constexpr std::size_t plain_flag_at = 4;
inline constexpr std::size_t plain_size_at = 528;
inline constexpr std::size_t plain_flagged_size_at = 532;
inline constexpr std::size_t plain_size_bytes = 4;
std::optional<PixelRows> read_plain_pixels(Bytes block);
