// Palettes as the files paint programs read and write: JASC-PAL (.pal, Paint
// Shop Pro and most sprite editors), GIMP palettes (.gpl, also Inkscape and
// Krita) and Adobe colour tables (.act, Photoshop). Each holds 8-bit red,
// green and blue for each entry; the tool writes all 256.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum class PaletteFormat : std::uint8_t { jasc_pal, gimp_gpl, adobe_act };
inline constexpr PaletteFormat palette_formats[3] = {PaletteFormat::jasc_pal, PaletteFormat::gimp_gpl,
                                                     PaletteFormat::adobe_act};

// ".pal", ".gpl", ".act".
std::string_view palette_extension(PaletteFormat format);

struct PaletteColours {
    std::array<std::uint8_t, 768> rgb{};  // red, green, blue for each entry; zero past `entries`
    int entries = 0;                      // 1 to 256
};

// The file's bytes for 256 colours; `name` is the GIMP palette's name.
std::string palette_file_bytes(PaletteFormat format, const PaletteColours& colours, std::string_view name);

// Reads a palette file of `format`. False, with a one-line `error` (which
// line, what is wrong), when it is not one or holds no colours or more than 256.
bool read_palette_bytes(PaletteFormat format, std::span<const std::uint8_t> bytes, PaletteColours& colours,
                        std::string& error);
