// The kit's sample archive, as CTest's sample_archive fixture wrote it (the
// kit's program, seed 1, with its chunk plan), and checks of what the tool
// wrote for it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "kit/reference_bmp.h"
#include "kit/sample_archive.h"
#include "kit/sample_files.h"
#include "test_support.h"

namespace kit {
// Layouts and methods in test messages by their inventory names.
inline std::ostream& operator<<(std::ostream& out, Layout layout) { return out << layout_name(layout); }
inline std::ostream& operator<<(std::ostream& out, BlockMethod method) { return out << method_name(method); }
}  // namespace kit

namespace test_support {

inline const std::filesystem::path& sample_folder() {
    static const std::filesystem::path folder = DAT2BMP_SAMPLE_DIR;
    return folder;
}

// Read once per process. A run of the test program without CTest finds the
// folder missing: `ctest -R sample_archive` writes it.
inline const kit::SampleArchive& sample_archive() {
    static const kit::SampleArchive archive = kit::read_sample_files(sample_folder());
    return archive;
}

// An archive written to a file of its own, DATA.DAT in a fresh folder.
struct SampleOnDisk {
    TempFolder folder;
    explicit SampleOnDisk(const ByteVector& data = sample_archive().data) { write_file(path(), data); }
    std::string path() const { return (folder.path / "DATA.DAT").string(); }
};

// The sample archive on disk, written once.
inline const SampleOnDisk& sample_on_disk() {
    static const SampleOnDisk sample;
    return sample;
}

// The count-down of a complete walk and the closing line.
inline std::string complete_run_output() {
    std::string out;
    char step[16];
    for (int left = 362; left >= 0; --left) {
        std::snprintf(step, sizeof step, "%3d\r", left);
        out += step;
    }
    return out + "\ncompleted!\n";
}

// The count-down up to and including chunk `chunk`.
inline std::string count_down_to(int chunk) {
    std::string out;
    char step[16];
    for (int i = 0; i <= chunk; ++i) {
        std::snprintf(step, sizeof step, "%3d\r", 362 - i);
        out += step;
    }
    return out;
}

// Checks that every picture of a chunk outside `damaged` was written exactly
// as expected: under its own number before the first damaged chunk, and in
// order after it, its number lowered by at most what the damaged chunks lost.
inline void expect_untouched_pictures(const std::filesystem::path& folder, const std::set<int>& damaged) {
    const kit::SampleArchive& archive = sample_archive();
    const int first_damaged = damaged.empty() ? 1 << 30 : *damaged.begin();
    int lost_at_most = 0;
    for (const kit::ExpectedPicture& p : archive.pictures) lost_at_most += damaged.count(p.chunk) ? 1 : 0;

    std::vector<int> after;  // expected numbers of untouched pictures after the damage
    for (std::size_t n = 0; n < archive.pictures.size(); ++n) {
        const kit::ExpectedPicture& p = archive.pictures[n];
        if (damaged.count(p.chunk)) continue;
        if (p.chunk < first_damaged) {
            EXPECT_EQ(read_file(folder / kit::bitmap_name(static_cast<int>(n))), p.bmp)
                << "picture " << n << " of chunk " << p.chunk;
        } else {
            after.push_back(static_cast<int>(n));
        }
    }
    if (after.empty()) return;
    // The shift is the same for every picture after the damage; find it.
    for (int shift = 0; shift <= lost_at_most; ++shift) {
        bool all = true;
        for (int n : after) {
            if (read_file(folder / kit::bitmap_name(n - shift)) != archive.pictures[static_cast<std::size_t>(n)].bmp) {
                all = false;
                break;
            }
        }
        if (all) return;
    }
    ADD_FAILURE() << "pictures after the damaged chunks differ or are out of order";
}

}  // namespace test_support
