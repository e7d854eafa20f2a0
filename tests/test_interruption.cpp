// Runs stopped by a signal at many points: every picture name holds either
// nothing, the file that was there before, or the whole new picture.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "bitmap/output_file.h"
#include "process_runner.h"
#include "sample_fixture.h"

using namespace test_support;

namespace {

const ByteVector earlier_file(100, 0xEE);

// Every seventh picture name already holds a file of an earlier run.
void put_earlier_files(const std::filesystem::path& folder) {
    for (std::size_t n = 0; n < sample_archive().pictures.size(); n += 7) {
        write_file(folder / kit::bitmap_name(static_cast<int>(n)), earlier_file);
    }
}

// Starts the tool on the sample archive in its folder, signals it after
// `delay`, and gives the signal that ended it (0: it exited first).
int run_and_interrupt(const ToolCopy& tool, int signal_number, std::chrono::microseconds delay) {
    return test_support::run_and_interrupt(tool.exe, {sample_on_disk().path()}, tool.folder.path, signal_number, delay);
}

struct FolderCheck {
    int temporary_files = 0;
    int new_pictures = 0;
};

// Every picture file is the earlier one or exactly the expected picture.
FolderCheck check_folder(const ToolCopy& tool, const std::string& what) {
    FolderCheck check;
    const kit::SampleArchive& archive = sample_archive();
    for (const auto& entry : std::filesystem::directory_iterator(tool.folder.path)) {
        const std::string name = entry.path().filename().string();
        if (entry.path() == tool.exe) continue;
        if (leftover_process_id(name) >= 0) {
            ++check.temporary_files;
            continue;
        }
        bool known = false;
        for (std::size_t n = 0; n < archive.pictures.size() && !known; ++n) {
            if (kit::bitmap_name(static_cast<int>(n)) != name) continue;
            known = true;
            const ByteVector bytes = read_file(entry.path());
            if (bytes != archive.pictures[n].bmp) {
                EXPECT_EQ(bytes, earlier_file) << name << " is neither the earlier file nor the picture, " << what;
            } else {
                ++check.new_pictures;
            }
        }
        EXPECT_TRUE(known) << "unexpected file " << name << ", " << what;
    }
    return check;
}

}  // namespace

TEST(Interruption, SignalsAtManyPointsLeaveWholePicturesOnly) {
    // Warm the caches so that the delays reach across the whole run.
    {
        ToolCopy warm;
        ASSERT_EQ(warm.run({sample_on_disk().path()}).exit_status, 0);
    }
    int ended_by_signal = 0;
    int with_leftover = 0;
    for (const int signal_number : {SIGINT, SIGTERM, SIGKILL}) {
        for (int step = 0; step < 24; ++step) {
            const auto delay = std::chrono::microseconds(500 + step * 4000 + (step * 733) % 2000);
            const std::string what = "signal " + std::to_string(signal_number) + " after " +
                                     std::to_string(delay.count()) + " us";
            ToolCopy tool;
            put_earlier_files(tool.folder.path);
            const int ended_by = run_and_interrupt(tool, signal_number, delay);
            ASSERT_GE(ended_by, 0) << what;
            if (ended_by != 0) {
                ++ended_by_signal;
                EXPECT_EQ(ended_by, signal_number) << "the usual status for the signal, " << what;
            }
            const FolderCheck after_signal = check_folder(tool, what);
            if (signal_number != SIGKILL) {
                EXPECT_EQ(after_signal.temporary_files, 0) << what;
            }
            with_leftover += after_signal.temporary_files;

            // The next run into the folder finishes the job and leaves nothing else.
            const ProcessResult r = tool.run({sample_on_disk().path()});
            ASSERT_EQ(r.exit_status, 0) << r.err;
            const FolderCheck after_rerun = check_folder(tool, what + ", run again");
            EXPECT_EQ(after_rerun.temporary_files, 0) << what;
            EXPECT_EQ(after_rerun.new_pictures, static_cast<int>(sample_archive().pictures.size())) << what;
        }
    }
    // Most interruptions must land inside a run for the test to mean anything.
    EXPECT_GT(ended_by_signal, 3 * 24 / 2);
    std::printf("%d of %d runs ended by the signal; %d temporary files left by SIGKILL\n", ended_by_signal, 3 * 24,
                with_leftover);
}

TEST(Interruption, LeftoversOfLiveRunsStay) {
    // A temporary name of a process still running (this test) is never removed;
    // one of a process that is gone is.
    ToolCopy tool;
    const long gone = [] {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        return static_cast<long>(child);
    }();
    const std::string live_name = temporary_file_name("", static_cast<long>(getpid()));
    const std::string gone_name = temporary_file_name("", gone);
    write_file(tool.folder.path / live_name, ByteVector(10, 1));
    write_file(tool.folder.path / gone_name, ByteVector(10, 2));
    ASSERT_EQ(tool.run({sample_on_disk().path()}).exit_status, 0);
    EXPECT_TRUE(std::filesystem::exists(tool.folder.path / live_name));
    EXPECT_FALSE(std::filesystem::exists(tool.folder.path / gone_name));
}

TEST(Interruption, TemporaryNamesAreNeverPictureNames) {
    const struct {
        const char* name;
        long id;
    } cases[] = {{"dat2bmp-123.tmp", 123}, {"dat2bmp-0.tmp", 0},       {"dat2bmp-.tmp", -1},
                 {"dat2bmp-12a.tmp", -1},  {"DATA000.BMP", -1},        {"dat2bmp-123.tmpx", -1},
                 {"xdat2bmp-1.tmp", -1},   {"dat2bmp-1234567890.tmp", -1}, {"dat2bmp-123-4.tmp", 123},
                 {"dat2bmp-123-.tmp", -1}, {"dat2bmp--4.tmp", -1},     {"dat2bmp-1-2-3.tmp", -1}};
    for (const auto& c : cases) EXPECT_EQ(leftover_process_id(c.name), c.id) << c.name;
    EXPECT_EQ(temporary_file_name("out/", 42), "out/dat2bmp-42.tmp");
    EXPECT_EQ(temporary_file_name("out/", 42, 3), "out/dat2bmp-42-3.tmp");
}

#endif
