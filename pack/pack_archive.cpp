#include "pack/pack_archive.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "bitmap/colour_table.h"
#include "bitmap/picture_name.h"
#include "decode/decode_block.h"
#include "driver/chunk_tables.h"
#include "driver/shared_state.h"
#include "encode/encode_block.h"
#include "pack/picture_sites.h"
#include "pack/shared_palettes.h"
#include "picture_files/picture_file.h"

namespace {

using Work = PackWork;

struct Context {
    std::size_t chunk_number = 0;
    std::span<const std::uint8_t> chunk;  // in the old archive
    std::span<std::uint8_t> out;          // the same chunk in the new one
    const PictureFiles& files;
    bool full_range = false;
    PackSummary& summary;
    std::string& error;
};

std::string chunk_text(const Context& c) { return "chunk " + std::to_string(c.chunk_number); }

bool has_file(const Context& c, std::int32_t number) {
    return number >= 0 && static_cast<std::size_t>(number) < c.files.paths.size() &&
           !c.files.paths[static_cast<std::size_t>(number)].empty() &&
           file_selected(c.files, number, static_cast<std::int32_t>(c.chunk_number));
}

// A picture as messages that name several name it: its stem, in one form
// whether or not the folder has its file.
std::string picture_text(const Context&, std::int32_t number) { return picture_stem(number); }


std::string size_text(std::size_t width, std::size_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

std::uint8_t nearest_component(std::uint8_t value, bool full_range, bool& exact) {
    std::uint32_t best = 0;
    int best_distance = 1 << 30;
    for (std::uint32_t c = 0; c < 32; ++c) {
        const int distance = std::abs(static_cast<int>(expand_component(c, full_range)) - value);
        if (distance <= best_distance) {  // halfway goes up
            best = c;
            best_distance = distance;
        }
    }
    if (best_distance != 0) exact = false;
    return static_cast<std::uint8_t>(best);
}

// ---- one picture ---------------------------------------------------------

bool in_range(std::size_t at, std::size_t first, std::size_t count) { return at >= first && at - first < count; }

std::size_t part_bytes(const PixelPart& part, std::size_t height) { return part.width * height; }

bool is_pixel_byte(const PictureSite& site, std::size_t at) {
    return in_range(at, site.left.at, part_bytes(site.left, site.height)) ||
           in_range(at, site.right.at, part_bytes(site.right, site.height));
}

bool is_palette_byte(const PictureSite& site, std::size_t at) { return in_range(at, site.palette_at, palette_bytes); }

bool site_reads(const PictureSite& site, std::size_t at) { return is_pixel_byte(site, at) || is_palette_byte(site, at); }

// The error for byte `at` of a block, read by pictures that do not agree on it.
bool sharing_error(Context& c, Work& w, std::size_t block, std::size_t at, bool palette) {
    std::vector<std::string> names;
    for (std::size_t k = w.block_first[block]; k < w.block_first[block + 1]; ++k) {
        const PictureSite& site = w.sites.pictures[w.sites_by_block[k]];
        if (site_reads(site, at)) names.push_back(picture_text(c, site.number));
    }
    c.error = chunk_text(c) + ": " + join_names(names) + " show the same " + (palette ? "palette" : "pixel") +
              " bytes; change them the same way in every one of them, or in none";
    return false;
}

// ---- bits, one a byte of the block ------------------------------------------

// The bits of bytes first .. first + count - 1 in word `word` of a bit row.
std::uint64_t word_mask(std::size_t word, std::size_t first, std::size_t count) {
    const std::size_t from = std::max(first, word * 64) - word * 64;
    const std::size_t to = std::min(first + count, word * 64 + 64) - word * 64;
    return (to - from == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (to - from)) - 1)) << from;
}

bool any_bit(const std::vector<std::uint64_t>& bits, std::size_t first, std::size_t count) {
    if (count == 0) return false;
    for (std::size_t word = first / 64; word <= (first + count - 1) / 64; ++word)
        if ((bits[word] & word_mask(word, first, count)) != 0) return true;
    return false;
}

void set_bits(std::vector<std::uint64_t>& bits, std::size_t first, std::size_t count) {
    if (count == 0) return;
    for (std::size_t word = first / 64; word <= (first + count - 1) / 64; ++word)
        bits[word] |= word_mask(word, first, count);
}

bool claim(Work& w, std::size_t at, std::uint8_t value) {
    std::uint64_t& word = w.claimed[at / 64];
    const std::uint64_t bit = std::uint64_t{1} << (at % 64);
    if ((word & bit) == 0) {
        word |= bit;
        w.patched[at] = value;
        return true;
    }
    return w.patched[at] == value;
}

// Claims `count` bytes from `at` for `values`: at copy speed when no file
// has set any of them yet. Gives where they disagree with an earlier
// claim, or `count` when they all agree.
std::size_t claim_bytes(Work& w, std::size_t at, const std::uint8_t* values, std::size_t count) {
    if (!any_bit(w.claimed, at, count)) {
        std::memcpy(w.patched.data() + at, values, count);
        set_bits(w.claimed, at, count);
        return count;
    }
    for (std::size_t x = 0; x < count; ++x)
        if (!claim(w, at + x, values[x])) return x;
    return count;
}

// Notes, for the first `produced` bytes of the block, which of them differ
// from the archive's; false when none does.
bool note_changes(Work& w, std::size_t produced) {
    const std::size_t words = (produced + 63) / 64;
    std::uint32_t total = 0;
    for (std::size_t word = 0; word < words; ++word) {
        w.changes_before_word[word] = total;
        const std::size_t first = word * 64;
        const std::size_t count = std::min<std::size_t>(64, produced - first);
        std::uint64_t bits = 0;
        if (std::memcmp(w.patched.data() + first, w.original.data() + first, count) != 0)
            for (std::size_t b = 0; b < count; ++b)
                bits |= std::uint64_t{w.patched[first + b] != w.original[first + b]} << b;
        w.changed[word] = bits;
        total += static_cast<std::uint32_t>(std::popcount(bits));
    }
    w.changes_before_word[words] = total;
    w.changed[words] = 0;
    return total != 0;
}

// Whether any of bytes first .. first + count - 1 changed (after note_changes).
bool changed_between(const Work& w, std::size_t first, std::size_t count) {
    if (count == 0) return false;
    const std::size_t first_word = first / 64;
    const std::size_t last_word = (first + count - 1) / 64;
    if ((w.changed[first_word] & word_mask(first_word, first, count)) != 0) return true;
    if ((w.changed[last_word] & word_mask(last_word, first, count)) != 0) return true;
    return last_word > first_word + 1 && w.changes_before_word[last_word] != w.changes_before_word[first_word + 1];
}

// Notes which expansion the file's palette shows: more of its entries
// equal the archive's colours under one than under the other.
void note_expansion(const Work& w, const PictureSite& site, const std::string& name, ExpansionEvidence& evidence) {
    const std::uint8_t* old = w.original.data() + site.palette_at;
    int plain = 0;
    int full = 0;
    const int entries = std::clamp(w.image.palette_entries, 0, 256);
    for (int i = 0; i < entries; ++i) {
        const std::uint8_t* rgb = w.image.rgb.data() + 3 * i;
        for (const bool full_range : {false, true}) {
            const Rgb was = palette_colour(old, static_cast<std::size_t>(i), full_range);
            if (was.red == rgb[0] && was.green == rgb[1] && was.blue == rgb[2]) ++(full_range ? full : plain);
        }
    }
    std::string& shown = plain > full ? evidence.plain : evidence.full_range;
    if (plain != full && shown.empty()) shown = name;
}

// The palette `rgb` asks for (`entries` colours), in the archive's 16-bit form.
void wanted_palette(const Context& c, Work& w, const PictureSite& site, const std::string& name,
                    const std::uint8_t* rgb_of, int entries) {
    const std::uint8_t* old = w.original.data() + site.palette_at;
    bool exact = true;
    std::memcpy(w.palette, old, palette_bytes);
    entries = std::clamp(entries, 0, 256);
    for (int i = 0; i < entries; ++i) {
        const Rgb was = palette_colour(old, static_cast<std::size_t>(i), c.full_range);
        const std::uint8_t rgb[3] = {rgb_of[3 * i], rgb_of[3 * i + 1], rgb_of[3 * i + 2]};
        if (was.red == rgb[0] && was.green == rgb[1] && was.blue == rgb[2]) continue;  // keeps its bit 15
        const std::uint16_t value = colour_from_rgb(rgb, c.full_range, le16(old + 2 * i), exact);
        w.palette[2 * i] = static_cast<std::uint8_t>(value);
        w.palette[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    if (!exact) c.summary.rounded.push_back(name);
}

void file_palette(const Context& c, Work& w, const PictureSite& site, const std::string& name) {
    wanted_palette(c, w, site, name, w.image.rgb.data(), w.image.palette_entries);
}

// The picture as extraction composes it from the old block, into w.colour.original.
void compose_original(Work& w, const PictureSite& site) {
    if (w.colour.original.size() < picture_buffer_bytes) w.colour.original.resize(picture_buffer_bytes);
    const PixelPart parts[2] = {site.left, site.right};
    std::size_t column = 0;
    for (const PixelPart& part : parts) {
        for (std::size_t y = 0; y < site.height; ++y)
            std::memcpy(w.colour.original.data() + y * site.width + column, w.original.data() + part.at + y * part.width,
                        part.width);
        column += part.width;
    }
}

// The palette `who` asks for (w.palette) claimed for picture `index`: a
// palette kept as it was claims nothing, so that it follows a change
// another file makes; a change must agree with every other change.
bool claim_palette(Context& c, Work& w, std::size_t block, std::size_t index, bool from_palette_file) {
    const PictureSite& site = w.sites.pictures[index];
    if (std::memcmp(w.palette, w.original.data() + site.palette_at, palette_bytes) == 0) return true;
    for (std::size_t i = 0; i < palette_bytes; ++i) {
        const std::size_t at = site.palette_at + i;
        if (claim(w, at, w.palette[i])) continue;
        const std::vector<std::string> names = palette_changers(w.sites, w.colour.changes, site.palette_at,
                                                                index, from_palette_file);
        if (names.size() < 2) return sharing_error(c, w, block, at, true);
        c.error = chunk_text(c) + ": " + join_names(names) +
                  " change the palette they share in different ways; change it the same way in each of them, or in "
                  "one only";
        return false;
    }
    w.colour.changes.push_back({site.palette_at, index, from_palette_file});
    return true;
}

// Claims the palette picture `index`'s palette files ask for.
bool take_palette_files(Context& c, Work& w, std::size_t block, std::size_t index) {
    const PictureSite& site = w.sites.pictures[index];
    PaletteColours colours;
    std::string name;
    if (!read_palette_files(c.files.palette_paths[static_cast<std::size_t>(site.number)], w.colour.file_bytes,
                            colours, name, c.error))
        return false;
    wanted_palette(c, w, site, name, colours.rgb.data(), colours.entries);
    const bool changed = std::memcmp(w.palette, w.original.data() + site.palette_at, palette_bytes) != 0;
    if (!claim_palette(c, w, block, index, true)) return false;
    if (changed) w.site_changed[index] = 1;
    return true;
}

// Claims the bytes picture `index` wants: from its file, read here.
bool take_picture_file(Context& c, Work& w, std::size_t block, std::size_t index) {
    const PictureSite& site = w.sites.pictures[index];
    const std::string& name = c.files.names[static_cast<std::size_t>(site.number)];
    std::string reason;
    if (!read_picture_file(c.files.paths[static_cast<std::size_t>(site.number)], w.image, reason)) {
        c.error = name + ": " + reason;
        return false;
    }
    if (w.image.width < 0 || w.image.height < 0 || static_cast<std::size_t>(w.image.width) != site.width ||
        static_cast<std::size_t>(w.image.height) != site.height) {
        c.error = name + ": the file is " +
                  size_text(static_cast<std::size_t>(std::max(w.image.width, 0)),
                            static_cast<std::size_t>(std::max(w.image.height, 0))) +
                  ", the picture " + size_text(site.width, site.height);
        return false;
    }
    note_expansion(w, site, name, c.summary.expansion);
    const std::uint8_t* old_palette = w.original.data() + site.palette_at;
    prepare_lookup_colours(w.colour.lookup, old_palette, w.colour.rule);
    if (reads_by_index(w.image, w.colour.lookup)) {
        file_palette(c, w, site, name);
    } else {
        // Read by colour: the palette stays the archive's.
        prepare_lookup(w.colour.lookup, old_palette, w.colour.rule);
        std::memcpy(w.palette, old_palette, palette_bytes);
        compose_original(w, site);
        if (!map_colours(w.image, std::span<const std::uint8_t>(w.colour.original).first(site.width * site.height),
                         w.colour.lookup, w.colour.rule, name, c.error))
            return false;
    }

    bool changed = w.site_changed[index] != 0;
    const PixelPart parts[2] = {site.left, site.right};
    std::size_t column = 0;
    for (const PixelPart& part : parts) {
        for (std::size_t y = 0; y < site.height; ++y) {
            const std::uint8_t* row = w.image.pixels.data() + y * site.width + column;
            const std::size_t at = part.at + y * part.width;
            const std::size_t agreed = claim_bytes(w, at, row, part.width);
            if (agreed != part.width) return sharing_error(c, w, block, at + agreed, false);
            changed |= std::memcmp(row, w.original.data() + at, part.width) != 0;
        }
        column += part.width;
    }
    changed |= std::memcmp(w.palette, old_palette, palette_bytes) != 0;
    if (!claim_palette(c, w, block, index, false)) return false;
    w.site_changed[index] = changed ? 1 : 0;
    return true;
}

// A picture without a file keeps its pixels: none of them may have
// changed. Its palette follows a change another file makes to it.
bool check_unfiled_picture(Context& c, Work& w, std::size_t block, const PictureSite& site) {
    const std::pair<std::size_t, std::size_t> ranges[2] = {{site.left.at, part_bytes(site.left, site.height)},
                                                           {site.right.at, part_bytes(site.right, site.height)}};
    for (const auto& [first, count] : ranges) {
        if (!changed_between(w, first, count)) continue;
        for (std::size_t at = first; at < first + count; ++at)
            if (w.patched[at] != w.original[at])
                return sharing_error(c, w, block, at, is_palette_byte(site, at));
    }
    return true;
}

// A palette changes only as a palette: a pixel byte of one picture that is
// also a palette byte (of it or of another) would change colours nobody
// asked to change, and extraction would not give what the files show.
bool check_palettes_changed_as_palettes(Context& c, Work& w, std::size_t block) {
    for (std::size_t k = w.block_first[block]; k < w.block_first[block + 1]; ++k) {
        const PictureSite& site = w.sites.pictures[w.sites_by_block[k]];
        if (site.damaged || !changed_between(w, site.palette_at, palette_bytes)) continue;
        for (std::size_t at = site.palette_at; at < site.palette_at + palette_bytes; ++at) {
            if (w.patched[at] == w.original[at]) continue;
            const bool claimed_as_palette = std::any_of(
                w.colour.changes.begin(), w.colour.changes.end(),
                [&](const PaletteChange& change) { return in_range(at, change.palette_at, palette_bytes); });
            if (claimed_as_palette) continue;
            std::vector<std::string> pixel_readers;
            for (std::size_t j = w.block_first[block]; j < w.block_first[block + 1]; ++j) {
                const PictureSite& other = w.sites.pictures[w.sites_by_block[j]];
                if (is_pixel_byte(other, at)) pixel_readers.push_back(picture_text(c, other.number));
            }
            c.error = chunk_text(c) + ": pixels of " + join_names(pixel_readers) + " lie on the palette of " +
                      picture_text(c, site.number) +
                      "; changing them would change its colours too, so leave them as they are";
            return false;
        }
    }
    return true;
}

// ---- one block -------------------------------------------------------------

// Where the records of block `block` begin and end, as the walk found its
// pictures: each palette's 512 bytes, each part's element header and pixel
// rows. The byte-pair coder cuts its sub-blocks there first.
std::span<const std::size_t> record_edges(Work& w, std::size_t block) {
    auto& edges = w.record_edges;
    edges.clear();
    for (std::size_t k = w.block_first[block]; k < w.block_first[block + 1]; ++k) {
        const PictureSite& site = w.sites.pictures[w.sites_by_block[k]];
        if (site.damaged) continue;
        edges.push_back(site.palette_at);
        edges.push_back(site.palette_at + palette_bytes);
        for (const PixelPart& part : {site.left, site.right}) {
            if (part.width == 0) continue;
            if (part.at >= picture_element_header_bytes) edges.push_back(part.at - picture_element_header_bytes);
            edges.push_back(part.at);
            edges.push_back(part.at + part.width * site.height);
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    return edges;
}

bool encode_again(Context& c, Work& w, std::size_t block_index, const std::vector<std::string>& names) {
    const BlockSite& block = w.sites.blocks[block_index];
    if (block.read_end > block.length) {
        c.error = chunk_text(c) + ": " + join_names(names) +
                  " cannot be replaced: the records of its block reach " +
                  std::to_string(block.read_end - block.length) +
                  " bytes past the block's decoded length, into bytes its coder wrote beyond the end";
        return false;
    }
    const std::span<const std::uint8_t, 8> header(c.chunk.data() + block.at, 8);
    std::string reason;
    if (!encode_block_like(header, std::span<const std::uint8_t>(w.patched.data(), block.length),
                           record_edges(w, block_index), w.coded, reason)) {
        c.error = chunk_text(c) + ": " + join_names(names) + " cannot be coded again: " + reason;
        return false;
    }
    // The new block must give back exactly the patched bytes and end where it
    // says. The block's old bytes are done with: decoded over them, so that
    // no third block-sized buffer is touched.
    const DecodedBlock back = decode_block(w.coded, w.original);
    if (back.fault != DecodeFault::none || static_cast<std::size_t>(back.consumed) != w.coded.size() ||
        static_cast<std::size_t>(back.produced) < block.length ||
        std::memcmp(w.original.data(), w.patched.data(), block.length) != 0) {
        c.error = chunk_text(c) + ": the block coded again for " + join_names(names) + " does not decode back";
        return false;
    }
    NewBlock& out = w.blocks[block_index];
    out.changed = true;
    out.edited = true;
    out.pool_at = w.pool.size();
    out.size = out.edited_size = w.coded.size();
    w.pool.insert(w.pool.end(), w.coded.begin(), w.coded.end());
    return true;
}

// Patches one block with the pictures of its files; codes it again when a byte changed.
bool pack_block(Context& c, Work& w, std::size_t block_index) {
    const std::size_t first = w.block_first[block_index];
    const std::size_t end = w.block_first[block_index + 1];
    bool any_file = false;
    for (std::size_t k = first; k < end; ++k) {
        const PictureSite& site = w.sites.pictures[w.sites_by_block[k]];
        if (!has_file(c, site.number) && !has_palette_file(c.files, site.number)) continue;
        if (site.damaged) {
            c.error = c.files.names[static_cast<std::size_t>(site.number)] + ": picture " + picture_stem(site.number) +
                      " of " + chunk_text(c) + " is damaged in the archive and cannot be replaced";
            return false;
        }
        any_file = true;
    }
    if (!any_file) return true;

    const BlockSite& block = w.sites.blocks[block_index];
    const DecodedBlock decoded = decode_block(c.chunk.subspan(block.at), w.original);
    const auto produced = static_cast<std::size_t>(decoded.produced);
    std::memcpy(w.patched.data(), w.original.data(), produced);
    const std::size_t read = std::min(std::max(produced, block.read_end), block_buffer_bytes);
    std::fill_n(w.claimed.begin(), read / 64 + 1, 0);
    w.colour.changes.clear();
    for (std::size_t k = first; k < end; ++k) {
        const std::size_t index = w.sites_by_block[k];
        if (has_palette_file(c.files, w.sites.pictures[index].number) && !take_palette_files(c, w, block_index, index))
            return false;
    }
    for (std::size_t k = first; k < end; ++k) {
        const std::size_t index = w.sites_by_block[k];
        if (has_file(c, w.sites.pictures[index].number) && !take_picture_file(c, w, block_index, index)) return false;
    }
    if (std::memcmp(w.patched.data(), w.original.data(), produced) == 0 || !note_changes(w, produced)) {
        for (std::size_t k = first; k < end; ++k) {
            const PictureSite& site = w.sites.pictures[w.sites_by_block[k]];
            if (has_file(c, site.number)) ++c.summary.unchanged;
        }
        return true;
    }
    std::vector<std::string> names;  // the files that change the block
    for (std::size_t k = first; k < end; ++k) {
        const std::size_t index = w.sites_by_block[k];
        const PictureSite& site = w.sites.pictures[index];
        if (has_file(c, site.number)) {
            if (w.site_changed[index]) {
                ++c.summary.replaced;
                names.push_back(picture_text(c, site.number));
            } else {
                ++c.summary.unchanged;
            }
            continue;
        }
        if (w.site_changed[index]) names.push_back(picture_text(c, site.number));  // by its palette files
        if (!site.damaged && !check_unfiled_picture(c, w, block_index, site)) return false;
    }
    if (!check_palettes_changed_as_palettes(c, w, block_index)) return false;
    warn_of_followers(w.sites, w.colour.changes,
                      std::span<const std::size_t>(w.sites_by_block).subspan(first, end - first));
    return encode_again(c, w, block_index, names);
}

// ---- the chunk's layout -----------------------------------------------------

std::vector<std::string> changed_pictures(const Context& c, const Work& w) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < w.sites.pictures.size(); ++i)
        if (w.site_changed[i] && has_file(c, w.sites.pictures[i].number))
            names.push_back(picture_text(c, w.sites.pictures[i].number));
    return names;
}

// 30720 as "30,720".
std::string with_commas(std::size_t value) {
    const std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

// The line for a chunk whose blocks need `end` bytes: the room, the need,
// and how each edited block grew.
std::string overflow_line(const Context& c, const Work& w, std::size_t end) {
    std::string line = chunk_text(c) + " holds " + with_commas(c.chunk.size()) + " bytes; its blocks need " +
                       with_commas(end) + " (" + with_commas(end - c.chunk.size()) + " too many";
    for (std::size_t b = 0; b < w.blocks.size(); ++b) {
        if (!w.blocks[b].edited) continue;
        std::vector<std::string> names;
        for (std::size_t k = w.block_first[b]; k < w.block_first[b + 1]; ++k) {
            const std::size_t index = w.sites_by_block[k];
            if (w.site_changed[index]) names.push_back(picture_stem(w.sites.pictures[index].number));
        }
        line += "; " + join_names(names) + " was " + with_commas(w.sites.blocks[b].consumed) + " and is now " +
                with_commas(w.blocks[b].edited_size);
    }
    return line + ")";
}

void put_block(const Context& c, const Work& w, std::size_t index) {
    const NewBlock& b = w.blocks[index];
    const std::uint8_t* from = b.changed ? w.pool.data() + b.pool_at : c.chunk.data() + w.sites.blocks[index].at;
    std::memcpy(c.out.data() + b.new_at, from, b.size);
}

// Blocks one after another from the chunk's start (a single block is a chain
// of one): where each goes, and the end of the last.
std::size_t plan_chain(Work& w) {
    std::size_t position = 0;
    for (NewBlock& b : w.blocks) {
        b.new_at = position;
        position += b.size;
    }
    return position;
}

// A directory's blocks: each where it was unless the one before now reaches
// past that, or packed from the end of the slots when that does not fit.
// Nothing, with the error, when its blocks overlap each other or its slots.
std::optional<std::size_t> plan_directory(Context& c, Work& w) {
    const std::size_t slots_end = directory_slots_at + w.sites.slot_count * offset_slot_bytes;
    std::size_t previous_end = slots_end;
    for (std::size_t i = 0; i < w.blocks.size(); ++i) {
        const BlockSite& block = w.sites.blocks[i];
        if (block.at < previous_end) {
            c.error = chunk_text(c) + ": its blocks overlap each other or its slots, so " +
                      join_names(changed_pictures(c, w)) + " cannot be put in";
            return std::nullopt;
        }
        previous_end = block.at + block.consumed;
    }
    std::size_t end = slots_end;
    for (std::size_t i = 0; i < w.blocks.size(); ++i) {
        w.blocks[i].new_at = std::max(w.sites.blocks[i].at, end);
        end = w.blocks[i].new_at + w.blocks[i].size;
    }
    if (end <= c.chunk.size()) return end;
    end = slots_end;
    for (NewBlock& b : w.blocks) {
        b.new_at = end;
        end += b.size;
    }
    return end;
}

// Where the blocks go, and the end of the last byte they take (past the
// chunk when they do not fit); nothing, with the error, when they cannot be
// laid out at all.
std::optional<std::size_t> plan_chunk(Context& c, Work& w) {
    for (std::size_t i = 0; i < w.blocks.size(); ++i) {
        if (!w.sites.blocks[i].decoded) {
            c.error = chunk_text(c) + " holds a damaged block, so " + join_names(changed_pictures(c, w)) +
                      " cannot be put in";
            return std::nullopt;
        }
    }
    if (w.sites.layout == Layout::directory) return plan_directory(c, w);
    return plan_chain(w);
}

// Writes the planned blocks into the new chunk; in a chain the byte after
// the last must not pass for another block's marker, and a directory's
// slots point at the new places.
void write_chunk_layout(Context& c, const Work& w, std::size_t end) {
    for (std::size_t i = 0; i < w.blocks.size(); ++i) put_block(c, w, i);
    const bool chain = w.sites.layout == Layout::set_chain || w.sites.layout == Layout::split_chain;
    if (chain && end < c.out.size()) c.out[end] = 0;
    if (w.sites.layout != Layout::directory) return;
    for (std::size_t k = 0; k < w.sites.slot_count; ++k) {
        const std::size_t value = w.blocks[w.sites.slot_blocks[k]].new_at;
        std::uint8_t* slot = c.out.data() + directory_slots_at + k * offset_slot_bytes;
        slot[0] = static_cast<std::uint8_t>(value);
        slot[1] = static_cast<std::uint8_t>(value >> 8);
        slot[2] = static_cast<std::uint8_t>(value >> 16);  // byte 3 is not read: it stays
    }
}

// ---- room for the chunk: coding its blocks again ------------------------------

// The bytes block `index` now decodes to, into w.check: its new coding's,
// or the archive's.
std::optional<Bytes> current_block_bytes(const Context& c, Work& w, std::size_t index) {
    const NewBlock& b = w.blocks[index];
    const BlockSite& site = w.sites.blocks[index];
    const Bytes coded = b.changed ? Bytes(w.pool.data() + b.pool_at, b.size) : c.chunk.subspan(site.at);
    if (w.check.size() < block_buffer_bytes) w.check.resize(block_buffer_bytes);
    const DecodedBlock decoded = decode_block(coded, w.check);
    if (decoded.fault != DecodeFault::none || static_cast<std::size_t>(decoded.produced) < site.length)
        return std::nullopt;
    return Bytes(w.check.data(), site.length);
}

// Codes block `index` again with method byte `method` and takes the coding
// when it is smaller than what the block has now and decodes back exactly.
void try_coding(const Context& c, Work& w, std::size_t index, std::uint8_t method) {
    const BlockSite& site = w.sites.blocks[index];
    // A block whose records reach past its decoded length cannot be coded again.
    if (!site.decoded || site.read_end > site.length) return;
    const std::optional<Bytes> bytes = current_block_bytes(c, w, index);
    if (!bytes) return;
    std::array<std::uint8_t, block_header_bytes> header{};
    std::memcpy(header.data(), c.chunk.data() + site.at, block_header_bytes);
    header[method_byte_at] = method;
    std::string reason;
    if (!encode_block_like(header, *bytes, record_edges(w, index), w.coded, reason) ||
        w.coded.size() >= w.blocks[index].size)
        return;
    const DecodedBlock back = decode_block(w.coded, w.original);
    if (back.fault != DecodeFault::none || static_cast<std::size_t>(back.consumed) != w.coded.size() ||
        static_cast<std::size_t>(back.produced) < site.length ||
        std::memcmp(w.original.data(), bytes->data(), site.length) != 0)
        return;
    NewBlock& b = w.blocks[index];
    b.changed = true;
    b.pool_at = w.pool.size();
    b.size = w.coded.size();
    w.pool.insert(w.pool.end(), w.coded.begin(), w.coded.end());
}

// The method byte a block coded the other way gets: LZSS for a byte-pair
// block, and for an LZSS block the byte-pair method byte seen most so far.
std::uint8_t other_method(const Work& w, std::size_t index) {
    const std::uint8_t own = w.sites.blocks[index].method_byte;
    if (own != method_lzss) return method_lzss;
    std::size_t most = 0;
    for (std::size_t m = 0; m < w.byte_pair_methods.size(); ++m)
        if (m != method_lzss && w.byte_pair_methods[m] > w.byte_pair_methods[most]) most = m;
    return static_cast<std::uint8_t>(most == method_lzss ? 0 : most);
}

void group_sites_by_block(Work& w) {
    const std::size_t blocks = w.sites.blocks.size();
    w.block_first.assign(blocks + 2, 0);
    for (const PictureSite& site : w.sites.pictures) ++w.block_first[site.block + 2];
    for (std::size_t b = 2; b < blocks + 2; ++b) w.block_first[b] += w.block_first[b - 1];
    w.sites_by_block.resize(w.sites.pictures.size());
    for (std::size_t i = 0; i < w.sites.pictures.size(); ++i)
        w.sites_by_block[w.block_first[w.sites.pictures[i].block + 1]++] = i;
    w.block_first.pop_back();
}

bool same_place(const PictureSite& a, const PictureSite& b) {
    return a.number == b.number && a.damaged == b.damaged && a.width == b.width && a.height == b.height &&
           a.left.at == b.left.at && a.left.width == b.left.width && a.right.at == b.right.at &&
           a.right.width == b.right.width && a.palette_at == b.palette_at;
}

// The chunk as written, walked again: its pictures must stand where they
// stood. Pixels that a layout also reads as its records (a table's slot, an
// element's size) would otherwise move, resize or hide pictures that nobody
// edited, and extraction would not give what the files show.
bool pictures_stand_as_they_stood(Context& c, Work& w) {
    ChunkSites& now = w.written_sites;
    locate_pictures(c.chunk_number, c.out, w.sites.first_number, w.patched, now);
    const ChunkSites& was = w.sites;
    bool same = now.pictures.size() == was.pictures.size() && now.next_number == was.next_number &&
                now.slot_count == was.slot_count && now.blocks.size() == was.blocks.size();
    for (std::size_t i = 0; same && i < was.pictures.size(); ++i) same = same_place(now.pictures[i], was.pictures[i]);
    if (same) return true;
    std::vector<std::string> names;
    for (const PictureSite& site : was.pictures)
        if (has_file(c, site.number)) names.push_back(picture_text(c, site.number));
    c.error = chunk_text(c) + ": the edit of " + join_names(names) +
              " changes bytes the chunk also reads as its records, which would move its pictures; leave those "
              "pixels as they are";
    return false;
}

bool pack_chunk(Context& c, Work& w) {
    bool any_file = false;
    for (const PictureSite& site : w.sites.pictures)
        any_file |= has_file(c, site.number) || has_palette_file(c.files, site.number);
    if (!any_file) return true;
    group_sites_by_block(w);
    w.site_changed.assign(w.sites.pictures.size(), 0);
    w.blocks.assign(w.sites.blocks.size(), NewBlock{});
    w.pool.clear();
    bool changed = false;
    for (std::size_t b = 0; b < w.sites.blocks.size(); ++b) {
        if (!pack_block(c, w, b)) return false;
        changed |= w.blocks[b].changed;
        if (!w.blocks[b].changed) w.blocks[b].size = w.sites.blocks[b].consumed;
    }
    if (!changed) return true;
    c.summary.changed_chunks.push_back(static_cast<int>(c.chunk_number));
    // Its own method for a changed block first: a chunk that fits so keeps
    // every other block byte for byte. Then, while it does not fit, its
    // unchanged blocks coded again, then every block the other way.
    std::optional<std::size_t> end = plan_chunk(c, w);
    if (!end) return false;
    for (int stage = 0; stage < 2 && *end > c.chunk.size(); ++stage) {
        for (std::size_t b = 0; b < w.blocks.size(); ++b) {
            if (stage == 0 && !w.blocks[b].edited) try_coding(c, w, b, w.sites.blocks[b].method_byte);
            if (stage == 1) try_coding(c, w, b, other_method(w, b));
        }
        end = plan_chunk(c, w);
        if (!end) return false;
        if (*end <= c.chunk.size()) {
            c.summary.recoded_chunks.push_back(static_cast<int>(c.chunk_number));
            if (stage == 1) c.summary.other_method_chunks.push_back(static_cast<int>(c.chunk_number));
        }
    }
    if (*end > c.chunk.size()) {
        // Noted, and the other chunks still checked: every chunk that does not fit is said at once.
        c.summary.overflows.push_back(overflow_line(c, w, *end));
        return true;
    }
    write_chunk_layout(c, w, *end);
    return pictures_stand_as_they_stood(c, w);
}

}  // namespace

std::uint16_t colour_from_rgb(const std::uint8_t (&rgb)[3], bool full_range, std::uint16_t keep_bit_15,
                              bool& exact) {
    const std::uint32_t red = nearest_component(rgb[0], full_range, exact);
    const std::uint32_t green = nearest_component(rgb[1], full_range, exact);
    const std::uint32_t blue = nearest_component(rgb[2], full_range, exact);
    return static_cast<std::uint16_t>(red | green << 5 | blue << 10 | (keep_bit_15 & 0x8000u));
}

bool pack_one_chunk(std::size_t chunk_number, std::span<const std::uint8_t> chunk, std::span<std::uint8_t> out,
                    std::int32_t& next_number, const PictureFiles& files, bool full_range, PackWork& work,
                    PackSummary& summary, std::string& error, std::span<const UnreadableBytes> unreadable) {
    Context c{chunk_number, chunk, out, files, full_range, summary, error};
    locate_pictures(chunk_number, chunk, next_number, work.original, work.sites, unreadable);
    next_number = work.sites.next_number;
    for (const BlockSite& block : work.sites.blocks)
        if (block.decoded && block.method_byte != method_lzss) ++work.byte_pair_methods[block.method_byte];
    if (work.sites.names_ran_out) {
        error = names_end_text(next_number, name_prefix, "");
        return false;
    }
    return pack_chunk(c, work);
}

std::string expansion_mismatch(const ExpansionEvidence& evidence, bool full_range) {
    if (!evidence.plain.empty() && !evidence.full_range.empty())
        return evidence.plain + " shows colours extracted without --full-range, " + evidence.full_range +
               " with it: put back the files of one extraction at a time";
    if (full_range && !evidence.plain.empty())
        return "the pictures were extracted without --full-range (as " + evidence.plain +
               " shows): leave --full-range out";
    if (!full_range && !evidence.full_range.empty())
        return "the pictures were extracted with --full-range (as " + evidence.full_range +
               " shows): add --full-range";
    return {};
}

std::string summary_line(const PackSummary& summary) {
    std::string line = std::to_string(summary.replaced) + (summary.replaced == 1 ? " picture" : " pictures") +
                       " replaced, " + std::to_string(summary.unchanged) + " unchanged; chunks changed: ";
    if (summary.changed_chunks.empty()) return line + "none";
    for (std::size_t i = 0; i < summary.changed_chunks.size(); ++i)
        line += (i > 0 ? ", " : "") + std::to_string(summary.changed_chunks[i]);
    if (summary.recoded_chunks.empty()) return line;
    line += "; coded again to fit: ";
    for (std::size_t i = 0; i < summary.recoded_chunks.size(); ++i)
        line += (i > 0 ? ", " : "") + std::to_string(summary.recoded_chunks[i]);
    return line;
}
