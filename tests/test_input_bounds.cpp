// Inputs that never end or never open: a path line from a device, an archive
// that runs on without end, FIFOs where files are expected, a root folder or
// a cue sheet of absurd size. Each must end at once with one line, exit
// status 1, nothing written, and no more memory than an intact run of the
// same command takes. And a signal ignored when the tool starts stays so.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "disc_image_fixture.h"
#include "process_runner.h"
#include "sample_fixture.h"

using namespace test_support;
namespace fs = std::filesystem;

namespace {

struct MeasuredRun {
    int exit_status = -1;  // -1 when it ended by a signal or was killed
    int signal = 0;  // the tool's, when it was run alone
    bool timed_out = false;
    std::string out;
    std::string err;
    long peak_kb = 0;  // the tool's largest resident set
    double cpu_seconds = 0;
};

struct Spawned {
    pid_t pid = 0;
    bool measured = false;
    TempFolder scratch;
};

// Starts the tool in `folder` with standard input read from `input` (a file
// or a device), in a process group of its own. With `measure` it runs under
// GNU time, which forks it from a small process: the kernel's peak resident
// set of a process started from the test itself would count the test's own
// memory, kept across exec. With `ignore_sigint` the tool starts with SIGINT
// ignored, as under nohup.
void spawn_tool(Spawned& s, const std::vector<std::string>& arguments, const fs::path& folder,
                const std::string& input, bool measure, bool ignore_sigint = false) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (s.scratch.path / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (s.scratch.path / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<std::string> strings;
    if (measure) strings = {"/usr/bin/time", "-f", "%M %U %S", "-o", (s.scratch.path / "usage").string()};
    strings.push_back(DAT2BMP_EXE);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    // An ignored signal stays ignored across exec; the test's own is put back.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    if (ignore_sigint) sigaction(SIGINT, &ignore, &previous);
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    const int spawned = posix_spawn(&s.pid, argv[0], &actions, &attributes, argv.data(), environ);
    fs::current_path(before);
    if (ignore_sigint) sigaction(SIGINT, &previous, nullptr);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    s.measured = measure;
    if (spawned != 0) s.pid = 0;
}

// Waits for the tool (killing its group past `seconds`: a run that blocks
// on a FIFO must fail the test, not hang it) and takes what it used.
MeasuredRun finish_tool(Spawned& s, double seconds = 10) {
    MeasuredRun r;
    if (s.pid == 0) return r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(s.pid, &status, WNOHANG);
        if (done == s.pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-s.pid, SIGKILL);
            waitpid(s.pid, &status, 0);
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!r.timed_out && WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    const ByteVector err = read_file(s.scratch.path / "err");
    r.err.assign(err.begin(), err.end());
    const ByteVector out = read_file(s.scratch.path / "out");
    r.out.assign(out.begin(), out.end());
    if (s.measured && !r.timed_out) {
        // GNU time's last line: peak KB, user and system seconds.
        const ByteVector usage = read_file(s.scratch.path / "usage");
        const std::vector<std::string> lines = lines_of(std::string(usage.begin(), usage.end()));
        double user = 0, system = 0;
        if (!lines.empty() && std::sscanf(lines.back().c_str(), "%ld %lf %lf", &r.peak_kb, &user, &system) == 3)
            r.cpu_seconds = user + system;
    }
    return r;
}

MeasuredRun run_tool(const std::vector<std::string>& arguments, const fs::path& folder,
                     const std::string& input = "/dev/null") {
    Spawned s;
    spawn_tool(s, arguments, folder, input, true);
    return finish_tool(s);
}

std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void make_fifo(const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path; }

fs::path first_picture() { return sample_folder() / "expected" / "DATA000.BMP"; }

// The sample archive as a raw disc: its sheet and .bin files in `folder`.
fs::path write_raw_disc(const fs::path& folder, const kit::DiscOptions& options = {}) {
    static const std::vector<std::uint8_t> iso = kit_iso();
    return write_kit_disc(folder, kit::disc_image(iso, "game", options), "game");
}

// A pack folder whose one file is the first picture as extraction wrote it.
fs::path intact_pack_folder(const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(first_picture(), folder / "DATA000.BMP");
    return folder;
}

// What a case is measured against: the same command on intact inputs,
// each run once per process.
enum class Intact { extraction_from_stdin, pack, pack_with_patch, list_iso, extraction_from_cue, pack_into_cue };

long intact_peak_kb(Intact command, double* cpu_seconds = nullptr) {
    static std::map<Intact, MeasuredRun> measured;
    if (!measured.count(command)) {
        TempFolder work;
        const std::string archive = sample_on_disk().path();
        MeasuredRun r;
        switch (command) {
            case Intact::extraction_from_stdin:
                write_file(work.path / "line", ByteVector(archive.begin(), archive.end()));
                r = run_tool({"-q", "-o", "out"}, work.path, (work.path / "line").string());
                break;
            case Intact::pack:
                r = run_tool({"--pack", intact_pack_folder(work.path / "in").string(), "-o", "out", archive}, work.path);
                break;
            case Intact::pack_with_patch:
                r = run_tool({"--pack", intact_pack_folder(work.path / "in").string(), "--patch", "-o", "out", archive},
                             work.path);
                break;
            case Intact::list_iso: {
                write_file(work.path / "game.iso", kit_iso());
                r = run_tool({"--list", "game.iso"}, work.path);
                break;
            }
            case Intact::extraction_from_cue:
                r = run_tool({"-q", "-o", "out", write_raw_disc(work.path).string()}, work.path);
                break;
            case Intact::pack_into_cue: {
                kit::DiscOptions options;
                options.audio_tracks_after = 1;
                options.file_per_track = true;
                const fs::path cue = write_raw_disc(work.path, options);
                r = run_tool({"--pack", intact_pack_folder(work.path / "in").string(), "-o", "out", cue.string()},
                             work.path);
                break;
            }
        }
        EXPECT_EQ(r.exit_status, 0) << "the intact run failed: " << r.err;
        measured[command] = r;
    }
    if (cpu_seconds != nullptr) *cpu_seconds = measured[command].cpu_seconds;
    return measured[command].peak_kb;
}

struct BoundCase {
    const char* name;
    // Makes the inputs in work/in and gives the arguments; `input` is where
    // standard input comes from.
    std::function<std::vector<std::string>(const fs::path& work, std::string& input)> setup;
    const char* line;  // what the tool must say (failures of opening go to standard output)
    Intact intact;
};

}  // namespace

TEST(InputBounds, EndlessOrUnopenableInputsEndAtOnceWithOneLine) {
    REQUIRE_TOOL(time_program, "time");
    const std::string archive = sample_on_disk().path();
    const BoundCase cases[] = {
        {"a path line from /dev/zero",
         [](const fs::path&, std::string& input) {
             input = "/dev/zero";
             return std::vector<std::string>{"-q"};
         },
         "dat2bmp: the path line on standard input is longer than 32768 bytes\n", Intact::extraction_from_stdin},
        {"a path line one byte too long",
         [](const fs::path& work, std::string& input) {
             std::string line(32769, 'a');
             write_file(work / "in" / "line", ByteVector(line.begin(), line.end()));
             input = (work / "in" / "line").string();
             return std::vector<std::string>{"-q"};
         },
         "dat2bmp: the path line on standard input is longer than 32768 bytes\n", Intact::extraction_from_stdin},
        {"a path line at the limit is read (and names no file)",
         [](const fs::path& work, std::string& input) {
             std::string line = std::string(32768, 'a') + "\n";
             write_file(work / "in" / "line", ByteVector(line.begin(), line.end()));
             input = (work / "in" / "line").string();
             return std::vector<std::string>{"-q"};
         },
         "file open error![aaaa", Intact::extraction_from_stdin},
        {"/dev/zero as pack's archive",
         [](const fs::path& work, std::string&) {
             // A picture number no archive of zeros holds: the walk reads
             // every chunk and then the bytes past the last one.
             fs::create_directories(work / "in" / "pictures");
             fs::copy_file(first_picture(), work / "in" / "pictures" / "DATAZFF.BMP");
             return std::vector<std::string>{"--pack", "in/pictures", "-o", "out", "/dev/zero"};
         },
         "dat2bmp: /dev/zero runs on for more than 65536 bytes past its last chunk (which ends at byte 31889408): "
         "is it the archive?\n",
         Intact::pack},
        {"/dev/zero as pack's archive with --patch",
         [](const fs::path& work, std::string&) {
             fs::create_directories(work / "in" / "pictures");
             fs::copy_file(first_picture(), work / "in" / "pictures" / "DATAZFF.BMP");
             return std::vector<std::string>{"--pack", "in/pictures", "--patch", "-o", "out", "/dev/zero"};
         },
         "dat2bmp: /dev/zero runs on for more than 65536 bytes past its last chunk", Intact::pack_with_patch},
        {"a 1 GiB file as pack's archive",
         [&](const fs::path& work, std::string&) {
             intact_pack_folder(work / "in" / "pictures");
             fs::copy_file(archive, work / "in" / "big.dat");
             fs::resize_file(work / "in" / "big.dat", std::uint64_t{1} << 30);  // sparse: no disk taken
             return std::vector<std::string>{"--pack", "in/pictures", "-o", "out", "in/big.dat"};
         },
         "dat2bmp: in/big.dat runs on for more than 65536 bytes past its last chunk", Intact::pack},
        {"a FIFO named DATA000.BMP in the pack folder",
         [&](const fs::path& work, std::string&) {
             fs::create_directories(work / "in" / "pictures");
             make_fifo(work / "in" / "pictures" / "DATA000.BMP");
             return std::vector<std::string>{"--pack", "in/pictures", "-o", "out", archive};
         },
         "dat2bmp: DATA000.BMP in in/pictures/ is not a regular file (a FIFO, a device or a socket): pack reads "
         "only files\n",
         Intact::pack},
        {"a FIFO as a palette file of the pack folder",
         [&](const fs::path& work, std::string&) {
             intact_pack_folder(work / "in" / "pictures");
             fs::create_directories(work / "in" / "pictures" / "palettes");
             make_fifo(work / "in" / "pictures" / "palettes" / "DATA000.pal");
             return std::vector<std::string>{"--pack", "in/pictures", "-o", "out", archive};
         },
         "dat2bmp: DATA000.pal in in/pictures/palettes/ is not a regular file", Intact::pack},
        {"a FIFO as the data track a cue sheet names",
         [](const fs::path& work, std::string&) {
             const fs::path cue = write_raw_disc(work / "in");
             fs::remove(work / "in" / "game.bin");
             make_fifo(work / "in" / "game.bin");
             return std::vector<std::string>{"-q", "-o", "out", cue.string()};
         },
         "game.cue: track file is not a regular file (a FIFO, a device or a socket): game.bin\n",
         Intact::extraction_from_cue},
        {"a FIFO as an audio track behind the data track, under --pack (which copies it)",
         [](const fs::path& work, std::string&) {
             kit::DiscOptions options;
             options.audio_tracks_after = 1;
             options.file_per_track = true;
             const fs::path cue = write_raw_disc(work / "in", options);
             fs::remove(work / "in" / "game-02.bin");
             make_fifo(work / "in" / "game-02.bin");
             intact_pack_folder(work / "in" / "pictures");
             return std::vector<std::string>{"--pack", "in/pictures", "-o", "out", cue.string()};
         },
         "track file is not a regular file (a FIFO, a device or a socket): game-02.bin\n", Intact::pack_into_cue},
        {"an ISO whose root folder claims 4 GiB",
         [](const fs::path& work, std::string&) {
             ByteVector iso = kit_iso();
             const std::size_t root_size = 16 * 2048 + 156 + 10;
             for (std::size_t i = 0; i < 4; ++i) iso[root_size + i] = 0xFF;
             write_file(work / "in" / "root.iso", iso);
             // Long enough to hold all of it, so only the limit refuses it.
             fs::resize_file(work / "in" / "root.iso", (std::uint64_t{1} << 32) + (1u << 20));
             return std::vector<std::string>{"--list", "in/root.iso"};
         },
         "disc image is damaged: in/root.iso: root folder claims 4294967295 bytes, more than the 16777216 a root "
         "folder is read for\n",
         Intact::list_iso},
        {"a cue sheet longer than 1 MiB",
         [](const fs::path& work, std::string&) {
             const fs::path cue = write_raw_disc(work / "in");
             std::string text = "REM a sheet of endless comments\n";
             while (text.size() <= (1u << 20)) text += "REM " + std::string(60, 'x') + "\n";
             const ByteVector sheet = read_file(cue);
             text.append(sheet.begin(), sheet.end());
             write_file(cue, ByteVector(text.begin(), text.end()));
             return std::vector<std::string>{"-q", "-o", "out", cue.string()};
         },
         "game.cue: a cue sheet longer than 1048576 bytes is not read\n",
         Intact::extraction_from_cue},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder work;
        fs::create_directories(work.path / "in");
        std::string input = "/dev/null";
        const std::vector<std::string> arguments = c.setup(work.path, input);
        const MeasuredRun r = run_tool(arguments, work.path, input);
        EXPECT_FALSE(r.timed_out) << "still running after 10 s";
        EXPECT_EQ(r.exit_status, 1) << r.err;
        EXPECT_NE((r.out + r.err).find(c.line), std::string::npos) << r.out << r.err;
        EXPECT_EQ(entries_of(work.path), std::vector<std::string>{"in"}) << "something was written";
        double intact_cpu = 0;
        const long intact = intact_peak_kb(c.intact, &intact_cpu);
        // The same command's resident set varies by a few hundred KB from
        // one run to the next (measured: 9.3 to 9.7 MB for one intact pack);
        // reading that grows with the input shows as tens of MB.
        constexpr long measuring_noise_kb = 1024;
        EXPECT_LE(r.peak_kb, intact + measuring_noise_kb)
            << "peak " << r.peak_kb << " KB, the intact run's " << intact << " KB";
        // Processor time is counted in 10 ms steps and swings on a loaded
        // machine; an input read without end would take seconds.
        EXPECT_LE(r.cpu_seconds, 2 * intact_cpu + 0.1) << "took " << r.cpu_seconds << " s of CPU";
        std::printf("[ measured ] %s: peak %ld KB (intact %ld KB), CPU %.3f s (intact %.3f s)\n", c.name, r.peak_kb,
                    intact, r.cpu_seconds, intact_cpu);
    }
}

// A sheet longer than the head the tool first reads is still told by its
// text, and the disc it names is read.
TEST(InputBounds, CueSheetLongerThanItsHeadIsStillASheet) {
    TempFolder work;
    const fs::path cue = write_raw_disc(work.path);
    std::string text;
    while (text.size() < 200 * 1024) text += "REM " + std::string(60, 'x') + "\r\n";
    const ByteVector sheet = read_file(cue);
    text.append(sheet.begin(), sheet.end());
    write_file(cue, ByteVector(text.begin(), text.end()));
    const MeasuredRun r = run_tool({"--list", cue.string()}, work.path);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// A pack that reads its archive from a FIFO, stopped halfway by the test:
// SIGINT arrives while the new archive is being written.
struct InterruptedPack {
    TempFolder work;
    Spawned tool;
    MeasuredRun run;
    explicit InterruptedPack(bool ignore_sigint) {
        const ByteVector& archive = sample_archive().data;
        intact_pack_folder(work.path / "in");
        make_fifo(work.path / "archive");
        spawn_tool(tool, {"--pack", "in", "-o", "out", "archive"}, work.path, "/dev/null", false, ignore_sigint);
        // Opening the FIFO waits for the tool to open it too.
        const int fifo = open((work.path / "archive").c_str(), O_WRONLY);
        EXPECT_GE(fifo, 0);
        if (fifo < 0) return;
        struct sigaction ignore {}, previous {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previous);  // a tool ended by the signal closes its end
        const std::size_t half = archive.size() / 2;
        EXPECT_EQ(write(fifo, archive.data(), half), static_cast<ssize_t>(half));
        // The tool is now waiting for the rest, its temporary file open.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(tool.pid, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::size_t written = half;
        while (written < archive.size()) {
            const ssize_t n = write(fifo, archive.data() + written, archive.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        close(fifo);
        sigaction(SIGPIPE, &previous, nullptr);
        run = finish_tool(tool);
    }
};

TEST(InputBounds, SigintIgnoredAtStartStaysIgnored) {
    InterruptedPack pack(true);
    EXPECT_EQ(pack.run.signal, 0);
    EXPECT_EQ(pack.run.exit_status, 0) << pack.run.err;
    EXPECT_EQ(read_file(pack.work.path / "out" / "DATA.DAT"), sample_archive().data);
}

TEST(InputBounds, SigintNotIgnoredEndsThePackAndRemovesItsFile) {
    InterruptedPack pack(false);
    EXPECT_EQ(pack.run.signal, SIGINT);
    // The output folder may stay (it was made before the signal), empty.
    if (fs::exists(pack.work.path / "out")) {
        EXPECT_EQ(entries_of(pack.work.path / "out"), std::vector<std::string>{});
    }
}

#endif
