// dat2bmp --pack FOLDER -o OUTDIR ARCHIVE: a new DATA.DAT in OUTDIR, the
// archive with the pictures of FOLDER put back; for a disc image, the whole
// image with the new archive in place of the old one (image_pack/).
#pragma once

#include <string>

#include "bitmap/transparency.h"

struct ArchiveReader;
struct Selection;

struct PackRequest {
    std::string picture_folder;
    std::string archive_path;  // the path the archive was opened by (a disc image's, for an image)
    std::string output_folder;
    bool full_range = false;  // the pictures were extracted with --full-range
    bool patch = false;       // also a VCDIFF patch of the file that holds DATA.DAT
    const Selection* only = nullptr;  // --only: the pictures whose files are taken (null: every file)
    bool dry_run = false;             // --dry-run: everything but the writing, and each changed chunk's room
    Transparency transparent = Transparency::none;  // which entries alpha 0 stands for
    bool nearest = false;  // a colour the palette lacks takes the nearest one
};

// Reads the whole archive from `archive` (open at its start) and writes the
// new one. Exit status 0 with the summary line on standard output; 1 with
// one line on standard error, and nothing written, when it cannot be made.
int run_pack(const PackRequest& request, ArchiveReader& archive);
