// Colours mapped back by the original picture. An editor that saves true
// colour, or sorts or compacts the palette, keeps every pixel's colour but
// not its index; pack then takes each pixel by its colour, looked up in the
// palette the picture has in the archive, as extraction shows it:
//   - the original pixel's colour: the original index (indices that share a
//     colour keep their own);
//   - another colour of the palette: its lowest index;
//   - a colour the palette lacks: an error, or with --nearest the nearest
//     colour (smallest squared distance of red, green and blue, ties to the
//     lowest index) and one warning for the picture.
// Under --transparent a pixel of alpha 0 takes the original index when that
// is transparent under the rule, else the lowest transparent index; opaque
// pixels match only opaque entries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bitmap/colour_table.h"
#include "bitmap/transparency.h"
#include "picture_files/picture_file.h"

struct ColourRule {
    bool full_range = false;
    Transparency transparent = Transparency::none;
    bool nearest = false;
};

// One picture's palette as the lookups need it, made once per picture.
struct PaletteLookup {
    Rgb colours[256] = {};
    bool transparent[256] = {};
    int lowest_transparent = -1;
    // (colour << 8 | index) of every opaque entry, sorted: equal colours lowest index first.
    std::uint32_t by_colour[256] = {};
    int opaque_count = 0;
};

// What pack needs beside PackWork's buffers for colours and palettes, kept
// for the run.
struct PaletteChange {
    std::size_t palette_at = 0;  // in the decoded block
    std::size_t site = 0;        // the picture whose file (or palette file) changes it
    bool from_palette_file = false;
};
struct ColourWork {
    ColourRule rule;
    PaletteLookup lookup;
    // The picture as extracted; sized at the first file read by colour.
    std::vector<std::uint8_t> original;
    std::vector<PaletteChange> changes;  // the palette changes of the block being patched
    std::vector<std::uint8_t> file_bytes;  // a palette file as read
};

void prepare_lookup(PaletteLookup& lookup, const std::uint8_t* palette, const ColourRule& rule);
// The colours and transparent entries alone, without `by_colour` in order:
// enough for reads_by_index, which most files pass; map_colours needs the
// whole of prepare_lookup.
void prepare_lookup_colours(PaletteLookup& lookup, const std::uint8_t* palette, const ColourRule& rule);

// An indexed file is read by index, as extraction wrote it, when its palette
// has all 256 entries and three quarters of them or more hold the archive's
// colour: its palette edits are then taken too. Every other file is read by colour.
bool reads_by_index(const PictureImage& image, const PaletteLookup& lookup);

// The file's pixels by colour, into image.pixels as indices; `original` is
// the picture as extraction composes it (width x height indices). False,
// with a one-line `error` that starts with `name`, when a pixel cannot be
// mapped; a warning on standard error when --nearest took a colour.
bool map_colours(PictureImage& image, std::span<const std::uint8_t> original, const PaletteLookup& lookup,
                 const ColourRule& rule, const std::string& name, std::string& error);
