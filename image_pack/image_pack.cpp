#include "image_pack/image_pack.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "bitmap/output_file.h"
#include "disc_image/archive_reader.h"
#include "disc_image/sector_parity.h"
#include "driver/output_folder.h"
#include "patch/vcdiff_writer.h"
#include "platform/console_text.h"
#include "platform/file_offsets.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t copy_piece_bytes = 1 << 20;
// Sector headers count disc addresses from 00:02:00, behind the lead-in.
constexpr std::uint64_t header_address_start = 150;
constexpr std::size_t sync_bytes = 12;
constexpr std::size_t mode1_user_data_offset = 16;
constexpr std::size_t mode2_user_data_offset = 24;  // behind the 8-byte subheader
constexpr std::uint8_t form_2 = 0x20;  // in the Mode 2 subheader's submode byte
constexpr const char* archive_name = "DATA.DAT";
constexpr const char* patch_extension = ".xdelta";
// The side files of a raw image that has no cue sheet: CloneCD's control
// file and subchannel data, Alcohol's descriptor.
constexpr std::array<const char*, 3> companion_extensions = {".ccd", ".sub", ".mds"};

#ifdef _WIN32
constexpr std::string_view path_separators = "\\/:";
#else
constexpr std::string_view path_separators = "/";
#endif

int fail(const std::string& message) {
    print_text(stderr, "dat2bmp: %s\n", message.c_str());
    return 1;
}

std::string base_name(const std::string& path) {
    return path.substr(cut_behind_last_separator(path, path_separators).size());
}

bool read_exactly(std::FILE* file, std::span<std::uint8_t> into) {
    return std::fread(into.data(), 1, into.size(), file) == into.size();
}

std::string read_failure(const std::string& path, std::FILE* file) {
    if (std::ferror(file)) return "read error in " + console_path(path) + ": " + failure_reason(errno != 0 ? errno : EIO);
    return "read error in " + console_path(path) + ": the file ends early";
}

// ---- the sectors DATA.DAT lies in ---------------------------------------

// One track sector that holds bytes of DATA.DAT.
struct ArchiveSector {
    std::uint64_t track_sector = 0;
    std::uint64_t archive_offset = 0;  // DATA.DAT's offset of its first byte there
    std::uint32_t bytes = 0;           // how many: 2048 but in an extent's last sector
};

// Calls visit(sector) for every sector of DATA.DAT's extents, in the
// archive's order, until it returns false.
template <typename Visit>
bool each_archive_sector(const ArchiveReader& reader, Visit visit) {
    std::uint64_t archive_offset = 0;
    for (std::size_t e = 0; e < reader.extent_count; ++e) {
        const ArchiveExtent& extent = reader.extents[e];
        for (std::uint64_t done = 0; done < extent.bytes; done += user_data_bytes) {
            const ArchiveSector sector{
                extent.first_sector + done / user_data_bytes, archive_offset + done,
                static_cast<std::uint32_t>(std::min<std::uint64_t>(user_data_bytes, extent.bytes - done))};
            if (!visit(sector)) return false;
        }
        archive_offset += extent.bytes;
    }
    return true;
}

std::uint64_t extents_bytes(const ArchiveReader& reader) {
    std::uint64_t bytes = 0;
    for (std::size_t e = 0; e < reader.extent_count; ++e) bytes += reader.extents[e].bytes;
    return bytes;
}

// Calls visit(stretch, from, count) for each piece of DATA.DAT's bytes
// [at, at + count) that a changed stretch holds, `from` its archive offset.
template <typename Visit>
void each_changed_piece(const ArchiveChanges& changes, std::uint64_t at, std::uint64_t count, Visit visit) {
    const std::vector<ChangedStretch>& all = changes.stretches;
    auto stretch = std::upper_bound(all.begin(), all.end(), at, [](std::uint64_t offset, const ChangedStretch& s) {
        return offset < s.archive_offset + s.bytes;
    });
    for (; stretch != all.end() && stretch->archive_offset < at + count; ++stretch) {
        const std::uint64_t from = std::max(at, stretch->archive_offset);
        const std::uint64_t to = std::min(at + count, stretch->archive_offset + stretch->bytes);
        visit(*stretch, from, static_cast<std::size_t>(to - from));
    }
}

std::size_t pool_offset(const ChangedStretch& stretch, std::uint64_t from) {
    return stretch.pool_at + static_cast<std::size_t>(from - stretch.archive_offset);
}

// The sectors whose share of DATA.DAT differs between the two archives, in
// the archive's order.
std::vector<ArchiveSector> changed_sectors(const ArchiveReader& reader, const ArchiveChanges& changes) {
    std::vector<ArchiveSector> changed;
    each_archive_sector(reader, [&](const ArchiveSector& sector) {
        bool differs = false;
        each_changed_piece(changes, sector.archive_offset, sector.bytes,
                           [&](const ChangedStretch& stretch, std::uint64_t from, std::size_t count) {
                               const std::size_t at = pool_offset(stretch, from);
                               differs = differs || std::memcmp(changes.old_bytes.data() + at,
                                                                changes.new_bytes.data() + at, count) != 0;
                           });
        if (differs) changed.push_back(sector);
        return true;
    });
    return changed;
}

// How the image's sectors hold user data.
struct SectorGeometry {
    std::uint64_t track_offset = 0;
    std::uint32_t sector_bytes = user_data_bytes;  // 2048, 2352 or 2448
    std::uint64_t first_address = 0;
    std::uint8_t mode = 0;            // raw sectors: 1 or 2 (Form 1); 0 for user data only
    std::size_t data_offset = 0;      // where the user data starts in a sector
    bool raw() const { return sector_bytes != user_data_bytes; }
    std::uint64_t file_offset(std::uint64_t track_sector) const { return track_offset + track_sector * sector_bytes; }
};

std::uint8_t bcd(std::uint64_t value) { return static_cast<std::uint8_t>((value / 10) << 4 | value % 10); }

std::string header_address_text(std::span<const std::uint8_t> raw) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x", raw[12], raw[13], raw[14]);
    return text;
}

// Why the raw sector at disc address `address` is not a data sector of the
// form DATA.DAT's sectors have, or empty when it is one.
std::string sector_fault(std::span<const std::uint8_t> raw, std::uint64_t address, std::uint8_t mode) {
    constexpr std::array<std::uint8_t, sync_bytes> sync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (!std::equal(sync.begin(), sync.end(), raw.begin())) return "is no data sector (its sync pattern is missing)";
    if (raw[15] != 1 && raw[15] != 2) return "is no data sector (mode " + std::to_string(raw[15]) + ")";
    if (raw[15] != mode) {
        return "is a Mode " + std::to_string(raw[15]) + " sector among Mode " + std::to_string(mode) + " sectors";
    }
    if (mode == 2 && (raw[18] & form_2) != 0) return "is a Mode 2 Form 2 sector";
    const std::uint64_t frames = address + header_address_start;
    if (raw[12] != bcd(frames / 4500) || raw[13] != bcd(frames / 75 % 60) || raw[14] != bcd(frames % 75)) {
        return "has a bad header (address " + header_address_text(raw) + ")";
    }
    return {};
}

bool edc_holds(std::span<const std::uint8_t> raw, std::uint8_t mode) {
    const std::span<const std::uint8_t, sector_parity_raw_bytes> sector(raw.data(), sector_parity_raw_bytes);
    return mode == 1 ? mode1_edc_holds(sector) : mode2_form1_edc_holds(sector);
}

// Calls visit(first, end) for each run of changed[first, end): sectors one
// after another in the file, at most `most` of them; stops when it returns false.
template <typename Visit>
bool each_run_of_sectors(std::span<const ArchiveSector> changed, std::size_t most, Visit visit) {
    for (std::size_t first = 0; first < changed.size();) {
        std::size_t end = first + 1;
        while (end < changed.size() && end - first < most &&
               changed[end].track_sector == changed[end - 1].track_sector + 1) {
            ++end;
        }
        if (!visit(first, end)) return false;
        first = end;
    }
    return true;
}

bool read_sectors(std::FILE* file, const std::string& path, const SectorGeometry& geometry,
                  std::uint64_t track_sector, std::span<std::uint8_t> into, std::string& error) {
    errno = 0;
    if (seek_file(file, geometry.file_offset(track_sector)) && read_exactly(file, into)) return true;
    error = read_failure(path, file);
    return false;
}

// Checks the raw sectors of DATA.DAT before any is rewritten. The walk that
// read the archive has checked each one's sync, form and EDC (the pack
// takes no archive with an unreadable sector) and noted the first whose
// header names another address or mode: that one refuses the image. Each
// sector to be rewritten is read again and checked in full, for new parity
// over a damaged sector would make the damage look sound; the others are
// not read again.
bool check_raw_sectors(std::FILE* file, const std::string& path, const ArchiveReader& reader,
                       std::span<const ArchiveSector> changed, const SectorGeometry& geometry,
                       std::vector<std::uint8_t>& buffer, std::string& error) {
    const auto fault = [&](std::uint64_t track_sector, const std::string& what) {
        error = "cannot write " + console_path(path) + " back: sector " +
                std::to_string(geometry.first_address + track_sector) + " inside DATA.DAT " + what;
        return false;
    };
    if (reader.first_stray_sector != UINT64_MAX) {
        const std::span<std::uint8_t> raw = std::span(buffer).first(geometry.sector_bytes);
        if (!read_sectors(file, path, geometry, reader.first_stray_sector, raw, error)) return false;
        const std::string what =
            sector_fault(raw, geometry.first_address + reader.first_stray_sector, geometry.mode);
        return fault(reader.first_stray_sector, what.empty() ? "has moved since it was read" : what);
    }
    const std::size_t most = buffer.size() / geometry.sector_bytes;
    return each_run_of_sectors(changed, most, [&](std::size_t first, std::size_t end) {
        const std::span<std::uint8_t> run = std::span(buffer).first((end - first) * geometry.sector_bytes);
        if (!read_sectors(file, path, geometry, changed[first].track_sector, run, error)) return false;
        for (std::size_t k = first; k < end; ++k) {
            const std::span<const std::uint8_t> raw = std::span<const std::uint8_t>(run).subspan(
                (k - first) * geometry.sector_bytes, geometry.sector_bytes);
            const std::uint64_t track_sector = changed[k].track_sector;
            if (const std::string what = sector_fault(raw, geometry.first_address + track_sector, geometry.mode);
                !what.empty()) {
                return fault(track_sector, what);
            }
            if (!edc_holds(raw, geometry.mode)) {
                return fault(track_sector,
                             "is to be rewritten but fails its EDC check; new parity would hide the damage");
            }
        }
        return true;
    });
}

// ---- writing the files --------------------------------------------------

enum class OutputRole : std::uint8_t {
    copy,           // an input file byte for byte
    patched_image,  // the input file holding DATA.DAT, changed sectors rewritten
    new_archive,    // the new DATA.DAT itself
    patch,          // the VCDIFF patch of the file holding DATA.DAT
};

struct ImageOutput {
    OutputRole role = OutputRole::copy;
    std::string source;  // the input file it comes from, for copy and patched_image
    std::string path;    // its own name in the output folder, as the user named the folder
    std::string temporary;
};

struct Writing {
    SectorGeometry geometry;
    std::vector<ArchiveSector> changed;  // by their place in the file
    const ArchiveChanges* changes = nullptr;
    std::span<const std::uint8_t> new_archive;  // whole, when the archive is the file itself
    std::vector<std::uint8_t> buffer;
    // What the patch needs: where the patched file differs from its source.
    std::uint64_t patched_length = 0;
    std::vector<ChangedRun> runs;
    std::vector<std::uint8_t> run_bytes;
};

bool write_all(std::FILE* out, std::span<const std::uint8_t> bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

// Copies `count` bytes from byte `at` of `in` to byte `at` of `out` (the
// two files mirror each other up to there): inside the system where it
// can, the rest in pieces of the buffer's size.
bool copy_bytes(std::FILE* in, std::FILE* out, std::uint64_t at, std::uint64_t count,
                std::vector<std::uint8_t>& buffer, const ImageOutput& file, std::string& error) {
    if (count == 0) return true;
    if (std::fflush(out) != 0) {
        error = "cannot write " + console_path(file.path) + ": " + failure_reason(errno);
        return false;
    }
    const std::uint64_t copied = copy_in_system(in, at, out, at, count);
    if (!seek_file(in, at + copied) || !seek_file(out, at + copied)) {
        error = "cannot copy " + console_path(file.source) + ": " + failure_reason(errno);
        return false;
    }
    count -= copied;
    while (count > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
        errno = 0;
        if (!read_exactly(in, std::span(buffer).first(piece))) {
            error = read_failure(file.source, in);
            return false;
        }
        if (!write_all(out, std::span(buffer).first(piece))) {
            error = "cannot write " + console_path(file.path) + ": " + failure_reason(errno);
            return false;
        }
        count -= piece;
    }
    return true;
}

std::optional<std::uint64_t> length_of(std::FILE* in, const ImageOutput& file, std::string& error) {
    errno = 0;
    const std::optional<std::uint64_t> length = file_length(in);
    if (!length || !seek_file(in, 0)) {
        error = "cannot read " + console_path(file.source) + ": its length cannot be told";
        return std::nullopt;
    }
    return length;
}

// Copies all of `in`.
bool copy_whole(std::FILE* in, std::FILE* out, std::vector<std::uint8_t>& buffer, const ImageOutput& file,
                std::string& error) {
    const std::optional<std::uint64_t> length = length_of(in, file, error);
    return length && copy_bytes(in, out, 0, *length, buffer, file, error);
}

// `sector` with its share of DATA.DAT's new bytes, sealed again.
void rewrite_sector(std::span<std::uint8_t> sector, const ArchiveSector& change, const Writing& writing) {
    const SectorGeometry& g = writing.geometry;
    const ArchiveChanges& changes = *writing.changes;
    // The bytes no stretch holds are the old ones, already in the sector.
    std::uint8_t* const data = sector.data() + g.data_offset;
    each_changed_piece(changes, change.archive_offset, change.bytes,
                       [&](const ChangedStretch& stretch, std::uint64_t from, std::size_t count) {
                           std::memcpy(data + static_cast<std::size_t>(from - change.archive_offset),
                                       changes.new_bytes.data() + pool_offset(stretch, from), count);
                       });
    if (!g.raw()) return;
    const std::span<std::uint8_t, sector_parity_raw_bytes> raw(sector.data(), sector_parity_raw_bytes);
    if (g.mode == 1) {
        seal_mode1_sector(raw);
    } else {
        seal_mode2_form1_sector(raw);
    }
}

// Copies the file holding DATA.DAT whole (inside the system where it can),
// then writes its changed sectors over their copies, each run read from the
// original and rewritten in the second half of the buffer, and notes the
// bytes that differ for the patch. Only the rewritten sectors pass through
// the process.
bool write_patched_copy(std::FILE* in, std::FILE* out, const ImageOutput& file, Writing& writing, std::string& error) {
    const std::optional<std::uint64_t> length = length_of(in, file, error);
    if (!length) return false;
    writing.patched_length = *length;
    if (!copy_bytes(in, out, 0, *length, writing.buffer, file, error)) return false;
    const SectorGeometry& g = writing.geometry;
    const std::size_t half = writing.buffer.size() / 2;
    return each_run_of_sectors(writing.changed, half / g.sector_bytes, [&](std::size_t first, std::size_t end) {
        const std::uint64_t at = g.file_offset(writing.changed[first].track_sector);
        const std::size_t bytes = (end - first) * g.sector_bytes;
        const std::span<std::uint8_t> old_bytes = std::span(writing.buffer).first(bytes);
        const std::span<std::uint8_t> new_bytes = std::span(writing.buffer).subspan(half, bytes);
        if (!read_sectors(in, file.source, g, writing.changed[first].track_sector, old_bytes, error)) return false;
        std::copy(old_bytes.begin(), old_bytes.end(), new_bytes.begin());
        for (std::size_t k = first; k < end; ++k) {
            rewrite_sector(new_bytes.subspan((k - first) * g.sector_bytes, g.sector_bytes), writing.changed[k],
                           writing);
        }
        errno = 0;
        if (!seek_file(out, at) || !write_all(out, new_bytes)) {
            error = "cannot write " + console_path(file.path) + ": " + failure_reason(errno != 0 ? errno : EIO);
            return false;
        }
        add_changed_runs(at, old_bytes, new_bytes, writing.runs, writing.run_bytes);
        return true;
    });
}

// Writes one file under its temporary name.
bool write_output(const ImageOutput& file, Writing& writing, std::string& error) {
    errno = 0;
    std::FILE* out = open_file(file.temporary, "wb");
    if (out == nullptr) {
        error = "cannot create " + console_path(file.path) + ": " + failure_reason(errno);
        return false;
    }
    bool done = true;
    if (file.role == OutputRole::copy || file.role == OutputRole::patched_image) {
        errno = 0;
        std::FILE* in = open_file(file.source, "rb");
        if (in == nullptr) {
            error = "cannot open " + console_path(file.source) + ": " + failure_reason(errno);
            done = false;
        } else {
            if (file.role == OutputRole::patched_image) {
                done = write_patched_copy(in, out, file, writing, error);
            } else {
                done = copy_whole(in, out, writing.buffer, file, error);
            }
            std::fclose(in);
        }
    } else if (file.role == OutputRole::new_archive) {
        done = write_all(out, writing.new_archive);
        if (!done) error = "cannot write " + console_path(file.path) + ": " + failure_reason(errno);
    } else {
        const std::vector<std::uint8_t> delta = same_length_delta(writing.patched_length, writing.runs, writing.run_bytes);
        done = write_all(out, delta);
        if (!done) error = "cannot write " + console_path(file.path) + ": " + failure_reason(errno);
    }
    // A full disk often shows only when the last buffer goes out.
    const int close_error = std::fclose(out) == 0 ? 0 : (errno != 0 ? errno : EIO);
    if (done && close_error != 0) {
        error = "cannot write " + console_path(file.path) + ": " + failure_reason(close_error);
        done = false;
    }
    return done;
}

// Writes every file under its temporary name, one after another (the tool
// runs as one thread): the patched file, the patch, the plain copies. False,
// with the failure's line, when any file could not be written.
bool write_outputs(const std::vector<ImageOutput>& files, Writing& writing, std::string& error) {
    for (const ImageOutput& file : files) {
        if (!write_output(file, writing, error)) return false;
    }
    return true;
}

void remove_temporaries(const std::vector<ImageOutput>& files) {
    remove_all_on_interrupt(nullptr, 0);
    for (const ImageOutput& file : files) remove_file(file.temporary);
}

// ---- what is written ----------------------------------------------------

// The files a raw image without a cue sheet has beside it under its own
// stem, found in any case of their names.
std::vector<std::string> companion_files(const std::string& image_path) {
    std::vector<std::string> found;
    const std::string folder = cut_behind_last_separator(image_path, path_separators);
    const std::string name = base_name(image_path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return found;
    for (const char* extension : companion_extensions) {
        const std::optional<std::string> entry =
            find_entry_in_any_case(folder.empty() ? "." : folder, name.substr(0, dot) + extension);
        if (entry && is_regular_file(folder + *entry)) found.push_back(folder + *entry);
    }
    return found;
}

std::string output_path(const std::string& folder, const std::string& name) {
    std::string path = folder;
    if (path.back() != folder_separator() && path.back() != '/') path.push_back(folder_separator());
    return path + name;
}

// The files to write, with the image's inputs; an empty list, with `error`,
// when the image cannot be written back as it is.
std::vector<ImageOutput> plan_outputs(const ImagePackRequest& request, const ArchiveReader& reader,
                                     std::vector<std::string>& inputs, std::string& error) {
    std::vector<ImageOutput> files;
    inputs.push_back(request.archive_path);
    if (!reader.image) {
        files.push_back({OutputRole::new_archive, {}, output_path(request.output_folder, archive_name), {}});
        if (request.patch) {
            files.push_back({OutputRole::patch, {}, files[0].path + patch_extension, {}});
        }
        return files;
    }
    std::vector<std::string> sources = reader.image_files;
    const std::string sheet_folder = cut_behind_last_separator(reader.image_path, path_separators);
    for (std::size_t i = 1; i < sources.size(); ++i) {
        if (cut_behind_last_separator(sources[i], path_separators) != sheet_folder) {
            error = "cannot write " + console_path(reader.image_path) + " back: its cue sheet names a file outside " +
                    "its own folder (" + console_path(sources[i]) + "); put the track files beside the sheet";
            return {};
        }
    }
    if (sources.size() == 1) {
        const std::vector<std::string> companions = companion_files(sources[0]);
        sources.insert(sources.end(), companions.begin(), companions.end());
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        inputs.push_back(sources[i]);
        const std::string name = base_name(sources[i]);
        const OutputRole role = i == reader.archive_file ? OutputRole::patched_image : OutputRole::copy;
        // A sheet may name one file for several tracks: it is written once,
        // patched when one of them is the data track.
        const auto listed = std::find_if(files.begin(), files.end(), [&](const ImageOutput& file) {
            return base_name(file.path) == name;
        });
        if (listed != files.end()) {
            if (role == OutputRole::patched_image) listed->role = role;
            continue;
        }
        files.push_back({role, sources[i], output_path(request.output_folder, name), {}});
    }
    if (request.patch) {
        const std::string patched = output_path(request.output_folder, base_name(sources[reader.archive_file]));
        files.push_back({OutputRole::patch, {}, patched + patch_extension, {}});
    }
    return files;
}

// The first output that would replace a file being read, or null.
const ImageOutput* replacing_an_input(const std::vector<ImageOutput>& files, const std::vector<std::string>& inputs,
                                     std::string& input) {
    for (const ImageOutput& file : files) {
        for (const std::string& each : inputs) {
            if (is_same_file(file.path, each)) {
                input = each;
                return &file;
            }
        }
    }
    return nullptr;
}

std::string written_names(const std::vector<ImageOutput>& files) {
    std::string names;
    for (const ImageOutput& file : files) {
        names += names.empty() ? "; written: " : ", ";
        names += console_path(file.path);
    }
    return names;
}

}  // namespace

void note_archive_bytes(ArchiveChanges& changes, std::span<const std::uint8_t> old_bytes,
                        std::span<const std::uint8_t> new_bytes) {
    const std::uint64_t at = changes.archive_bytes;
    changes.archive_bytes += old_bytes.size();
    if (old_bytes.data() == new_bytes.data() || std::memcmp(old_bytes.data(), new_bytes.data(), old_bytes.size()) == 0)
        return;
    const std::size_t first = static_cast<std::size_t>(
        std::mismatch(old_bytes.begin(), old_bytes.end(), new_bytes.begin()).first - old_bytes.begin());
    const std::size_t end = static_cast<std::size_t>(
        old_bytes.rend() - std::mismatch(old_bytes.rbegin(), old_bytes.rend(), new_bytes.rbegin()).first);
    changes.stretches.push_back({at + first, end - first, changes.old_bytes.size()});
    changes.old_bytes.insert(changes.old_bytes.end(), old_bytes.begin() + static_cast<std::ptrdiff_t>(first),
                             old_bytes.begin() + static_cast<std::ptrdiff_t>(end));
    changes.new_bytes.insert(changes.new_bytes.end(), new_bytes.begin() + static_cast<std::ptrdiff_t>(first),
                             new_bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

int write_packed_image(const ImagePackRequest& request, const ArchiveReader& reader, const ArchiveChanges& changes,
                       std::span<const std::uint8_t> new_archive, const std::string& summary) {
    if (reader.image && changes.archive_bytes != extents_bytes(reader)) {
        return fail("cannot write " + console_path(reader.image_path) + " back: DATA.DAT was not read whole");
    }
    if (!reader.image && new_archive.size() != changes.archive_bytes) {
        return fail("the new archive's length differs from the old one's: it cannot take the old one's place");
    }
    std::string error;
    std::vector<std::string> inputs;
    std::vector<ImageOutput> files = plan_outputs(request, reader, inputs, error);
    if (files.empty()) return fail(error);
    const auto check_outputs = [&] {
        std::string input;
        const ImageOutput* file = replacing_an_input(files, inputs, input);
        if (file == nullptr) return true;
        error = console_path(file->path) + " would replace " + console_path(input) +
                ", a file being read; name another output folder";
        return false;
    };
    if (!check_outputs()) return fail(error);
    for (const ImageOutput& file : files) {
        // Found now, not when the files are renamed one by one.
        if (is_folder(file.path)) return fail(console_path(file.path) + " is a folder; name another output folder");
    }

    Writing writing;
    writing.changes = &changes;
    writing.new_archive = new_archive;
    writing.buffer.resize(copy_piece_bytes);
    if (reader.image) {
        SectorGeometry& g = writing.geometry;
        g = {reader.track_offset, reader.sector_bytes, reader.first_address, 0, 0};
        if (g.raw()) {
            // The track's mode, by where its sectors' user data starts, as
            // the reader found it; a sector of another mode was noted as a stray.
            g.mode = reader.track_data_offset == mode2_user_data_offset ? 2 : 1;
            g.data_offset = g.mode == 2 ? mode2_user_data_offset : mode1_user_data_offset;
        }
        writing.changed = changed_sectors(reader, changes);
        std::sort(writing.changed.begin(), writing.changed.end(),
                  [](const ArchiveSector& a, const ArchiveSector& b) { return a.track_sector < b.track_sector; });
        for (std::size_t i = 1; i < writing.changed.size(); ++i) {
            if (writing.changed[i].track_sector == writing.changed[i - 1].track_sector) {
                return fail("cannot write " + console_path(reader.image_path) +
                            " back: DATA.DAT's extents share a sector");
            }
        }
        const std::string& source = reader.image_files[reader.archive_file];
        if (writing.geometry.raw()) {
            errno = 0;
            std::FILE* in = open_file(source, "rb");
            if (in == nullptr) return fail("cannot open " + console_path(source) + ": " + failure_reason(errno));
            const bool sound = check_raw_sectors(in, source, reader, writing.changed, writing.geometry,
                                                 writing.buffer, error);
            std::fclose(in);
            if (!sound) return fail(error);
        }
    } else {
        writing.patched_length = changes.archive_bytes;
        for (const ChangedStretch& stretch : changes.stretches) {
            add_changed_runs(stretch.archive_offset,
                             std::span(changes.old_bytes).subspan(stretch.pool_at, stretch.bytes),
                             std::span(changes.new_bytes).subspan(stretch.pool_at, stretch.bytes), writing.runs,
                             writing.run_bytes);
        }
    }

    // The folder is made now, and removed again when the files cannot be written.
    const std::vector<std::filesystem::path> made = missing_folders(request.output_folder);
    std::string reason;
    const std::optional<std::string> folder = prepare_output_folder(request.output_folder, folder_separator(), reason);
    if (!folder) return fail("output folder cannot be written: " + console_path(request.output_folder) + ": " + reason);
    const auto give_up = [&] {
        remove_temporaries(files);
        remove_made_folders(made);
        return fail(error);
    };
    prepare_output_files(*folder);
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i].temporary = temporary_file_name(*folder, own_process_id(), static_cast<int>(i));
    }
    std::vector<const char*> temporaries;
    for (const ImageOutput& file : files) temporaries.push_back(file.temporary.c_str());
    remove_all_on_interrupt(temporaries.data(), temporaries.size());
    if (!write_outputs(files, writing, error)) return give_up();
    if (!check_outputs()) return give_up();  // a link made meanwhile in the output folder
    for (const ImageOutput& file : files) {
        if (!replace_file(file.temporary, file.path)) {
            error = "cannot rename " + console_path(file.temporary) + " to " + console_path(file.path) + ": " +
                    failure_reason(errno);
            return give_up();
        }
    }
    remove_all_on_interrupt(nullptr, 0);
    const std::string line = summary + written_names(files);
    std::printf("%s\n", line.c_str());
    return 0;
}
