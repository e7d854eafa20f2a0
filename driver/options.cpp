/*
 * Reads the arguments once from left to right into Options, then checks which options may stand
 * together. Checks of combinations wait until the loop is over, so the order of options on the
 * command line does not matter to them. Each helper returns an error text, empty for success, and
 * that text ends up in ParsedOptions::error. The caller must test it before using the options,
 * which may be only partly filled when parsing stops early.
 */
#include "driver/options.h"

#include <string_view>

namespace {

// Begins with a space because it is appended straight to a message. Two C strings cannot be joined
// with +, so each message makes one part a std::string first.
constexpr const char* help_hint = " (dat2bmp --help lists the options)";

// The value of --format=NAME, or an error text.
std::string read_list_format(Options& o, std::string_view name) {
    // Names must match exactly, in lower case: "CSV" and an empty name both end in the error
    // below.
    if (name == "tsv") {
        o.list_format = ListFormat::tsv;
    } else if (name == "csv") {
        o.list_format = ListFormat::csv;
    } else if (name == "json") {
        o.list_format = ListFormat::json;
    } else {
        return "--format is tsv, csv or json, not \"" + std::string(name) + '"' + help_hint;
    }
    // Recorded apart from the value, because tsv is also the default: without this flag
    // "--format=tsv" without --list would go unnoticed.
    o.list_format_given = true;
    return {};
}

// The value of --transparent=RULE, or an error text.
std::string read_transparency(Options& o, std::string_view rule) {
    // Only the rule is stored here; whether it fits the other options is known after the whole
    // line is read, in check_colour_options.
    if (rule == "zero") {
        o.transparent = Transparency::zero;
    } else if (rule == "index0") {
        o.transparent = Transparency::index0;
    } else {
        return "--transparent is zero or index0, not \"" + std::string(rule) + '"' + help_hint;
    }
    return {};
}

// The options of colours and palettes, checked against the others.
std::string check_colour_options(const Options& o) {
    // A non-empty folder is the mark of --pack, which works because parse_options refuses an empty
    // one.
    const bool pack = !o.pack_folder.empty();
    // With --pack the rule is accepted without --png. Otherwise it needs PNG files to be written,
    // so "--list --png --transparent=zero" is refused as well.
    if (o.transparent != Transparency::none && !pack && (o.list || o.format != PictureFormat::png))
        return std::string("--transparent needs --png: an 8-bit BMP has no alpha (add --png)") + help_hint;
    if (o.nearest && !pack) return std::string("--nearest goes with --pack only") + help_hint;
    // Both commands are refused; when both were given, the message names --pack.
    if (o.palettes && (pack || o.list))
        return std::string("--palettes cannot go with ") + (pack ? "--pack" : "--list") + help_hint;
    return {};
}

// The options of choosing and trying out: each goes with the command it serves.
std::string check_selection_options(const Options& o) {
    if (o.list_chunks && !o.list) return std::string("--chunks goes with --list only") + help_hint;
    // The line above has returned if --list is missing, so this message is reached only for a
    // chunk table that was properly asked for.
    if (o.list_chunks && o.only.active)
        return std::string("--only cannot go with --chunks, which lists every chunk") + help_hint;
    if (o.dry_run && o.pack_folder.empty()) return std::string("--dry-run goes with --pack only") + help_hint;
    return {};
}

}  // namespace

// The archive and the ignored arguments are kept as pointers into argv, so argv must outlive the
// result; the folders are copied into strings. A malformed option returns at once with its
// message, while a clash between options is found only after the loop. For a repeated folder or
// format, the last value wins.
ParsedOptions parse_options(int argc, char** argv) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // An empty argument counts as a plain one, and testing it first keeps argument[0] in
        // range. A lone "-" is taken as an option and ends as unknown.
        if (options_ended || argument.empty() || argument[0] != '-') {
            // The first plain argument names the archive; the others are ignored.
            if (o.archive_argument == nullptr) {
                o.archive_argument = argv[i];
            } else {
                o.ignored_arguments.push_back(argv[i]);
            }
            continue;
        }
        if (argument == "--") {
            // From here on a leading dash means nothing: "-- -old.dat" names the archive
            // "-old.dat".
            options_ended = true;
        } else if (argument == "-o" || argument == "--output") {
            // The bound is tested before the next argument is read. Its text is not checked for a
            // dash, so "-o --list" writes into a folder called "--list".
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                parsed.error = std::string(argument) + " needs a folder" + help_hint;
                return parsed;
            }
            // Stepping i past the value keeps the loop from taking the folder for the archive.
            o.output_folder = argv[++i];
        } else if (argument.starts_with("--output=") || (argument.starts_with("-o") && argument.size() > 2)) {
            // The GNU forms: --output=DIR and -oDIR.
            const std::string_view folder = argument.substr(argument[1] == '-' ? 9 : 2);
            // The second character tells the forms apart: "--output=" is 9 characters long and
            // "-o" is 2, so "-oout" gives "out". Only the long form can be empty here, since the
            // short one was matched with more than 2 characters.
            if (folder.empty()) {
                parsed.error = "--output= needs a folder" + std::string(help_hint);
                return parsed;
            }
            o.output_folder = folder;
        } else if (argument == "-q" || argument == "--quiet") {
            o.quiet = true;
        } else if (argument == "--pack") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                parsed.error = "--pack needs a folder of pictures" + std::string(help_hint);
                return parsed;
            }
            o.pack_folder = argv[++i];
        } else if (argument == "--patch") {
            o.patch = true;
        } else if (argument == "--list") {
            o.list = true;
        } else if (argument == "--format" || argument.starts_with("--format=")) {
            // --format=NAME, or NAME as the next argument.
            const bool joined = argument.size() > 8;
            // "--format" alone is 8 characters, so anything longer that got here has the "=".
            if (!joined && i + 1 >= argc) {
                parsed.error = "--format needs tsv, csv or json" + std::string(help_hint);
                return parsed;
            }
            // Skips the 9 characters of "--format=", so "--format=csv" passes "csv". The separate
            // form takes the next argument whatever it is, and a wrong name is refused by
            // read_list_format.
            parsed.error = read_list_format(o, joined ? argument.substr(9) : std::string_view(argv[++i]));
            if (!parsed.error.empty()) return parsed;
        } else if (argument == "--only" || argument.starts_with("--only=")) {
            // --only=LIST, or LIST as the next argument.
            const bool joined = argument.size() > 6;
            if (!joined && i + 1 >= argc) {
                parsed.error = "--only needs a list of pictures (26,DATA01A,10-20,chunk:5,layout:set)" +
                               std::string(help_hint);
                return parsed;
            }
            std::string error;
            // "--only=" is 7 characters, so "--only=10-20" passes "10-20". The selection goes
            // straight into the options, and the parser's own message is kept, with the hint
            // added.
            if (!parse_selection(joined ? argument.substr(7) : std::string_view(argv[++i]), o.only, error)) {
                parsed.error = error + help_hint;
                return parsed;
            }
        } else if (argument == "--chunks") {
            o.list_chunks = true;
        } else if (argument == "--dry-run") {
            o.dry_run = true;
        } else if (argument == "--png") {
            o.format = PictureFormat::png;
        } else if (argument == "--full-range") {
            o.full_range = true;
        } else if (argument == "-n" || argument == "--no-clobber") {
            o.no_clobber = true;
        } else if (argument.starts_with("--transparent=")) {
            // 14 is the length of "--transparent=".
            parsed.error = read_transparency(o, argument.substr(14));
            if (!parsed.error.empty()) return parsed;
        } else if (argument == "--transparent") {
            // The bare form has no separate value. Stopping here keeps "--transparent zero" from
            // taking "zero" as the archive.
            parsed.error = std::string("--transparent needs =zero or =index0") + help_hint;
            return parsed;
        } else if (argument == "--nearest") {
            o.nearest = true;
        } else if (argument == "--palettes") {
            o.palettes = true;
        } else if (argument == "--gallery") {
            o.gallery = true;
        } else if (argument == "-h" || argument == "--help") {
            // Only sets a flag: the rest of the line is still parsed, and run_dat2bmp looks at the
            // error first, so "--help --bad" prints the error and no usage text.
            o.help = true;
        } else if (argument == "--version") {
            o.version = true;
        } else {
            // Short options cannot be bundled: "-qn" matches none of the branches and ends here.
            parsed.error = "unknown option " + std::string(argument) + help_hint;
            return parsed;
        }
    }
    // The form of a table that only --list prints.
    if (o.list_format_given && !o.list) parsed.error = std::string("--format goes with --list only") + help_hint;
    // -n keeps picture files; --list and --pack write none.
    if (o.no_clobber && (o.list || !o.pack_folder.empty()))
        parsed.error = std::string("-n goes with extraction only, not with ") + (o.list ? "--list" : "--pack") + help_hint;
    // The page shows the files of the run, and --list writes none.
    if (o.gallery && o.list) parsed.error = std::string("--gallery cannot go with --list") + help_hint;
    // --pack writes an archive, not pictures: the options of the pictures' form do not apply.
    if (!o.pack_folder.empty() && (o.list || o.gallery || o.format == PictureFormat::png))
        parsed.error = std::string("--pack cannot go with ") + (o.list ? "--list" : o.gallery ? "--gallery" : "--png") +
                       help_hint;
    // A patch is of what pack writes.
    if (o.patch && o.pack_folder.empty()) parsed.error = std::string("--patch goes with --pack only") + help_hint;
    // The checks above overwrite each other, so the last one that fails is reported: "--list
    // --gallery --pack in" ends with the message about --pack. These two run only while no error
    // is set, and each returns its first failure, so here the earliest one is reported.
    if (parsed.error.empty()) parsed.error = check_selection_options(o);
    if (parsed.error.empty()) parsed.error = check_colour_options(o);
    return parsed;
}

// One literal joined from its pieces, with the parts about ARCHIVE and -o chosen by platform when
// compiling. It lives for the whole run and is not to be freed. run_dat2bmp prints it with fputs,
// so a percent sign in it would need no doubling.
const char* usage_text() {
    return "usage: dat2bmp [options] [ARCHIVE]\n"
           "       dat2bmp [options] IMAGE      a disc image holding DATA.DAT (.iso, .cue, .bin,\n"
           "                                    .img, .mdf, .chd)\n"
           "       dat2bmp --pack FOLDER -o OUTDIR ARCHIVE|IMAGE\n"
           "Writes every picture of the archive DATA.DAT as DATA000.BMP, DATA001.BMP, ...\n"
#ifdef _WIN32
           "ARCHIVE is the path of DATA.DAT (C:\\Games\\Disc\\DATA.DAT, or the file dropped on\n"
           "the program), the letter of the drive that holds it (dat2bmp q), or a folder\n"
           "that holds it (\"D:\\Backup\\Disc 1\"); without it a dialog asks. Only the first\n"
           "character counts when ARCHIVE is no file: E, e: and E:\\GAME read E:\\DATA.DAT,\n"
           "and a folder is tried when that drive has none.\n"
#else
           "ARCHIVE is the path of DATA.DAT or of its folder; without it the path is read\n"
           "from standard input.\n"
#endif
           "Options:\n"
#ifdef _WIN32
           "  -o, --output DIR  write the pictures into DIR (made if missing), not beside\n"
           "                    the program\n"
#else
           "  -o, --output DIR  write the pictures into DIR (made if missing), not into\n"
           "                    the working folder\n"
#endif
           "  --list            check the whole archive and list its pictures; write none\n"
           "  --format=FORM     the table of --list as tsv (the default), csv or json\n"
           "  --png             write indexed-colour PNG files (DATA000.PNG, ...)\n"
           "  --full-range      expand colours to the full 0-255 range (31 gives 255)\n"
           "  -q, --quiet       no count-down and no \"completed!\"\n"
           "  --gallery         also write DATA.HTML, a page that shows every picture\n"
           "  -n, --no-clobber  keep picture files (and the page) already there: neither\n"
           "                    replaced nor removed\n"
           "  --pack FOLDER     write a new DATA.DAT into the folder of -o (required) with\n"
           "                    the pictures of FOLDER put back (with --full-range: they\n"
           "                    were extracted with it); ARCHIVE a disc image: the whole\n"
           "                    image, its DATA.DAT sectors rewritten in place\n"
           "  --patch           with --pack, also FILE.xdelta: a VCDIFF patch from the\n"
           "                    file that holds DATA.DAT to its new copy (xdelta3 -d)\n"
           "                    were extracted with it)\n"
           "  --only LIST       take only these pictures: numbers (26, 0x1a), names\n"
           "                    (DATA01A), ranges (10-20), chunk:N[-M], layout:NAME,\n"
           "                    separated by commas; the numbering stays the same\n"
           "  --chunks          with --list: each chunk's bytes taken and spare instead\n"
           "  --dry-run         with --pack: check and report everything, write nothing\n"
           "                    (-o may be left out)\n"
           "  --transparent=zero|index0  with --png: entries of value 0x0000 (zero) or\n"
           "                    entry 0 (index0) transparent; with --pack: alpha 0 takes them\n"
           "  --palettes        also write each palette as .pal, .gpl and .act files into\n"
           "                    OUTDIR/palettes/ (--pack reads FOLDER/palettes/ itself)\n"
           "  --nearest         with --pack: a colour the palette lacks takes the nearest\n"
           "  -h, --help        show this text\n"
           "  --version         show the version\n"
           "  --                end of options\n"
           "Exit status: 0 done, 1 failed, 2 done but damaged items were skipped.\n";
}
