// Cue sheets: the text beside a raw disc image that names its files and
// tracks. Only what locates the first data track is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class TrackKind : std::uint8_t { data, audio, other };

inline constexpr std::size_t most_cue_files = 99;
inline constexpr std::size_t most_cue_tracks = 99;

struct CueTrack {
    int number = 0;
    TrackKind kind = TrackKind::other;  // data: MODE1/2048, MODE1/2352 or MODE2/2352
    std::uint32_t sector_bytes = 0;     // bytes one sector takes in the file
    std::size_t file = 0;               // index into CueSheet::files
    std::int64_t first_index = -1;      // frame of its lowest INDEX in the file: where its bytes start
    std::int64_t index_01 = -1;         // frame of its INDEX 01 in the file
};

struct CueSheet {
    std::vector<std::string> files;  // as written, relative to the sheet unless absolute
    std::vector<CueTrack> tracks;    // in the sheet's order
};

// Whether a file whose first bytes are `head` is a cue sheet: text that
// starts with a cue keyword. `whole` says that `head` is all of the file;
// a sheet longer than the head is not taken for one.
bool looks_like_cue_sheet(std::span<const std::uint8_t> head, bool whole);

// Reads the sheet's FILE, TRACK and INDEX lines (other lines are skipped).
// False, with `reason` set, when the sheet is malformed.
bool parse_cue_sheet(std::string_view text, CueSheet& sheet, std::string& reason);

// A sheet that is not UTF-8 was written by a tool in its system's code
// page, most often Shift-JIS. Its file names (as parse_cue_sheet kept their
// bytes) are then read as Shift-JIS when all of them are Shift-JIS and
// `exists` finds every file under that reading; else, on Windows, in the
// system's ANSI code page; else they keep their bytes, which a POSIX file
// system may hold as they are.
void read_names_in_sheet_encoding(std::string_view text, CueSheet& sheet,
                                  const std::function<bool(const std::string&)>& exists);

// The position of the first data track, or -1 when the sheet has none.
int first_data_track(const CueSheet& sheet);

// Where the data track lies and how the file system on it counts sectors.
struct DataTrackPlace {
    std::size_t file = 0;              // which of the sheet's files holds it
    std::uint64_t offset = 0;          // byte offset of its INDEX 01 in that file
    std::uint64_t bytes = 0;           // its bytes from there: to the next track in that file, or the file's end
    std::uint32_t sector_bytes = 0;    // 2048 (user data only) or 2352 (raw)
    std::uint64_t first_address = 0;   // the file system's address of the track's first sector
};

// Locates track `track` (a data track) with the lengths of the sheet's files
// up to and including its own (`file_bytes`, one per file, at least that
// many). A data track that is the sheet's first track counts its sectors
// from its INDEX 01; one after other tracks (a later session) is addressed
// with disc addresses, so its first address is the number of sectors before
// it on the disc. False, with `reason`, when the sheet does not fit the files.
bool place_data_track(const CueSheet& sheet, int track, std::span<const std::uint64_t> file_bytes,
                      DataTrackPlace& place, std::string& reason);
