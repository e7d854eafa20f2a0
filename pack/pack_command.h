// dat2bmp --pack FOLDER -o OUTDIR ARCHIVE: a new DATA.DAT in OUTDIR, the
// archive with the pictures of FOLDER put back.
#pragma once

#include <string>

struct PackRequest {
    std::string picture_folder;
    std::string archive_path;
    std::string output_folder;
    bool full_range = false;  // the pictures were extracted with --full-range
};

// Exit status 0 with the summary line on standard output; 1 with one line on
// standard error, and nothing written, when the archive cannot be made.
int run_pack(const PackRequest& request);
