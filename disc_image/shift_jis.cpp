/*
 * Checks text for well-formed UTF-8 and turns Shift-JIS into UTF-8, each in one pass that gives up
 * at the first bad byte. The conversion sorts bytes into ASCII, half-width katakana and lead
 * bytes; a lead byte picks a table row and the byte after it the column, and the entry found there
 * is written out as UTF-8.
 */
#include "disc_image/shift_jis.h"

#include <cstdint>

namespace {

// Columns run from trail byte 0x40 to 0xFC, 189 in all, so a column is the trail byte minus 0x40.
constexpr int trail_count = 0xFC - 0x40 + 1;

constexpr std::uint16_t double_byte_characters[][trail_count] = {
#include "disc_image/shift_jis_table.inc"
};

// The row of a lead byte, or -1 when the byte leads no pair.
int lead_row(std::uint8_t byte) {
    if (byte >= 0x81 && byte <= 0x9F) return byte - 0x81;
    // This range's rows follow on from the first: 0x9F gives row 30, 0xE0 row 31 and 0xFC row 59.
    if (byte >= 0xE0 && byte <= 0xFC) return byte - 0xE0 + (0x9F - 0x81 + 1);
    return -1;
}

// Three bytes are the longest form written, enough for the 16-bit table entries.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | code >> 6));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | code >> 12));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t code;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07u;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3Fu);
        }
        // The smallest code each length may carry: E0 80 80 decodes to 0, below 0x800, and is
        // refused as overlong.
        const std::uint32_t least = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::optional<std::string> shift_jis_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
        } else if (byte >= 0xA1 && byte <= 0xDF) {
            append_utf8(out, 0xFF61u + (byte - 0xA1u));  // half-width katakana
        } else {
            const int row = lead_row(byte);
            // A lead byte that ends the text has no trail byte to read, so the conversion fails
            // here.
            if (row < 0 || i + 1 >= text.size()) return std::nullopt;
            const auto trail = static_cast<std::uint8_t>(text[++i]);
            if (trail < 0x40 || trail > 0xFC) return std::nullopt;
            const std::uint16_t code = double_byte_characters[row][trail - 0x40];
            // A zero entry marks a pair that stands for no character.
            if (code == 0) return std::nullopt;
            append_utf8(out, code);
        }
    }
    return out;
}
