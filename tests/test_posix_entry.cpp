// The tool's start-up on POSIX systems: where it reads and where it writes.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/path_text.h"
#include "platform/posix_platform.h"
#include "process_runner.h"
#include "sample_fixture.h"

using namespace test_support;

namespace {

// A folder holding the sample archive under `name`.
struct ArchiveFolder {
    TempFolder folder;
    // The name is also the file's spelling on disk, so a test that passes "data.dat" sends the
    // tool to a folder that lists no "DATA.DAT".
    explicit ArchiveFolder(const std::string& name = "DATA.DAT") {
        write_file(folder.path / name, sample_archive().data);
    }
    std::string path() const { return folder.path.string(); }
};

}  // namespace

TEST(PathText, CutBehindTheLastSeparator) {
    // Each character of `separators` can cut, and the cut keeps it: "C:X.EXE" gives "C:". A
    // character outside the set is ordinary text, so "C:\A/B.EXE" is cut behind the backslash.
    // With no separator the folder is empty.
    const struct {
        const char* path;
        const char* separators;
        const char* folder;
    } cases[] = {
        {"C:\\TOOLS\\X.EXE", ":\\", "C:\\TOOLS\\"}, {"C:X.EXE", ":\\", "C:"},         {"X.EXE", ":\\", ""},
        {"C:\\A/B.EXE", ":\\", "C:\\"},             {"/usr/bin/dat2bmp", "/", "/usr/bin/"}, {"dat2bmp", "/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_behind_last_separator(c.path, c.separators), c.folder) << c.path;
}

TEST(PosixEntry, ArchiveNamedByFileOrFolderInAnyCase) {
    for (const char* name : {"DATA.DAT", "data.dat", "Data.Dat"}) {
        ArchiveFolder archive(name);
        // The answer carries the spelling found on disk: a folder with "data.dat" gives a path
        // ending in "/data.dat". A trailing slash must not be doubled, and a path to the file
        // itself comes back unchanged.
        EXPECT_EQ(resolve_archive_path(archive.path()), archive.path() + "/" + name);
        EXPECT_EQ(resolve_archive_path(archive.path() + "/"), archive.path() + "/" + name);
        EXPECT_EQ(resolve_archive_path(archive.path() + "/" + name), archive.path() + "/" + name);
    }
    TempFolder empty;
    // Without an archive in the folder the upper-case name is the fallback;
    // ArchivesThatCannotBeOpened sees it in the error text. An empty path stays empty and does not
    // become "/DATA.DAT".
    EXPECT_EQ(resolve_archive_path(empty.path.string()), empty.path.string() + "/DATA.DAT");
    EXPECT_EQ(resolve_archive_path(""), "");
}

TEST(PosixEntry, ExtractsFromAFolderWithALowerCaseName) {
    ArchiveFolder archive("data.dat");
    ToolCopy tool;
    // Surplus arguments do not fail the run. The warnings about them go to standard error, so
    // standard output still equals a complete run's; LinuxConventions checks their wording.
    const ProcessResult r = tool.run({archive.path(), "ignored", "also ignored"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, complete_run_output());
    expect_untouched_pictures(tool.folder.path, {});
}

TEST(PosixEntry, ArchivesThatCannotBeOpened) {
    TempFolder empty;
    // The members are std::string because some texts are put together from the temporary folder's
    // path; a pointer into such a temporary would dangle.
    const struct {
        std::string argument;
        std::string message;
    } cases[] = {
        {"", "file open error![]\n"},
        {empty.path.string(), "file open error![" + empty.path.string() + "/DATA.DAT]\n"},
        {"/no/such/archive.dat", "file open error![/no/such/archive.dat]\n"},
        {"E", "file open error![E]\n"},  // drive letters mean nothing here
    };
    for (const auto& c : cases) {
        ToolCopy tool;
        const ProcessResult r = tool.run({c.argument});
        EXPECT_EQ(r.exit_status, 1) << c.argument;
        EXPECT_EQ(r.out, c.message);
        EXPECT_TRUE(tool.written().empty());
    }
}

TEST(PosixEntry, PathReadFromStandardInput) {
    ArchiveFolder archive;
    ToolCopy tool;
    const std::string line = archive.path() + "/DATA.DAT\n";
    const ProcessResult r = tool.run({}, &line);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, complete_run_output());
    EXPECT_EQ(r.err, "");  // no prompt when standard input is not a terminal
    expect_untouched_pictures(tool.folder.path, {});
}

TEST(PosixEntry, EmptyAnswerOrEndOfInputCancels) {
    // A blank line, no byte at all, and a line whose lone '\r' does not count as an answer. Each
    // ends with status 1 in silence, whereas an empty argument prints "file open error![]".
    for (const std::string& input : {std::string("\n"), std::string(""), std::string("\r\n")}) {
        ToolCopy tool;
        const ProcessResult r = tool.run({}, &input);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(tool.written().empty());
    }
}

TEST(PosixEntry, ReadPathLineTakesOneLine) {
    TempFolder scratch;
    write_file(scratch.path / "in", {'/', 'a', ' ', 'b', '\r', '\n', '/', 'c', '\n'});
    std::FILE* in = std::fopen((scratch.path / "in").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    // The first line takes bytes 0 to 5, loses its '\r' and keeps its inner space. The next call
    // must go on at byte 6, and a third finds the end of the file and gives no value. "-" makes a
    // missing value fail the comparison.
    EXPECT_EQ(read_path_line(in, false).value_or("-"), "/a b");
    EXPECT_EQ(read_path_line(in, false).value_or("-"), "/c");
    EXPECT_FALSE(read_path_line(in, false));
    std::fclose(in);
}

TEST(PosixEntry, BitmapsGoIntoTheWorkingFolderNotBesideTheProgram) {
    ArchiveFolder archive;
    ToolCopy tool;
    TempFolder elsewhere;
    // Started from another folder, through a symbolic link: the bitmaps go
    // into the working folder, none beside the program file.
    const auto link = elsewhere.path / "linked-dat2bmp";
    std::filesystem::create_symlink(tool.exe, link);
    const ProcessResult r = run_process(link, {archive.path()}, elsewhere.path);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(tool.written(), std::vector<std::string>{});
    // The link stands in the folder about to be checked, so it goes first and leaves there just
    // what the run wrote.
    std::filesystem::remove(link);
    expect_untouched_pictures(elsewhere.path, {});
}

TEST(PathText, PastedPathLines) {
    // Blanks, tabs and '\r' at the end go before the quotes are looked at, or the closing quote
    // would not be last. One matching outer pair is then removed: "'a'b'" keeps its inner quote,
    // and a lone opening quote stays.
    const struct {
        const char* line;
        const char* path;  // nullptr: nothing left
    } cases[] = {{"/media/cdrom", "/media/cdrom"},
                 {"'/home/me/My Disc/DATA.DAT' ", "/home/me/My Disc/DATA.DAT"},
                 {"\"/home/me/disc\"\t\r", "/home/me/disc"},
                 {"'unbalanced", "'unbalanced"},
                 {"\"\"", nullptr},
                 {"   ", nullptr},
                 {"'a'b'", "a'b"}};
    for (const auto& c : cases) {
        const std::optional<std::string> got = trimmed_path_line(c.line);
        if (c.path == nullptr) {
            EXPECT_FALSE(got) << c.line;
        } else {
            EXPECT_EQ(got.value_or("(none)"), c.path) << c.line;
        }
    }
}

TEST(PosixEntry, QuotedPastedPathOpens) {
    ArchiveFolder archive("data.dat");
    ToolCopy tool;
    const std::string input = "'" + archive.path() + "'  \n";
    const ProcessResult r = tool.run({}, &input);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, complete_run_output());
    expect_untouched_pictures(tool.folder.path, {});
}

TEST(PosixEntry, LinuxConventions) {
    ArchiveFolder archive;
    const struct {
        std::vector<std::string> arguments;
        std::string out, err, folder;  // folder: where the pictures land, under the tool's folder
    } cases[] = {
        {{"--output=pictures", archive.path()}, complete_run_output(), "", "pictures"},
        {{"-opictures", archive.path()}, complete_run_output(), "", "pictures"},
        {{"-q", archive.path()}, "", "", ""},
        {{archive.path(), "--quiet", "-o", "q"}, "", "", "q"},
        {{archive.path(), "wanted_here", "and_here"},
         complete_run_output(),
         "dat2bmp: ignoring the argument after the archive: wanted_here\n"
         "dat2bmp: ignoring the argument after the archive: and_here\n",
         ""},
    };
    for (const auto& c : cases) {
        ToolCopy tool;
        const ProcessResult r = tool.run(c.arguments);
        // The label reads two arguments, so each case needs at least two.
        const std::string what = c.arguments[0] + " " + c.arguments[1];
        EXPECT_EQ(r.exit_status, 0) << what << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
        // An empty `folder` appends nothing but a separator, which still names the tool's own
        // folder.
        expect_untouched_pictures(tool.folder.path / c.folder, {});
    }
}

TEST(PosixEntry, QuietRunKeepsFailuresAndDamage) {
    ByteVector data = sample_archive().data;
    std::fill_n(data.begin(), 2048, 0);  // chunk 0, a split picture: damaged, keeps number 0
    TempFolder folder;
    write_file(folder.path / "DATA.DAT", data);
    ToolCopy tool;
    const ProcessResult damaged = tool.run({"-q", folder.path.string()});
    // Status 2 means that the run finished but skipped damaged items; 1 is a run that failed.
    // Quiet mode drops the normal output, not the damage lines.
    EXPECT_EQ(damaged.exit_status, 2);
    EXPECT_EQ(damaged.out, "");
    EXPECT_EQ(damaged.err, "chunk 0, picture 0: record outside its block\n1 damaged item skipped\n");
    const ProcessResult missing = tool.run({"-q", (folder.path / "nothing-here.dat").string()});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.out, "file open error![" + (folder.path / "nothing-here.dat").string() + "]\n");
    // The reason is taken from strerror so that the expected text follows the system's own wording
    // for ENOENT.
    EXPECT_EQ(missing.err, "dat2bmp: " + (folder.path / "nothing-here.dat").string() + ": " +
                               std::strerror(ENOENT) + "\n");
}

#endif
