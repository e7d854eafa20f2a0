// Damaged archives: whatever a chunk holds, the tool reports it, skips it and
// keeps every picture it can still read.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "process_runner.h"
#include "sample_fixture.h"

using namespace test_support;

namespace {

// Runs a copy of the real tool on altered copies of one sample archive and compares its exit
// status, both output streams and the bitmaps it leaves with what the sample is known to hold. The
// helpers overwrite one chunk in a copy of the archive, write that copy to a temporary folder as
// DATA.DAT and run the tool on it. The tests then keep two outcomes apart: damage inside a chunk
// is skipped and gives status 2, while an archive that ends early, a read error or an output that
// cannot be written gives status 1. Tests that need a shell limit, a redirected output or files in
// place beforehand set up their own folders.
const kit::ChunkSpan& chunk_span(int chunk) { return sample_archive().chunks[static_cast<std::size_t>(chunk)]; }

// The sample archive with `bytes` in place of the start of chunk `chunk`.
ByteVector with_chunk_bytes(int chunk, const ByteVector& bytes) {
    // A copy, because the sample is shared by the tests and later ones compare against its intact
    // bytes.
    ByteVector data = sample_archive().data;
    const kit::ChunkSpan& span = chunk_span(chunk);
    EXPECT_LE(bytes.size(), span.length);
    // Overwrites in place, so the archive keeps its size and the other chunks their offsets. Bytes
    // of the chunk past the end of `bytes` keep their sample values.
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(span.offset));
    return data;
}

// Writes the archive and runs the tool in the constructor, so a finished run is ready to check.
// Both folders are members and stay with the object, which lets a test look at the written bitmaps
// afterwards.
struct DamagedRun {
    TempFolder archive_folder;
    ToolCopy tool;
    ProcessResult result;
    explicit DamagedRun(const ByteVector& archive) {
        write_file(archive_folder.path / "DATA.DAT", archive);
        result = tool.run({(archive_folder.path / "DATA.DAT").string()});
    }
    std::string archive_path() const { return (archive_folder.path / "DATA.DAT").string(); }
};

// Damage lines of chunk `chunk` and the summary, at least one of them.
std::size_t expect_damage_lines(const std::string& err, int chunk) {
    const std::size_t lines = check_damage_lines(err, chunk);
    // Without this check an empty error output could pass for a correct report.
    EXPECT_GT(lines, 0u) << "no damage reported";
    return lines;
}

}  // namespace

TEST(Damage, RandomBytesInAChunkOfEachLayout) {
    for (int chunk : {7, 146, 160, 185, 240, 351, 359}) {
        const kit::ChunkSpan& span = chunk_span(chunk);
        // The seed comes from the chunk number, 1007 for chunk 7, so a failure can be repeated
        // with the same bytes.
        DamagedRun run(with_chunk_bytes(chunk, random_bytes(span.length, 1000 + chunk)));
        EXPECT_EQ(run.result.exit_status, 2) << "chunk " << chunk << " (" << span.layout << ")";
        // Damage goes to the error output only; standard output must read as it does for a run
        // through the entire archive.
        EXPECT_EQ(run.result.out, complete_run_output());
        EXPECT_GE(expect_damage_lines(run.result.err, chunk), 1u);
        expect_untouched_pictures(run.tool.folder.path, {chunk});
    }
}

TEST(Damage, ZerosInAChunkOfEachLayout) {
    for (int chunk : {7, 146, 160, 240, 351, 359}) {
        const kit::ChunkSpan& span = chunk_span(chunk);
        DamagedRun run(with_chunk_bytes(chunk, ByteVector(span.length, 0)));
        // A signal of 0 means that the tool ended by itself and did not crash on the zeros.
        EXPECT_EQ(run.result.signal, 0);
        EXPECT_EQ(run.result.out, complete_run_output());
        // A zeroed directory is an empty one, which is no damage.
        if (span.layout == kit::Layout::directory) {
            EXPECT_EQ(run.result.exit_status, 0);
            EXPECT_EQ(run.result.err, "");
        } else {
            EXPECT_EQ(run.result.exit_status, 2) << chunk;
            expect_damage_lines(run.result.err, chunk);
        }
        expect_untouched_pictures(run.tool.folder.path, {chunk});
    }
}

TEST(Damage, SplitPictureWithAPartOutsideItsBlockKeepsItsNumber) {
    // A split picture whose right part's slot points far past the block.
    ByteVector decoded(536 + 12 + 8 + 4, 0x21);
    put_le32(decoded, 540, 12);
    put_le16(decoded, 536 + 12 + 4, 1);  // half-width 1
    put_le16(decoded, 536 + 12 + 6, 2);  // height 2
    // Only this slot is wrong. The left part stays readable, so the test shows that one bad half
    // drops the whole picture.
    put_le32(decoded, 544, 0x00FFFFF0);
    const int chunk = 10;
    const int number = sample_archive().chunks[chunk].first_picture;
    DamagedRun run(with_chunk_bytes(chunk, literal_block(decoded)));
    EXPECT_EQ(run.result.exit_status, 2);
    EXPECT_EQ(run.result.err, "chunk 10, picture " + std::to_string(number) +
                                  ": record outside its block\n1 damaged item skipped\n");
    EXPECT_FALSE(std::filesystem::exists(run.tool.folder.path / kit::bitmap_name(number)));
    // Every other picture keeps its own number.
    const kit::SampleArchive& archive = sample_archive();
    for (std::size_t n = 0; n < archive.pictures.size(); ++n) {
        if (archive.pictures[n].chunk == chunk) continue;
        ASSERT_EQ(read_file(run.tool.folder.path / kit::bitmap_name(static_cast<int>(n))), archive.pictures[n].bmp) << n;
    }
}

TEST(Damage, DamagedNumberedPictureRemovesAStaleFile) {
    TempFolder archive_folder;
    // The chunk is filled with 0xFF to its full length, so nothing of the sample's picture is left
    // to decode.
    write_file(archive_folder.path / "DATA.DAT", with_chunk_bytes(3, ByteVector(chunk_span(3).length, 0xFF)));
    ToolCopy tool;
    const int number = chunk_span(3).first_picture;
    // Stands for a bitmap left by an earlier run. If it stayed, it would look like the result of
    // this one.
    write_file(tool.folder.path / kit::bitmap_name(number), ByteVector(2000, 1));
    const ProcessResult r = tool.run({archive_folder.path.string()});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_FALSE(std::filesystem::exists(tool.folder.path / kit::bitmap_name(number)));
}

TEST(Damage, WildDirectoryCountIsOneDamagedItem) {
    // A count of 40,000 slots that fit the chunk, pointing anywhere.
    const int chunk = 199;
    ByteVector bytes = random_bytes(chunk_span(chunk).length, 77);
    put_le16(bytes, 8, 40000);
    // The slots take bytes 12 to 160,011 of the chunk, so the count itself fits and only the
    // offsets in the slots are wild.
    for (std::size_t k = 0; k < 40000; ++k) put_le32(bytes, 12 + 4 * k, 0x00FFFFFF);
    DamagedRun run(with_chunk_bytes(chunk, bytes));
    EXPECT_EQ(run.result.exit_status, 2);
    // One line for the whole directory: 40,000 bad slots must not give 40,000 messages.
    EXPECT_EQ(run.result.err, "chunk 199: directory outside its chunk\n1 damaged item skipped\n");
    expect_untouched_pictures(run.tool.folder.path, {chunk});
}

TEST(Damage, ArchiveCutShort) {
    const kit::SampleArchive& archive = sample_archive();
    const struct {
        const char* what;
        int chunk;
        std::size_t cut_into_chunk;
    } cases[] = {
        {"at a chunk's start", 200, 0},
        {"at a sector edge inside a chunk", 120, 4 * 2048},
        {"in the middle of a sector", 300, 3000},
        {"in the first chunk", 0, 100},
    };
    for (const auto& c : cases) {
        const kit::ChunkSpan& span = chunk_span(c.chunk);
        // Keeps everything before the chunk plus `cut_into_chunk` bytes of it; with 0 the archive
        // ends exactly where the chunk would start.
        const ByteVector data(archive.data.begin(),
                              archive.data.begin() + static_cast<std::ptrdiff_t>(span.offset + c.cut_into_chunk));
        DamagedRun run(data);
        EXPECT_EQ(run.result.exit_status, 1) << c.what;
        EXPECT_EQ(run.result.signal, 0);
        EXPECT_EQ(run.result.out, count_down_to(c.chunk) + "\narchive ends in chunk " + std::to_string(c.chunk) +
                                      ": " + run.archive_path() + "\n")
            << c.what;
        // The part of the chunk that is left may or may not give damage lines, but those that
        // appear must belong to the cut chunk.
        if (!run.result.err.empty()) expect_damage_lines(run.result.err, c.chunk);
        // Everything before the cut chunk is there, exactly.
        for (int n = 0; n < span.first_picture; ++n) {
            ASSERT_EQ(read_file(run.tool.folder.path / kit::bitmap_name(n)),
                      archive.pictures[static_cast<std::size_t>(n)].bmp)
                << c.what << ", picture " << n;
        }
    }
}

TEST(Damage, BitmapThatCannotBeWrittenStopsTheRun) {
    TempFolder archive_folder;
    write_file(archive_folder.path / "DATA.DAT", sample_archive().data);
    {
        // A folder in the picture's place: the finished file cannot take its name.
        ToolCopy tool;
        std::filesystem::create_directory(tool.folder.path / "DATA005.BMP");
        const ProcessResult r = tool.run({archive_folder.path.string()});
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, count_down_to(5) + "file create errror.[DATA005.BMP]\n");
        // EISDIR is what the system answers when a file is renamed onto a folder.
        EXPECT_EQ(r.err, "dat2bmp: DATA005.BMP: " + std::string(std::strerror(EISDIR)) + "\n");
        EXPECT_TRUE(std::filesystem::exists(tool.folder.path / "DATA004.BMP"));
        EXPECT_FALSE(std::filesystem::exists(tool.folder.path / "DATA006.BMP"));
        EXPECT_EQ(tool.written().size(), 6u) << "five pictures and the folder, no temporary file";
    }
    {
        // A disk that fills up: the shell's file size limit makes the first
        // write past it fail, as a full disk does.
        const std::size_t limit_blocks = 8;  // of 512 bytes
        // Pictures up to 4,096 bytes (8 blocks of 512) fit under the limit; the first larger one
        // is where the run must stop.
        std::size_t first_too_large = 0;
        while (sample_archive().pictures[first_too_large].bmp.size() <= limit_blocks * 512) ++first_too_large;
        const int chunk = sample_archive().pictures[first_too_large].chunk;
        const std::string name = kit::bitmap_name(static_cast<int>(first_too_large));
        ToolCopy tool;
        // Going over the limit raises SIGXFSZ, which would kill the tool. The empty trap ignores
        // it, and that carries over the `exec`, so the write fails with EFBIG instead. `exec` also
        // makes the exit status the tool's own.
        const ProcessResult r =
            run_process("/bin/sh", {"-c", "ulimit -f " + std::to_string(limit_blocks) + "; trap '' XFSZ; exec \"$0\" \"$1\"",
                                    tool.exe.string(), archive_folder.path.string()},
                        tool.folder.path);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, count_down_to(chunk) + "\nfile write error.[" + name + "]\n");
        EXPECT_EQ(r.err, "dat2bmp: " + name + ": " + std::strerror(EFBIG) + "\n");
        EXPECT_FALSE(std::filesystem::exists(tool.folder.path / name));
        // Pictures are numbered from 0, so the index of the failing one is also the count of those
        // written before it.
        EXPECT_EQ(tool.written().size(), first_too_large) << "the pictures before it, no temporary file";
    }
}

TEST(Damage, StandardOutputThatCannotBeWrittenFailsTheRun) {
    TempFolder archive_folder;
    write_file(archive_folder.path / "DATA.DAT", sample_archive().data);
    for (const std::string options : {"--list", "-o pictures", "--version"}) {
        ToolCopy tool;
        // Each write to /dev/full fails with ENOSPC. The options are pasted into the script
        // unquoted so that the shell splits "-o pictures" into two arguments.
        const ProcessResult r = run_process(
            "/bin/sh", {"-c", "exec \"$0\" " + options + " \"$1\" > /dev/full", tool.exe.string(),
                        archive_folder.path.string()},
            tool.folder.path);
        EXPECT_EQ(r.exit_status, 1) << options;
        EXPECT_EQ(r.err, "dat2bmp: standard output: " + std::string(std::strerror(ENOSPC)) + "\n") << options;
    }
}

#endif

#ifndef _WIN32
TEST(Damage, ReadErrorNamesTheChunkAndTheSystemsReason) {
    // A folder opens as a stream but fails at the first read.
    TempFolder archive_folder;
    std::filesystem::create_directory(archive_folder.path / "DATA.DAT");
    ToolCopy tool;
    const ProcessResult r = tool.run({archive_folder.path.string()});
    EXPECT_EQ(r.exit_status, 1);
    // The system's reason appears on both streams, so it has to be kept from the failed read until
    // both messages are out.
    EXPECT_EQ(r.out, count_down_to(0) + "\nread error in chunk 0 of " + (archive_folder.path / "DATA.DAT").string() +
                         ": " + std::strerror(EISDIR) + "\n");
    EXPECT_EQ(r.err, "dat2bmp: " + (archive_folder.path / "DATA.DAT").string() + ": " + std::strerror(EISDIR) + "\n");
    EXPECT_TRUE(tool.written().empty());
}
#endif
