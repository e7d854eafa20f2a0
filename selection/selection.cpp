/*
 * Turns the text of --only into chunk flags, layout flags and number ranges, then answers from
 * them whether a picture is taken. parse_selection cuts the list at its commas and passes each
 * entry through one Reader, which records it in the caller's Selection or leaves a message and
 * ends the parse. The queries just read that Selection, so all lists must be parsed before they
 * are asked. The check against the archive's end stands apart because it needs a picture count,
 * which parsing does not have.
 */
#include "selection/selection.h"

#include <charconv>

#include "bitmap/picture_name.h"
#include "driver/shared_state.h"
#include "platform/ascii_case.h"

namespace {

// Must stay in the order of the enumerators' values: Reader::layout sets a flag by position in
// this table, while place_selected looks it up by the value of the Layout itself.
constexpr Layout all_layouts[selection_layouts] = {Layout::split_picture, Layout::plain_picture,
                                                   Layout::picture_set,   Layout::directory,
                                                   Layout::set_chain,     Layout::split_chain};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A whole decimal or 0x-hexadecimal number, bounded well past every number
// the tool names so that no text overflows it.
std::optional<std::int64_t> read_number(std::string_view text) {
    int base = 10;
    // A bare "0x" is too short to count as hexadecimal; it is read as decimal and refused at the
    // "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    // Twelve digits fit in 64 bits even in hexadecimal (below 2^48), so from_chars cannot overflow
    // here.
    if (text.empty() || text.size() > 12) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Stopping short of the end is a failure too, or "12abc" would pass as 12.
    if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The value of one character of a file name's number: digits, then letters
// (the first of the three runs on past 'F').
std::optional<std::int32_t> character_value(char c) {
    c = ascii_upper(c);
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return std::nullopt;
}

// "DATA01A", "data01a.bmp", "DATA01A.PNG": the number the name stands for.
std::optional<std::int64_t> read_file_name(std::string_view text) {
    if (text.size() == name_prefix.size() + 3 + 4) {
        const std::string_view extension = text.substr(name_prefix.size() + 3);
        if (!equal_in_any_case(extension, ".BMP") && !equal_in_any_case(extension, ".PNG")) return std::nullopt;
        text.remove_suffix(4);
    }
    if (text.size() != name_prefix.size() + 3 || !equal_in_any_case(text.substr(0, name_prefix.size()), name_prefix))
        return std::nullopt;
    std::int64_t number = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<std::int32_t> value = character_value(text[name_prefix.size() + i]);
        // Beyond the first character the digits are plain hexadecimal, so "G" to "Z" are refused
        // there. "01A" gives 0, then 1, then 1 * 16 + 10 = 26; "ZFF" gives 35 * 256 + 255 = 9215.
        if (!value || (i > 0 && *value > 15)) return std::nullopt;
        number = number * 16 + *value;
    }
    return number;
}

std::optional<std::int64_t> read_picture(std::string_view text) {
    if (std::optional<std::int64_t> number = read_number(text)) return number;
    return read_file_name(text);
}

std::string stem_of(std::int32_t number) {
    char characters[3];
    number_characters(number, characters);
    return std::string(name_prefix) + std::string(characters, 3);
}

// "A-B" split at its dash; "A" alone is a range of one.
struct Bounds {
    // Both are views into the list being parsed and own nothing.
    std::string_view first;
    std::string_view last;
};
// Cuts at the first dash, so "10 - 20" gives "10" and "20", and "5-" gives an empty bound that the
// number readers refuse. Layout names such as "set-chain" must not come through here.
Bounds split_range(std::string_view text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) return {text, text};
    return {trimmed(text.substr(0, dash)), trimmed(text.substr(dash + 1))};
}

// Reads one entry at a time into the caller's selection and error, both held by reference. read()
// sets `entry` before anything else, because the messages and the stored ranges quote it.
struct Reader {
    Selection& selection;
    std::string& error;
    std::string_view entry;

    // Returns false so that a caller can report and give up in one statement.
    bool fail(std::string_view why) {
        error = "--only ";
        error += entry;
        error += ": ";
        error += why;
        return false;
    }

    // True means the error is already written and the caller just returns false. "20-10" is
    // answered with "10-20"; names are answered with their numbers.
    bool reversed(std::int64_t first, std::int64_t last) {
        if (first <= last) return false;
        fail("the range runs backwards (write it " + std::to_string(last) + "-" + std::to_string(first) + ")");
        return true;
    }

    bool chunks(std::string_view text) {
        const Bounds bounds = split_range(text);
        const std::optional<std::int64_t> first = read_number(bounds.first);
        const std::optional<std::int64_t> last = read_number(bounds.last);
        if (!first || !last)
            return fail("chunk: needs a chunk number or a range of them (chunk:26, chunk:10-20)");
        if (reversed(*first, *last)) return false;
        // Checking the upper bound is enough. The first bound has no dash in it and so cannot be
        // negative, and the last is no smaller by now.
        if (*last >= static_cast<std::int64_t>(selection_chunks))
            return fail("the archive has chunks 0 to " + std::to_string(selection_chunks - 1));
        for (std::int64_t c = *first; c <= *last; ++c) selection.chunks[static_cast<std::size_t>(c)] = true;
        return true;
    }

    bool layout(std::string_view name) {
        for (std::size_t i = 0; i < selection_layouts; ++i) {
            if (equal_in_any_case(name, layout_name(all_layouts[i]))) {
                selection.layouts[i] = true;
                return true;
            }
        }
        return fail("no such layout (split, plain, set, directory, set-chain or split-chain)");
    }

    bool pictures(std::string_view text) {
        const Bounds bounds = split_range(text);
        const std::optional<std::int64_t> first = read_picture(bounds.first);
        const std::optional<std::int64_t> last = read_picture(bounds.last);
        if (!first || !last)
            return fail("not a picture number (26, 0x1a), a file name (DATA01A), a range of them, chunk:N or "
                        "layout:NAME");
        if (reversed(*first, *last)) return false;
        // Has to come before the casts below, which narrow 64-bit values to 32 bits.
        if (*last > last_nameable_number)
            return fail("no picture has that number: the names end at " + stem_of(last_nameable_number) + " (" +
                        std::to_string(last_nameable_number) + ")");
        // The entry's text is copied, since the message about missing pictures is made after
        // parsing, when the list may be gone.
        selection.numbers.push_back({static_cast<std::int32_t>(*first), static_cast<std::int32_t>(*last),
                                     std::string(entry)});
        if (*last > selection.highest_number) selection.highest_number = static_cast<std::int32_t>(*last);
        return true;
    }

    bool read(std::string_view text) {
        entry = text;
        // Reached for an empty list, for "1,,2" and for a comma at the end.
        if (text.empty()) {
            error = "--only has an empty entry: give numbers, names or ranges separated by commas";
            return false;
        }
        constexpr std::string_view chunk_word = "chunk:";
        constexpr std::string_view layout_word = "layout:";
        if (text.size() >= chunk_word.size() && equal_in_any_case(text.substr(0, chunk_word.size()), chunk_word))
            return chunks(trimmed(text.substr(chunk_word.size())));
        if (text.size() >= layout_word.size() && equal_in_any_case(text.substr(0, layout_word.size()), layout_word))
            return layout(trimmed(text.substr(layout_word.size())));
        return pictures(text);
    }
};

std::size_t layout_index(Layout layout) { return static_cast<std::size_t>(layout); }

}  // namespace

// Entries are recorded as they are read, so a failure leaves the earlier ones in `selection`, with
// `active` already set.
bool parse_selection(std::string_view list, Selection& selection, std::string& error) {
    selection.active = true;
    Reader reader{selection, error, {}};
    for (;;) {
        const std::size_t comma = list.find(',');
        // Without a comma the count is npos, and substr takes all that is left.
        if (!reader.read(trimmed(list.substr(0, comma)))) return false;
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

bool place_selected(const Selection& selection, std::int32_t chunk, Layout layout) {
    if (!selection.active) return true;
    // A chunk number outside the table is no error; the layout flag then decides alone.
    if (chunk >= 0 && static_cast<std::size_t>(chunk) < selection_chunks &&
        selection.chunks[static_cast<std::size_t>(chunk)])
        return true;
    return layout_index(layout) < selection_layouts && selection.layouts[layout_index(layout)];
}

bool picture_selected(const Selection& selection, std::int32_t number, std::int32_t chunk, Layout layout) {
    if (place_selected(selection, chunk, layout)) return true;
    // Spares the walk through the ranges for pictures above all of them; with no number entries
    // the limit is -1.
    if (number > selection.highest_number) return false;
    for (const NumberEntry& entry : selection.numbers)
        if (number >= entry.first && number <= entry.last) return true;
    return false;
}

const NumberEntry* entry_past_the_end(const Selection& selection, std::int32_t pictures) {
    // Pictures count from 0, so the last is `pictures` - 1. With 15 pictures the range 10-20
    // passes, as some of it exists; with 10 it is returned.
    for (const NumberEntry& entry : selection.numbers)
        if (entry.first >= pictures) return &entry;
    return nullptr;
}

std::string past_the_end_text(const NumberEntry& entry, std::int32_t pictures) {
    return "--only " + entry.text + ": the archive has no such picture" +
           (pictures > 0 ? " (its last is " + stem_of(pictures - 1) + ", " + std::to_string(pictures - 1) + ")"
                         : std::string(" (it has none)"));
}
