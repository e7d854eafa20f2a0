// --only, --list --chunks and --pack --dry-run: the real executable on the
// kit's sample archives. Whatever is chosen, each file is the full run's
// file of the same name, byte for byte, and the numbering never moves.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>

#include "kit/prng.h"
#include "process_runner.h"
#include "sample_fixture.h"
#include "selection/selection.h"

using namespace test_support;
namespace fs = std::filesystem;

namespace {

const kit::SampleArchive& sample() { return sample_archive(); }
fs::path archive_path() { return sample_folder() / "DATA.DAT"; }

// The working folder is the system's temporary folder, where a run without -o would leave its
// pictures. Tests that expect files therefore pass -o with a folder of their own.
ProcessResult tool(const std::vector<std::string>& arguments) {
    return run_process(DAT2BMP_EXE, arguments, fs::temp_directory_path());
}

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    // A missing folder counts as an empty one, so a run that chose no pictures passes whether or
    // not it made its output folder.
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified. Callers compare these lists with sorted ones and search them
    // with binary_search, so the order matters.
    std::sort(names.begin(), names.end());
    return names;
}

std::string png_name(int number) {
    std::string name = kit::bitmap_name(number);
    // Swaps the three letters of the extension: picture 26 is "DATA01A.BMP" and becomes
    // "DATA01A.PNG".
    return name.replace(name.size() - 3, 3, "PNG");
}

// The full runs every case is compared with, made once.
struct FullRuns {
    TempFolder folder;
    fs::path bmp() const { return folder.path / "bmp"; }
    fs::path png() const { return folder.path / "png"; }
    // The whole --list table with its header; list_lines_of cuts the expected rows of each case
    // from it.
    std::string list;
};
const FullRuns& full_runs() {
    static FullRuns runs;
    // The initializer of a local static runs once, so the first caller pays for both extractions
    // and the listing and later callers share them. `runs` has to be declared before it, because
    // the lambda fills it. Tests get a const reference and must leave the files as they are.
    static const bool made = [] {
        EXPECT_EQ(tool({"-q", "-o", runs.bmp().string(), archive_path().string()}).exit_status, 0);
        EXPECT_EQ(tool({"-q", "--png", "-o", runs.png().string(), archive_path().string()}).exit_status, 0);
        runs.list = tool({"--list", archive_path().string()}).out;
        return true;
    }();
    (void)made;
    return runs;
}

// The lines of a --list table whose number is in `numbers`, after its header.
std::string list_lines_of(const std::string& table, const std::set<int>& numbers) {
    std::string out;
    const std::vector<std::string> lines = lines_of(table);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The number is the first tab-separated field. A line without a tab is taken whole, since
        // find then returns npos and substr stops at the end.
        const std::string number = lines[i].substr(0, lines[i].find('\t'));
        // The header is kept whatever was chosen. A row with "-" has no number, and the test for
        // it must come before stoi, which throws on that text.
        if (i == 0 || (number != "-" && numbers.count(std::stoi(number)))) out += lines[i] + "\n";
    }
    return out;
}

using Wanted = std::function<bool(int number, const kit::ExpectedPicture&)>;

// A picture's number is its index in the sample's list, so the expected set comes from the kit's
// data and not from the tool's own parser.
std::set<int> numbers_wanted(const Wanted& wanted) {
    std::set<int> numbers;
    for (std::size_t n = 0; n < sample().pictures.size(); ++n)
        if (wanted(static_cast<int>(n), sample().pictures[n])) numbers.insert(static_cast<int>(n));
    return numbers;
}

// Both ends belong to the range, as in the ranges given to --only.
bool between(int n, int first, int last) { return n >= first && n <= last; }

struct Case {
    // `list` is the text given to --only, and `wanted` says independently which pictures that text
    // should choose. A new case needs both, written so that neither is derived from the other.
    std::string list;
    Wanted wanted;
};

std::vector<Case> selection_cases() {
    const int last = static_cast<int>(sample().pictures.size()) - 1;
    char last_hex[16];
    // Formatted at run time because the last number depends on the sample. Sixteen characters hold
    // "0x", the eight digits a 32-bit value can need, and the closing zero.
    std::snprintf(last_hex, sizeof last_hex, "0x%X", last);
    using P = const kit::ExpectedPicture&;
    // Names end in hexadecimal digits, so DATA01A-DATA02F is 26 to 47, and 20-DATA016 mixes the
    // forms for 20 to 22. Overlapping entries choose a picture once: 10-20, 15-25, 20 and DATA00F
    // (15) together are 10 to 25. In the last case chunks 5 to 8 and picture 6 already have the
    // split layout, so its predicate asks for the layout alone.
    return {
        {"26", [](int n, P) { return n == 26; }},
        {"0x1a", [](int n, P) { return n == 26; }},
        {"DATA01A", [](int n, P) { return n == 26; }},
        {"data01a.bmp", [](int n, P) { return n == 26; }},
        {"Data01A.png", [](int n, P) { return n == 26; }},
        {"10-20", [](int n, P) { return between(n, 10, 20); }},
        {"0x10-0x12", [](int n, P) { return between(n, 16, 18); }},
        {"DATA01A-DATA02F", [](int n, P) { return between(n, 26, 47); }},
        {"20-DATA016", [](int n, P) { return between(n, 20, 22); }},
        {std::string(last_hex), [last](int n, P) { return n == last; }},
        {"chunk:161", [](int, P p) { return p.chunk == 161; }},
        {"chunk:150-171", [](int, P p) { return between(p.chunk, 150, 171); }},
        {"chunk:160", [](int, P p) { return p.chunk == 160; }},  // a set of no pictures: nothing
        {"layout:split-chain", [](int, P p) { return p.layout == kit::Layout::split_chain; }},
        {"layout:PLAIN", [](int, P p) { return p.layout == kit::Layout::plain; }},
        {"3, 0x10,DATA020-DATA022,chunk:250,chunk:199,layout:set-chain",
         [](int n, P p) {
             // The entries are a union: 0x10 is 16 and DATA020-DATA022 is 32 to 34, and a picture
             // is chosen as soon as one entry covers it.
             return n == 3 || n == 16 || between(n, 32, 34) || p.chunk == 250 || p.chunk == 199 ||
                    p.layout == kit::Layout::set_chain;
         }},
        {"10-20,15-25,20,DATA00F", [](int n, P) { return between(n, 10, 25); }},
        {"chunk:5-8,6,layout:split", [](int, P p) { return p.layout == kit::Layout::split; }},
    };
}

}  // namespace

// ---- the list itself ----------------------------------------------------------

TEST(Selection, ParsesEachFormAndRefusesWhatNamesNothing) {
    struct Parse {
        const char* list;
        bool good;
        const char* error_part;  // a piece of the error line
    };
    // The highest name is DATAZFF: Z counts 35, so the number is 35 * 256 + 255 = 9215, or 0x23FF,
    // and 9216 has no name. The last two places are hexadecimal, which is why DATAZFG and DATA01G
    // are refused. A number of twenty digits must be refused too, not wrapped round to a small
    // one.
    const Parse cases[] = {
        {"0", true, ""},
        {"9215", true, ""},
        {"DATAZFF", true, ""},
        {"0x23FF", true, ""},
        {"chunk:0-362", true, ""},
        {" 1 , 2 ", true, ""},
        {"9216", false, "names end at DATAZFF"},
        {"DATA000-DATAZFG", false, "not a picture number"},
        {"20-10", false, "runs backwards (write it 10-20)"},
        {"DATA02F-DATA01A", false, "runs backwards"},
        {"chunk:20-10", false, "runs backwards"},
        {"chunk:363", false, "chunks 0 to 362"},
        {"chunk:0-1000", false, "chunks 0 to 362"},
        {"chunk:", false, "chunk: needs"},
        {"chunk:x", false, "chunk: needs"},
        {"layout:tiles", false, "no such layout"},
        {"banana", false, "not a picture number"},
        {"DATA01G", false, "not a picture number"},
        {"DATA01A.JPG", false, "not a picture number"},
        {"-5", false, "not a picture number"},
        {"1-2-3", false, "not a picture number"},
        {"1,,2", false, "empty entry"},
        {"", false, "empty entry"},
        {"99999999999999999999", false, "not a picture number"},
    };
    for (const Parse& c : cases) {
        // A fresh selection for each case, because parse_selection adds to what the selection
        // already holds, as the end of this test shows.
        Selection selection;
        std::string error;
        EXPECT_EQ(parse_selection(c.list, selection, error), c.good) << '"' << c.list << '"';
        if (!c.good) {
            EXPECT_NE(error.find(c.error_part), std::string::npos) << c.list << ": " << error;
        }
    }
    Selection selection;
    std::string error;
    ASSERT_TRUE(parse_selection("5-7,DATA100,chunk:30,layout:directory", selection, error));
    // Each of these four calls is met by a different entry: 6 by the range 5-7, 256 by DATA100,
    // the third by chunk 30 and the fourth by the directory layout. The two pictures numbered 1000
    // match no number entry, so chunk and layout have to decide.
    EXPECT_TRUE(picture_selected(selection, 6, 6, Layout::split_picture));
    EXPECT_TRUE(picture_selected(selection, 256, 200, Layout::picture_set));
    EXPECT_TRUE(picture_selected(selection, 1000, 30, Layout::split_picture));
    EXPECT_TRUE(picture_selected(selection, 1000, 240, Layout::directory));
    EXPECT_FALSE(picture_selected(selection, 8, 8, Layout::split_picture));
    // place_selected is given a chunk and a layout but no picture number. The 6 is a chunk here,
    // so the entry 5-7, which speaks of pictures, must not match it.
    EXPECT_FALSE(place_selected(selection, 6, Layout::split_picture));
    // The second argument is a count of pictures. With 257 of them the last is 256, which is
    // DATA100, so no entry lies past the end; with 256 the last is 255 and that entry does. The
    // answer points at the entry, whose text can then be quoted.
    EXPECT_EQ(entry_past_the_end(selection, 257), nullptr);
    ASSERT_NE(entry_past_the_end(selection, 256), nullptr);
    EXPECT_EQ(entry_past_the_end(selection, 256)->text, "DATA100");
    // A second list adds to the first.
    ASSERT_TRUE(parse_selection("8", selection, error));
    EXPECT_TRUE(picture_selected(selection, 8, 8, Layout::split_picture));
    EXPECT_TRUE(picture_selected(selection, 6, 6, Layout::split_picture));
}

// ---- extraction, --list, --gallery and --pack on the intact sample ------------

TEST(Selection, EachCaseGivesExactlyTheChosenFilesOfAFullRun) {
    const FullRuns& full = full_runs();
    const std::vector<std::string> png_files = files_in(full.png());
    for (const Case& c : selection_cases()) {
        SCOPED_TRACE("--only " + c.list);
        const std::set<int> numbers = numbers_wanted(c.wanted);
        std::vector<std::string> bmp_names, png_names;
        for (int n : numbers) {
            bmp_names.push_back(kit::bitmap_name(n));
            // A PNG is expected just where the full PNG run made one, so this case follows that
            // run and has no rule of its own.
            if (std::binary_search(png_files.begin(), png_files.end(), png_name(n))) png_names.push_back(png_name(n));
        }
        std::sort(bmp_names.begin(), bmp_names.end());
        std::sort(png_names.begin(), png_names.end());

        TempFolder out;
        // Here --only and its list are two arguments, while the PNG run below joins them with "=",
        // so both spellings are tried with each list. The path at the end converts to std::string
        // by itself, which std::filesystem allows on POSIX.
        const ProcessResult bmp = tool({"-q", "--only", c.list, "-o", (out.path / "bmp").string(), archive_path()});
        EXPECT_EQ(bmp.exit_status, 0) << bmp.err;
        EXPECT_EQ(bmp.err, "");
        EXPECT_EQ(files_in(out.path / "bmp"), bmp_names);
        for (int n : numbers) {
            const ByteVector written = read_file(out.path / "bmp" / kit::bitmap_name(n));
            // Two comparisons with different aims: the first holds the file against the kit's own
            // bitmap, the second against the full run, so an error shared by both runs is still
            // found.
            EXPECT_EQ(written, sample().pictures[static_cast<std::size_t>(n)].bmp) << "picture " << n;
            EXPECT_EQ(written, read_file(full.bmp() / kit::bitmap_name(n))) << "picture " << n;
        }

        const ProcessResult png = tool({"-q", "--png", "--only=" + c.list, "-o", (out.path / "png").string(), archive_path()});
        EXPECT_EQ(png.exit_status, 0) << png.err;
        EXPECT_EQ(files_in(out.path / "png"), png_names);
        for (const std::string& name : png_names)
            EXPECT_EQ(read_file(out.path / "png" / name), read_file(full.png() / name)) << name;

        const ProcessResult list = tool({"--list", "--only", c.list, archive_path()});
        EXPECT_EQ(list.exit_status, 0) << list.err;
        EXPECT_EQ(list.out, list_lines_of(full.list, numbers));

        const ProcessResult gallery = tool({"-q", "--gallery", "--only", c.list, "-o", (out.path / "page").string(), archive_path()});
        EXPECT_EQ(gallery.exit_status, 0) << gallery.err;
        std::vector<std::string> with_page = bmp_names;
        // lower_bound finds the place that keeps the list sorted, as files_in returns it.
        with_page.insert(std::lower_bound(with_page.begin(), with_page.end(), "DATA.HTML"), "DATA.HTML");
        EXPECT_EQ(files_in(out.path / "page"), with_page);
        const ByteVector page_bytes = read_file(out.path / "page" / "DATA.HTML");
        const std::string page(page_bytes.begin(), page_bytes.end());
        // A set, because the page may name a picture more than once; it also yields the names
        // sorted, ready to compare with bmp_names.
        std::set<std::string> shown;
        const std::regex file_name("DATA[0-9A-Z]{3}\\.BMP");
        for (auto it = std::sregex_iterator(page.begin(), page.end(), file_name); it != std::sregex_iterator(); ++it)
            shown.insert(it->str());
        EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.end()), bmp_names);

        // Pack with the full run's unchanged files: only the chosen ones are taken.
        const ProcessResult pack = tool({"--pack", full.bmp().string(), "--only", c.list, "-o",
                                         (out.path / "pack").string(), archive_path()});
        EXPECT_EQ(pack.exit_status, 0) << pack.err;
        // The counts cover the chosen pictures alone, although the folder holds the files of all
        // of them. An unchanged file is counted and leaves its chunk as it was, so the new archive
        // equals the sample byte for byte.
        EXPECT_EQ(pack.out, "0 pictures replaced, " + std::to_string(numbers.size()) +
                                " unchanged; chunks changed: none\n");
        EXPECT_TRUE(read_file(out.path / "pack" / "DATA.DAT") == sample().data);
    }
}

TEST(Selection, EntriesThatNameNothingAreOneUsageLineAndWriteNothing) {
    // Pictures are numbered from 0, so their count is the first number that the archive does not
    // have.
    const std::string past_the_end = std::to_string(sample().pictures.size());
    // A list fails as a whole: in "3,N-9000", where N is that first absent number, the good entry
    // 3 does not save the run. The same holds for "DATA01A,layout:".
    const std::string lists[] = {"20-10", "DATA02F-DATA01A", "chunk:363", "chunk:300-363", "chunk:20-10",
                                 "layout:tiles", "banana", "1,,2", "9216", past_the_end,
                                 "3," + past_the_end + "-9000", "DATA01A,layout:"};
    for (const std::string& list : lists) {
        SCOPED_TRACE("--only " + list);
        TempFolder out;
        // The test never creates this subfolder, so its absence afterwards shows that not even an
        // empty output folder was made.
        const fs::path target = out.path / "out";
        const std::vector<std::vector<std::string>> runs = {
            {"-o", target.string()},
            {"--list"},
            {"--gallery", "-o", target.string()},
            {"--pack", full_runs().bmp().string(), "-o", target.string()},
            {"--pack", full_runs().bmp().string(), "--dry-run"}};
        // Taken by value, since the --only arguments and the archive are appended to each copy.
        for (std::vector<std::string> arguments : runs) {
            arguments.insert(arguments.end(), {"--only", list, archive_path().string()});
            const ProcessResult r = tool(arguments);
            EXPECT_EQ(r.exit_status, 1) << arguments[0];
            EXPECT_EQ(r.out, "") << arguments[0];
            EXPECT_EQ(lines_of(r.err).size(), 1u) << arguments[0] << ": " << r.err;
            // rfind with position 0 can match at the very start alone, which makes it a test for
            // the prefix.
            EXPECT_EQ(r.err.rfind("dat2bmp: --only", 0), 0u) << arguments[0] << ": " << r.err;
            EXPECT_FALSE(fs::exists(target)) << arguments[0];
        }
    }
}

// ---- damage in and out of the selection ----------------------------------------

namespace {

// The sample with chunk `chunk`'s bytes replaced by `fill`.
struct DamagedSample {
    TempFolder folder;
    fs::path archive() const { return folder.path / "DATA.DAT"; }
    fs::path full() const { return folder.path / "full"; }
    ProcessResult full_run;
    DamagedSample(int chunk, const ByteVector& fill) {
        ByteVector data = sample().data;
        const kit::ChunkSpan& span = sample().chunks[static_cast<std::size_t>(chunk)];
        // The shorter of the two lengths is copied, so the fill cannot run into the next chunk. If
        // the fill is shorter than the chunk, the rest of the chunk keeps its sample bytes.
        std::copy(fill.begin(), fill.begin() + static_cast<std::ptrdiff_t>(std::min(fill.size(), span.length)),
                  data.begin() + static_cast<std::ptrdiff_t>(span.offset));
        write_file(archive(), data);
        // The reference is a full run on the damaged archive itself, because damage can shift the
        // numbers of later pictures. Its status is kept for the tests to check, not judged here.
        full_run = tool({"-q", "-o", full().string(), archive().string()});
    }
    // A run with `list` into a fresh folder; its files must be the full run's.
    ProcessResult chosen(const std::string& list, const std::vector<std::string>& expected_files) const {
        TempFolder out;
        const ProcessResult r = tool({"-q", "--only", list, "-o", out.path.string(), archive().string()});
        // The whole list of files is compared, so an extra file fails as well as a missing one.
        // The result goes back to the caller, which judges status and error lines.
        EXPECT_EQ(files_in(out.path), expected_files) << list;
        for (const std::string& name : expected_files)
            EXPECT_EQ(read_file(out.path / name), read_file(full() / name)) << list << ": " << name;
        return r;
    }
};

}  // namespace

TEST(Selection, DamageCountsOnlyWhereItTouchesTheChosenPictures) {
    // A split chunk of zeros: one damaged picture that keeps its number.
    const DamagedSample split(7, ByteVector(4096, 0));
    ASSERT_EQ(split.full_run.exit_status, 2);
    // Picture 7 gives no file, yet 8 and 9 keep their numbers.
    const ProcessResult across = split.chosen("5-9", {"DATA005.BMP", "DATA006.BMP", "DATA008.BMP", "DATA009.BMP"});
    EXPECT_EQ(across.exit_status, 2);
    EXPECT_EQ(across.err, split.full_run.err);  // the damage line of picture 7 and the count
    EXPECT_EQ(check_damage_lines(across.err, 7), 1u);
    // Pictures 100 and 101 are DATA064 and DATA065 and lie apart from the damage, so the run
    // counts as a clean success: status 0 and no error line.
    const ProcessResult beside = split.chosen("100-101", {"DATA064.BMP", "DATA065.BMP"});
    EXPECT_EQ(beside.exit_status, 0);
    EXPECT_EQ(beside.err, "");
    const ProcessResult listed = tool({"--list", "--only", "6-8", split.archive().string()});
    EXPECT_EQ(listed.exit_status, 2);
    EXPECT_EQ(listed.out, list_lines_of(tool({"--list", split.archive().string()}).out, {6, 7, 8}));
    // The damaged picture still has a row with its number, chunk and layout, but "-" stands in its
    // second column.
    EXPECT_NE(listed.out.find("\n7\t-\t7\tsplit\t"), std::string::npos) << listed.out;

    // A picture set that cannot be decoded hides its count: the pictures after
    // it move down, so it counts for a chosen picture after it, not before.
    const DamagedSample set(185, random_bytes(4096, 185));
    ASSERT_EQ(set.full_run.exit_status, 2);
    // The rest of the test relies on the damage being in chunk 185, so it stops here if the random
    // bytes did not lead to that report.
    ASSERT_NE(set.full_run.err.find("chunk 185: "), std::string::npos) << set.full_run.err;
    const std::vector<std::string> full_files = files_in(set.full());
    // The last name in sorted order belongs to the highest number, a picture behind the damaged
    // set.
    const std::string last = full_files.back();
    const ProcessResult after = set.chosen(last, {last});
    EXPECT_EQ(after.exit_status, 2);
    EXPECT_EQ(after.err, set.full_run.err);
    const ProcessResult before = set.chosen("3", {"DATA003.BMP"});
    EXPECT_EQ(before.exit_status, 0);
    EXPECT_EQ(before.err, "");
    // Chosen by its chunk, the damaged set is reported with no picture.
    const ProcessResult by_chunk = set.chosen("chunk:185", {});
    EXPECT_EQ(by_chunk.exit_status, 2);
    EXPECT_EQ(by_chunk.err, set.full_run.err);
}

// ---- pack reads only the chosen files -------------------------------------------

TEST(Selection, PackTakesOnlyTheChosenFilesAndReadsNoOther) {
    TempFolder work;
    const fs::path pictures = work.path / "pictures";
    fs::create_directories(pictures);
    // Two edited pictures of split chunks with room, and a file that is no picture at all.
    const int chosen = 3, other = 5;
    for (const int n : {chosen, other}) {
        ByteVector bmp = read_file(full_runs().bmp() / kit::bitmap_name(n));
        // The pixel bytes start at 1078, as with_noise also counts. XOR with 0x55 changes each of
        // the 40 bytes whatever its value, so the picture is sure to differ from the archive's.
        for (std::size_t i = 1078; i < 1078 + 40; ++i) bmp[i] ^= 0x55;
        write_file(pictures / kit::bitmap_name(n), bmp);
    }
    write_file(pictures / "DATA007.BMP", ByteVector{'n', 'o', 't'});
    const ProcessResult all = tool({"--pack", pictures.string(), "-o", (work.path / "all").string(), archive_path()});
    EXPECT_EQ(all.exit_status, 1);  // the file that is no picture
    // The same folder as before, but neither the broken DATA007 nor the edited DATA005 may count
    // now: the run succeeds and reports one replaced picture and chunk 3 alone.
    const ProcessResult one = tool({"--pack", pictures.string(), "--only", "DATA003", "-o",
                                    (work.path / "one").string(), archive_path()});
    EXPECT_EQ(one.exit_status, 0) << one.err;
    EXPECT_EQ(one.out, "1 picture replaced, 0 unchanged; chunks changed: 3\n");
    // The same as a pack of a folder that holds the chosen file alone.
    const fs::path alone = work.path / "alone";
    fs::create_directories(alone);
    fs::copy_file(pictures / kit::bitmap_name(chosen), alone / kit::bitmap_name(chosen));
    ASSERT_EQ(tool({"--pack", alone.string(), "-o", (work.path / "ref").string(), archive_path()}).exit_status, 0);
    EXPECT_TRUE(read_file(work.path / "one" / "DATA.DAT") == read_file(work.path / "ref" / "DATA.DAT"));
}

// ---- the room of each chunk ------------------------------------------------------

TEST(Selection, ChunkTableAddsUpInEveryFormAndMatchesTheKit) {
    const ProcessResult tsv = tool({"--list", "--chunks", archive_path()});
    const ProcessResult csv = tool({"--list", "--chunks", "--format=csv", archive_path()});
    const ProcessResult json = tool({"--list", "--chunks", "--format", "json", archive_path()});
    for (const ProcessResult* r : {&tsv, &csv, &json}) {
        EXPECT_EQ(r->exit_status, 0) << r->err;
        EXPECT_EQ(r->err, "");
    }
    const std::vector<std::string> rows = lines_of(tsv.out);
    const std::vector<std::string> csv_rows = lines_of(csv.out);
    const std::vector<std::string> json_rows = lines_of(json.out);
    // 363 chunks and a header make 364 lines. The JSON form has no header but two brackets, hence
    // 365, and in all three forms chunk c stands at index c + 1.
    ASSERT_EQ(rows.size(), 364u);
    ASSERT_EQ(csv_rows.size(), 364u);
    ASSERT_EQ(json_rows.size(), 365u);  // the brackets on lines of their own
    EXPECT_EQ(rows[0], "chunk\tlayout\tlength\ttaken\tspare\tstatus");
    const std::regex tsv_row("(\\d+)\\t([a-z-]+)\\t(\\d+)\\t(\\d+)\\t(\\d+)\\tok");
    for (std::size_t c = 0; c < 363; ++c) {
        const kit::ChunkSpan& span = sample().chunks[c];
        std::smatch m;
        // A mismatch ends the test here, because the lines below read the captured fields.
        ASSERT_TRUE(std::regex_match(rows[c + 1], m, tsv_row)) << rows[c + 1];
        const std::size_t length = std::stoul(m[3]), taken = std::stoul(m[4]), spare = std::stoul(m[5]);
        EXPECT_EQ(std::stoul(m[1]), c);
        EXPECT_EQ(m[2].str(), kit::layout_name(span.layout));
        EXPECT_EQ(length, span.length);
        EXPECT_EQ(taken + spare, length) << "chunk " << c;
        // The kit's own end of the blocks, and a chain's closing byte when it lies inside the chunk.
        const bool chain = span.layout == kit::Layout::set_chain || span.layout == kit::Layout::split_chain;
        // For example, a chain with 100 content bytes in a chunk of 128 takes 101 and leaves 27
        // spare. With 128 content bytes there is no room for a closing byte, so it takes 128 and
        // leaves none.
        EXPECT_EQ(taken, span.content_bytes + (chain && span.content_bytes < span.length ? 1 : 0)) << "chunk " << c;
        std::string as_csv = rows[c + 1];
        std::replace(as_csv.begin(), as_csv.end(), '\t', ',');
        // CSV rows end in "\r\n". lines_of splits at the '\n', so the '\r' is still on the row.
        EXPECT_EQ(csv_rows[c + 1], as_csv + "\r");
        // Objects are separated by commas, so the last one, c = 362, has none.
        const std::string as_json = "{\"chunk\":" + m[1].str() + ",\"layout\":\"" + m[2].str() + "\",\"length\":" +
                                    m[3].str() + ",\"taken\":" + m[4].str() + ",\"spare\":" + m[5].str() +
                                    ",\"status\":\"ok\"}" + (c + 1 < 363 ? "," : "");
        EXPECT_EQ(json_rows[c + 1], as_json);
    }
}

TEST(Selection, ChunkTableShowsDamageAndNoEndItCannotKnow) {
    // A block that cannot be decoded hides where the blocks end; a directory
    // table that is not trusted hides its blocks.
    const DamagedSample set(185, random_bytes(4096, 185));
    const ProcessResult r = tool({"--list", "--chunks", set.archive().string()});
    EXPECT_EQ(r.exit_status, 2);
    const std::vector<std::string> rows = lines_of(r.out);
    ASSERT_EQ(rows.size(), 364u);
    // Index 186 is chunk 185 behind the header. Its length is still known, while taken and spare
    // are both "-" because the end of the blocks was not found.
    EXPECT_EQ(rows[186], "185\tset\t" + std::to_string(sample().chunks[185].length) + "\t-\t-\tblock too large");
    ByteVector data = read_file(set.archive());
    const kit::ChunkSpan& directory = sample().chunks[240];
    ASSERT_EQ(directory.layout, kit::Layout::directory);
    // The bytes were read back from the archive that already has the damaged set, so the second
    // listing has to show both damages at once.
    std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(directory.offset), 64, 0xFF);
    write_file(set.archive(), data);
    const std::vector<std::string> again = lines_of(tool({"--list", "--chunks", set.archive().string()}).out);
    ASSERT_EQ(again.size(), 364u);
    EXPECT_EQ(again[241], "240\tdirectory\t" + std::to_string(directory.length) + "\t-\t-\tdirectory outside its chunk");
    // Damage stays in its own row: the other 361 chunks read the same before and after the
    // directory is spoilt.
    for (std::size_t c = 0; c < 363; ++c) {
        if (c != 185 && c != 240) {
            EXPECT_EQ(again[c + 1], rows[c + 1]);
        }
    }
}

TEST(Selection, ChunkOptionsGoWithTheirCommands) {
    // --chunks needs --list and does not go with --only, and --dry-run is refused without --pack.
    // Each case must end in a single error line with nothing on standard output.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--chunks"}, {"--list", "--chunks", "--only", "3"}, {"--dry-run"},
          {"--list", "--dry-run"}}) {
        std::vector<std::string> with_archive = arguments;
        with_archive.push_back(archive_path().string());
        const ProcessResult r = tool(with_archive);
        EXPECT_EQ(r.exit_status, 1) << arguments[0];
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// ---- an edit that needs exactly the spare bytes, and one byte more --------------

namespace {

// The disc-sized sample: split and plain chunks filled to about 90%, so that
// noise in a picture can use up a chunk's spare bytes.
struct DiscSample {
    TempFolder folder;
    kit::SampleArchive archive;
    DiscSample() {
        kit::SampleOptions options;
        options.disc = true;
        archive = kit::build_sample_archive(7, options);
        write_file(path(), archive.data);
    }
    fs::path path() const { return folder.path / "DATA.DAT"; }
};

// The picture's bitmap with its first `count` pixels (in file order) set to
// noise from `seed`: the more noise, the longer its block codes.
ByteVector with_noise(ByteVector bmp, std::size_t count, std::uint64_t seed) {
    // Width and height are read from the low 16 bits of their header fields, least significant
    // byte first: 0x40 and 0x01 give 64 + 256 = 320.
    const std::size_t width = bmp[18] | bmp[19] << 8, height = bmp[22] | bmp[23] << 8;
    // BMP rows are padded to a multiple of four bytes: a width of 318 gives 321 with its two low
    // bits cleared, 320. The loops skip the padding, which is no pixel.
    const std::size_t stride = (width + 3) & ~std::size_t{3};
    // The generator starts afresh in each call, so with one seed the noise for n pixels is the
    // beginning of the noise for n + 1. The search in find_edge_edits builds on edits that grow in
    // this way.
    kit::Prng prng{seed};
    for (std::size_t y = 0; y < height && count > 0; ++y)
        for (std::size_t x = 0; x < width && count > 0; ++x, --count)
            bmp[1078 + y * stride + x] = prng.byte();
    return bmp;
}

// 10240 as "10,240", as pack's lines write sizes.
std::string with_commas(std::size_t value) {
    std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where a multiple of three digits is left: in "10240" that is at i = 2, with
        // three to come. The check on i keeps "240" from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

// What a dry run says of chunk `chunk` after the edit: its bytes spare, or
// minus the bytes it is over.
std::optional<long> room_after(const fs::path& pictures, const fs::path& archive, int chunk) {
    const ProcessResult r = tool({"--pack", pictures.string(), "--dry-run", archive.string()});
    std::smatch m;
    const std::regex spare("chunk " + std::to_string(chunk) + ": (\\d+) bytes spare of its \\d+\n");
    const std::regex over("chunk " + std::to_string(chunk) + " holds [0-9,]+ bytes; its blocks need [0-9,]+ \\(([0-9,]+) too many");
    // Status and text must agree. The spare count is printed without commas and can be converted
    // as it stands; the excess has them, so they are removed first, and "1,204 too many" becomes
    // -1204.
    if (r.exit_status == 0 && std::regex_search(r.out, m, spare)) return std::stol(m[1]);
    if (r.exit_status == 1 && std::regex_search(r.err, m, over)) {
        std::string digits = m[1];
        digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
        return -std::stol(digits);
    }
    // Neither message was found, so the test is marked as failed and the caller gets no number
    // instead of a misleading one.
    ADD_FAILURE() << r.out << r.err;
    return std::nullopt;
}

struct EdgeEdits {
    // Stays -1, with both bitmaps empty, when the search finds nothing. Check the bitmaps before
    // using chunk or number as an index.
    int chunk = -1;
    int number = -1;
    ByteVector exact;     // needs exactly the chunk's spare bytes
    ByteVector one_more;  // needs one byte more
};

// Searches the split and plain chunks with the least room for a noise edit
// that leaves 0 bytes spare and one that is 1 byte over.
EdgeEdits find_edge_edits(const DiscSample& disc, const fs::path& work) {
    std::vector<std::pair<long, int>> candidates;  // spare, chunk
    const std::vector<std::string> rows = lines_of(tool({"--list", "--chunks", disc.path().string()}).out);
    // Takes sound split and plain rows only, capturing the chunk, the layout and the spare bytes;
    // other layouts and damaged chunks are passed over.
    const std::regex row("(\\d+)\\t(split|plain)\\t\\d+\\t\\d+\\t(\\d+)\\tok");
    for (const std::string& line : rows) {
        std::smatch m;
        if (std::regex_match(line, m, row)) candidates.emplace_back(std::stol(m[3]), std::stoi(m[1]));
    }
    // Pairs are ordered by their first member, so the chunks with the least room come first: those
    // that noise overfills most easily.
    std::sort(candidates.begin(), candidates.end());
    const fs::path pictures = work / "edit";
    fs::create_directories(pictures);
    // At most four chunks with four seeds each are tried, because each probe starts the tool once.
    for (std::size_t i = 0; i < std::min<std::size_t>(candidates.size(), 4); ++i) {
        EdgeEdits found;
        found.chunk = candidates[i].second;
        found.number = disc.archive.chunks[static_cast<std::size_t>(found.chunk)].first_picture;
        const ByteVector& original = disc.archive.pictures[static_cast<std::size_t>(found.number)].bmp;
        const std::size_t pixels = std::size_t{original[18]} | std::size_t{original[19]} << 8;
        const std::size_t all = pixels * (original[22] | original[23] << 8);
        const fs::path file = pictures / kit::bitmap_name(found.number);
        for (std::uint64_t seed = 1; seed <= 4; ++seed) {
            const auto room = [&](std::size_t count) {
                write_file(file, with_noise(original, count, seed));
                // A probe without an answer counts as plenty of room, so it can never pass for an
                // edit that hits 0 or -1.
                return room_after(pictures, disc.path(), found.chunk).value_or(1L << 30);
            };
            // The full noise has to be at least two bytes over, so that both 0 and -1 lie inside
            // the searched range. Otherwise the search goes on to the next chunk, not to another
            // seed.
            if (room(all) > -2) break;  // even all noise fits: no use
            std::size_t low = 1, high = all;  // room(low) > 0 >= room(high)
            if (room(low) <= 0) break;
            // Halves the range while keeping room at `low` and none at `high`, until the two are
            // neighbours and `high` is a count where the room has run out.
            while (high - low > 1) {
                const std::size_t middle = low + (high - low) / 2;
                (room(middle) > 0 ? low : high) = middle;
            }
            // Both edits must come from one seed, so what an earlier seed found is dropped.
            found.exact.clear();
            found.one_more.clear();
            // The room need not pass through 0 and -1 exactly at the crossing, so the counts
            // around it are tried one by one: for high = 100 these are 96 to 111, unless the
            // picture ends sooner.
            for (std::size_t count = high > 4 ? high - 4 : 1; count < std::min(all, high + 12); ++count) {
                const long left = room(count);
                if (left == 0 && found.exact.empty()) found.exact = with_noise(original, count, seed);
                if (left == -1 && found.one_more.empty()) found.one_more = with_noise(original, count, seed);
            }
            fs::remove(file);
            if (!found.exact.empty() && !found.one_more.empty()) return found;
        }
        // Leaving the seed loop early skips the removal above. A file left behind would be packed
        // together with the next candidate's picture and spoil its figures; removing one that is
        // already gone does no harm.
        fs::remove(file);
    }
    return {};
}

}  // namespace

TEST(Selection, AnEditOfExactlyTheSpareBytesPacksAndOneByteMoreIsRefused) {
    const DiscSample disc;
    TempFolder work;
    const EdgeEdits edits = find_edge_edits(disc, work.path);
    // This also guards the next lines: with nothing found, chunk and number are -1 and would index
    // far outside the sample's lists.
    ASSERT_FALSE(edits.exact.empty()) << "no edit found that needs exactly the spare bytes";
    const std::string name = kit::bitmap_name(edits.number);
    const kit::ChunkSpan& span = disc.archive.chunks[static_cast<std::size_t>(edits.chunk)];
    SCOPED_TRACE("chunk " + std::to_string(edits.chunk) + ", " + name);

    // Exactly the spare bytes: packed, the dry run's summary the real one's.
    const fs::path exact = work.path / "exact";
    fs::create_directories(exact);
    write_file(exact / name, edits.exact);
    // The dry run is given -o as well, and the folder must still not appear.
    const ProcessResult dry = tool({"--pack", exact.string(), "--dry-run", "-o", (work.path / "dry").string(),
                                    disc.path().string()});
    EXPECT_EQ(dry.exit_status, 0) << dry.err;
    EXPECT_FALSE(fs::exists(work.path / "dry"));
    const ProcessResult real = tool({"--pack", exact.string(), "-o", (work.path / "new").string(), disc.path().string()});
    ASSERT_EQ(real.exit_status, 0) << real.err;
    // The summary names the chunk among those coded again to fit when that is what found the room.
    const std::string summary = "1 picture replaced, 0 unchanged; chunks changed: " + std::to_string(edits.chunk);
    EXPECT_TRUE(real.out == summary + "\n" || real.out == summary + "; coded again to fit: " + std::to_string(edits.chunk) + "\n")
        << real.out;
    // The dry run prints the real pack's line, then the room of the changed chunk, then its
    // closing line.
    EXPECT_EQ(dry.out, real.out + "chunk " + std::to_string(edits.chunk) + ": 0 bytes spare of its " +
                           std::to_string(span.length) + "\ndry run: nothing written\n");
    const ByteVector packed = read_file(work.path / "new" / "DATA.DAT");
    // Equal sizes come first, since the comparisons below use the sample's offsets in the new
    // archive.
    ASSERT_EQ(packed.size(), disc.archive.data.size());
    // Every other chunk keeps its bytes; the chunk is full to its last byte.
    EXPECT_TRUE(std::equal(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(span.offset),
                           disc.archive.data.begin()));
    EXPECT_TRUE(std::equal(packed.begin() + static_cast<std::ptrdiff_t>(span.offset + span.length), packed.end(),
                           disc.archive.data.begin() + static_cast<std::ptrdiff_t>(span.offset + span.length)));
    const std::string table = tool({"--list", "--chunks", (work.path / "new" / "DATA.DAT").string()}).out;
    // The row must show taken equal to length and 0 spare, still with status ok.
    EXPECT_NE(table.find("\n" + std::to_string(edits.chunk) + "\t" + std::string(kit::layout_name(span.layout)) + "\t" +
                         std::to_string(span.length) + "\t" + std::to_string(span.length) + "\t0\tok\n"),
              std::string::npos);
    // The way back: extracting the picture from the new archive has to give the edited bitmap byte
    // for byte, so the full chunk lost nothing.
    const ProcessResult back = tool({"-q", "--only", std::to_string(edits.number), "-o", (work.path / "back").string(),
                                     (work.path / "new" / "DATA.DAT").string()});
    EXPECT_EQ(back.exit_status, 0);
    EXPECT_EQ(read_file(work.path / "back" / name), edits.exact);

    // One byte more: refused, by the dry run and the real pack alike, nothing written.
    const fs::path over = work.path / "over";
    fs::create_directories(over);
    write_file(over / name, edits.one_more);
    const std::string stem = name.substr(0, name.size() - 4);  // messages name pictures by their stem
    // The expected text stops behind "was " because what follows is not fixed here; the error line
    // is compared by its beginning.
    const std::string refusal = "dat2bmp: chunk " + std::to_string(edits.chunk) + " holds " +
                                with_commas(span.length) + " bytes; its blocks need " + with_commas(span.length + 1) +
                                " (1 too many; " + stem + " was ";
    const ProcessResult dry_over = tool({"--pack", over.string(), "--dry-run", disc.path().string()});
    const ProcessResult real_over = tool({"--pack", over.string(), "-o", (work.path / "no").string(), disc.path().string()});
    for (const ProcessResult* r : {&dry_over, &real_over}) {
        EXPECT_EQ(r->exit_status, 1);
        EXPECT_EQ(r->err.rfind(refusal, 0), 0u) << r->err;
        EXPECT_EQ(std::count(r->err.begin(), r->err.end(), '\n'), 1) << r->err;
        EXPECT_EQ(r->out, "");
    }
    EXPECT_FALSE(fs::exists(work.path / "no"));
}

TEST(Selection, DryRunAgreesWithARealPackAndWritesNothing) {
    TempFolder work;
    const fs::path pictures = work.path / "pictures";
    fs::create_directories(pictures);
    for (const int n : {3, 5}) {
        ByteVector bmp = read_file(full_runs().bmp() / kit::bitmap_name(n));
        for (std::size_t i = 1078; i < 1078 + 40; ++i) bmp[i] ^= 0x55;
        write_file(pictures / kit::bitmap_name(n), bmp);
    }
    // DATA010 is picture 16, copied without an edit: it adds to the unchanged count and must not
    // bring its chunk into the list.
    fs::copy_file(full_runs().bmp() / "DATA010.BMP", pictures / "DATA010.BMP");
    const fs::path target = work.path / "deep" / "out";
    const ProcessResult dry = tool({"--pack", pictures.string(), "--dry-run", "-o", target.string(), archive_path()});
    // Checked before the real pack runs, because that one creates the same folder.
    EXPECT_FALSE(fs::exists(work.path / "deep"));
    const ProcessResult real = tool({"--pack", pictures.string(), "-o", target.string(), archive_path()});
    ASSERT_EQ(real.exit_status, 0) << real.err;
    ASSERT_EQ(dry.exit_status, 0) << dry.err;
    EXPECT_EQ(real.out, "2 pictures replaced, 1 unchanged; chunks changed: 3, 5\n");
    const std::vector<std::string> dry_lines = lines_of(dry.out);
    // The summary, one line each for chunks 3 and 5, and the closing line.
    ASSERT_EQ(dry_lines.size(), 4u) << dry.out;
    EXPECT_EQ(dry_lines[0] + "\n", real.out);
    EXPECT_EQ(dry_lines[3], "dry run: nothing written");
    // Each changed chunk's room is what --list --chunks says of the real pack's archive.
    const std::vector<std::string> table = lines_of(tool({"--list", "--chunks", (target / "DATA.DAT").string()}).out);
    // Pairs of a line in the dry run's output and the chunk it speaks of, in the order of the
    // summary.
    for (const std::pair<std::size_t, int>& line_and_chunk : {std::pair<std::size_t, int>{1, 3}, {2, 5}}) {
        const int chunk = line_and_chunk.second;
        std::vector<std::string> row;
        std::istringstream in(table[static_cast<std::size_t>(chunk) + 1]);
        for (std::string field; std::getline(in, field, '\t');) row.push_back(field);
        ASSERT_EQ(row.size(), 6u);
        // Column 4 of the table is the spare bytes and column 2 the length, both read from the
        // archive that the real pack wrote.
        EXPECT_EQ(dry_lines[line_and_chunk.first],
                  "chunk " + std::to_string(chunk) + ": " + row[4] + " bytes spare of its " + row[2]);
    }
    // A failure is the real pack's failure, word for word.
    write_file(pictures / "DATA007.BMP", ByteVector{'n', 'o'});
    // The broken file was added last because it makes any pack of this folder fail. The dry run
    // has no -o and the real one has, yet their error text must be the same.
    const ProcessResult dry_bad = tool({"--pack", pictures.string(), "--dry-run", archive_path()});
    const ProcessResult real_bad = tool({"--pack", pictures.string(), "-o", (work.path / "bad").string(), archive_path()});
    EXPECT_EQ(dry_bad.exit_status, 1);
    EXPECT_EQ(dry_bad.err, real_bad.err);
    EXPECT_EQ(dry_bad.out, "");
}

#endif
