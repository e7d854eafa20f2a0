// The real executable on the kit's sample archive.
#ifndef _WIN32

#include <gtest/gtest.h>

#include "process_runner.h"
#include "sample_fixture.h"

using namespace test_support;

namespace {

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
    EXPECT_EQ(tool.written(), expected_names(archive.pictures.size()));
    for (std::size_t n = 0; n < archive.pictures.size(); ++n) {
        ASSERT_EQ(read_file(tool.folder.path / kit::bitmap_name(static_cast<int>(n))), archive.pictures[n].bmp)
            << "picture " << n << " of chunk " << archive.pictures[n].chunk << " (" << archive.pictures[n].layout
            << ")";
    }
}

TEST(EndToEnd, SecondRunReplacesTheFirstsFiles) {
    ToolCopy tool;
    write_file(tool.folder.path / "DATA000.BMP", ByteVector(100000, 0xAB));
    ASSERT_EQ(tool.run({sample_folder()}).exit_status, 0);
    const ProcessResult again = tool.run({sample_folder()});
    EXPECT_EQ(again.exit_status, 0);
    expect_untouched_pictures(tool.folder.path, {});
}

#endif
