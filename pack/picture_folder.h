// The picture files of a folder to put back: every file named as extraction
// names its pictures (DATA01A.BMP or DATA01A.PNG, in any case), by number.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Selection;

struct PictureFiles {
    std::vector<std::string> paths;  // by picture number; empty where the folder has none
    std::vector<std::string> names;  // the file names as found, by picture number
    std::size_t count = 0;
    std::vector<std::string> strays;  // .bmp and .png files not named as a picture: not read
    // --only: a file of a picture outside it is not read, as if it were not there.
    const Selection* only = nullptr;
    // FOLDER/palettes/DATA01A.pal, .gpl and .act, by picture number: the
    // palette of that picture, and of every picture that shows it.
    std::vector<std::array<std::string, 3>> palette_paths;
    std::size_t palette_count = 0;
};

// The picture number a file name stands for, or nothing when it is not the
// name of a picture file.
std::optional<std::int32_t> picture_number_of(std::string_view file_name);

// Lists the picture files of `folder` and the palette files of its
// `palettes` folder (DATA01A.pal, .gpl or .act, in any case). False, with a one-line `error`, when
// the folder cannot be read or holds two files for one number.
bool find_picture_files(const std::string& folder, PictureFiles& files, std::string& error);

// Whether the file of picture `number` (of chunk `chunk`) is taken under
// `files.only`.
bool file_selected(const PictureFiles& files, std::int32_t number, std::int32_t chunk);

// The file name extraction gives picture `number`, without its extension ("DATA01A").
std::string picture_stem(std::int32_t number);

// "A", "A and B", "A, B and C": names as pack's messages list them.
std::string join_names(const std::vector<std::string>& names);
