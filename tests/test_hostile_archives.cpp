// The real executable on the kit's archives made to be slow, beside the
// sample archive: each must be gone through in a small multiple of the
// sample's time, for a run and for --list.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <chrono>

#include "kit/hostile_archives.h"
#include "process_runner.h"
#include "sample_fixture.h"

using namespace test_support;

namespace {

struct TimedRun {
    ProcessResult result;
    double seconds = 0;
};

TimedRun timed_run(const std::vector<std::string>& arguments) {
    const ToolCopy tool;  // a fresh folder: every run writes all its files
    const auto start = std::chrono::steady_clock::now();
    TimedRun run{tool.run(arguments)};
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

}  // namespace

// Before the decoder's work was made linear, these took from 10 s to well over
// a minute here, against a fraction of a second for the sample. The bound
// allows 50 times the sample's time, and never less than 5 s, so that a
// loaded machine does not fail it.
TEST(HostileArchives, FinishInASmallMultipleOfTheSamplesTime) {
    const std::string sample = sample_on_disk().path();
    const double sample_run = timed_run({sample}).seconds;
    const double sample_list = timed_run({"--list", sample}).seconds;
    struct Case {
        kit::HostileKind kind;
        const char* name;
        const char* status;  // of every inventory line
        int exit_status;
    };
    const Case cases[] = {
        {kit::HostileKind::empty_sub_blocks, "empty sub-blocks", "block data ends early", 2},
        {kit::HostileKind::zeros, "zeros", "ok", 0},
        {kit::HostileKind::nested, "nested", "ok", 0},
    };
    for (const Case& c : cases) {
        const SampleOnDisk archive(kit::hostile_archive(c.kind));
        const TimedRun run = timed_run({archive.path()});
        const TimedRun list = timed_run({"--list", archive.path()});
        EXPECT_LE(run.seconds, std::max(50 * sample_run, 5.0)) << c.name << ", the sample: " << sample_run << " s";
        EXPECT_LE(list.seconds, std::max(50 * sample_list, 5.0)) << c.name << ", the sample: " << sample_list << " s";

        // Gone through to the end, every file name used up and nothing more.
        EXPECT_EQ(list.result.exit_status, c.exit_status) << c.name;
        const std::vector<std::string> lines = lines_of(list.result.out);
        ASSERT_GE(lines.size(), 2u) << c.name;
        int numbered = 0;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].substr(lines[i].rfind('\t') + 1), c.status) << c.name << ": " << lines[i];
            numbered += lines[i].substr(0, lines[i].find('\t')) != "-";
        }
        EXPECT_EQ(numbered, 36 * 256) << c.name;
    }
}

#endif
