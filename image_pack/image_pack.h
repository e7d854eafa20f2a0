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

struct ArchiveReader;

struct ImagePackRequest {
    std::string archive_path;   // the path the archive was opened by
    std::string output_folder;  // as the user named it
    bool patch = false;         // also FILE.xdelta
};

// Writes the image (or DATA.DAT) with `after`, the new archive, in place of
// `before`, the archive `reader` read; `summary` is the pack's summary line,
// printed with the names of the files written. Exit status 0, or 1 with one
// line on standard error and nothing written when it cannot be done.
int write_packed_image(const ImagePackRequest& request, const ArchiveReader& reader,
                       std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                       const std::string& summary);
