// --only LIST: which pictures a run takes. LIST is comma-separated entries:
// a picture number (decimal or 0x hex), a file name (DATA01A, with or
// without .BMP or .PNG, any case), a range of either (10-20,
// DATA01A-DATA02F), chunk:N or chunk:N-M, layout:NAME. A selection never
// changes the numbering: it only says which numbered pictures are composed
// and written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layouts/item_kinds.h"

inline constexpr std::size_t selection_chunks = 363;
inline constexpr std::size_t selection_layouts = 6;

// One entry by number: the pictures first..last, and the entry's text for
// the message when the archive has none of them.
struct NumberEntry {
    std::int32_t first = 0;
    std::int32_t last = 0;
    std::string text;
};

struct Selection {
    bool active = false;  // false: every picture
    std::vector<NumberEntry> numbers;
    std::array<bool, selection_chunks> chunks{};
    std::array<bool, selection_layouts> layouts{};
    std::int32_t highest_number = -1;  // the highest picture a number entry names
};

// Adds the entries of LIST to `selection` (a second --only adds to the
// first); false with a one-line `error` (naming the
// entry) when an entry cannot be read, is a reversed range, or names what no
// archive has (a chunk past 362, a layout name --list does not print, a
// number past the last file name DATAZFF).
bool parse_selection(std::string_view list, Selection& selection, std::string& error);

// Whether picture `number` of chunk `chunk` (of `layout`) is taken.
bool picture_selected(const Selection& selection, std::int32_t number, std::int32_t chunk, Layout layout);

// Whether an item of chunk `chunk` is taken by its place alone (chunk: and
// layout: entries), whatever its number.
bool place_selected(const Selection& selection, std::int32_t chunk, Layout layout);

// The first number entry none of whose pictures an archive of `pictures`
// pictures holds, or null.
const NumberEntry* entry_past_the_end(const Selection& selection, std::int32_t pictures);

// The usage line for that entry.
std::string past_the_end_text(const NumberEntry& entry, std::int32_t pictures);
