// The way back: a new archive from an old one and a folder of pictures, each
// changed picture patched into its decoded block, the block coded again with
// its own method and its chunk laid out again at the chunk's fixed length.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pack/picture_folder.h"

struct PackSummary {
    int replaced = 0;   // files that changed their picture
    int unchanged = 0;  // files that give what extraction gives
    std::vector<int> changed_chunks;
};

// Builds the new archive in `output` from `archive` (named `archive_name` in
// messages) and the pictures of `files`; colours were expanded with
// --full-range when `full_range`.
// Warnings go to standard error as they arise. False, with a one-line
// `error` naming the file or the chunk, when the archive cannot be made.
bool pack_archive(std::span<const std::uint8_t> archive, const std::string& archive_name, const PictureFiles& files,
                  bool full_range,
                  std::vector<std::uint8_t>& output, PackSummary& summary, std::string& error);

// "N pictures replaced, M unchanged; chunks changed: 3, 187, 200".
std::string summary_line(const PackSummary& summary);

// 15 bits from an 8-bit-a-component colour, each component the nearest 5-bit
// value under extraction's expansion; `exact` when that expansion gives the
// colour back. Bit 15 comes from `keep_bit_15`.
std::uint16_t colour_from_rgb(const std::uint8_t (&rgb)[3], bool full_range, std::uint16_t keep_bit_15,
                              bool& exact);
