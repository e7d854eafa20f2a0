// Writes the composed picture (run.picture_buffer, run.picture_width,
// run.picture_height, run.current_palette) as an uncompressed 8-bit BMP.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/shared_state.h"

inline constexpr std::size_t bitmap_header_bytes = 14 + 40 + 256 * 4;  // 1078: where the rows start

// Little-endian header fields, low byte first, written at `out` and advancing it.
void put_u16(std::uint8_t*& out, std::uint32_t value);
void put_u32(std::uint8_t*& out, std::uint32_t value);

// Builds the 1,078 bytes before the pixel rows: both headers and the colour
// table, each 5-bit component shifted left by three (bit 15 ignored).
void build_bitmap_header(std::uint8_t (&header)[bitmap_header_bytes], std::int32_t width, std::int32_t height,
                         const std::uint8_t* palette);

// Writes program_dir + prefix + number characters + ".BMP". Stops the run,
// with its message on standard output, when the file cannot be created or
// written whole (a partial file is removed) or the number has no name.
Step write_bitmap(std::string_view prefix, std::int32_t number);

// For a numbered picture that is damaged: removes any file of its name left
// by an earlier run, so that it cannot pass for this run's picture.
Step discard_bitmap(std::string_view prefix, std::int32_t number);
