// The archive's bytes, front to back, from wherever they are stored: the
// file DATA.DAT itself, or DATA.DAT in the root folder of a disc image (an
// ISO 9660 image of 2048-byte sectors, raw sectors of 2352 or 2448 bytes, or
// a cue sheet that names such files). Images are told by their content,
// never by their names alone.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A sector of DATA.DAT that a raw image cannot vouch for: its sync, header
// or EDC is wrong (a sector a ripper could not read is often zero-filled),
// or its CHD hunk is damaged. Its bytes are handed out all the same, as a
// drive that reads on would; what they hold is not known.
struct UnreadableSector {
    std::uint64_t archive_at = 0;  // the offset in DATA.DAT of its first user data byte
    std::uint64_t address = 0;     // its sector number in the image
};
inline constexpr std::size_t most_unreadable_sectors_kept = 4096;

// How the last read ended when it gave fewer bytes than asked for.
enum class ReadEnd : std::uint8_t {
    more,            // every byte asked for came
    end_of_archive,  // the archive (the file, or DATA.DAT's extents) has no more bytes
    read_error,      // the system reported an error; `error` holds its errno
    damaged,         // a sector of the image is not one the reader can take; `damage` says why
};

enum class OpenEnd : std::uint8_t {
    opened,
    cannot_open,  // the path itself cannot be opened
    no_archive,   // a disc image without DATA.DAT in its root folder
    damaged,      // a disc image that cannot be read; `damage` says why
    not_read,     // a container the tool does not read (zip, 7z, ECM, a CHD of a hard disk, ...);
                  // `damage` says what it is and what to do
    missing_file,  // a file the cue sheet names cannot be opened: `damage` names it, `error` says why
};

inline constexpr std::size_t user_data_bytes = 2048;
inline constexpr std::size_t raw_sector_bytes = 2352;
inline constexpr std::size_t raw_sector_with_subchannel_bytes = 2448;
// A plain file's first bytes, read once to tell what it is and then handed
// out before the rest: an ISO 9660 volume descriptor at sector 16, two raw
// sector headers, or the start of a cue sheet fit in it.
inline constexpr std::size_t head_bytes = 64 * 1024;
// A head that starts as a cue sheet's text is read on up to this size, so a
// sheet longer than the head is still told by its text; a text longer than
// this is refused as a sheet.
inline constexpr std::size_t most_cue_sheet_bytes = 1024 * 1024;
inline constexpr std::size_t most_archive_extents = 64;

struct ChdImage;

// A run of DATA.DAT's bytes in the data track: from the start of track
// sector `first_sector`, `bytes` long.
struct ArchiveExtent {
    std::uint64_t first_sector = 0;
    std::uint64_t bytes = 0;
};

struct ArchiveReader {
    std::FILE* file = nullptr;
    bool image = false;       // false: the archive file itself
    std::string image_path;   // the path the user gave, for messages
    std::string shown_name;   // the archive's name in messages: the path, or PATH:DATA.DAT for an image

    // The archive file itself: its first bytes come from `head`.
    std::vector<std::uint8_t> head;
    std::size_t head_next = 0;
    bool head_failed = false;  // the read of the head met an error (`head_error`)
    int head_error = 0;

    // An image: the data track's place in `file` and its sectors.
    std::uint64_t track_offset = 0;
    std::uint64_t track_sectors = 0;
    std::uint32_t sector_bytes = user_data_bytes;  // 2048: user data only; 2352 or 2448: raw
    std::uint64_t first_address = 0;  // the file system's address of track sector 0
    std::uint64_t file_position = UINT64_MAX;  // where `file` stands, when known
    std::array<std::uint8_t, raw_sector_with_subchannel_bytes> sector{};  // the raw sector last read
    // Raw sectors come from `file` many at a time: read one by one through
    // the stream's own buffer, a track would cost a system call for every
    // 4 KiB. Track sectors [ahead_first, ahead_first + ahead_count) are in
    // `ahead`, which is made once, at its first read.
    std::vector<std::uint8_t> ahead;
    std::uint64_t ahead_first = 0;
    std::uint64_t ahead_count = 0;
    std::uint64_t sector_in_buffer = UINT64_MAX;
    // A CHD image: the data track's sectors come from its hunks, from frame
    // `chd_first_frame` on, instead of from `file` at `track_offset`.
    std::shared_ptr<ChdImage> chd;
    std::uint64_t chd_first_frame = 0;
    std::size_t sector_data_offset = 0;  // where its user data starts

    // The image's files, for writing it back: a cue sheet first and then
    // every file it names, in its order; otherwise the image file alone.
    // `archive_file` is the one that holds DATA.DAT.
    std::vector<std::string> image_files;
    std::size_t archive_file = 0;

    // DATA.DAT's extents, read in order.
    std::array<ArchiveExtent, most_archive_extents> extents{};
    std::size_t extent_count = 0;
    std::size_t extent_next = 0;
    std::uint64_t extent_done = 0;  // bytes already read of extents[extent_next]
    bool archive_cut = false;       // the image ends inside DATA.DAT: the extents stop there

    // While DATA.DAT is read: where the next byte handed out stands in it,
    // the user data offset of the track's own sectors (for those whose
    // header cannot say), and the unreadable sectors met, in order (the
    // most recent ones; a run is refused no data for keeping fewer).
    std::uint64_t archive_position = 0;
    std::size_t track_data_offset = 0;
    std::vector<UnreadableSector> unreadable;
    std::uint64_t unreadable_seen = 0;
    std::uint64_t first_unreadable = 0;  // the first one's sector number
    // The first sound sector of DATA.DAT (its track sector) whose header
    // names another address than its own, or another mode than the track's:
    // a track pieced together from others. Reading takes its data all the
    // same; writing the image back refuses it. UINT64_MAX: none.
    std::uint64_t first_stray_sector = UINT64_MAX;

    // How the last short read ended (also set by a failed open).
    ReadEnd end = ReadEnd::more;
    int error = 0;
    std::string damage;
};

// Opens `path`: a disc image holding DATA.DAT, or else the archive file
// itself. On failure nothing stays open; for no_archive and damaged,
// `damage` says why.
OpenEnd open_archive_reader(ArchiveReader& reader, const std::string& path);

// As open_archive_reader, for `file` already open at its start (the reader
// takes it over, and closes it on failure); `path` names it in messages and
// is where a cue sheet's files are looked for.
OpenEnd open_archive_stream(ArchiveReader& reader, std::FILE* file, const std::string& path);

// Takes `file`, already open at its start, as the archive file itself.
void plain_archive_reader(ArchiveReader& reader, std::FILE* file, std::string_view shown_name);

// Reads the archive's next bytes into `into`, as many as there are; returns
// how many came. Fewer than asked for: `end` says why.
std::size_t read_archive(ArchiveReader& reader, std::span<std::uint8_t> into);

void close_archive_reader(ArchiveReader& reader);

// A disc image that `folder` holds, by the names images are stored under
// (a cue sheet first, then a CHD, an ISO, the image of a .ccd or .mds set,
// a lone .bin): what to name instead of a folder without DATA.DAT.
std::optional<std::string> disc_image_in_folder(const std::string& folder);

// The archive's size in bytes when the reader can tell it: the file's
// length, or DATA.DAT's in an image. The reads go on where they stood.
std::optional<std::uint64_t> archive_size(const ArchiveReader& reader);

// The unreadable sectors whose user data overlaps DATA.DAT's bytes
// [from, from + count), oldest first.
std::span<const UnreadableSector> unreadable_sectors_in(const ArchiveReader& reader, std::uint64_t from,
                                                        std::uint64_t count);

// What is said of the unreadable sectors met in DATA.DAT: "IMAGE: 3
// unreadable sectors in DATA.DAT (the first is sector 9000)"; empty when
// there were none.
std::string unreadable_sectors_text(const ArchiveReader& reader);

// After the walk: that text as one line on standard error; false when there
// were none.
bool report_unreadable_sectors(const ArchiveReader& reader);

// Prints the line for a failed open of `path` to standard output.
void print_open_failure(OpenEnd end, const ArchiveReader& reader, const std::string& path);

// Under --pack, a CHD image is refused (pack writes no CHD): prints the
// line that says how to convert it and returns true.
bool refuse_pack_from_chd(const ArchiveReader& reader, const std::string& path);

// Prints the line for a read that ended early in chunk `chunk` to the
// failure stream: the archive's end, a read error or a damaged sector. Past
// the last chunk (no_more_chunks) only a read error or a damaged sector is
// a failure.
inline constexpr int no_more_chunks = -1;
void print_short_read(const ArchiveReader& reader, int chunk);
