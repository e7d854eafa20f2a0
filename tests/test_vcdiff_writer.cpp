// The VCDIFF writer against Debian's xdelta3 as the decoder: changes at the
// file's ends, across window boundaries, close together and everywhere.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <utility>

#include "disc_image_fixture.h"
#include "patch/vcdiff_writer.h"

using namespace test_support;

namespace {

// Alters a random source at chosen places, gathers the differences as runs plus one shared byte
// store, encodes them as a delta and has xdelta3 decode it against the source. The runs are first
// checked by patching the source directly, so a wrong run shows up before the encoding is
// involved. A small hand-made input at the end pins down when neighbouring changes are merged.
constexpr std::uint64_t window = vcdiff_window_bytes;

struct Change {
    std::uint64_t at;
    std::uint64_t length;
};

}  // namespace

TEST(VcdiffWriter, XdeltaAppliesEveryPatch) {
    REQUIRE_TOOL(xdelta3, "xdelta3");
    const struct {
        const char* name;
        std::uint64_t length;
        // Ranges within a case must not overlap: the XOR below would turn a byte hit twice back to
        // its source value.
        std::vector<Change> changes;
    } cases[] = {
        {"nothing changed", 5000, {}},
        {"the first byte", 5000, {{0, 1}}},
        {"the last byte of a whole window", window, {{window - 1, 1}}},
        {"a second window of one byte, changed", window + 1, {{window, 1}}},
        {"runs across both window boundaries", 2 * window + 4096, {{window - 10, 20}, {2 * window - 3000, 6000}}},
        {"changes 15 and 17 equal bytes apart", 100000, {{1000, 4}, {1019, 4}, {1040, 4}}},
        {"every byte", 300000, {{0, 300000}}},
    };
    TempFolder work;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteVector source = random_bytes(c.length, c.length);
        ByteVector target = source;
        for (const Change& change : c.changes)
            for (std::uint64_t i = change.at; i < change.at + change.length; ++i) target[i] ^= 0x5A;
        std::vector<ChangedRun> runs;
        std::vector<std::uint8_t> store;
        add_changed_runs(0, source, target, runs, store);
        // The runs hold exactly the target's bytes, and every changed byte lies in one.
        ByteVector rebuilt = source;
        // bytes_at indexes the store, while offset is a position in the whole target.
        for (const ChangedRun& run : runs)
            std::copy_n(store.begin() + static_cast<std::ptrdiff_t>(run.bytes_at), run.length,
                        rebuilt.begin() + static_cast<std::ptrdiff_t>(run.offset));
        EXPECT_TRUE(rebuilt == target);

        const ByteVector delta = same_length_delta(c.length, runs, store);
        std::uint64_t changed = 0;
        for (const Change& change : c.changes) changed += change.length;
        // Allows 64 bytes per window and 16 per run beyond the changed bytes. One changed byte in
        // exactly one window, held in one run, may take 1 + 64 * 2 + 16 = 145 bytes, as the
        // division plus one counts an extra window there.
        EXPECT_LE(delta.size(), changed + 64 * (c.length / window + 1) + 16 * runs.size()) << "patch too large";
        write_file(work.path / "source", source);
        write_file(work.path / "patch", delta);
        // All cases share the folder, so an earlier case's output must not be there to block the
        // decoder or be compared by mistake.
        std::filesystem::remove(work.path / "target");
        const ProcessResult r = run_process(xdelta3,
                                            {"-d", "-s", (work.path / "source").string(), (work.path / "patch").string(),
                                             (work.path / "target").string()},
                                            work.path);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_TRUE(read_file(work.path / "target") == target);
    }
    // The three close changes: 15 equal bytes are cheaper added, 17 copied.
    std::vector<ChangedRun> runs;
    std::vector<std::uint8_t> store;
    ByteVector before(100, 0);
    ByteVector after = before;
    after[10] = after[26] = after[44] = 1;
    // The base 7 is added to each offset. Indices 10 and 26 have 15 equal bytes between them and
    // merge into offset 17, length 26 - 10 + 1 = 17; index 44 follows 17 equal bytes and starts
    // its own run at 51.
    add_changed_runs(7, before, after, runs, store);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(std::make_pair(runs[0].offset, runs[0].length), std::make_pair(std::uint64_t{17}, std::uint64_t{17}));
    EXPECT_EQ(std::make_pair(runs[1].offset, runs[1].length), std::make_pair(std::uint64_t{51}, std::uint64_t{1}));
}

#endif
