/*
 * Converts between a 256-entry colour array and the bytes of three palette file formats. For
 * reading, read_palette_bytes clears the result and picks a parser: the two text parsers take
 * lines from LineReader and hand colour lines to add_colour, which appends at `entries`, while the
 * binary one copies its table in one go. palette_file_bytes goes the other way and writes 256
 * entries whatever `entries` says. A failed read returns false and can leave `colours` partly
 * filled.
 */
#include "palette_files/palette_formats.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

bool fail(std::string& error, const std::string& reason) {
    error = reason;
    return false;
}

// Lines of text, ended by LF or CR LF; a last line without an end counts.
struct LineReader {
    // A view, not a copy: the file's bytes must outlive the reader.
    std::string_view text;
    std::size_t at = 0;
    // The line last returned, counted from 1, for messages.
    int number = 0;
    bool next(std::string_view& line) {
        if (at >= text.size()) return false;
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Steps over the LF. After a last line without one this is size + 1, which is why the test
        // above is >= and not ==. A final LF yields no extra empty line.
        at = end + 1;
        ++number;
        return true;
    }
};

// CR and LF are left out, as LineReader has already taken off the line end.
bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The next whole number of `line` from `at`, after blanks.
bool read_number(std::string_view line, std::size_t& at, int& value) {
    while (at < line.size() && is_space(line[at])) ++at;
    // from_chars skips no blanks itself, hence the loop above. It takes a minus sign, so callers
    // check the range, and a number too large for int comes back as a fault.
    const auto [end, fault] = std::from_chars(line.data() + at, line.data() + line.size(), value);
    if (fault != std::errc() || end == line.data() + at) return false;
    at = static_cast<std::size_t>(end - line.data());
    return true;
}

// Three components 0..255 at the start of `line`; the rest (a GIMP colour's
// name) is not read.
bool read_colour(std::string_view line, std::uint8_t* rgb) {
    std::size_t at = 0;
    for (int c = 0; c < 3; ++c) {
        int value = 0;
        if (!read_number(line, at, value) || value < 0 || value > 255) return false;
        // A blank must part the components: without this test "10-0 5" would pass as 10, 0, 5. A
        // line that ends early gets through here and fails at the next read_number.
        if (c < 2 && at < line.size() && !is_space(line[at])) return false;
        rgb[c] = static_cast<std::uint8_t>(value);
    }
    // "255 0 0 red" is a colour, "255 0 0red" is not.
    return at == line.size() || is_space(line[at]);
}

bool add_colour(PaletteColours& colours, std::string_view line, int line_number, const char* kind,
                std::string& error) {
    // Must come before the read: entry 256 would start at byte 768, just past the array.
    if (colours.entries == 256) return fail(error, std::string(kind) + " with more than 256 colours");
    if (!read_colour(line, colours.rgb.data() + 3 * colours.entries))
        return fail(error, std::string(kind) + " line " + std::to_string(line_number) +
                               " is not a colour of three values 0 to 255");
    // Counted only once all three components are good; a refused line may have written some of its
    // bytes but adds no entry.
    ++colours.entries;
    return true;
}

bool read_jasc(std::string_view text, PaletteColours& colours, std::string& error) {
    LineReader lines{text};
    std::string_view line;
    if (!lines.next(line) || trim(line) != "JASC-PAL") return fail(error, "not a JASC-PAL file");
    if (!lines.next(line) || trim(line) != "0100") return fail(error, "JASC-PAL of a version other than 0100");
    int count = 0;
    std::size_t at = 0;
    // `at` must reach the end of the trimmed line, so "16 colours" is refused as a count.
    if (!lines.next(line) || !read_number(trim(line), at, count) || at != trim(line).size() || count < 1 ||
        count > 256)
        return fail(error, "JASC-PAL without a count of 1 to 256 colours on line 3");
    // Relies on `entries` starting at 0. A blank line in here is an error, since it holds no
    // colour; blank lines after the last colour are accepted below.
    while (colours.entries < count) {
        if (!lines.next(line))
            return fail(error, "JASC-PAL of " + std::to_string(count) + " colours ends after " +
                                   std::to_string(colours.entries));
        if (!add_colour(colours, trim(line), lines.number, "JASC-PAL", error)) return false;
    }
    while (lines.next(line))
        if (!trim(line).empty()) return fail(error, "JASC-PAL with more lines than its " + std::to_string(count) + " colours");
    return true;
}

bool read_gimp(std::string_view text, PaletteColours& colours, std::string& error) {
    LineReader lines{text};
    std::string_view line;
    if (!lines.next(line) || trim(line) != "GIMP Palette") return fail(error, "not a GIMP palette");
    while (lines.next(line)) {
        const std::string_view t = trim(line);
        // Skipped wherever they stand, also between colours. The empty test comes first so that
        // t[0] exists.
        if (t.empty() || t[0] == '#' || t.starts_with("Name:") || t.starts_with("Columns:")) continue;
        if (!add_colour(colours, t, lines.number, "GIMP palette", error)) return false;
    }
    // fail returns false, so the expression sets the message and gives the result at once.
    return colours.entries > 0 || fail(error, "GIMP palette without colours");
}

// 768 bytes of colours, optionally followed by the count of colours used and
// the transparent entry (two big-endian 16-bit numbers, 0xFFFF: none).
bool read_act(std::span<const std::uint8_t> bytes, PaletteColours& colours, std::string& error) {
    if (bytes.size() != 768 && bytes.size() != 772)
        return fail(error, "Adobe colour table of " + std::to_string(bytes.size()) + " bytes, not 768 or 772");
    int count = 256;
    if (bytes.size() == 772) {
        // Bytes 01 00 give 256, 00 10 give 16. The transparent entry in the last two bytes is not
        // read.
        count = bytes[768] << 8 | bytes[769];
        if (count == 0 || count > 256) count = 256;  // some writers leave it 0
    }
    // With a count of 16 only 48 bytes are copied; the entries after them keep the zeros set by
    // read_palette_bytes.
    std::memcpy(colours.rgb.data(), bytes.data(), 3 * static_cast<std::size_t>(count));
    colours.entries = count;
    return true;
}

std::string decimal(int value) { return std::to_string(value); }

}  // namespace

std::string_view palette_extension(PaletteFormat format) {
    switch (format) {
    case PaletteFormat::jasc_pal: return ".pal";
    case PaletteFormat::gimp_gpl: return ".gpl";
    case PaletteFormat::adobe_act: return ".act";
    }
    return "";
}

std::string palette_file_bytes(PaletteFormat format, const PaletteColours& colours, std::string_view name) {
    std::string out;
    const std::uint8_t* rgb = colours.rgb.data();
    if (format == PaletteFormat::adobe_act) {
        out.assign(reinterpret_cast<const char*>(rgb), 768);
        // The explicit length keeps the zero byte, at which a plain C string would end. The file
        // becomes 772 bytes, a size read_act accepts.
        out += std::string("\x01\x00\xFF\xFF", 4);  // 256 colours, no transparent entry
        return out;
    }
    if (format == PaletteFormat::jasc_pal) {
        out = "JASC-PAL\r\n0100\r\n256\r\n";  // the form Paint Shop Pro writes, CR LF
        for (int i = 0; i < 256; ++i)
            out += decimal(rgb[3 * i]) + ' ' + decimal(rgb[3 * i + 1]) + ' ' + decimal(rgb[3 * i + 2]) + "\r\n";
        return out;
    }
    out = "GIMP Palette\nName: " + std::string(name) + "\nColumns: 16\n#\n";
    // The longest line, "255 255 255", a tab, "Index 255" and LF, takes 22 characters and the
    // terminator.
    char line[40];
    for (int i = 0; i < 256; ++i) {
        // The padding blanks and the tab before the name both count as blanks in read_colour, so
        // these lines can be read back.
        std::snprintf(line, sizeof line, "%3d %3d %3d\tIndex %d\n", rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], i);
        out += line;
    }
    return out;
}

bool read_palette_bytes(PaletteFormat format, std::span<const std::uint8_t> bytes, PaletteColours& colours,
                        std::string& error) {
    // The parsers append to or partly fill `colours`, so entries and bytes left from an earlier
    // read must go first.
    colours = {};
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (format) {
    case PaletteFormat::jasc_pal: return read_jasc(text, colours, error);
    case PaletteFormat::gimp_gpl: return read_gimp(text, colours, error);
    case PaletteFormat::adobe_act: return read_act(bytes, colours, error);
    }
    // Reached only for a value outside the enum; `error` is then left as it was.
    return false;
}
