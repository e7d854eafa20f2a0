// Picture file names: the output folder, the prefix, three characters of
// the picture number and the extension (".BMP" or ".PNG").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The three number characters of `number`: (number >> 8), (number >> 4) & 15
// and number & 15, each as '0' + value, 7 more past '9'. The first one is not
// masked, so from 4096 on it goes on past 'F' to 'G', 'H' and so on.
void number_characters(std::int32_t number, char (&out)[3]);

// The highest number whose characters are all letters and digits ("ZFF").
inline constexpr std::int32_t last_nameable_number = 35 * 256 + 255;

// Holds the full name of the picture file being written. Built once for a
// folder, prefix and extension; each picture only changes its three number
// characters.
struct PictureName {
    std::string path;
    std::string folder;
    std::string prefix;
    std::size_t number_at = 0;
};

// Rebuilds `name` when the folder or prefix differs from what it was built for.
void prepare_picture_name(PictureName& name, std::string_view folder, std::string_view prefix,
                          std::string_view extension);

// Puts the number into the name; false when the number has no name made only
// of letters and digits (archive data must never steer a file name).
bool set_picture_number(PictureName& name, std::int32_t number);

// What is said of picture `number` when it has no file name: "picture 9216
// has no file name: the names end at DATAZFF.BMP".
std::string names_end_text(std::int32_t number, std::string_view prefix, std::string_view extension);
