// The command line: options (arguments that start with "-", anywhere until
// "--") and the archive argument (the first plain argument).
#pragma once

#include <string>
#include <vector>

#include "bitmap/inventory.h"
#include "bitmap/picture_output.h"
#include "selection/selection.h"

struct Options {
    const char* archive_argument = nullptr;  // nullptr: none given, ask the user
    std::string output_folder;               // empty: beside the program file
    std::vector<const char*> ignored_arguments;  // plain arguments after the archive
    bool list = false;
    ListFormat list_format = ListFormat::tsv;  // --format=: the table's form under --list
    bool list_format_given = false;
    bool quiet = false;  // no count-down and no "completed!"
    PictureFormat format = PictureFormat::bmp;
    bool full_range = false;
    bool gallery = false;  // also a page DATA.HTML that shows every picture
    bool no_clobber = false;  // -n: files already there are kept
    bool help = false;
    bool version = false;
    std::string pack_folder;  // --pack: the folder of pictures to put back
    bool patch = false;       // --patch: with --pack, also a VCDIFF patch of the file that holds DATA.DAT
    Selection only;           // --only LIST: the pictures the run takes (inactive: all)
    bool list_chunks = false;  // --chunks: under --list, the table of the chunks' room instead
    bool dry_run = false;      // --dry-run: under --pack, everything but the writing
    Transparency transparent = Transparency::none;  // --transparent=zero|index0
    bool nearest = false;   // --nearest: pack maps a colour the palette lacks to its nearest
    bool palettes = false;  // --palettes: also each palette as files in OUTDIR/palettes/
};

struct ParsedOptions {
    Options options;
    std::string error;  // empty when the command line is good
};

ParsedOptions parse_options(int argc, char** argv);

// The usage text for -h and --help.
const char* usage_text();
