/*
 * Keeps one path string for the pictures of a run and changes only its three number characters
 * from picture to picture. prepare_picture_name has to come before set_picture_number, which
 * writes at the place the former recorded.
 */
#include "bitmap/picture_name.h"

namespace {

char number_character(std::int32_t value) {
    char c = static_cast<char>('0' + value);
    // In ASCII seven characters lie between '9' and 'A': 10 gives ':' (58), and 7 more gives 'A'
    // (65).
    if (c > '9') c = static_cast<char>(c + 7);
    return c;
}

}  // namespace

void number_characters(std::int32_t number, char (&out)[3]) {
    out[0] = number_character(number >> 8);
    out[1] = number_character((number >> 4) & 15);
    out[2] = number_character(number & 15);
}

void prepare_picture_name(PictureName& name, std::string_view folder, std::string_view prefix,
                          std::string_view extension) {
    // An empty path has never been built. The extension is not stored apart, so it is compared
    // with what follows the three number characters.
    if (!name.path.empty() && name.folder == folder && name.prefix == prefix &&
        name.path.compare(name.number_at + 3, std::string::npos, extension) == 0) {
        return;
    }
    name.folder.assign(folder);
    name.prefix.assign(prefix);
    name.path.assign(folder);
    name.path.append(prefix);
    name.number_at = name.path.size();
    name.path.append("000");
    name.path.append(extension);
}

bool set_picture_number(PictureName& name, std::int32_t number) {
    // The limit is 9215: 9215 >> 8 is 35, which gives 'Z', and both lower digits are 15, so the
    // name ends in ZFF.
    if (number < 0 || number > last_nameable_number) return false;
    char digits[3];
    number_characters(number, digits);
    name.path.replace(name.number_at, 3, digits, 3);
    return true;
}

std::string names_end_text(std::int32_t number, std::string_view prefix, std::string_view extension) {
    return "picture " + std::to_string(number) + " has no file name: the names end at " + std::string(prefix) +
           "ZFF" + std::string(extension);
}
