/*
 * Turns the names in a folder into tables indexed by picture number, the first step from a file on
 * disk to the picture it replaces. find_picture_files sizes the tables from the highest number it
 * sees, fills in the picture files, then hands the same tables to find_palette_files, which may
 * lengthen them. No file is opened here: names are parsed, folders passed over, and special files
 * or two files for one number end the listing with an error. Picture and palette names go through
 * the same parser, so both kinds of file agree on numbers.
 */
#include "pack/picture_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bitmap/picture_name.h"
#include "driver/chunk_tables.h"
#include "driver/shared_state.h"
#include "platform/ascii_case.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "selection/selection.h"

namespace {

// The value of one number character: digits, then letters (the first of the
// three runs on past 'F').
std::optional<std::int32_t> character_value(char c) {
    c = ascii_upper(c);
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return std::nullopt;
}

// Tells a stray picture file from files of other kinds, whatever the rest of its name. The length
// check comes first because the subtraction is unsigned and would wrap for a name shorter than
// four characters.
bool has_picture_extension(std::string_view name) {
    if (name.size() < 4) return false;
    const std::string_view extension = name.substr(name.size() - 4);
    return equal_in_any_case(extension, ".BMP") || equal_in_any_case(extension, ".PNG");
}

}  // namespace

std::optional<std::int32_t> picture_number_of(std::string_view file_name) {
    // "DATA" + three characters + ".BMP" or ".PNG".
    if (file_name.size() != name_prefix.size() + 3 + 4) return std::nullopt;
    // The exact length was checked above, so every substr and index from here on stays inside the
    // name.
    if (!equal_in_any_case(file_name.substr(0, name_prefix.size()), name_prefix)) return std::nullopt;
    const std::string_view extension = file_name.substr(name_prefix.size() + 3);
    if (!equal_in_any_case(extension, ".BMP") && !equal_in_any_case(extension, ".PNG")) return std::nullopt;
    std::int32_t number = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<std::int32_t> value = character_value(file_name[name_prefix.size() + i]);
        // Only the first character may go past 'F'; the other two must be hexadecimal digits, or
        // two names could give one number. 01A gives 0 * 256 + 1 * 16 + 10 = 26, and G00 gives 16
        // * 256 = 4096.
        if (!value || (i > 0 && *value > 15)) return std::nullopt;
        number = number * 16 + *value;
    }
    return number <= last_nameable_number ? std::optional<std::int32_t>(number) : std::nullopt;
}

std::string join_names(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last name gets " and " and those before it a comma, so two names never show a comma.
        // An empty list gives an empty text.
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

std::string picture_stem(std::int32_t number) {
    char characters[3];
    // The length 3 is passed on the next line because the array has no room for a terminator.
    number_characters(number, characters);
    return std::string(name_prefix) + std::string(characters, 3);
}

namespace {

// Which of the three palette forms a file name is (0 .pal, 1 .gpl, 2 .act)
// and for which picture, or nothing.
std::optional<std::pair<std::int32_t, std::size_t>> palette_file_of(std::string_view file_name) {
    // The position here is the form index used in palette_paths, and read_palette_files uses the
    // same index to pick the format it parses with. The orders must stay in step.
    static constexpr std::string_view extensions[3] = {".pal", ".gpl", ".act"};
    if (file_name.size() != name_prefix.size() + 3 + 4) return std::nullopt;
    const std::string_view extension = file_name.substr(name_prefix.size() + 3);
    for (std::size_t form = 0; form < 3; ++form) {
        if (!equal_in_any_case(extension, extensions[form])) continue;
        // The palette extension is swapped for a picture's so that picture_number_of can judge the
        // name: DATA01A.pal is read as DATA01A.BMP and gives 26.
        const std::string as_picture = std::string(file_name.substr(0, name_prefix.size() + 3)) + ".BMP";
        const std::optional<std::int32_t> number = picture_number_of(as_picture);
        if (number) return std::make_pair(*number, form);
    }
    return std::nullopt;
}

// A FIFO, a device or a socket named as a picture or a palette would be
// opened and read: a FIFO without a writer waits forever, a device may
// never end. Refused by its name, never opened.
bool refuse_special_file(const std::string& path, std::string_view name, std::string& error) {
    if (!is_special_file(path)) return false;
    error = std::string(name) + " in " + console_path(cut_behind_last_separator(path, "/\\")) +
            " is not a regular file (a FIFO, a device or a socket): pack reads only files";
    return true;
}

// Runs after the picture tables are filled, since it extends them. A missing or unreadable
// palettes folder counts as having no palette files and is no error; only a special file under a
// palette's name makes it fail.
bool find_palette_files(const std::string& folder, const std::string& prefix, PictureFiles& files,
                        std::string& error) {
    // Made room for at the first palette file: a folder without any keeps
    // pack's memory free of thousands of empty names.
    files.palette_paths.clear();
    files.palette_count = 0;
    std::optional<std::vector<std::string>> entries;
    std::string palette_folder;
    // The folder is found by going through the listing rather than by opening a fixed name, so
    // that it matches in any case on file systems that tell cases apart.
    if (const std::optional<std::vector<std::string>> names = folder_entry_names(folder))
        for (const std::string& name : *names)
            if (equal_in_any_case(name, "palettes") && is_folder(prefix + name)) palette_folder = prefix + name;
    if (palette_folder.empty() || !(entries = folder_entry_names(palette_folder))) return true;
    for (const std::string& name : *entries) {
        const auto found = palette_file_of(name);
        const std::string path = palette_folder + folder_separator() + name;
        if (!found || is_folder(path)) continue;
        if (refuse_special_file(path, name, error)) return false;
        const std::size_t n = static_cast<std::size_t>(found->first);
        // A palette may belong to a picture with no file here. With pictures up to 26 and a
        // palette for 48, the tables grow to 49 entries, and the new paths and names stay empty,
        // which reads as no picture file.
        if (n >= files.paths.size()) {
            files.paths.resize(n + 1);
            files.names.resize(n + 1);
        }
        // Once one palette file is found, this table is kept as long as the picture tables, so the
        // index below is in range. Without any it stays empty, and readers must check its size
        // first.
        if (files.palette_paths.size() < files.paths.size()) files.palette_paths.resize(files.paths.size());
        files.palette_paths[n][found->second] = path;
        // Counts files, not pictures: a .pal and a .gpl for one number add two.
        ++files.palette_count;
    }
    return true;
}

}  // namespace

// Resets everything it fills, so one PictureFiles can be used again; `only` is left as the caller
// set it. After a failure the tables may be partly filled and should not be used.
bool find_picture_files(const std::string& folder, PictureFiles& files, std::string& error) {
    files.count = 0;
    const std::optional<std::vector<std::string>> names = folder_entry_names(folder);
    if (!names) {
        error = "cannot read the folder " + console_path(folder) + ": " + failure_reason(errno);
        return false;
    }
    // As many numbers as the highest file's (palette files add theirs), not
    // every name there could be: two names a number stay a few hundred KiB.
    std::size_t numbers = 0;
    for (const std::string& name : *names)
        if (const std::optional<std::int32_t> number = picture_number_of(name))
            numbers = std::max(numbers, static_cast<std::size_t>(*number) + 1);
    // This pass sized the tables by name alone, so a folder named like a picture can lengthen
    // them, but its entry stays empty.
    files.paths.assign(numbers, std::string());
    files.names.assign(numbers, std::string());
    std::string prefix = folder;
    if (prefix.empty() || (prefix.back() != folder_separator() && prefix.back() != '/'))
        prefix.push_back(folder_separator());
    files.strays.clear();
    for (const std::string& name : *names) {
        const std::optional<std::int32_t> number = picture_number_of(name);
        // Strays are only collected, not refused. A folder with a picture extension is no stray.
        if (!number && has_picture_extension(name) && !is_folder(prefix + name)) files.strays.push_back(name);
        if (!number || is_folder(prefix + name)) continue;
        if (refuse_special_file(prefix + name, name, error)) return false;
        const std::size_t n = static_cast<std::size_t>(*number);
        // A filled name means a second file for this number, such as DATA01A.BMP beside
        // DATA01A.PNG. Neither is preferred, so the listing fails.
        if (!files.names[n].empty()) {
            // The two names are put in sorted order so that the message does not depend on the
            // order in which the folder was listed.
            const bool found_first = files.names[n] < name;
            error = (found_first ? files.names[n] : name) + " and " + (found_first ? name : files.names[n]) +
                    " are both picture " + picture_stem(*number) + ": keep one of them in " + console_path(folder);
            return false;
        }
        files.names[n] = name;
        files.paths[n] = prefix + name;
        ++files.count;
    }
    return find_palette_files(folder, prefix, files, error);
}

bool file_selected(const PictureFiles& files, std::int32_t number, std::int32_t chunk) {
    if (files.only == nullptr) return true;
    // The range check keeps handler_for_chunk from being asked about a chunk outside its table;
    // such a number, negative ones included, is judged as split_picture.
    const Layout layout = chunk >= 0 && static_cast<std::size_t>(chunk) < chunk_count
                              ? handler_for_chunk(static_cast<std::size_t>(chunk)).layout
                              : Layout::split_picture;
    return picture_selected(*files.only, number, chunk, layout);
}
