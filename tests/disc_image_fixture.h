// Disc images of the sample archive for the tests: made by the kit or by
// real mastering tools, and the checks of what the tool extracts from them.
#pragma once

#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/disc_image_writer.h"
#include "process_runner.h"
#include "sample_fixture.h"

namespace test_support {

// The full path of `name` on the search path, or empty.
inline std::filesystem::path find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
        if (end > start && std::filesystem::exists(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

// Skips the test when a tool is missing, except in CI, where the scripts
// install it and its absence is a failure.
#define REQUIRE_TOOL(path_variable, name)                                                       \
    const std::filesystem::path path_variable = ::test_support::find_program(name);             \
    if (path_variable.empty()) {                                                                \
        const char* ci = std::getenv("CI");                                                     \
        if (ci != nullptr && std::string(ci) == "true") FAIL() << name << " is not installed";  \
        GTEST_SKIP() << name << " is not installed (scripts/packages.sh installs it as root)";  \
    }

inline std::vector<std::uint8_t> kit_iso(int extents = 1) {
    return kit::iso_image(sample_archive().data, extents, "DATA.DAT;1");
}

// Writes a kit disc's .bin files and its sheet `base`.cue into `folder`.
inline std::filesystem::path write_kit_disc(const std::filesystem::path& folder, const kit::DiscImage& disc,
                                        const std::string& base) {
    for (const kit::DiscFile& file : disc.files) write_file(folder / file.name, file.bytes);
    const std::filesystem::path cue = folder / (base + ".cue");
    write_file(cue, ByteVector(disc.cue.begin(), disc.cue.end()));
    return cue;
}

// Runs the tool on `image` and checks a complete run: the count-down, every
// bitmap equal to the kit's, nothing else written.
inline void expect_sample_bitmaps_from(const std::filesystem::path& image) {
    ToolCopy tool;
    const ProcessResult r = tool.run({image.string()});
    EXPECT_EQ(r.exit_status, 0) << image << ": " << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
    EXPECT_EQ(r.out, complete_run_output()) << image;
    EXPECT_EQ(r.err, "") << image;
    const kit::SampleArchive& archive = sample_archive();
    EXPECT_EQ(tool.written().size(), archive.pictures.size()) << image;
    for (std::size_t n = 0; n < archive.pictures.size(); ++n) {
        ASSERT_EQ(read_file(tool.folder.path / kit::bitmap_name(static_cast<int>(n))), archive.pictures[n].bmp)
            << image << ": picture " << n;
    }
}

}  // namespace test_support

#endif
