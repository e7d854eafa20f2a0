// Palettes that several pictures show, as pack treats them: a palette file
// (FOLDER/palettes/DATA09B.pal, .gpl, .act) or one picture's file may change
// a stored palette, and every picture that shows it changes with it; the
// files that keep it as it was follow, and changes that differ are refused.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pack/colour_match.h"
#include "pack/picture_folder.h"
#include "pack/picture_sites.h"
#include "palette_files/palette_formats.h"

bool has_palette_file(const PictureFiles& files, std::int32_t number);

// Reads the palette files of one picture (`paths`: .pal, .gpl, .act, empty
// where absent) into `colours`; `name` names the first for messages. Two
// that hold different colours are an error naming both.
bool read_palette_files(const std::array<std::string, 3>& paths, std::vector<std::uint8_t>& buffer,
                        PaletteColours& colours, std::string& name, std::string& error);

// The names of what changes the palette at `palette_at`: the changes so far
// and the picture `index` (by a palette file or its picture file).
std::vector<std::string> palette_changers(const ChunkSites& sites,
                                          std::span<const PaletteChange> changes, std::size_t palette_at,
                                          std::size_t index, bool from_palette_file);

// One warning for each palette a picture file changed that other pictures
// of the block (`block_sites`, indices into sites.pictures) show: they
// change with it.
void warn_of_followers(const ChunkSites& sites, std::span<const PaletteChange> changes,
                       std::span<const std::size_t> block_sites);

// Every palette file must name a picture the archive has (`pictures` of them).
bool check_palette_files_named_pictures(const PictureFiles& files, std::int32_t pictures, std::string& error);
