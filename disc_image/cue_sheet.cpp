#include "disc_image/cue_sheet.h"

#include <array>

#include "disc_image/shift_jis.h"
#include "platform/ascii_case.h"
#include "platform/platform.h"

namespace {

constexpr std::int64_t frames_per_second = 75;

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The next word of `rest` (a quoted string without its quotes, or a run of
// non-blank characters), taken off `rest`.
std::string_view next_word(std::string_view& rest) {
    rest = trim(rest);
    if (rest.empty()) return {};
    if (rest.front() == '"') {
        const std::size_t close = rest.find('"', 1);
        const std::size_t end = close == std::string_view::npos ? rest.size() : close;
        const std::string_view word = rest.substr(1, end - 1);
        rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
        return word;
    }
    std::size_t end = 0;
    while (end < rest.size() && !is_space(rest[end])) ++end;
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

// The file name of a FILE line's arguments: quoted, or else everything up to
// the last word (the file type), so an unquoted name may hold blanks.
std::string_view file_name_of(std::string_view arguments) {
    arguments = trim(arguments);
    if (!arguments.empty() && arguments.front() == '"') return next_word(arguments);
    std::size_t last = arguments.size();
    while (last > 0 && !is_space(arguments[last - 1])) --last;
    const std::string_view name = trim(arguments.substr(0, last));
    return name.empty() ? arguments : name;
}

// "mm:ss:ff" as a count of frames (sectors), or -1.
std::int64_t parse_time(std::string_view text) {
    std::array<std::int64_t, 3> parts{};
    std::size_t part = 0;
    std::size_t digits = 0;
    for (char c : text) {
        if (c == ':') {
            if (digits == 0 || ++part >= parts.size()) return -1;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 4) {
            parts[part] = parts[part] * 10 + (c - '0');
            ++digits;
        } else {
            return -1;
        }
    }
    if (part != 2 || digits == 0 || parts[1] >= 60 || parts[2] >= frames_per_second) return -1;
    return (parts[0] * 60 + parts[1]) * frames_per_second + parts[2];
}

// A number of one to three digits, or -1.
int parse_small_number(std::string_view text) {
    if (text.empty() || text.size() > 3) return -1;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

struct ModeFacts {
    std::string_view name;
    TrackKind kind;
    std::uint32_t sector_bytes;
};

constexpr std::array<ModeFacts, 9> track_modes = {{
    {"AUDIO", TrackKind::audio, 2352},
    {"MODE1/2048", TrackKind::data, 2048},
    {"MODE1/2352", TrackKind::data, 2352},
    {"MODE2/2352", TrackKind::data, 2352},
    {"MODE2/2336", TrackKind::other, 2336},
    {"MODE2/2048", TrackKind::other, 2048},
    {"CDG", TrackKind::other, 2448},
    {"CDI/2336", TrackKind::other, 2336},
    {"CDI/2352", TrackKind::other, 2352},
}};

bool read_track_line(std::string_view arguments, CueSheet& sheet, std::string& reason) {
    if (sheet.files.empty()) {
        reason = "cue sheet has a TRACK before any FILE";
        return false;
    }
    if (sheet.tracks.size() >= most_cue_tracks) {
        reason = "cue sheet has more than 99 tracks";
        return false;
    }
    CueTrack track;
    track.number = parse_small_number(next_word(arguments));
    const std::string_view mode = next_word(arguments);
    if (track.number < 0 || mode.empty()) {
        reason = "cue sheet has a malformed TRACK line";
        return false;
    }
    for (const ModeFacts& facts : track_modes) {
        if (equal_in_any_case(mode, facts.name)) {
            track.kind = facts.kind;
            track.sector_bytes = facts.sector_bytes;
        }
    }
    if (track.sector_bytes == 0) {
        reason = "cue sheet has a track of unknown mode";
        return false;
    }
    track.file = sheet.files.size() - 1;
    sheet.tracks.push_back(track);
    return true;
}

bool read_index_line(std::string_view arguments, CueSheet& sheet, std::string& reason) {
    if (sheet.tracks.empty() || sheet.tracks.back().file != sheet.files.size() - 1) {
        reason = "cue sheet has an INDEX outside a track";
        return false;
    }
    const int number = parse_small_number(next_word(arguments));
    const std::int64_t frame = parse_time(next_word(arguments));
    if (number < 0 || frame < 0) {
        reason = "cue sheet has a malformed INDEX line";
        return false;
    }
    CueTrack& track = sheet.tracks.back();
    if (track.first_index < 0 || frame < track.first_index) track.first_index = frame;
    if (number == 1) track.index_01 = frame;
    return true;
}

// The byte in its file where each track's bytes start, from the frames of
// its first index: a track's sectors take its own mode's size, so a file
// that mixes sizes is measured track by track.
bool track_start_bytes(const CueSheet& sheet, std::size_t up_to, std::vector<std::uint64_t>& starts,
                       std::string& reason) {
    starts.assign(up_to + 1, 0);
    for (std::size_t t = 0; t <= up_to; ++t) {
        const CueTrack& track = sheet.tracks[t];
        if (t == 0 || track.file != sheet.tracks[t - 1].file) {
            // A file's first track: the frames before it are its own.
            starts[t] = static_cast<std::uint64_t>(track.first_index) * track.sector_bytes;
            continue;
        }
        const CueTrack& before = sheet.tracks[t - 1];
        if (track.first_index < before.first_index) {
            reason = "cue sheet has a track that starts before the one above it";
            return false;
        }
        starts[t] =
            starts[t - 1] + static_cast<std::uint64_t>(track.first_index - before.first_index) * before.sector_bytes;
    }
    return true;
}

}  // namespace

bool looks_like_cue_sheet(std::span<const std::uint8_t> head, bool whole) {
    if (!whole) return false;
    for (std::uint8_t b : head) {
        if (b == 0) return false;
    }
    std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty() && (is_space(text.front()) || text.front() == '\r' || text.front() == '\n')) {
        text.remove_prefix(1);
    }
    const std::string_view word = next_word(text);
    for (std::string_view keyword : {"FILE", "REM", "CATALOG", "TITLE", "PERFORMER", "SONGWRITER", "CDTEXTFILE"}) {
        if (equal_in_any_case(word, keyword)) return true;
    }
    return false;
}

bool parse_cue_sheet(std::string_view text, CueSheet& sheet, std::string& reason) {
    sheet = {};
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        const std::string_view keyword = next_word(line);
        if (equal_in_any_case(keyword, "FILE")) {
            const std::string_view name = file_name_of(line);
            if (name.empty()) {
                reason = "cue sheet has a FILE line without a name";
                return false;
            }
            if (sheet.files.size() >= most_cue_files) {
                reason = "cue sheet names more than 99 files";
                return false;
            }
            sheet.files.emplace_back(name);
        } else if (equal_in_any_case(keyword, "TRACK")) {
            if (!read_track_line(line, sheet, reason)) return false;
        } else if (equal_in_any_case(keyword, "INDEX")) {
            if (!read_index_line(line, sheet, reason)) return false;
        }
    }
    if (sheet.files.empty()) {
        reason = "cue sheet names no file";
        return false;
    }
    for (const CueTrack& track : sheet.tracks) {
        if (track.index_01 < 0) {
            reason = "cue sheet has a track without INDEX 01";
            return false;
        }
    }
    return true;
}

int first_data_track(const CueSheet& sheet) {
    for (std::size_t t = 0; t < sheet.tracks.size(); ++t) {
        if (sheet.tracks[t].kind == TrackKind::data) return static_cast<int>(t);
    }
    return -1;
}

bool place_data_track(const CueSheet& sheet, int track_number, std::span<const std::uint64_t> file_bytes,
                      DataTrackPlace& place, std::string& reason) {
    if (track_number < 0 || static_cast<std::size_t>(track_number) >= sheet.tracks.size()) {
        reason = "cue sheet has no data track";
        return false;
    }
    const std::size_t t = static_cast<std::size_t>(track_number);
    const CueTrack& track = sheet.tracks[t];
    if (file_bytes.size() <= track.file) {
        reason = "cue sheet's files are not all known";
        return false;
    }
    const std::size_t last = sheet.tracks.size() - 1;
    std::vector<std::uint64_t> starts;
    if (!track_start_bytes(sheet, last, starts, reason)) return false;

    // The track's bytes in its file: from INDEX 01 to the next track's start
    // in the same file, or to the file's end.
    const std::uint64_t offset =
        starts[t] + static_cast<std::uint64_t>(track.index_01 - track.first_index) * track.sector_bytes;
    std::uint64_t end = file_bytes[track.file];
    if (t < last && sheet.tracks[t + 1].file == track.file) end = starts[t + 1];
    if (offset > end || end > file_bytes[track.file]) {
        reason = "cue sheet's data track lies outside its file";
        return false;
    }
    place.file = track.file;
    place.offset = offset;
    place.bytes = end - offset;
    place.sector_bytes = track.sector_bytes;
    place.first_address = 0;
    if (t == 0) return true;

    // A later track: its disc address is the count of every sector before
    // its INDEX 01, in the files before its own and in its own file.
    std::uint64_t sectors_before = 0;
    std::size_t u = 0;
    for (std::size_t file = 0; file < track.file; ++file) {
        // The file's last track runs to the file's end.
        while (u < sheet.tracks.size() && sheet.tracks[u].file == file) ++u;
        if (u == 0 || sheet.tracks[u - 1].file != file) continue;  // a file without tracks holds no sectors
        const CueTrack& last_track = sheet.tracks[u - 1];
        const std::uint64_t start = starts[u - 1];
        if (start > file_bytes[file]) {
            reason = "cue sheet has a track past the end of its file";
            return false;
        }
        sectors_before +=
            static_cast<std::uint64_t>(last_track.first_index) + (file_bytes[file] - start) / last_track.sector_bytes;
    }
    sectors_before += static_cast<std::uint64_t>(track.index_01);
    place.first_address = sectors_before;
    return true;
}

void read_names_in_sheet_encoding(std::string_view text, CueSheet& sheet,
                                  const std::function<bool(const std::string&)>& exists) {
    if (is_utf8(text)) return;
    std::vector<std::string> names;
    for (const std::string& name : sheet.files) {
        std::optional<std::string> read = shift_jis_to_utf8(name);
        if (!read || !exists(*read)) break;
        names.push_back(std::move(*read));
    }
    if (names.size() == sheet.files.size()) {
        sheet.files = std::move(names);
        return;
    }
    for (std::string& name : sheet.files) {
        if (std::optional<std::string> read = from_system_code_page(name)) name = std::move(*read);
    }
}
