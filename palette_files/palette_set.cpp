/*
 * Gathers the palettes that pictures show, each stored place once, and writes them out as palette
 * files with an index table. note_palette is called for each picture and either adds an entry or
 * appends the picture to the one its place already has. write_palette_set then turns each entry
 * into colours and files. The map holds positions in the vector, so entries must not be removed or
 * reordered while it is in use.
 */
#include "palette_files/palette_set.h"

#include <cstring>

#include "bitmap/colour_table.h"
#include "bitmap/output_file.h"
#include "bitmap/picture_name.h"
#include "driver/messages.h"
#include "palette_files/palette_formats.h"
#include "platform/file_system.h"
#include "platform/platform.h"

namespace {

std::string stem_of(std::string_view prefix, std::int32_t number) {
    char characters[3];
    // `characters` has no room for a terminator, so the length is given.
    number_characters(number, characters);
    return std::string(prefix) + std::string(characters, 3);
}

Step write_whole_file(const std::string& path, const std::string& bytes) {
    OutputFile* file = open_output_file(path.c_str());
    if (file == nullptr) return Step::stop_run;
    // The write runs while the arguments are evaluated, so before the close, which receives its
    // result.
    return close_output_file(file, path.c_str(), write_bytes(file, bytes.data(), bytes.size()));
}

}  // namespace

// Both go together: a position left in the map would point past the emptied vector.
void clear_palette_set(PaletteSet& set) {
    set.palettes.clear();
    set.by_place.clear();
}

void note_palette(PaletteSet& set, std::int32_t chunk, std::uint64_t place, std::int32_t number,
                  const std::uint8_t* palette) {
    // Chunk 2 and place 0x10 give 0x0002000000000010. Keys stay distinct only while the place is
    // below 2^48 and the chunk fits 16 bits.
    const std::uint64_t key = std::uint64_t(static_cast<std::uint32_t>(chunk)) << 48 | place;
    // The size before the append is the new entry's position; for a known key it is ignored.
    const auto [found, added] = set.by_place.try_emplace(key, set.palettes.size());
    if (added) {
        StoredPalette& stored = set.palettes.emplace_back();
        stored.chunk = chunk;
        // Copied on the first call only; later calls for the same place add just their number.
        std::memcpy(stored.bytes, palette, palette_bytes);
    }
    set.palettes[found->second].pictures.push_back(number);
}

Step write_palette_set(const PaletteSet& set, const std::string& folder, bool full_range, std::string_view prefix) {
    const std::string palette_folder = folder + "palettes" + folder_separator();
    if (!is_folder(palette_folder) && !make_folder(palette_folder)) {
        const std::string shown = console_path(palette_folder);
        print_failure(true, "output folder cannot be written: %s\n", shown.c_str());
        return Step::stop_run;
    }
    std::string index = "palette\tchunk\tpictures\n";
    for (const StoredPalette& stored : set.palettes) {
        // Never empty, since note_palette adds a number to each entry it creates.
        const std::string stem = stem_of(prefix, stored.pictures.front());
        PaletteColours colours;
        colours.entries = 256;
        for (std::size_t i = 0; i < 256; ++i) {
            const Rgb c = palette_colour(stored.bytes, i, full_range);
            colours.rgb[3 * i] = c.red;
            colours.rgb[3 * i + 1] = c.green;
            colours.rgb[3 * i + 2] = c.blue;
        }
        for (const PaletteFormat format : palette_formats) {
            const std::string path = palette_folder + stem + std::string(palette_extension(format));
            if (write_whole_file(path, palette_file_bytes(format, colours, stem)) == Step::stop_run)
                return Step::stop_run;
        }
        index += stem + '\t' + std::to_string(stored.chunk) + '\t';
        for (std::size_t k = 0; k < stored.pictures.size(); ++k) {
            if (k > 0) index += ' ';
            index += stem_of(prefix, stored.pictures[k]);
        }
        index += '\n';
    }
    // Written last, so a run stopped by a palette file writes no index.
    return write_whole_file(palette_folder + "index.tsv", index);
}
