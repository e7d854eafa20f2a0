// Putting a packed archive back where it came from: into the disc image it
// was read from, rewriting in place only the sectors whose user data
// changes (with new EDC and ECC for raw sectors) and copying every other
// file of the image byte for byte; or, for the archive file itself, the new
// DATA.DAT. Optionally also a VCDIFF patch from the original file that
// holds DATA.DAT to its patched copy. All files are written under temporary
// names and renamed onto their own names only once every one is whole.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct ArchiveReader;

struct ImagePackRequest {
    std::string archive_path;   // the path the archive was opened by
    std::string output_folder;  // as the user named it
    bool patch = false;         // also FILE.xdelta
};

// What a pack changed in DATA.DAT: the stretches where the new archive
// differs from the old one, with both archives' bytes there. The two are
// equally long and alike everywhere else, so this is all the image writer
// needs of them; neither archive is kept whole for an image.
struct ChangedStretch {
    std::uint64_t archive_offset = 0;
    std::size_t bytes = 0;
    std::size_t pool_at = 0;  // where its bytes stand in old_bytes and new_bytes
};

struct ArchiveChanges {
    std::uint64_t archive_bytes = 0;        // the length of either archive
    std::vector<ChangedStretch> stretches;  // ascending, apart
    std::vector<std::uint8_t> old_bytes;
    std::vector<std::uint8_t> new_bytes;
};

// Appends the archive's next bytes, as they were and as they are now
// (equally long), to `changes`: a stretch from their first differing byte
// to their last, or only their length when they are alike.
void note_archive_bytes(ArchiveChanges& changes, std::span<const std::uint8_t> old_bytes,
                        std::span<const std::uint8_t> new_bytes);

// Writes the image (or DATA.DAT) with the archive `reader` read changed by
// `changes`; `new_archive` is the whole new archive when the archive is the
// file itself (an image needs only `changes`). `summary` is the pack's
// summary line, printed with the names of the files written. Exit status 0,
// or 1 with one line on standard error and nothing written when it cannot
// be done.
int write_packed_image(const ImagePackRequest& request, const ArchiveReader& reader, const ArchiveChanges& changes,
                       std::span<const std::uint8_t> new_archive, const std::string& summary);
