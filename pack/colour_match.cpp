/*
 * Turns the pixels of an edited picture file into palette indices by matching colours against the
 * archive's palette. prepare_lookup_colours fills a PaletteLookup, which is enough for
 * reads_by_index to judge whether the file's own indices can stand. When they cannot,
 * prepare_lookup must run on the same palette before map_colours, because the binary search there
 * needs the sorted list. map_colours then settles each pixel in turn: the original index first,
 * then an exact match, then the nearest colour if the rule allows it.
 */
#include "pack/colour_match.h"

#include <algorithm>
#include <cstdio>

namespace {

// Packs a colour into the low 24 bits, so 0x10, 0x20, 0x30 gives 0x102030. The top byte stays
// zero, which leaves room to shift the key up by 8 and add an index.
std::uint32_t key_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
}
std::uint32_t key_of(const Rgb& c) { return key_of(c.red, c.green, c.blue); }

std::string hex_colour(const std::uint8_t* rgb) {
    // Seven characters and the terminating zero fill this exactly.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    return text;
}

std::string place(std::size_t x, std::size_t y) { return "x " + std::to_string(x) + ", y " + std::to_string(y); }

// The lowest opaque index of colour `key`, or -1.
int lowest_of(const PaletteLookup& lookup, std::uint32_t key) {
    const std::uint32_t* end = lookup.by_colour + lookup.opaque_count;
    // Index bits of zero sort before every entry of this colour, so the search lands on its lowest
    // index. With colour 0x102030 at 5 and 9, searching for 0x10203000 finds 0x10203005.
    const std::uint32_t* found = std::lower_bound(lookup.by_colour, end, key << 8);
    return found != end && *found >> 8 == key ? static_cast<int>(*found & 0xFF) : -1;
}

// The opaque index nearest to `rgb`; `distance` its squared distance.
int nearest_of(const PaletteLookup& lookup, const std::uint8_t* rgb, int& distance) {
    int best = -1;
    // Above the largest possible squared distance, 3 * 255 * 255 = 195075, so the first opaque
    // entry is always taken. With no opaque entry the result stays -1.
    distance = 1 << 30;
    for (int i = 0; i < 256; ++i) {
        if (lookup.transparent[i]) continue;
        const Rgb& c = lookup.colours[i];
        const int dr = c.red - rgb[0], dg = c.green - rgb[1], db = c.blue - rgb[2];
        const int d = dr * dr + dg * dg + db * db;
        // Strictly less, so that a tie keeps the lower index.
        if (d < distance) best = i, distance = d;
    }
    return best;
}

// What the closing error or warning of map_colours reports. The place and colour are those of the
// first miss only, while the count covers them all.
struct Misses {
    std::size_t count = 0;
    std::size_t x = 0, y = 0;
    std::uint8_t rgb[3] = {};
    int largest_distance = 0;
};

}  // namespace

void prepare_lookup_colours(PaletteLookup& lookup, const std::uint8_t* palette, const ColourRule& rule) {
    // Both are reset because a lookup may be filled again for another picture; entries of
    // by_colour from opaque_count on are not meaningful.
    lookup.lowest_transparent = -1;
    lookup.opaque_count = 0;
    for (int i = 0; i < 256; ++i) {
        lookup.colours[i] = palette_colour(palette, static_cast<std::size_t>(i), rule.full_range);
        lookup.transparent[i] = is_transparent_entry(palette, static_cast<std::size_t>(i), rule.transparent);
        if (lookup.transparent[i]) {
            // Indices rise, so the first one met is the lowest.
            if (lookup.lowest_transparent < 0) lookup.lowest_transparent = i;
            continue;
        }
        lookup.by_colour[lookup.opaque_count++] = key_of(lookup.colours[i]) << 8 | static_cast<std::uint32_t>(i);
    }
}

void prepare_lookup(PaletteLookup& lookup, const std::uint8_t* palette, const ColourRule& rule) {
    prepare_lookup_colours(lookup, palette, rule);
    // Comparing whole values orders by colour and then by index, as lowest_of relies on.
    std::sort(lookup.by_colour, lookup.by_colour + lookup.opaque_count);
}

bool reads_by_index(const PictureImage& image, const PaletteLookup& lookup) {
    if (image.true_colour || image.palette_entries != 256) return false;
    int same = 0;
    for (int i = 0; i < 256; ++i)
        same += key_of(image.rgb[3 * i], image.rgb[3 * i + 1], image.rgb[3 * i + 2]) == key_of(lookup.colours[i]);
    // Three quarters in whole numbers: 192 equal entries pass (768 >= 768), 191 do not (764).
    return same * 4 >= 256 * 3;
}

// `original` must hold at least width x height indices. A bad index or a transparency that cannot
// be mapped ends the call at once, while missing colours are counted to the end. After a failure
// image.pixels may be partly rewritten, so it must not be used.
bool map_colours(PictureImage& image, std::span<const std::uint8_t> original, const PaletteLookup& lookup,
                 const ColourRule& rule, const std::string& name, std::string& error) {
    const auto width = static_cast<std::size_t>(image.width);
    const auto height = static_cast<std::size_t>(image.height);
    const bool indexed = !image.true_colour;
    image.pixels.resize(width * height);  // an indexed file's own indices are read before each is written
    Misses misses;
    std::size_t took_nearest = 0;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t at = y * width + x;
            std::uint8_t rgba[4];
            if (indexed) {
                const std::uint8_t index = image.pixels[at];
                // Checked before the index is used to read the file's colours and alpha.
                if (index >= image.palette_entries) {
                    error = name + ": the pixel at " + place(x, y) + " has index " + std::to_string(index) +
                            ", past the file's " + std::to_string(image.palette_entries) + " colours";
                    return false;
                }
                std::copy_n(image.rgb.data() + 3 * index, 3, rgba);
                rgba[3] = image.entry_alpha[index];
            } else {
                std::copy_n(image.colours.data() + 4 * at, 4, rgba);
            }
            const std::uint8_t was = original[at];
            if (rgba[3] != 255) {
                if (rgba[3] != 0) {
                    error = name + ": the pixel at " + place(x, y) + " is partly transparent (alpha " +
                            std::to_string(rgba[3]) + "); a pixel is either opaque or wholly transparent";
                    return false;
                }
                if (rule.transparent == Transparency::none) {
                    error = name + ": the pixel at " + place(x, y) +
                            " is transparent; give --transparent=zero or --transparent=index0 as at extraction";
                    return false;
                }
                // A pixel that was already transparent needs no other entry, so this fails only
                // when the original index is opaque and there is no transparent one to fall back
                // on.
                if (!lookup.transparent[was] && lookup.lowest_transparent < 0) {
                    error = name + ": the pixel at " + place(x, y) + " is transparent, but the palette has no entry " +
                            (rule.transparent == Transparency::zero ? "of value 0x0000" : "0") + " to show it";
                    return false;
                }
                image.pixels[at] = lookup.transparent[was] ? was : static_cast<std::uint8_t>(lookup.lowest_transparent);
                continue;
            }
            const std::uint32_t key = key_of(rgba[0], rgba[1], rgba[2]);
            // Tried before the search so that duplicate colours do not collapse to their lowest
            // index: an original 9 stays 9 even when entry 5 has the same colour. An opaque pixel
            // may not keep a transparent entry, even one of equal colour.
            if (!lookup.transparent[was] && key_of(lookup.colours[was]) == key) {
                image.pixels[at] = was;
                continue;
            }
            int index = lowest_of(lookup, key);
            if (index < 0) {
                if (misses.count++ == 0) {
                    misses.x = x, misses.y = y;
                    std::copy_n(rgba, 3, misses.rgb);
                }
                int distance = 0;
                index = rule.nearest ? nearest_of(lookup, rgba, distance) : -1;
                // The pixel is left unmapped and the scan goes on, so that the error can give the
                // full count; the check after the loops then fails the call.
                if (index < 0) continue;
                ++took_nearest;
                misses.largest_distance = std::max(misses.largest_distance, distance);
            }
            image.pixels[at] = static_cast<std::uint8_t>(index);
        }
    }
    // The counts differ when the rule does not allow nearest colours, or when the palette has no
    // opaque entry to offer.
    if (misses.count != 0 && took_nearest != misses.count) {
        error = name + ": " + std::to_string(misses.count) + (misses.count == 1 ? " pixel has a colour" : " pixels have colours") +
                " the picture's palette lacks, the first at " + place(misses.x, misses.y) + ": " +
                hex_colour(misses.rgb) + " (--nearest takes the nearest palette colour instead)";
        return false;
    }
    if (took_nearest != 0)
        std::fprintf(stderr,
                     "warning: %s: %zu pixels of colours the palette lacks took the nearest one (largest squared "
                     "distance %d), the first at %s\n",
                     name.c_str(), took_nearest, misses.largest_distance, place(misses.x, misses.y).c_str());
    return true;
}
