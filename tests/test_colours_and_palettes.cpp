// Colours mapped back by the original picture, and palettes as files: the
// rules on small pictures and palettes made here, where each case shows
// one rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pack/colour_match.h"
#include "palette_files/palette_formats.h"

namespace {

// A palette of 16-bit entries from a list; the rest 0x7FFF (white).
std::array<std::uint8_t, 512> palette_of(std::initializer_list<unsigned> entries) {
    // Entries are stored low byte first, two bytes each, so entry i sits at 2 * i and 2 * i + 1.
    // The list must hold at most 256 values, as nothing here checks it against the array's end.
    std::array<std::uint8_t, 512> p{};
    // The filler must not be zero: under Transparency::zero an entry of 0x0000 counts as clear,
    // and a zero filler would give the "no clear entry" case below 252 of them.
    for (std::size_t i = 0; i < 256; ++i) p[2 * i] = 0xFF, p[2 * i + 1] = 0x7F;
    std::size_t i = 0;
    for (const unsigned e : entries) {
        p[2 * i] = static_cast<std::uint8_t>(e);
        p[2 * i + 1] = static_cast<std::uint8_t>(e >> 8);
        ++i;
    }
    return p;
}

// A true-colour picture of one row from (r, g, b, a) pixels.
PictureImage row_of(std::initializer_list<std::array<std::uint8_t, 4>> pixels) {
    PictureImage image;
    image.true_colour = true;
    image.width = static_cast<std::int32_t>(pixels.size());
    image.height = 1;
    // Four bytes go in for each pixel, so colours.size() / 4 gives back the pixel count, which the
    // refusal cases rely on.
    for (const auto& p : pixels) image.colours.insert(image.colours.end(), p.begin(), p.end());
    return image;
}

// What one call of map leaves behind, kept together so that a test can check the result, the
// indices and the message.
struct Mapped {
    bool ok = false;
    std::vector<std::uint8_t> pixels;
    std::string error;
};

// Takes the picture by value because map_colours writes the indices into it; a test can then map
// the same const picture twice under different rules. `original` holds one palette index for each
// pixel, in the same order.
Mapped map(PictureImage image, const std::array<std::uint8_t, 512>& palette, std::vector<std::uint8_t> original,
           ColourRule rule = {}) {
    PaletteLookup lookup;
    // The lookup is built under the same rule that map_colours then gets, so the colours shown and
    // the matching agree.
    prepare_lookup(lookup, palette.data(), rule);
    Mapped m;
    m.ok = map_colours(image, original, lookup, rule, "F.BMP", m.error);
    m.pixels = image.pixels;
    return m;
}

// Five bits a channel with red lowest: red is 0x001F, green 0x03E0, blue 0x7C00. Bit 15 belongs to
// no channel, so red | 0x8000 is still red. Under the default rule a channel of 31 shows as 31 * 8
// = 248.
constexpr unsigned red = 31, green = 31 << 5, blue = 31u << 10;

TEST(ColourMatch, EachPixelTakesTheOriginalIndexOfItsColourElseTheLowest) {
    // Entries 1 and 3 both red (3 with bit 15), 2 green.
    const auto palette = palette_of({0, red, green, red | 0x8000});
    // Red where entry 3 stood keeps 3; red where green stood takes 1; green keeps 2.
    const Mapped m = map(row_of({{248, 0, 0, 255}, {248, 0, 0, 255}, {0, 248, 0, 255}}), palette, {3, 2, 2});
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.pixels, (std::vector<std::uint8_t>{3, 1, 2}));
    // Full range: 31 shows as 255, so 248 is a colour the palette lacks.
    const Mapped full = map(row_of({{255, 0, 0, 255}}), palette, {1}, {true});
    EXPECT_TRUE(full.ok) << full.error;
    // The same pixel without full range: entry 1 now shows as 248, so 255 matches nothing and the
    // call is refused.
    const Mapped plain = map(row_of({{255, 0, 0, 255}}), palette, {1});
    EXPECT_FALSE(plain.ok);
}

TEST(ColourMatch, MissingColoursAreCountedOrTakeTheNearestTiesToTheLowest) {
    const auto palette = palette_of({0, red, red, green});
    // Black is in the palette; the other three pixels are not. (200, 8, 0) stands at x 1 and x 3
    // and counts twice, which makes the 3 in the message a count of pixels and not of distinct
    // colours. In hex it is C8 08 00.
    const PictureImage image = row_of({{0, 0, 0, 255}, {200, 8, 0, 255}, {1, 2, 3, 255}, {200, 8, 0, 255}});
    const Mapped refused = map(image, palette, {0, 0, 0, 0});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "F.BMP: 3 pixels have colours the picture's palette lacks, the first at x 1, y 0: "
                             "#C80800 (--nearest takes the nearest palette colour instead)");
    // Red (248, 0, 0) is 48, 8 and 0 away from (200, 8, 0), while black is 200, 8 and 0 away. The
    // original index 0 at these pixels gets no preference, since its colour is not the nearest.
    ColourRule nearest;
    nearest.nearest = true;
    const Mapped taken = map(image, palette, {0, 0, 0, 0}, nearest);
    ASSERT_TRUE(taken.ok) << taken.error;
    // (200, 8, 0) is nearest to red, which entries 1 and 2 hold: 1; (1, 2, 3) to black.
    EXPECT_EQ(taken.pixels, (std::vector<std::uint8_t>{0, 1, 0, 1}));
}

TEST(ColourMatch, AlphaZeroTakesATransparentIndexUnderTheRule) {
    // Entry 0 is 0x0000 (transparent under zero), 1 opaque black, 2 also 0x0000.
    const auto palette = palette_of({0, 0x8000, 0, red});
    const PictureImage image = row_of({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 255}, {0, 0, 0, 255}});
    ColourRule zero;
    zero.transparent = Transparency::zero;
    // Clear over entry 2 keeps 2; clear over red takes the lowest clear entry;
    // opaque black over entry 0 (now clear) takes opaque entry 1.
    const Mapped m = map(image, palette, {2, 3, 0, 1}, zero);
    ASSERT_TRUE(m.ok) << m.error;
    // The last pixel is opaque black over entry 1, which already has that colour and is opaque, so
    // it keeps 1.
    EXPECT_EQ(m.pixels, (std::vector<std::uint8_t>{2, 0, 1, 1}));

    // One row for each reason to refuse. In the first row a valid opaque pixel comes before the
    // faulty one, so the message has to name x 1 and not merely the start of the row.
    const struct {
        const char* what;
        std::array<std::uint8_t, 512> palette;
        PictureImage image;
        Transparency rule;
        const char* error;
    } refusals[] = {
        {"partial alpha", palette, row_of({{0, 0, 0, 255}, {9, 9, 9, 128}}), Transparency::zero,
         "F.BMP: the pixel at x 1, y 0 is partly transparent (alpha 128); a pixel is either opaque or wholly "
         "transparent"},
        {"no rule", palette, row_of({{0, 0, 0, 0}}), Transparency::none,
         "F.BMP: the pixel at x 0, y 0 is transparent; give --transparent=zero or --transparent=index0 as at "
         "extraction"},
        {"no clear entry", palette_of({0x8000, red, red, red}), row_of({{0, 0, 0, 0}}), Transparency::zero,
         "F.BMP: the pixel at x 0, y 0 is transparent, but the palette has no entry of value 0x0000 to show it"},
    };
    for (const auto& r : refusals) {
        ColourRule rule;
        rule.transparent = r.rule;
        // One original index for each pixel, all 1: an opaque entry in these palettes, so no pixel
        // can keep a clear index from the original.
        const std::vector<std::uint8_t> original(r.image.colours.size() / 4, 1);
        const Mapped refused = map(r.image, r.palette, original, rule);
        EXPECT_FALSE(refused.ok) << r.what;
        EXPECT_EQ(refused.error, r.error) << r.what;
    }
}

TEST(ColourMatch, AnIndexedFileIsReadByIndexOnlyWithThreeQuartersOfTheArchivesColours) {
    const auto palette = palette_of({0, red, green});
    PaletteLookup lookup;
    prepare_lookup(lookup, palette.data(), {});
    PictureImage image;
    image.palette_entries = 256;
    // The file's palette starts as an exact copy of the colours the lookup shows, three bytes an
    // entry, so each later change is a counted mismatch.
    for (int i = 0; i < 256; ++i) {
        image.rgb[3 * i] = lookup.colours[i].red;
        image.rgb[3 * i + 1] = lookup.colours[i].green;
        image.rgb[3 * i + 2] = lookup.colours[i].blue;
    }
    EXPECT_TRUE(reads_by_index(image, lookup));
    // Flipping bit 3 moves red by one step of the five-bit scale, enough to make the entry differ.
    // With 64 changed, 192 of 256 still agree, exactly three quarters.
    for (int i = 0; i < 64; ++i) image.rgb[3 * i] ^= 8;  // a quarter changed: still by index
    EXPECT_TRUE(reads_by_index(image, lookup));
    // The 65th change leaves 191 of 256, just under the limit.
    image.rgb[3 * 64] ^= 8;
    EXPECT_FALSE(reads_by_index(image, lookup));
    // A second flip restores the entry, so the next refusal can come from the entry count alone.
    image.rgb[3 * 64] ^= 8;
    image.palette_entries = 255;  // a compacted palette: by colour
    EXPECT_FALSE(reads_by_index(image, lookup));
    // An index past the file's own colours cannot be taken by colour.
    image.pixels = {0, 200};
    image.width = 2, image.height = 1, image.palette_entries = 16;
    std::string error;
    EXPECT_FALSE(map_colours(image, std::vector<std::uint8_t>{0, 0}, lookup, {}, "F.PNG", error));
    EXPECT_EQ(error, "F.PNG: the pixel at x 1, y 0 has index 200, past the file's 16 colours");
}

// ---- palette files -------------------------------------------------------------

PaletteColours ramp() {
    PaletteColours c;
    c.entries = 256;
    // Entry k starts at 21 * k modulo 256. As 21 is odd, no two entries are alike, so swapped
    // entries or channels would show in the comparison.
    for (int i = 0; i < 768; ++i) c.rgb[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 % 256);
    return c;
}

// A view and not a copy: the string must outlive the span, so callers pass named strings or table
// members.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(PaletteFiles, EachFormWrittenReadsBackItsColours) {
    const PaletteColours colours = ramp();
    for (const PaletteFormat format : palette_formats) {
        const std::string bytes = palette_file_bytes(format, colours, "DATA09B");
        // A fresh target for each format, so that colours left from an earlier pass cannot hide a
        // failed read.
        PaletteColours back;
        std::string error;
        ASSERT_TRUE(read_palette_bytes(format, bytes_of(bytes), back, error)) << palette_extension(format) << error;
        EXPECT_EQ(back.entries, 256);
        EXPECT_EQ(back.rgb, colours.rgb) << palette_extension(format);
    }
    // 256 colours of three bytes make 768, and four closing bytes bring it to 772.
    EXPECT_EQ(palette_file_bytes(PaletteFormat::adobe_act, colours, "").size(), 772u);
    // The three header lines take 10, 6 and 5 characters with their line ends, and "0 7 14" takes
    // 6 more, which makes 27: the cut falls right after the first colour's values.
    EXPECT_EQ(palette_file_bytes(PaletteFormat::jasc_pal, colours, "").substr(0, 27), "JASC-PAL\r\n0100\r\n256\r\n0 7 14");
}

TEST(PaletteFiles, OtherWritersFormsAreReadAndDamageIsNamed) {
    // In the 772-byte Adobe case the closing bytes start with the count, high byte first: 00 03
    // gives 3 colours. That string needs its explicit length of 4, as it begins with a zero byte.
    const struct {
        PaletteFormat format;
        std::string bytes;
        int entries;  // 0: refused with `error`
        std::string error;
    } cases[] = {
        // Written by hand or by other programs: LF ends, fewer colours, names and comments.
        {PaletteFormat::jasc_pal, "JASC-PAL\n0100\n2\n1 2 3\n4 5 6\n", 2, ""},
        {PaletteFormat::gimp_gpl, "GIMP Palette\nName: x\n#\n 1 2 3 first\n4\t5\t6\tUntitled\n", 2, ""},
        {PaletteFormat::adobe_act, std::string(768, '\1'), 256, ""},
        {PaletteFormat::adobe_act, std::string(768, '\1') + std::string("\x00\x03\xFF\xFF", 4), 3, ""},
        {PaletteFormat::jasc_pal, "JASC-PAL\r\n0100\r\n3\r\n1 2 3\r\n", 0, "JASC-PAL of 3 colours ends after 1"},
        {PaletteFormat::jasc_pal, "JASC-PAL\n0100\n1\n1 2 256\n", 0,
         "JASC-PAL line 4 is not a colour of three values 0 to 255"},
        {PaletteFormat::jasc_pal, "JASC-PAL\n0100\n0\n", 0, "JASC-PAL without a count of 1 to 256 colours on line 3"},
        {PaletteFormat::jasc_pal, "RIFF", 0, "not a JASC-PAL file"},
        {PaletteFormat::gimp_gpl, "GIMP Palette\n1 2\n", 0, "GIMP palette line 2 is not a colour of three values 0 to 255"},
        {PaletteFormat::gimp_gpl, "GIMP Palette\n", 0, "GIMP palette without colours"},
        {PaletteFormat::adobe_act, std::string(100, '\0'), 0, "Adobe colour table of 100 bytes, not 768 or 772"},
    };
    for (const auto& c : cases) {
        PaletteColours colours;
        std::string error;
        const bool read = read_palette_bytes(c.format, bytes_of(c.bytes), colours, error);
        EXPECT_EQ(read, c.entries > 0) << c.bytes.substr(0, 30) << error;
        if (c.entries > 0) {
            EXPECT_EQ(colours.entries, c.entries);
            EXPECT_EQ(colours.rgb[0], c.format == PaletteFormat::adobe_act ? 1 : 1);
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
    // One colour more than the 256 that fit. This form states no count up front, so the excess
    // only shows as the rows are read.
    std::string many = "GIMP Palette\n";
    for (int i = 0; i < 257; ++i) many += "1 2 3\n";
    PaletteColours colours;
    std::string error;
    EXPECT_FALSE(read_palette_bytes(PaletteFormat::gimp_gpl, bytes_of(many), colours, error));
    EXPECT_EQ(error, "GIMP palette with more than 256 colours");
}

}  // namespace
