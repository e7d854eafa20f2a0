// The options beyond the classic run: output folder, inventory, PNG,
// full-range colours, help.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>


#include "driver/options.h"
#include "process_runner.h"
#include "sample_fixture.h"

using namespace test_support;

namespace {

// A copy of a bitmap whose colour table is expanded to the full range.
ByteVector full_range_of(ByteVector bmp) {
    // An 8-bit BMP has 14 + 40 header bytes, so its 256 colour entries of 4 bytes fill offsets 54
    // to 1077. The input must hold at least 1078 bytes, because the loop does not check the size.
    for (std::size_t at = 54; at < 1078; ++at) {
        // The fourth byte of each entry is reserved, not a colour channel, so it stays as it is.
        if ((at - 54) % 4 == 3) continue;
        const std::uint8_t c = bmp[at] >> 3;
        // The top five bits are kept and their highest three are repeated below them, which
        // stretches 0..31 over 0..255. For example 248 gives c = 31 and 248 | 7 = 255, 128 gives c
        // = 16 and 128 | 4 = 132, and 0 stays 0.
        bmp[at] = static_cast<std::uint8_t>(c << 3 | c >> 2);
    }
    return bmp;
}

}  // namespace

TEST(Options, ParsedAnywhereUntilDoubleDash) {
    std::vector<std::string> words = {"dat2bmp", "--png", "archive", "-o", "out", "--list", "other", "--",
                                      "--full-range"};
    std::vector<char*> argv;
    // The loop variable must be a reference: argv has to point into the strings held by words,
    // which must outlive parsed and not be resized while it is in use. A copy would leave dangling
    // pointers.
    for (auto& w : words) argv.push_back(w.data());
    const ParsedOptions parsed = parse_options(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(parsed.error, "");
    // Two plain words are given, "archive" and "other"; the first one is kept as the archive
    // although options stand on both sides of it.
    EXPECT_STREQ(parsed.options.archive_argument, "archive");
    EXPECT_EQ(parsed.options.output_folder, "out");
    EXPECT_TRUE(parsed.options.list);
    EXPECT_EQ(parsed.options.format, PictureFormat::png);
    EXPECT_FALSE(parsed.options.full_range);  // after "--" it is a plain argument
}

TEST(Options, OutputIntoANewNestedFolder) {
    ToolCopy tool;
    TempFolder base;
    // None of the three levels exists yet, so the run has to create the parents as well as the
    // last folder.
    const auto target = base.path / "a" / "b" / "pictures";
    const ProcessResult r = tool.run({sample_on_disk().path(), "-o", target.string()});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.out, complete_run_output());
    // With -o nothing may land in the tool's own folder, while the text on standard output stays
    // that of a run without the option.
    EXPECT_TRUE(tool.written().empty());
    expect_untouched_pictures(target, {});

    // The long form, before the archive, into a folder that already exists.
    ToolCopy again;
    // The trailing slash is deliberate: the folder given with and without it must lead to the same
    // place.
    EXPECT_EQ(again.run({"--output", target.string() + "/", sample_on_disk().path()}).exit_status, 0);
    expect_untouched_pictures(target, {});
}

TEST(Options, OutputFolderThatCannotBeMadeEndsBeforeReading) {
    ToolCopy tool;
    TempFolder base;
    // A regular file as the parent makes creating the folder fail for every user. Taking away
    // write permission would not do, since root ignores it.
    write_file(base.path / "plain-file", {1, 2, 3});
    const std::string folder = (base.path / "plain-file" / "pictures").string();
    const ProcessResult r = tool.run({sample_on_disk().path(), "-o", folder});
    EXPECT_EQ(r.exit_status, 1);
    // The whole output is compared, so a single line of progress printed before the folder check
    // would fail the test.
    EXPECT_EQ(r.out, "output folder cannot be written: " + folder + "\n");
    EXPECT_TRUE(tool.written().empty());
}

TEST(Options, ListAgreesWithTheKitsInventory) {
    ToolCopy tool;
    const ProcessResult r = tool.run({"--list", sample_on_disk().path()});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(tool.written().empty());
    const std::vector<std::string> listed = lines_of(r.out);
    const std::vector<std::string> expected = lines_of(kit::inventory_tsv(sample_archive()));
    // This must stop the test on a mismatch, because the lines below index both vectors with one
    // counter.
    ASSERT_EQ(listed.size(), expected.size());
    // The tool's table is the kit's table with one more column at the end: "status" in the header
    // and "ok" in each row of an undamaged archive.
    EXPECT_EQ(listed[0], expected[0] + "\tstatus");
    for (std::size_t i = 1; i < listed.size(); ++i) ASSERT_EQ(listed[i], expected[i] + "\tok") << i;
}

TEST(Options, ListNamesThePngFilesARunWrites) {
    // With --png the file column names the PNG files; a picture with no
    // pixels gets none, so its column is "-".
    ToolCopy tool;
    const ProcessResult r = tool.run({"--list", "--png", sample_on_disk().path()});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    const kit::SampleArchive& archive = sample_archive();
    ASSERT_EQ(lines.size(), archive.pictures.size() + 1);
    std::size_t without_file = 0;
    for (std::size_t n = 0; n < archive.pictures.size(); ++n) {
        std::string png = kit::bitmap_name(static_cast<int>(n));
        // Only the three letters of the extension change, so a PNG keeps the number and stem of
        // its bitmap.
        png.replace(png.size() - 3, 3, "PNG");
        const bool empty = archive.pictures[n].width == 0 || archive.pictures[n].height == 0;
        without_file += empty ? 1 : 0;
        EXPECT_EQ(lines[n + 1].substr(0, lines[n + 1].find('\t', lines[n + 1].find('\t') + 1)),
                  std::to_string(n) + "\t" + (empty ? "-" : png));
    }
    // Without at least one empty picture the "-" branch above would never be tried and the test
    // would pass without showing anything.
    EXPECT_GT(without_file, 0u) << "the sample holds pictures without pixels";
    ToolCopy run_tool;
    ASSERT_EQ(run_tool.run({"--png", sample_on_disk().path()}).exit_status, 0);
    // The listing is held against a real run: the number of files written must equal the number of
    // rows that name one.
    EXPECT_EQ(run_tool.written().size(), archive.pictures.size() - without_file);
}

TEST(Options, ListFailuresGoToStandardError) {
    ToolCopy tool;
    const std::string missing = (tool.folder.path / "no-such.dat").string();
    const ProcessResult r = tool.run({"--list", missing});
    EXPECT_EQ(r.exit_status, 1);
    // An archive that cannot be opened leaves standard output empty, without even the table's
    // header.
    EXPECT_EQ(r.out, "");
    // The "file open error!" text goes to standard error here, whereas an extraction prints it on
    // standard output; with --list that stream is kept for the table.
    EXPECT_EQ(r.err, "file open error![" + missing + "]\ndat2bmp: " + missing + ": " + std::strerror(ENOENT) + "\n");

    ByteVector cut = sample_archive().data;
    // The cut leaves 100 bytes of chunk 3, so the failure comes after the listing has begun. This
    // is why the header is expected on standard output together with exit status 1.
    cut.resize(sample_archive().chunks[3].offset + 100);
    SampleOnDisk short_archive(cut);
    const ProcessResult s = tool.run({"--list", short_archive.path()});
    EXPECT_EQ(s.exit_status, 1);
    EXPECT_EQ(lines_of(s.out).front().substr(0, 12), "number\tfile\t");
    const std::vector<std::string> errors = lines_of(s.err);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "archive ends in chunk 3: " + short_archive.path()), errors.end())
        << s.err;
    // The error must not be mixed into the table either, or a program reading standard output
    // would take it for a row.
    for (const std::string& line : lines_of(s.out)) EXPECT_EQ(line.find("archive ends"), std::string::npos);
}

// Zeros over a split picture (numbered, damaged) and random-looking bytes
// over a picture set's chunk (no numbers).
ByteVector damaged_sample() {
    ByteVector data = sample_archive().data;
    const kit::ChunkSpan& split = sample_archive().chunks[12];
    // Only the contents are overwritten and the length stays the same, so all other chunks keep
    // their offsets and the damage is confined to this one.
    std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(split.offset), split.length, 0);
    const kit::ChunkSpan& set = sample_archive().chunks[160 + 5];
    // The bytes run 3, 10, 17 and so on, wrapping at 256. They look random but are the same in
    // every run, so the expected damage does not vary.
    for (std::size_t i = 0; i < set.length; ++i) data[set.offset + i] = static_cast<std::uint8_t>(i * 7 + 3);
    return data;
}

TEST(Options, ListFormatsCarryTheSameTable) {
    // Python's csv and json modules, python3 -m json.tool and jq each read
    // the table back; all must give the TSV's rows and fields, damage rows in
    // their place, and a run that stops still closes its document.
    ByteVector cut = sample_archive().data;
    cut.resize(sample_archive().chunks[3].offset + 100);
    const SampleOnDisk damaged(damaged_sample());
    const SampleOnDisk short_archive(cut);
    // The three exit statuses are all covered: 0 for a complete listing, 2 when damaged items were
    // skipped, and 1 when the archive ends early.
    const struct {
        std::string archive;
        std::vector<std::string> extra;
        int status;
    } cases[] = {
        {sample_on_disk().path(), {}, 0},
        {sample_on_disk().path(), {"--png"}, 0},
        {damaged.path(), {}, 2},
        {short_archive.path(), {}, 1},
    };
    // A missing jq fails the test instead of skipping it, so the comparison cannot drop out
    // unnoticed.
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/jq")) << "jq is needed (scripts/test.sh installs it)";
    // The header is rebuilt from the keys of the first row, so at least one row is needed.
    // keys_unsorted keeps the order of the document, where keys would sort by name. Null becomes
    // "-" again, as the TSV writes it.
    const std::string jq_as_tsv =
        "(.[0] | keys_unsorted | @tsv), (.[] | [.[]] | map(if . == null then \"-\" else tostring end) | @tsv)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        ToolCopy tool;
        std::vector<std::string> arguments = {"--list", c.archive};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        // This run has no --format and serves as the reference; the next one shows that naming tsv
        // gives the same bytes.
        const ProcessResult tsv = tool.run(arguments);
        arguments.push_back("--format=tsv");
        EXPECT_EQ(tool.run(arguments).out, tsv.out);
        arguments.back() = "--format=csv";
        const ProcessResult csv = tool.run(arguments);
        // The last word is replaced and "json" added after it, so the two-word form is tried here,
        // while tsv and csv use the form with "=".
        arguments.back() = "--format";
        arguments.push_back("json");
        const ProcessResult json = tool.run(arguments);
        for (const ProcessResult* r : {&tsv, &csv, &json}) {
            EXPECT_EQ(r->exit_status, c.status) << r->err;
            // The format may change standard output only; exit status and messages must be the
            // same for all three.
            EXPECT_EQ(r->err, tsv.err);
        }
        EXPECT_TRUE(tool.written().empty());
        TempFolder tables;
        write_file(tables.path / "t.tsv", ByteVector(tsv.out.begin(), tsv.out.end()));
        write_file(tables.path / "t.csv", ByteVector(csv.out.begin(), csv.out.end()));
        write_file(tables.path / "t.json", ByteVector(json.out.begin(), json.out.end()));
        const ProcessResult agree = run_process(
            "/usr/bin/python3", {std::string(DAT2BMP_TESTS_DIR) + "/check_list_formats.py", "t.tsv", "t.csv", "t.json"},
            tables.path);
        EXPECT_EQ(agree.exit_status, 0) << agree.out << agree.err;
        // The header line is taken off the count. Checking the number as well as the status shows
        // that the script really compared every row.
        EXPECT_EQ(agree.out, std::to_string(lines_of(tsv.out).size() - 1) + " rows agree\n");
        // json.tool rejects an array that is not closed, which matters most for the shortened
        // archive, where the listing stops halfway.
        const ProcessResult tool_check = run_process("/usr/bin/python3", {"-m", "json.tool", "t.json"}, tables.path);
        EXPECT_EQ(tool_check.exit_status, 0) << tool_check.err;
        const ProcessResult jq = run_process("/usr/bin/jq", {"-r", jq_as_tsv, "t.json"}, tables.path);
        EXPECT_EQ(jq.exit_status, 0) << jq.err;
        EXPECT_EQ(jq.out, tsv.out);
    }
}

TEST(Options, ListFieldsQuotedAsEachFormatNeeds) {
    // The tool's own texts need no quoting today; a text with separators,
    // quotes and control bytes shows that a field never breaks its record.
    ListRow row;
    row.number = 7;
    row.file = "-";
    row.chunk = 3;
    row.layout = "set";
    row.method = "a,\"b\"";
    // Width is set to 0 and height is left unset on purpose: a zero must print as 0, while a
    // missing value becomes "-" in TSV and CSV and null in JSON.
    row.width = 0;
    row.palette = 12;
    row.status = "back\\slash\ttab\nline";
    const struct {
        ListFormat format;
        std::int64_t index;
        std::string expected;
    } cases[] = {
        {ListFormat::tsv, 0, "7\t-\t3\tset\ta,\"b\"\t0\t-\t12\tback\\slash\ttab\nline\n"},
        {ListFormat::csv, 0, "7,-,3,set,\"a,\"\"b\"\"\",0,-,12,\"back\\slash\ttab\nline\"\r\n"},
        {ListFormat::json, 0,
         "{\"number\":7,\"file\":null,\"chunk\":3,\"layout\":\"set\",\"method\":\"a,\\\"b\\\"\",\"width\":0,"
         "\"height\":null,\"palette\":12,\"status\":\"back\\\\slash\\u0009tab\\u000aline\"}"},
        {ListFormat::json, 1, ",\n{\"number\":7,"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_list_row(out, c.format, row, c.index);
        if (c.index == 0) {
            EXPECT_EQ(out, c.expected) << static_cast<int>(c.format);
        } else {
            // For a later row only the beginning matters: the comma and line break come before the
            // row, not after the previous one. The array therefore never ends in a stray comma,
            // wherever the listing stops.
            EXPECT_EQ(out.substr(0, c.expected.size()), c.expected);
        }
    }
    std::string empty;
    append_list_start(empty, ListFormat::json);
    append_list_end(empty, ListFormat::json, 0);
    // A listing without rows must still be a valid, empty JSON array.
    EXPECT_EQ(empty, "[\n]\n");
}

TEST(Options, ListShowsDamage) {
    const kit::ChunkSpan& split = sample_archive().chunks[12];
    SampleOnDisk damaged(damaged_sample());
    ToolCopy tool;
    const ProcessResult r = tool.run({damaged.path(), "--list"});
    EXPECT_EQ(r.exit_status, 2);
    std::vector<std::string> damage_lines;
    for (const std::string& line : lines_of(r.out)) {
        // This keeps every line that does not end in a tab and "ok". The header ends in "status"
        // and so is kept too. The size test comes first because size() - 3 would wrap around on a
        // shorter line.
        if (line.size() < 3 || line.compare(line.size() - 3, 3, "\tok") != 0) damage_lines.push_back(line);
    }
    ASSERT_EQ(damage_lines.size(), 3u) << r.out;  // the header and the two chunks
    // The damaged split picture keeps its number, so the numbers of the pictures after it do not
    // shift; its file, width, height and palette are all "-".
    EXPECT_EQ(damage_lines[1], std::to_string(split.first_picture) +
                                   "\t-\t12\tsplit\tbyte-pair\t-\t-\t-\trecord outside its block");
    // Chunk 165 is the 160 + 5 overwritten in damaged_sample. Its row has no picture number, and
    // only the first 12 characters are compared, which leaves the reason for the damage open.
    EXPECT_EQ(damage_lines[2].substr(0, 12), "-\t-\t165\tset\t");
    EXPECT_EQ(lines_of(r.err).back(), "2 damaged items skipped");
}

TEST(Options, PngFilesOpenWithTheBitmapsPixelsAndColours) {
    ToolCopy bmp_tool;
    // The bitmaps of this plain run are the reference that the PNG files are checked against
    // further down.
    ASSERT_EQ(bmp_tool.run({sample_on_disk().path()}).exit_status, 0);
    ToolCopy tool;
    const ProcessResult r = tool.run({"--png", sample_on_disk().path()});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, complete_run_output());

    // A picture with no pixels has no PNG, keeps its number, and is no damage.
    const kit::SampleArchive& archive = sample_archive();
    std::size_t empty_pictures = 0;
    for (std::size_t n = 0; n < archive.pictures.size(); ++n) {
        const bool empty = archive.pictures[n].width == 0 || archive.pictures[n].height == 0;
        std::string png = kit::bitmap_name(static_cast<int>(n));
        png.replace(png.size() - 3, 3, "PNG");
        // The check works both ways: a picture with pixels must have its file, and one without
        // must not.
        EXPECT_EQ(std::filesystem::exists(tool.folder.path / png), !empty) << png;
        if (empty) {
            ++empty_pictures;
            EXPECT_NE(r.err.find("picture " + std::to_string(n) + ": no pixels, no PNG written"), std::string::npos);
        }
    }
    EXPECT_GE(empty_pictures, 1u);
    // One line for each empty picture and nothing more, so any other warning in an undamaged run
    // fails here.
    EXPECT_EQ(lines_of(r.err).size(), empty_pictures);

    const ProcessResult check = run_process("/usr/bin/python3",
                                            {std::string(DAT2BMP_TESTS_DIR) + "/check_png.py",
                                             tool.folder.path.string(), bmp_tool.folder.path.string()},
                                            tool.folder.path);
    EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
    // The count proves that the script saw every PNG; "0 differ" alone would also be true of an
    // empty folder.
    EXPECT_EQ(lines_of(check.out).back(),
              std::to_string(archive.pictures.size() - empty_pictures) + " checked, 0 differ");
}

TEST(Options, FullRangeExpandsEveryColour) {
    ToolCopy tool;
    const ProcessResult r = tool.run({sample_on_disk().path(), "--full-range"});
    EXPECT_EQ(r.exit_status, 0);
    const kit::SampleArchive& archive = sample_archive();
    for (std::size_t n = 0; n < archive.pictures.size(); ++n) {
        // Whole files are compared, so the option may change the colour table but not the headers
        // or the pixel indices.
        ASSERT_EQ(read_file(tool.folder.path / kit::bitmap_name(static_cast<int>(n))),
                  full_range_of(archive.pictures[n].bmp))
            << n;
    }
}

TEST(Options, UsageErrorsHelpAndVersion) {
    // Each entry pairs the arguments with the full text on standard error. Conflicting options are
    // tried in both orders for --gallery and --list, since the message must not depend on which
    // comes first. The long --no-clobber is reported under its short name -n.
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } errors[] = {
        {{"--bogus"}, "dat2bmp: unknown option --bogus (dat2bmp --help lists the options)\n"},
        {{"archive", "-x"}, "dat2bmp: unknown option -x (dat2bmp --help lists the options)\n"},
        {{"-o"}, "dat2bmp: -o needs a folder (dat2bmp --help lists the options)\n"},
        {{"archive", "--output"}, "dat2bmp: --output needs a folder (dat2bmp --help lists the options)\n"},
        {{"--gallery", "--list", "archive"},
         "dat2bmp: --gallery cannot go with --list (dat2bmp --help lists the options)\n"},
        {{"--list", "archive", "--gallery"},
         "dat2bmp: --gallery cannot go with --list (dat2bmp --help lists the options)\n"},
        {{"--format=csv", "archive"}, "dat2bmp: --format goes with --list only (dat2bmp --help lists the options)\n"},
        {{"-n", "--list", "archive"},
         "dat2bmp: -n goes with extraction only, not with --list (dat2bmp --help lists the options)\n"},
        {{"--no-clobber", "--pack", "p", "-o", "out", "archive"},
         "dat2bmp: -n goes with extraction only, not with --pack (dat2bmp --help lists the options)\n"},
        {{"--list", "--format=xml", "archive"},
         "dat2bmp: --format is tsv, csv or json, not \"xml\" (dat2bmp --help lists the options)\n"},
        {{"--list", "--format=", "archive"},
         "dat2bmp: --format is tsv, csv or json, not \"\" (dat2bmp --help lists the options)\n"},
        {{"--list", "--format=CSV", "archive"},
         "dat2bmp: --format is tsv, csv or json, not \"CSV\" (dat2bmp --help lists the options)\n"},
        {{"archive", "--list", "--format"},
         "dat2bmp: --format needs tsv, csv or json (dat2bmp --help lists the options)\n"},
        {{"--patch", "-o", "out", "archive"}, "dat2bmp: --patch goes with --pack only (dat2bmp --help lists the options)\n"},
        {{"--transparent=zero", "archive"},
         "dat2bmp: --transparent needs --png: an 8-bit BMP has no alpha (add --png) (dat2bmp --help lists the "
         "options)\n"},
        {{"--png", "--list", "--transparent=index0", "archive"},
         "dat2bmp: --transparent needs --png: an 8-bit BMP has no alpha (add --png) (dat2bmp --help lists the "
         "options)\n"},
        {{"--png", "--transparent", "archive"},
         "dat2bmp: --transparent needs =zero or =index0 (dat2bmp --help lists the options)\n"},
        {{"--png", "--transparent=black", "archive"},
         "dat2bmp: --transparent is zero or index0, not \"black\" (dat2bmp --help lists the options)\n"},
        {{"--nearest", "archive"}, "dat2bmp: --nearest goes with --pack only (dat2bmp --help lists the options)\n"},
        {{"--palettes", "--list", "archive"},
         "dat2bmp: --palettes cannot go with --list (dat2bmp --help lists the options)\n"},
        {{"--palettes", "--pack", "in", "-o", "out", "archive"},
         "dat2bmp: --palettes cannot go with --pack (dat2bmp --help lists the options)\n"},
    };
    for (const auto& e : errors) {
        // A new copy for each case keeps written() limited to that case, so a usage error that
        // still wrote a file is seen at once.
        ToolCopy tool;
        const ProcessResult r = tool.run(e.arguments);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, e.err);
        EXPECT_TRUE(tool.written().empty());
    }
    ToolCopy tool;
    // An archive is given as well, to show that --help wins and nothing is extracted.
    const ProcessResult help = tool.run({"--help", sample_on_disk().path()});
    EXPECT_EQ(help.exit_status, 0);
    // rfind with position 0 can match only at the very start, so this tests that the help begins
    // with the usage line.
    EXPECT_EQ(help.out.rfind("usage: dat2bmp [options] [ARCHIVE]\n", 0), 0u);
    EXPECT_TRUE(tool.written().empty());
    EXPECT_EQ(tool.run({"-h"}).out, help.out);
    const ProcessResult version = tool.run({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    // The version is joined to the text by the compiler, so DAT2BMP_VERSION has to be defined as a
    // string literal.
    EXPECT_EQ(version.out, "dat2bmp " DAT2BMP_VERSION "\n");
    // After "--" a word that starts with "-" is the archive.
    EXPECT_EQ(tool.run({"--", "-archive"}).out, "file open error![-archive]\n");
}

#endif
