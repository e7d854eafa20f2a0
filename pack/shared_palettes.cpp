/*
 * Reads the palette files given for a picture and words the messages about palettes that several
 * pictures share. The forms of one palette are parsed in turn and must agree in their colours.
 * Sharing is judged by palette offset: pictures with the same palette_at show the same palette, so
 * a change made through one of them reaches the others. A separate check finds palette files for
 * pictures the archive does not have.
 */
#include "pack/shared_palettes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/file_system.h"

namespace {

// A palette file is a few kilobytes; anything past this is no palette.
constexpr std::size_t palette_file_max_bytes = 1 << 20;


std::string file_name_of(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    return "palettes/" + (cut == std::string::npos ? path : path.substr(cut + 1));
}

bool load(const std::string& path, std::vector<std::uint8_t>& buffer, std::string& error) {
    std::FILE* file = open_file(path, "rb");
    if (file == nullptr) {
        error = file_name_of(path) + ": cannot be opened";
        return false;
    }
    // One byte more than the limit is asked for, so a file of exactly 1048576 bytes passes while a
    // longer one shows itself by filling the buffer, without being read to its end.
    buffer.resize(palette_file_max_bytes + 1);
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    // Cut to what was read, so the parser does not take the buffer's zero filling for file
    // content.
    buffer.resize(got);
    if (failed || got > palette_file_max_bytes) {
        error = file_name_of(path) + (failed ? ": cannot be read" : ": larger than any palette file");
        return false;
    }
    return true;
}

// Compares three bytes for each entry in use; what lies behind them in the arrays does not count.
bool same_colours(const PaletteColours& a, const PaletteColours& b) {
    return a.entries == b.entries &&
           std::memcmp(a.rgb.data(), b.rgb.data(), 3 * static_cast<std::size_t>(a.entries)) == 0;
}

std::string changer_name(const ChunkSites& sites, std::size_t index, bool from_palette_file) {
    const std::string stem = picture_stem(sites.pictures[index].number);
    return from_palette_file ? "palettes/" + stem : stem;
}

}  // namespace

// The size check also covers a folder without palette files, where the table is empty.
bool has_palette_file(const PictureFiles& files, std::int32_t number) {
    if (number < 0 || static_cast<std::size_t>(number) >= files.palette_paths.size()) return false;
    for (const std::string& path : files.palette_paths[static_cast<std::size_t>(number)])
        if (!path.empty()) return true;
    return false;
}

// Succeeds with `name` empty when no form has a path, so the caller must look at `name` before
// using `colours`. Otherwise `name` is the first form found, in the order .pal, .gpl, .act.
bool read_palette_files(const std::array<std::string, 3>& paths, std::vector<std::uint8_t>& buffer,
                        PaletteColours& colours, std::string& name, std::string& error) {
    name.clear();
    PaletteColours other;
    for (std::size_t form = 0; form < 3; ++form) {
        if (paths[form].empty()) continue;
        if (!load(paths[form], buffer, error)) return false;
        // An empty `name` means nothing has been read yet: the first file fills `colours`, and
        // each later one goes to `other` just to be compared with it.
        PaletteColours& into = name.empty() ? colours : other;
        std::string reason;
        if (!read_palette_bytes(palette_formats[form], buffer, into, reason)) {
            error = file_name_of(paths[form]) + ": " + reason;
            return false;
        }
        if (name.empty()) {
            name = file_name_of(paths[form]);
        } else if (!same_colours(colours, other)) {
            error = name + " and " + file_name_of(paths[form]) +
                    " are one palette but hold different colours; make them the same or keep one of them";
            return false;
        }
    }
    return true;
}

// Names the recorded changes of the palette at `palette_at` in their order, then picture `index`,
// which is appended last without being looked up in `changes`.
std::vector<std::string> palette_changers(const ChunkSites& sites,
                                          std::span<const PaletteChange> changes, std::size_t palette_at,
                                          std::size_t index, bool from_palette_file) {
    std::vector<std::string> names;
    for (const PaletteChange& change : changes)
        if (change.palette_at == palette_at) names.push_back(changer_name(sites, change.site, change.from_palette_file));
    names.push_back(changer_name(sites, index, from_palette_file));
    return names;
}

// Warns when a picture file changes a palette that other pictures of the block show without
// changing it themselves. Only offsets are compared, and they count within one decoded block, so
// `changes` and `block_sites` must both belong to the same block.
void warn_of_followers(const ChunkSites& sites, std::span<const PaletteChange> changes,
                       std::span<const std::size_t> block_sites) {
    for (std::size_t k = 0; k < changes.size(); ++k) {
        const std::size_t at = changes[k].palette_at;
        bool first = true, by_palette_file = false;
        for (std::size_t j = 0; j < changes.size(); ++j) {
            if (changes[j].palette_at != at) continue;
            // An earlier change of the same palette has already dealt with it, so each palette is
            // warned of once at most, at its first change.
            if (j < k) first = false;
            by_palette_file |= changes[j].from_palette_file;
        }
        // A palette file changes the palette for all that show it by design: no warning.
        if (!first || by_palette_file) continue;
        std::vector<std::string> changers, followers;
        for (const PaletteChange& change : changes)
            if (change.palette_at == at) changers.push_back(picture_stem(sites.pictures[change.site].number));
        for (const std::size_t index : block_sites) {
            const PictureSite& site = sites.pictures[index];
            // A damaged site's palette_at is just its default 0 and would otherwise match a
            // palette that really lies at offset 0.
            if (site.damaged || site.palette_at != at) continue;
            bool changes_it = false;
            for (const PaletteChange& change : changes) changes_it |= change.palette_at == at && change.site == index;
            if (!changes_it) followers.push_back(picture_stem(site.number));
        }
        if (followers.empty()) continue;
        const bool one = changers.size() == 1;
        // The verbs and pronouns follow the two counts: "DATA01A changes the palette it shares
        // with DATA01B, which changes with it", or "DATA01A and DATA01B change the palette they
        // share with DATA01C and DATA01D, which change with them".
        std::fprintf(stderr, "warning: %s %s the palette %s share%s with %s, which change%s with %s\n",
                     join_names(changers).c_str(), one ? "changes" : "change", one ? "it" : "they", one ? "s" : "",
                     join_names(followers).c_str(), followers.size() == 1 ? "s" : "", one ? "it" : "them");
    }
}

bool check_palette_files_named_pictures(const PictureFiles& files, std::int32_t pictures, std::string& error) {
    // Numbers start at 0, so with 300 pictures the first one the archive lacks is 300, DATA12C. A
    // negative count is taken as 0 before the cast, which would otherwise turn it into a huge
    // index and skip the loop.
    for (std::size_t n = static_cast<std::size_t>(std::max(pictures, 0)); n < files.palette_paths.size(); ++n) {
        for (const std::string& path : files.palette_paths[n]) {
            if (path.empty()) continue;
            error = file_name_of(path) + ": the archive has no picture " + picture_stem(static_cast<std::int32_t>(n));
            return false;
        }
    }
    return true;
}
