// The tool's start-up on POSIX systems: where it reads and where it writes.
#ifndef _WIN32

#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "platform/posix_platform.h"
#include "process_runner.h"
#include "sample_fixture.h"

using namespace test_support;

namespace {

// A folder holding the sample archive under `name`.
struct ArchiveFolder {
    TempFolder folder;
    explicit ArchiveFolder(const std::string& name = "DATA.DAT") {
        write_file(folder.path / name, sample_archive().data);
    }
    std::string path() const { return folder.path.string(); }
};

}  // namespace

TEST(PathText, CutBehindTheLastSeparator) {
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
        EXPECT_EQ(resolve_archive_path(archive.path()), archive.path() + "/" + name);
        EXPECT_EQ(resolve_archive_path(archive.path() + "/"), archive.path() + "/" + name);
        EXPECT_EQ(resolve_archive_path(archive.path() + "/" + name), archive.path() + "/" + name);
    }
    TempFolder empty;
    EXPECT_EQ(resolve_archive_path(empty.path.string()), empty.path.string() + "/DATA.DAT");
    EXPECT_EQ(resolve_archive_path(""), "");
}

TEST(PosixEntry, ExtractsFromAFolderWithALowerCaseName) {
    ArchiveFolder archive("data.dat");
    ToolCopy tool;
    const ProcessResult r = tool.run({archive.path(), "ignored", "also ignored"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, complete_run_output());
    expect_untouched_pictures(tool.folder.path, {});
}

TEST(PosixEntry, ArchivesThatCannotBeOpened) {
    TempFolder empty;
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
    std::filesystem::remove(link);
    expect_untouched_pictures(elsewhere.path, {});
}

#endif
