// Writes a composed picture as an uncompressed 8-bit BMP.
#pragma once

#include <cstdint>

#include "bitmap/output_file.h"
#include "bitmap/picture_view.h"

inline constexpr std::size_t bitmap_header_bytes = 14 + 40 + 256 * 4;  // 1078: where the rows start

// Little-endian header fields, low byte first, written at `out` and advancing it.
void put_u16(std::uint8_t*& out, std::uint32_t value);
void put_u32(std::uint8_t*& out, std::uint32_t value);

// Builds the 1,078 bytes before the pixel rows: both headers and the colour
// table, each 5-bit component shifted left by three (bit 15 ignored), or
// expanded to the full range.
void build_bitmap_header(std::uint8_t (&header)[bitmap_header_bytes], std::int32_t width, std::int32_t height,
                         const std::uint8_t* palette, bool full_range);

// Writes the whole file to `file`; false when a write fails.
bool write_bitmap(OutputFile* file, const PictureView& picture);
