#include "disc_image/archive_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "chd/chd_image.h"
#include "disc_image/container_kinds.h"
#include "disc_image/cue_sheet.h"
#include "disc_image/sector_parity.h"
#include "driver/byte_order.h"
#include "driver/messages.h"
#include "platform/ascii_case.h"
#include "platform/console_text.h"
#include "platform/file_offsets.h"
#include "platform/file_system.h"
#include "platform/path_text.h"

namespace {

constexpr std::array<std::uint8_t, 12> sync_pattern = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::string_view archive_name = "DATA.DAT";
constexpr std::string_view standard_identifier = "CD001";
constexpr std::uint64_t first_descriptor_sector = 16;
constexpr std::uint64_t most_descriptors = 32;      // a real disc has two to four
constexpr std::size_t directory_record_bytes = 33;  // before the name
// 16 MiB: some 300,000 records of short names, far more than a disc's root holds.
constexpr std::uint64_t most_root_folder_bytes = 16u << 20;

#ifdef _WIN32
constexpr std::string_view path_separators = "\\/:";
#else
constexpr std::string_view path_separators = "/";
#endif

bool has_sync(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes.size() >= at + sync_pattern.size() &&
           std::equal(sync_pattern.begin(), sync_pattern.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Where a raw sector's user data starts, by the mode in its header: 16 for
// Mode 1, 24 for Mode 2 Form 1 (behind the subheader), 0 for anything else.
constexpr std::size_t mode1_user_data_at = 16;
constexpr std::size_t mode2_user_data_at = 24;  // behind the 8-byte subheader

std::size_t raw_user_data_offset(std::span<const std::uint8_t> sector) {
    if (!has_sync(sector, 0)) return 0;
    const std::uint8_t mode = sector[15];
    if (mode == 1) return mode1_user_data_at;
    constexpr std::uint8_t form_2 = 0x20;  // in the subheader's submode byte
    if (mode == 2 && (sector[18] & form_2) == 0) return mode2_user_data_at;
    return 0;
}

OpenEnd fail_open(ArchiveReader& reader, OpenEnd end, std::string reason) {
    close_archive_reader(reader);
    reader.damage = std::move(reason);
    return end;
}

// Reads `into` from byte `offset` of the image; returns the bytes that came
// and sets `end` when they are fewer.
std::size_t read_at(ArchiveReader& reader, std::uint64_t offset, std::span<std::uint8_t> into) {
    if (reader.file_position != offset) {
        errno = 0;
        if (!seek_file(reader.file, offset)) {
            reader.file_position = UINT64_MAX;
            reader.end = ReadEnd::read_error;
            reader.error = errno != 0 ? errno : EIO;
            return 0;
        }
        reader.file_position = offset;
    }
    errno = 0;
    const std::size_t got = std::fread(into.data(), 1, into.size(), reader.file);
    const int error = errno;
    reader.file_position += got;
    if (got < into.size()) {
        if (std::ferror(reader.file)) {
            reader.end = ReadEnd::read_error;
            reader.error = error != 0 ? error : EIO;
        } else {
            reader.end = ReadEnd::end_of_archive;
        }
    }
    return got;
}

constexpr std::uint64_t sectors_read_ahead = 64;

// Raw track sector `index` from the image file, through the sectors read
// ahead. A sector that comes whole is handed out as a read of it alone
// would: what ends the read behind it is met when that sector is asked for.
std::size_t read_raw_sector(ArchiveReader& reader, std::uint64_t index, std::span<std::uint8_t> raw) {
    if (index < reader.ahead_first || index - reader.ahead_first >= reader.ahead_count) {
        reader.ahead.resize(sectors_read_ahead * reader.sector_bytes);
        const std::uint64_t sectors =
            index < reader.track_sectors ? std::min(sectors_read_ahead, reader.track_sectors - index) : 1;
        const ReadEnd end_before = reader.end;
        const std::size_t got = read_at(reader, reader.track_offset + index * reader.sector_bytes,
                                        std::span(reader.ahead).first(static_cast<std::size_t>(sectors) * raw.size()));
        reader.ahead_first = index;
        reader.ahead_count = got / raw.size();
        if (reader.ahead_count == 0) {
            std::copy_n(reader.ahead.begin(), got, raw.begin());
            return got;
        }
        reader.end = end_before;
    }
    const std::size_t at = static_cast<std::size_t>(index - reader.ahead_first) * raw.size();
    std::copy_n(reader.ahead.begin() + static_cast<std::ptrdiff_t>(at), raw.size(), raw.begin());
    return raw.size();
}

// Track sector `index` as it is stored, into `raw` (sector_bytes long):
// from the image file, or from a CHD's hunks. Fewer bytes than asked for
// with `end` set when it cannot be read.
std::size_t read_track_sector(ArchiveReader& reader, std::uint64_t index, std::span<std::uint8_t> raw) {
    if (!reader.chd) {
        if (reader.sector_bytes == user_data_bytes) {
            return read_at(reader, reader.track_offset + index * reader.sector_bytes, raw);
        }
        return read_raw_sector(reader, index, raw);
    }
    std::string damage;
    if (read_chd_frame(*reader.chd, reader.chd_first_frame + index, raw, damage)) return raw.size();
    reader.end = ReadEnd::damaged;
    reader.damage = "sector " + std::to_string(reader.first_address + index) + ": " + damage;
    return 0;
}

std::span<const std::uint8_t> user_data_of_sector(ArchiveReader& reader, std::uint64_t index);

// Whether a raw sector whose header says where its user data starts also
// carries the EDC of that data.
bool edc_holds(std::span<const std::uint8_t> raw, std::size_t data_offset) {
    const auto sector = raw.first<sector_parity_raw_bytes>();
    return data_offset == mode1_user_data_at ? mode1_edc_holds(sector) : mode2_form1_edc_holds(sector);
}

// Notes that the sector of DATA.DAT whose data starts at `archive_at` is unreadable.
void note_unreadable(ArchiveReader& reader, std::uint64_t archive_at, std::uint64_t index) {
    if (reader.unreadable_seen++ == 0) reader.first_unreadable = reader.first_address + index;
    if (reader.unreadable.size() == most_unreadable_sectors_kept) reader.unreadable.erase(reader.unreadable.begin());
    reader.unreadable.push_back({archive_at, reader.first_address + index});
}

// Sector headers count disc addresses from 00:02:00, behind the lead-in.
constexpr std::uint64_t header_address_start = 150;

std::uint8_t bcd(std::uint64_t value) { return static_cast<std::uint8_t>((value / 10) << 4 | value % 10); }

// Whether a sound raw sector's header names track sector `index` and the
// track's own mode (by where its user data starts).
bool sector_in_place(const ArchiveReader& reader, std::span<const std::uint8_t> raw, std::uint64_t index,
                     std::size_t data_offset) {
    const std::uint64_t frames = reader.first_address + index + header_address_start;
    return (reader.track_data_offset == 0 || data_offset == reader.track_data_offset) &&
           raw[12] == bcd(frames / 4500) && raw[13] == bcd(frames / 75 % 60) && raw[14] == bcd(frames % 75);
}

// A sector of DATA.DAT, read where a drive reads on: a raw sector that its
// sync, header or EDC shows damaged, or a CHD frame of a damaged hunk, gives
// the bytes it holds at the track's user data offset and is noted as
// unreadable. Only an image that ends before it, or a read error, stops.
std::span<const std::uint8_t> archive_data_of_sector(ArchiveReader& reader, std::uint64_t index,
                                                     std::uint64_t archive_at) {
    if (reader.sector_in_buffer == index || reader.sector_bytes == user_data_bytes || index >= reader.track_sectors)
        return user_data_of_sector(reader, index);
    reader.sector_in_buffer = UINT64_MAX;
    const std::span<std::uint8_t> raw = std::span<std::uint8_t>(reader.sector).first(reader.sector_bytes);
    if (read_track_sector(reader, index, raw) < raw.size()) {
        if (!reader.chd || reader.end != ReadEnd::damaged) return {};
        reader.end = ReadEnd::more;  // a damaged hunk: its frames are unreadable, the rest reads on
        std::fill(raw.begin(), raw.end(), std::uint8_t{0});
    }
    std::size_t offset = raw_user_data_offset(raw);
    if (offset == 0 || !edc_holds(raw, offset)) {
        note_unreadable(reader, archive_at, index);
        offset = reader.track_data_offset != 0 ? reader.track_data_offset : mode1_user_data_at;
    } else if (reader.first_stray_sector == UINT64_MAX && !sector_in_place(reader, raw, index, offset)) {
        reader.first_stray_sector = index;
    }
    reader.sector_in_buffer = index;
    reader.sector_data_offset = offset;
    return std::span<const std::uint8_t>(reader.sector).subspan(offset, user_data_bytes);
}

// The user data of track sector `index`, or an empty span with `end` set.
std::span<const std::uint8_t> user_data_of_sector(ArchiveReader& reader, std::uint64_t index) {
    if (reader.sector_in_buffer == index) {
        return std::span<const std::uint8_t>(reader.sector).subspan(reader.sector_data_offset, user_data_bytes);
    }
    reader.sector_in_buffer = UINT64_MAX;
    if (index >= reader.track_sectors) {
        reader.end = ReadEnd::damaged;
        reader.damage = "sector " + std::to_string(reader.first_address + index) + " lies past the end of the image";
        return {};
    }
    const std::span<std::uint8_t> raw = std::span<std::uint8_t>(reader.sector).first(reader.sector_bytes);
    if (read_track_sector(reader, index, raw) < raw.size()) return {};
    std::size_t offset = 0;
    if (reader.sector_bytes != user_data_bytes) {
        offset = raw_user_data_offset(raw);
        if (offset == 0) {
            reader.end = ReadEnd::damaged;
            reader.damage = "sector " + std::to_string(reader.first_address + index) +
                            " is not a Mode 1 or Mode 2 Form 1 data sector";
            return {};
        }
    }
    reader.sector_in_buffer = index;
    reader.sector_data_offset = offset;
    if (reader.track_data_offset == 0) reader.track_data_offset = offset;
    return std::span<const std::uint8_t>(reader.sector).subspan(offset, user_data_bytes);
}

OpenEnd damaged_by_read(ArchiveReader& reader, std::string_view what) {
    std::string reason(what);
    if (reader.end == ReadEnd::read_error) {
        reason += ": ";
        reason += std::strerror(reader.error);
    } else if (reader.end == ReadEnd::damaged) {
        reason = reader.damage;
    } else {
        reason += ": the image ends early";
    }
    return fail_open(reader, OpenEnd::damaged, std::move(reason));
}

// The track sector of file-system address `address` for `bytes` bytes, or
// false when they do not all lie in the track.
bool track_sector_of(const ArchiveReader& reader, std::uint64_t address, std::uint64_t bytes, std::uint64_t& sector) {
    if (address < reader.first_address) return false;
    sector = address - reader.first_address;
    const std::uint64_t sectors = (bytes + user_data_bytes - 1) / user_data_bytes;
    return sector <= reader.track_sectors && sectors <= reader.track_sectors - sector;
}

// "DATA.DAT" in any case, with or without the version ";1".
bool is_archive_name(std::span<const std::uint8_t> name) {
    std::size_t length = name.size();
    if (length >= 2 && name[length - 2] == ';' && name[length - 1] == '1') length -= 2;
    if (length != archive_name.size()) return false;
    return equal_in_any_case(std::string_view(reinterpret_cast<const char*>(name.data()), length), archive_name);
}

// The primary volume descriptor's sector, copied into `descriptor`.
OpenEnd read_primary_descriptor(ArchiveReader& reader, std::array<std::uint8_t, user_data_bytes>& descriptor) {
    for (std::uint64_t s = first_descriptor_sector; s < first_descriptor_sector + most_descriptors; ++s) {
        if (s >= reader.track_sectors) break;
        const std::span<const std::uint8_t> data = user_data_of_sector(reader, s);
        if (data.empty()) return damaged_by_read(reader, "volume descriptor cannot be read");
        const std::string_view identifier(reinterpret_cast<const char*>(data.data()) + 1, standard_identifier.size());
        if (identifier != standard_identifier) {
            return fail_open(reader, OpenEnd::damaged,
                             s == first_descriptor_sector ? "no ISO 9660 file system in the data track"
                                                          : "volume descriptors end without a primary one");
        }
        if (data[0] == 1) {
            std::copy(data.begin(), data.end(), descriptor.begin());
            return OpenEnd::opened;
        }
        if (data[0] == 255) break;  // the set's terminator
    }
    return fail_open(reader, OpenEnd::damaged, "no primary volume descriptor");
}

// Adds one directory record's extent of DATA.DAT; false (with the reader
// closed) when it does not fit the image.
bool add_extent(ArchiveReader& reader, const std::uint8_t* record, OpenEnd& failure) {
    if (record[26] != 0 || record[27] != 0) {
        failure = fail_open(reader, OpenEnd::damaged, "DATA.DAT is recorded interleaved");
        return false;
    }
    if (reader.extent_count == reader.extents.size()) {
        failure = fail_open(reader, OpenEnd::damaged, "DATA.DAT has more than 64 extents");
        return false;
    }
    // An extended attribute record, when there is one, comes before the data.
    const std::uint64_t address = std::uint64_t{le32(record + 2)} + record[1];
    const std::uint64_t bytes = le32(record + 10);
    if (reader.archive_cut) return true;  // the image ended in an extent before this one
    std::uint64_t sector = 0;
    if (track_sector_of(reader, address, bytes, sector)) {
        reader.extents[reader.extent_count++] = {sector, bytes};
        return true;
    }
    // An image cut short inside DATA.DAT gives what it holds, as a file cut
    // short does; one whose DATA.DAT starts past its end holds none of it.
    if (!track_sector_of(reader, address, 0, sector) || sector == reader.track_sectors) {
        failure = fail_open(reader, OpenEnd::damaged, "DATA.DAT lies past the end of the image");
        return false;
    }
    reader.extents[reader.extent_count++] = {sector, (reader.track_sectors - sector) * user_data_bytes};
    reader.archive_cut = true;
    return true;
}

// Finds DATA.DAT's records in the root folder and takes their extents. A
// file of several extents has one record for each, one after the other, all
// but the last flagged "not final".
OpenEnd find_archive_in_root(ArchiveReader& reader) {
    std::array<std::uint8_t, user_data_bytes> descriptor{};
    if (const OpenEnd end = read_primary_descriptor(reader, descriptor); end != OpenEnd::opened) return end;
    if ((descriptor[128] | descriptor[129] << 8) != user_data_bytes) {
        return fail_open(reader, OpenEnd::damaged, "logical blocks are not 2048 bytes");
    }
    const std::uint8_t* root = descriptor.data() + 156;
    const std::uint64_t root_bytes = le32(root + 10);
    std::uint64_t root_sector = 0;
    if (root[0] < 34 || !track_sector_of(reader, le32(root + 2), root_bytes, root_sector)) {
        return fail_open(reader, OpenEnd::damaged, "root folder lies outside the image");
    }
    // A disc's root folder is a few sectors; one that claims more than any
    // disc's would be walked sector by sector for nothing.
    if (root_bytes > most_root_folder_bytes) {
        return fail_open(reader, OpenEnd::damaged,
                         "root folder claims " + std::to_string(root_bytes) + " bytes, more than the " +
                             std::to_string(most_root_folder_bytes) + " a root folder is read for");
    }

    constexpr std::uint8_t is_folder = 0x02;
    constexpr std::uint8_t not_final = 0x80;
    bool more_extents = false;
    for (std::uint64_t done = 0; done < root_bytes; done += user_data_bytes) {
        const std::span<const std::uint8_t> data = user_data_of_sector(reader, root_sector + done / user_data_bytes);
        if (data.empty()) return damaged_by_read(reader, "root folder cannot be read");
        const std::size_t in_sector =
            static_cast<std::size_t>(std::min<std::uint64_t>(user_data_bytes, root_bytes - done));
        // Records never cross a sector: a zero length ends the sector's records.
        for (std::size_t at = 0; at < in_sector && data[at] != 0;) {
            const std::size_t length = data[at];
            const std::uint8_t* record = data.data() + at;
            if (length < directory_record_bytes + 1 || at + length > in_sector ||
                directory_record_bytes + record[32] > length) {
                return fail_open(reader, OpenEnd::damaged, "root folder has a broken record");
            }
            const bool archive =
                (record[25] & is_folder) == 0 && is_archive_name({record + directory_record_bytes, record[32]});
            if (more_extents && !archive) {
                return fail_open(reader, OpenEnd::damaged, "DATA.DAT's last extent is missing");
            }
            if (archive) {
                OpenEnd failure = OpenEnd::damaged;
                if (!add_extent(reader, record, failure)) return failure;
                more_extents = (record[25] & not_final) != 0;
                if (!more_extents) return OpenEnd::opened;
            }
            at += length;
        }
    }
    if (more_extents) return fail_open(reader, OpenEnd::damaged, "DATA.DAT's last extent is missing");
    close_archive_reader(reader);
    return OpenEnd::no_archive;
}

// Takes the data track at `offset` of the reader's file, `bytes` long, and
// finds DATA.DAT in its file system.
OpenEnd open_track(ArchiveReader& reader, std::uint64_t offset, std::uint64_t bytes, std::uint32_t sector_bytes,
                   std::uint64_t first_address) {
    reader.image = true;
    reader.shown_name = reader.image_path + ":" + std::string(archive_name);
    reader.head.clear();
    reader.head.shrink_to_fit();
    reader.track_offset = offset;
    reader.sector_bytes = sector_bytes;
    reader.track_sectors = bytes / sector_bytes;
    reader.first_address = first_address;
    reader.file_position = UINT64_MAX;
    reader.ahead_count = 0;
    return find_archive_in_root(reader);
}

std::string track_file_path(const std::string& sheet_path, const std::string& name) {
    const bool absolute = (!name.empty() && (name[0] == '/' || name[0] == '\\')) ||
                          (path_separators.size() > 1 && name.size() >= 2 && name[1] == ':');
    return absolute ? name : cut_behind_last_separator(sheet_path, path_separators) + name;
}

// A file the sheet names, found beside the sheet as named or, when no file
// has that spelling, in any case of its letters (as a folder's DATA.DAT is):
// sheets written on systems that ignore case name "game.bin" for "GAME.BIN".
std::string find_track_file(const std::string& sheet_path, const std::string& name) {
    const std::string path = track_file_path(sheet_path, name);
    if (is_regular_file(path) || is_folder(path)) return path;
    const std::size_t cut = path.find_last_of(path_separators);
    const std::string folder = cut == std::string::npos ? std::string(".") : path.substr(0, cut + 1);
    const std::optional<std::string> entry =
        find_entry_in_any_case(folder, cut == std::string::npos ? path : path.substr(cut + 1));
    if (!entry) return path;
    return (cut == std::string::npos ? std::string() : folder) + *entry;
}

// The sheet in the reader's head names the files; the first data track's
// file becomes the reader's file.
OpenEnd open_cue_image(ArchiveReader& reader) {
    const std::string_view text(reinterpret_cast<const char*>(reader.head.data()), reader.head.size());
    CueSheet sheet;
    std::string reason;
    if (!parse_cue_sheet(text, sheet, reason)) return fail_open(reader, OpenEnd::damaged, reason);
    read_names_in_sheet_encoding(text, sheet, [&](const std::string& name) {
        return is_regular_file(find_track_file(reader.image_path, name));
    });
    const int track = first_data_track(sheet);
    if (track < 0) return fail_open(reader, OpenEnd::damaged, "cue sheet has no data track");
    // Every file the sheet names is read or copied (pack copies them all):
    // a FIFO or a device among them is refused before any is opened, as
    // opening a FIFO without a writer waits forever.
    for (const std::string& name : sheet.files) {
        if (is_special_file(find_track_file(reader.image_path, name)))
            return fail_open(reader, OpenEnd::damaged,
                             "track file is not a regular file (a FIFO, a device or a socket): " + name);
    }

    // The lengths of the files up to the data track's own, which stays open.
    const std::size_t data_file = sheet.tracks[static_cast<std::size_t>(track)].file;
    std::vector<std::uint64_t> lengths;
    std::FILE* track_file = nullptr;
    for (std::size_t f = 0; f <= data_file; ++f) {
        const std::string path = find_track_file(reader.image_path, sheet.files[f]);
        if (is_folder(path)) {
            return fail_open(reader, OpenEnd::damaged, "track file is a folder: " + sheet.files[f]);
        }
        std::FILE* file = open_file(path, "rb");
        if (file == nullptr) {
            const int open_error = errno;
            const OpenEnd end = fail_open(reader, OpenEnd::missing_file, sheet.files[f]);
            reader.error = open_error;
            return end;
        }
        const std::optional<std::uint64_t> length = file_length(file);
        if (f == data_file) {
            track_file = file;
        } else {
            std::fclose(file);
        }
        if (!length) {
            if (track_file != nullptr) std::fclose(track_file);
            return fail_open(reader, OpenEnd::damaged, "track file's length cannot be told: " + sheet.files[f]);
        }
        lengths.push_back(*length);
    }
    DataTrackPlace place;
    if (!place_data_track(sheet, track, lengths, place, reason)) {
        std::fclose(track_file);
        return fail_open(reader, OpenEnd::damaged, reason);
    }
    std::fclose(reader.file);
    reader.file = track_file;
    reader.image_files.push_back(reader.image_path);
    for (const std::string& name : sheet.files) reader.image_files.push_back(track_file_path(reader.image_path, name));
    reader.archive_file = 1 + data_file;
    return open_track(reader, place.offset, place.bytes, place.sector_bytes, place.first_address);
}

// A CHD: its first data track, found as a cue sheet's is, read through the
// hunks. Its sectors count from the track's INDEX 01 (behind a pregap the
// CHD holds); behind other tracks they are disc addresses.
OpenEnd open_chd(ArchiveReader& reader) {
    const std::optional<std::uint64_t> length = file_length(reader.file);
    if (!length) return fail_open(reader, OpenEnd::damaged, "the image's length cannot be told");
    auto image = std::make_shared<ChdImage>();
    std::string message;
    const ChdOpen opened = open_chd_image(*image, reader.file, *length, message);
    if (opened == ChdOpen::not_read) return fail_open(reader, OpenEnd::not_read, message);
    if (opened == ChdOpen::damaged) return fail_open(reader, OpenEnd::damaged, message);
    const int track = chd_first_data_track(*image);
    if (track < 0) return fail_open(reader, OpenEnd::damaged, "the CHD has no data track");
    const ChdTrack& data = image->tracks[static_cast<std::size_t>(track)];
    std::uint64_t sectors_before = data.stored_pregap;
    for (int t = 0; t < track; ++t) sectors_before += image->tracks[static_cast<std::size_t>(t)].frames;
    const std::uint32_t sector_bytes = data.kind == ChdTrackKind::raw ? raw_sector_bytes : user_data_bytes;
    reader.chd_first_frame = data.first_frame + data.stored_pregap;
    reader.chd = std::move(image);
    return open_track(reader, 0, (data.frames - data.stored_pregap) * sector_bytes, sector_bytes,
                      track == 0 ? 0 : sectors_before);
}

// Reads the file on into the head, up to one byte past most_cue_sheet_bytes;
// `whole` tells whether it ended there. False after a read error, which is
// then reported where the walk meets it, as for the head's own.
bool read_on_as_cue_sheet(ArchiveReader& reader, bool& whole) {
    const std::size_t before = reader.head.size();
    reader.head.resize(most_cue_sheet_bytes + 1);
    errno = 0;
    const std::size_t got = std::fread(reader.head.data() + before, 1, reader.head.size() - before, reader.file);
    const int error = errno;
    reader.head.resize(before + got);
    whole = reader.head.size() <= most_cue_sheet_bytes;
    if (!std::ferror(reader.file)) return true;
    reader.head_failed = true;
    reader.head_error = error != 0 ? error : EIO;
    return false;
}

std::size_t read_plain(ArchiveReader& reader, std::span<std::uint8_t> into) {
    std::size_t got = std::min(into.size(), reader.head.size() - reader.head_next);
    std::copy_n(reader.head.begin() + static_cast<std::ptrdiff_t>(reader.head_next), got, into.begin());
    reader.head_next += got;
    if (got == into.size()) return got;
    if (reader.head_failed) {
        reader.end = ReadEnd::read_error;
        reader.error = reader.head_error;
        return got;
    }
    errno = 0;
    const std::size_t more = std::fread(into.data() + got, 1, into.size() - got, reader.file);
    const int error = errno;
    got += more;
    if (got < into.size()) {
        reader.end = std::ferror(reader.file) ? ReadEnd::read_error : ReadEnd::end_of_archive;
        reader.error = error;
    }
    return got;
}

// Cooked sectors hold nothing but user data: an extent is read in one go.
std::size_t read_extent_bytes(ArchiveReader& reader, const ArchiveExtent& extent, std::span<std::uint8_t> into) {
    if (reader.sector_bytes == user_data_bytes && !reader.chd) {
        return read_at(reader, reader.track_offset + extent.first_sector * user_data_bytes + reader.extent_done, into);
    }
    std::size_t got = 0;
    while (got < into.size()) {
        const std::uint64_t at = reader.extent_done + got;
        const std::size_t in_sector_at = at % user_data_bytes;
        const std::span<const std::uint8_t> data = archive_data_of_sector(
            reader, extent.first_sector + at / user_data_bytes, reader.archive_position + got - in_sector_at);
        if (data.empty()) break;
        const std::size_t in_sector = at % user_data_bytes;
        const std::size_t n = std::min(into.size() - got, user_data_bytes - in_sector);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(in_sector), n,
                    into.begin() + static_cast<std::ptrdiff_t>(got));
        got += n;
    }
    return got;
}

std::size_t read_image(ArchiveReader& reader, std::span<std::uint8_t> into) {
    std::size_t got = 0;
    while (got < into.size()) {
        if (reader.extent_next == reader.extent_count) {
            reader.end = ReadEnd::end_of_archive;
            break;
        }
        const ArchiveExtent& extent = reader.extents[reader.extent_next];
        if (reader.extent_done == extent.bytes) {
            ++reader.extent_next;
            reader.extent_done = 0;
            continue;
        }
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(into.size() - got, extent.bytes - reader.extent_done));
        const std::size_t came = read_extent_bytes(reader, extent, into.subspan(got, wanted));
        got += came;
        reader.archive_position += came;
        reader.extent_done += came;
        if (came < wanted) break;
    }
    return got;
}

}  // namespace

OpenEnd open_archive_stream(ArchiveReader& reader, std::FILE* file, const std::string& path) {
    reader = ArchiveReader{};
    reader.file = file;
    reader.image_path = path;
    reader.shown_name = path;

    reader.head.resize(head_bytes);
    errno = 0;
    const std::size_t got = std::fread(reader.head.data(), 1, head_bytes, file);
    const int error = errno;
    reader.head.resize(got);
    if (std::ferror(file)) {
        // Reported where the walk meets it, as for any read of the archive.
        reader.head_failed = true;
        reader.head_error = error != 0 ? error : EIO;
        return OpenEnd::opened;
    }
    bool whole = got < head_bytes;
    if (!whole && looks_like_cue_sheet(reader.head, true)) {
        // Text that starts as a cue sheet and runs past the head: a sheet of
        // many tracks and comments is read on, up to its limit.
        if (!read_on_as_cue_sheet(reader, whole)) return OpenEnd::opened;
        if (!whole && looks_like_cue_sheet(reader.head, true)) {
            return fail_open(reader, OpenEnd::damaged,
                             "a cue sheet longer than " + std::to_string(most_cue_sheet_bytes) + " bytes is not read");
        }
    }
    const std::span<const std::uint8_t> head = reader.head;
    const ContainerKind container = container_kind(head);
    if (container == ContainerKind::chd) return open_chd(reader);
    if (container != ContainerKind::none) {
        return fail_open(reader, OpenEnd::not_read, std::string(container_advice(container)));
    }
    if (looks_like_cue_sheet(head, whole)) return open_cue_image(reader);

    // Raw sectors: the sync pattern at the start of the first two sectors.
    std::uint32_t raw_bytes = 0;
    if (has_sync(head, 0)) {
        if (has_sync(head, raw_sector_bytes)) {
            raw_bytes = raw_sector_bytes;
        } else if (has_sync(head, raw_sector_with_subchannel_bytes)) {
            raw_bytes = raw_sector_with_subchannel_bytes;
        }
    }
    const std::size_t descriptor_at = first_descriptor_sector * user_data_bytes;
    const bool cooked = head.size() >= descriptor_at + 6 &&
                        std::string_view(reinterpret_cast<const char*>(head.data()) + descriptor_at + 1,
                                         standard_identifier.size()) == standard_identifier;
    if (raw_bytes == 0 && !cooked) return OpenEnd::opened;  // the archive file itself

    const std::optional<std::uint64_t> length = file_length(file);
    if (!length) return fail_open(reader, OpenEnd::damaged, "the image's length cannot be told");
    reader.image_files.push_back(reader.image_path);
    return open_track(reader, 0, *length, raw_bytes != 0 ? raw_bytes : user_data_bytes, 0);
}

OpenEnd open_archive_reader(ArchiveReader& reader, const std::string& path) {
    errno = 0;
    std::FILE* file = open_file(path, "rb");
    if (file == nullptr) {
        const int error = errno;
        reader = ArchiveReader{};
        reader.shown_name = path;
        reader.error = error != 0 ? error : ENOENT;
        return OpenEnd::cannot_open;
    }
    return open_archive_stream(reader, file, path);
}

void plain_archive_reader(ArchiveReader& reader, std::FILE* file, std::string_view shown_name) {
    reader = ArchiveReader{};
    reader.file = file;
    reader.shown_name = shown_name;
}

std::size_t read_archive(ArchiveReader& reader, std::span<std::uint8_t> into) {
    reader.end = ReadEnd::more;
    return reader.image ? read_image(reader, into) : read_plain(reader, into);
}

void close_archive_reader(ArchiveReader& reader) {
    if (reader.file != nullptr) std::fclose(reader.file);
    reader.file = nullptr;
    reader.chd.reset();
}

std::optional<std::string> disc_image_in_folder(const std::string& folder) {
    const std::optional<std::vector<std::string>> names = folder_entry_names(folder);
    if (!names) return std::nullopt;
    for (const std::string_view extension : {".cue", ".chd", ".iso", ".img", ".mdf", ".bin"}) {
        for (const std::string& name : *names) {
            if (name.size() > extension.size() &&
                equal_in_any_case(std::string_view(name).substr(name.size() - extension.size()), extension))
                return name;
        }
    }
    return std::nullopt;
}

std::span<const UnreadableSector> unreadable_sectors_in(const ArchiveReader& reader, std::uint64_t from,
                                                        std::uint64_t count) {
    const auto& all = reader.unreadable;
    const auto first = std::lower_bound(all.begin(), all.end(), from, [](const UnreadableSector& s, std::uint64_t at) {
        return s.archive_at + user_data_bytes <= at;
    });
    auto last = first;
    while (last != all.end() && last->archive_at < from + count) ++last;
    return {first, last};
}

std::string unreadable_sectors_text(const ArchiveReader& reader) {
    if (reader.unreadable_seen == 0) return {};
    return console_path(reader.image_path) + ": " + std::to_string(reader.unreadable_seen) + " unreadable sector" +
           (reader.unreadable_seen == 1 ? "" : "s") + " in DATA.DAT (the first is sector " +
           std::to_string(reader.first_unreadable) + ")";
}

bool report_unreadable_sectors(const ArchiveReader& reader) {
    const std::string text = unreadable_sectors_text(reader);
    if (text.empty()) return false;
    std::fflush(stdout);
    print_text(stderr, "dat2bmp: %s\n", text.c_str());
    return true;
}

std::optional<std::uint64_t> archive_size(const ArchiveReader& reader) {
    if (!reader.image) {
        // Told without moving the reads on: the file is put back where it stood.
        if (reader.file == nullptr) return std::nullopt;
        const std::optional<std::uint64_t> position = file_position(reader.file);
        if (!position) return std::nullopt;
        const std::optional<std::uint64_t> length = file_length(reader.file);
        if (!seek_file(reader.file, *position)) return std::nullopt;
        return length;
    }
    std::uint64_t bytes = 0;
    for (std::size_t e = 0; e < reader.extent_count; ++e) bytes += reader.extents[e].bytes;
    return bytes;
}

void print_open_failure(OpenEnd end, const ArchiveReader& reader, const std::string& path) {
    switch (end) {
        case OpenEnd::opened: return;
        case OpenEnd::cannot_open:
            print_failure(false, "file open error![%s]\n", console_path(path).c_str());
            print_reason(console_path(path), reader.error != 0 ? reader.error : ENOENT);
            return;
        case OpenEnd::no_archive:
            print_failure(false, "disc image has no DATA.DAT in its root folder: %s\n", console_path(path).c_str());
            return;
        case OpenEnd::damaged:
            print_failure(false, "disc image is damaged: %s: %s\n", console_path(path).c_str(),
                          console_path(reader.damage).c_str());
            return;
        case OpenEnd::not_read:
            print_failure(false, "%s: %s\n", console_path(path).c_str(), reader.damage.c_str());
            return;
        case OpenEnd::missing_file:
            print_failure(false, "cue sheet names %s, which cannot be opened: %s\n", console_path(reader.damage).c_str(),
                          failure_reason(reader.error != 0 ? reader.error : ENOENT).c_str());
            return;
    }
}

bool refuse_pack_from_chd(const ArchiveReader& reader, const std::string& path) {
    if (!reader.chd) return false;
    const std::string shown = console_path(path);
    std::string cue = shown;
    if (cue.size() > 4 && (cue.ends_with(".chd") || cue.ends_with(".CHD"))) cue.resize(cue.size() - 4);
    cue += ".cue";
    print_failure(false,
                  "%s: a CHD image, which --pack does not write: convert it first "
                  "(chdman extractcd -i %s -o %s), then pack the cue sheet\n",
                  shown.c_str(), shown.c_str(), cue.c_str());
    return true;
}

void print_short_read(const ArchiveReader& reader, int chunk) {
    switch (reader.end) {
        case ReadEnd::read_error:
            if (chunk == no_more_chunks) {
                print_failure(true, "read error past the last chunk of %s: %s\n",
                              console_path(reader.shown_name).c_str(), std::strerror(reader.error));
            } else {
                print_failure(true, "read error in chunk %d of %s: %s\n", chunk,
                              console_path(reader.shown_name).c_str(), std::strerror(reader.error));
            }
            print_reason(console_path(reader.shown_name), reader.error);
            return;
        case ReadEnd::damaged:
            print_failure(true, "disc image is damaged: %s: %s\n", console_path(reader.image_path).c_str(),
                          reader.damage.c_str());
            return;
        case ReadEnd::more:
        case ReadEnd::end_of_archive:
            print_failure(true, "archive ends in chunk %d: %s\n", chunk, console_path(reader.shown_name).c_str());
            return;
    }
}
