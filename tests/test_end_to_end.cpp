// The real executable on the kit's sample archive.
#ifndef _WIN32

#include <gtest/gtest.h>

#include "process_runner.h"
#include "sample_fixture.h"

using namespace test_support;

namespace {

// Sorted as text because the caller compares the whole vector with tool.written(), where position
// counts as well as content.
std::vector<std::string> expected_names(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t n = 0; n < count; ++n) names.push_back(kit::bitmap_name(static_cast<int>(n)));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(EndToEnd, SampleArchiveGivesEveryBitmapExactly) {
    ToolCopy tool;
    const ProcessResult r = tool.run({sample_folder() / "DATA.DAT"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, complete_run_output());
    EXPECT_EQ(r.err, "");
    const kit::SampleArchive& archive = sample_archive();
    // Comparing the complete list catches a file too many as well as one missing, which the loop
    // below could not: it opens only the names it expects.
    EXPECT_EQ(tool.written(), expected_names(archive.pictures.size()));
    for (std::size_t n = 0; n < archive.pictures.size(); ++n) {
        // ASSERT ends the test at the first picture that differs, so one shared cause does not
        // report every picture in turn.
        ASSERT_EQ(read_file(tool.folder.path / kit::bitmap_name(static_cast<int>(n))), archive.pictures[n].bmp)
            << "picture " << n << " of chunk " << archive.pictures[n].chunk << " (" << archive.pictures[n].layout
            << ")";
    }
}

TEST(EndToEnd, SecondRunReplacesTheFirstsFiles) {
    ToolCopy tool;
    // A long file of filler stands where picture 0 goes. A shorter bitmap written over it in place
    // would leave 0xAB bytes at the end, so the old content has to be dropped, not just
    // overwritten.
    write_file(tool.folder.path / "DATA000.BMP", ByteVector(100000, 0xAB));
    // The first run has to succeed, or the second would have no files of its own to replace.
    ASSERT_EQ(tool.run({sample_folder()}).exit_status, 0);
    const ProcessResult again = tool.run({sample_folder()});
    EXPECT_EQ(again.exit_status, 0);
    expect_untouched_pictures(tool.folder.path, {});
}

// A folder of one's edits, extracted into again: -n keeps every file that is
// there (a damaged picture's too, and the page) and says how many; without
// it the run replaces and removes them as always.
TEST(EndToEnd, NoClobberKeepsTheFilesAlreadyThere) {
    ByteVector damaged = sample_archive().data;
    put_le32(damaged, 4, 0x7FFFFFFF);  // chunk 0's block is longer than any buffer: picture 0 damaged
    // The cases below keep only this archive's path, so the object is declared outside the loop
    // and lives through every run.
    const SampleOnDisk damaged_archive(damaged);
    // A bitmap starts with the letters BM and this filler does not, so finding these bytes after a
    // run can only mean that the file was left alone.
    const ByteVector edit(3000, 0x5A);
    const struct {
        const char* name;
        std::string archive;
        bool keep;
        int status;
    } cases[] = {
        {"intact, -n", (sample_folder() / "DATA.DAT").string(), true, 0},
        {"damaged, -n", damaged_archive.path(), true, 2},
        {"intact, replacing", (sample_folder() / "DATA.DAT").string(), false, 0},
        {"damaged, replacing", damaged_archive.path(), false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so files kept or written by one cannot change the count
        // of another.
        ToolCopy tool;
        // These are the three files that -n must count: picture 0, which is the damaged one in two
        // of the cases, picture 5, which is whole in all of them, and the gallery page.
        for (const char* name : {"DATA000.BMP", "DATA005.BMP", "DATA.HTML"}) write_file(tool.folder.path / name, edit);
        std::vector<std::string> arguments = {"-q", "--gallery", c.archive};
        if (c.keep) arguments.insert(arguments.begin(), "-n");
        const ProcessResult r = tool.run(arguments);
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        const std::vector<std::string> err = lines_of(r.err);
        // The count is expected as the last line, after anything said about a damaged picture. A
        // run may print nothing at all, and back() on an empty vector is undefined, hence the
        // check before it.
        const bool kept_line = !err.empty() && err.back() == "3 existing files kept (-n)";
        EXPECT_EQ(kept_line, c.keep) << r.err;
        for (const char* name : {"DATA000.BMP", "DATA005.BMP", "DATA.HTML"}) {
            // Existence is held apart from content, because without -n a file that is gone and a
            // file that was replaced both count as not the same.
            const bool exists = std::filesystem::exists(tool.folder.path / name);
            const bool same = exists && read_file(tool.folder.path / name) == edit;
            EXPECT_EQ(same, c.keep) << name;
            // Without -n a damaged picture's old file is gone, a whole one replaced.
            if (!c.keep) {
                // The name is made a std::string because comparing two char pointers would compare
                // addresses. Only the case with status 2 expects DATA000.BMP to be gone;
                // DATA005.BMP and the page must exist in both replacing cases.
                EXPECT_EQ(exists, !(c.status == 2 && std::string(name) == "DATA000.BMP")) << name;
            }
        }
        // Picture 1 had no file beforehand, so it must be written in all four cases: -n holds back
        // only names already taken, and a damaged picture 0 does not stop the pictures after it.
        EXPECT_EQ(read_file(tool.folder.path / "DATA001.BMP"), sample_archive().pictures[1].bmp);
    }
}

// Where the tool can tell what was meant, one more line says it.
TEST(EndToEnd, MessagesPointTheWay) {
    ToolCopy tool;
    TempFolder images;
    // Ten spaces are no cue sheet, so the hint has to come from the file's name and not from its
    // content.
    write_file(images.path / "Game.cue", ByteVector(10, ' '));
    const ProcessResult folder = tool.run({images.path.string()});
    EXPECT_EQ(folder.exit_status, 1);
    // The error itself goes to standard output and the hint to standard error, so each stream is
    // checked separately.
    EXPECT_EQ(folder.out, "file open error![" + (images.path / "DATA.DAT").string() + "]\n");
    EXPECT_EQ(lines_of(folder.err).back(), "dat2bmp: " + images.path.string() +
                                               " holds no DATA.DAT but the disc image Game.cue: name that instead "
                                               "(dat2bmp " + (images.path / "Game.cue").string() + ")");

    const std::filesystem::path picture = std::filesystem::path(DAT2BMP_TESTS_DIR) / "picture_files" / "filters_4bit.png";
    // A PNG is given as the archive. Its size differs from the total expected of an archive, and
    // the message must quote both numbers.
    const ProcessResult wrong = tool.run({"-q", picture.string()});
    EXPECT_EQ(wrong.exit_status, 1);
    EXPECT_EQ(lines_of(wrong.err).back(), "dat2bmp: " + picture.string() + " is " +
                                              std::to_string(std::filesystem::file_size(picture)) + " bytes, an archive " +
                                              std::to_string(sample_archive().data.size()) +
                                              " (the chunk table's total): is it the archive?");
    // A whole archive whose first chunk is damaged has an archive's size: no such line.
    ByteVector damaged = sample_archive().data;
    put_le32(damaged, 4, 0x7FFFFFFF);
    const SampleOnDisk damaged_archive(damaged);
    const ProcessResult sized = tool.run({"-q", damaged_archive.path()});
    // Status 2 stands for an archive that was read but has a damaged picture, while the two runs
    // above, which had no archive to read, end with 1.
    EXPECT_EQ(sized.exit_status, 2);
    EXPECT_EQ(sized.err.find("is it the archive?"), std::string::npos) << sized.err;

    const ProcessResult help = tool.run({"--help"});
    // The search text begins with a line break, so the usage must open a line of its own and not
    // merely occur within a sentence. The --pack text below also ends with one and so fixes its
    // whole line.
    EXPECT_NE(help.out.find("\n       dat2bmp [options] IMAGE "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\n       dat2bmp --pack FOLDER -o OUTDIR ARCHIVE|IMAGE\n"), std::string::npos) << help.out;
}

#endif
