// Reading picture files back: a BMP or PNG, as an editor saved it. An
// indexed file becomes palette indices and the palette's colours; a
// true-colour or grey one becomes red, green, blue and alpha for each pixel,
// which pack maps back to indices by the original picture.
//
// Every size is checked before anything is allocated: a picture of more than
// picture_file_max_pixels pixels or a file of more than picture_file_max_bytes
// is refused. The image and the readers' own buffers keep their capacity from
// one picture to the next, so reading a folder of pictures allocates only when
// a picture is larger than any before it. Not for use from two threads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/shared_state.h"

// The largest picture the tool composes; anything larger cannot be put back.
inline constexpr std::size_t picture_file_max_pixels = picture_buffer_bytes;
// The largest file read: room for that picture at one pixel a row in any
// form (a 1-pixel-wide BMP row takes four bytes) and generous extra chunks.
inline constexpr std::size_t picture_file_max_bytes = 8 * 1024 * 1024;

struct PictureImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // One palette index per pixel, top row first, rows `width` bytes apart.
    // An index may lie past palette_entries: the file said so.
    std::vector<std::uint8_t> pixels;
    // The palette as read: red, green, blue for each entry; entries from
    // palette_entries on are zero.
    std::array<std::uint8_t, 768> rgb{};
    int palette_entries = 0;  // entries the file holds, 1 to 256
    // Alpha of each palette entry (a PNG's tRNS); 255 where the file gives none.
    std::array<std::uint8_t, 256> entry_alpha = [] {
        std::array<std::uint8_t, 256> opaque;
        opaque.fill(255);
        return opaque;
    }();
    // A true-colour or grey file: no indices, `colours` holds red, green,
    // blue and alpha for each pixel (top row first); `pixels` is unused.
    bool true_colour = false;
    std::vector<std::uint8_t> colours;
};

// Reads a BMP or PNG, told apart by its first bytes (not its name).
// On failure gives false and `error` a one-line reason that names what the
// file is ("true-colour PNG", "16-bit BMP", "PNG without PLTE", "truncated
// IDAT", ...); `image` is then left in no particular state.
bool read_picture_file(const std::string& path, PictureImage& image, std::string& error);
bool read_picture_bytes(std::span<const std::uint8_t> bytes, PictureImage& image, std::string& error);

// The two readers on their own: each refuses a file of the other kind.
//
// BMP: 1-, 4- and 8-bit indexed pictures and 24- and 32-bit true colour
// (32 bits with colour masks too, alpha from an alpha mask) with the 40-byte info header or its
// longer forms (52, 56, 108 and 124 bytes), rows bottom-up or top-down,
// uncompressed, RLE8 or RLE4, palettes of fewer entries than the depth allows.
// Pixels an RLE stream skips (by a delta or an early end of line) are 0. An
// RLE row may run on into the padding its uncompressed form would have (as
// ImageMagick writes it); those pixels are dropped, and a run past that end
// is refused.
bool read_bmp_bytes(std::span<const std::uint8_t> bytes, PictureImage& image, std::string& error);
// PNG: every colour type (indexed of bit depth 1 to 8, grey of 1 to 16,
// RGB, grey with alpha and RGBA of 8 or 16, whose high byte is taken), any
// of the five filters, interlaced (Adam7) or not. Every chunk's CRC is
// checked; tRNS gives alpha, other ancillary chunks are skipped.
bool read_png_bytes(std::span<const std::uint8_t> bytes, PictureImage& image, std::string& error);
