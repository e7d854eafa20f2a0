// The gallery page (--gallery): one HTML file beside the pictures that shows
// every item of the run with its facts, grouped by chunk.
//
// The output layer appends a small record for each item as it is handled;
// the records and the distinct palettes live in buffers that grow for the
// whole run (amortised, never one allocation per picture). When the run has
// completed, write_gallery turns them into DATA.HTML.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::int32_t gallery_no_number = -1;
inline constexpr std::int32_t gallery_unknown = -1;

// One item as the inventory knows it. The texts are the tool's own fixed
// names (layout, method, damage phrase), never bytes from the archive.
struct GalleryItem {
    std::int32_t number = gallery_no_number;  // none: a damaged item that hides its count
    std::int32_t chunk = 0;
    std::int32_t width = gallery_unknown;  // unknown for damaged items
    std::int32_t height = gallery_unknown;
    std::int32_t palette_number = gallery_unknown;  // the number a palette map chose
    std::string_view layout;
    std::string_view method;
    std::string_view damage;  // empty: a composed picture
    bool has_file = false;    // a file was written under the picture's name
    std::int32_t colours = gallery_unknown;  // set by add_gallery_item: its distinct palette
};

struct Gallery {
    std::vector<GalleryItem> items;
    std::vector<std::uint8_t> palettes;  // the distinct palettes, 512 bytes each, in order of first use
    std::vector<std::uint32_t> slots;    // open addressing over `palettes`: index + 1, 0 free
};

inline constexpr std::size_t gallery_palette_bytes = 512;

// Empties the gallery for a new run, keeping its buffers.
void clear_gallery(Gallery& gallery);

// Appends an item. `palette` (512 bytes, or nullptr for a damaged item) is
// stored once however many pictures share it.
void add_gallery_item(Gallery& gallery, GalleryItem item, const std::uint8_t* palette);

std::size_t distinct_palettes(const Gallery& gallery);

// What the page says beside the items: the folder it shows in its title
// (any text: escaped), how the pictures are named and how colours expand.
struct GalleryPageFacts {
    std::string_view folder;
    std::string_view prefix;
    std::string_view extension;  // ".BMP" or ".PNG"
    bool full_range = false;
};

// The whole page: inline style and script, the palettes as data, one
// figure per item in the order the items were added.
void build_gallery_page(const Gallery& gallery, const GalleryPageFacts& facts, std::string& page);

// HTML text for any bytes: & < > " ' as references, control bytes dropped.
void append_escaped(std::string& out, std::string_view text);

// Writes the page to `folder` + prefix + ".HTML" through the output files
// (a temporary name in the folder settled by prepare_output_files, renamed
// onto its name), so that the page appears whole or not at all. Prints
// "file create errror.[NAME]" or "file write error.[NAME]" with its reason
// and gives false when it cannot.
bool write_gallery(const Gallery& gallery, const GalleryPageFacts& facts, std::string& page);

// The page's path: the folder, the prefix and ".HTML".
std::string gallery_path(const GalleryPageFacts& facts);
