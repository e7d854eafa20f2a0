// Room for every edit: a chunk packed at less room than the sample gives it
// (its span cut to its content plus a little), so that each stage of
// coding again is what makes an edit fit.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>

#include "driver/archive_walk.h"
#include "driver/chunk_tables.h"
#include "pack/pack_archive.h"
#include "process_runner.h"
#include "sample_fixture.h"

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// What extraction hands over for one chunk: each picture's pixels, by number.
std::vector<std::pair<std::int32_t, ByteVector>>* handed = nullptr;
void keep(const PictureFacts&, std::int32_t number, std::optional<Damage>, const PictureView* picture) {
    if (picture == nullptr || handed == nullptr) return;
    const std::size_t size = static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height);
    handed->emplace_back(number, ByteVector(picture->pixels, picture->pixels + size));
}

std::vector<std::pair<std::int32_t, ByteVector>> pictures_of(std::size_t chunk, Bytes bytes, std::int32_t first) {
    std::vector<std::pair<std::int32_t, ByteVector>> pictures;
    handed = &pictures;
    OutputSettings settings;
    settings.kind = OutputKind::check_only;
    settings.observer = keep;
    start_output(settings);
    run.picture_counter = first;
    handle_chunk(chunk, bytes, chunk_sectors, name_prefix);
    handed = nullptr;
    return pictures;
}

// The sample's picture `number` as a bitmap with its first stored pixel (the
// bottom row's first) given another index.
ByteVector one_pixel_edit(int number) {
    ByteVector bmp = sample_archive().pictures[static_cast<std::size_t>(number)].bmp;
    bmp[1078] ^= 1;
    return bmp;
}

struct Packed {
    bool done = false;
    PackSummary summary;
    std::string error;
    ByteVector out;
};

// Packs the edit of picture `number` into the first `length` bytes of its chunk.
Packed pack_at(const kit::ChunkSpan& span, std::size_t length, int number, const fs::path& file) {
    const ByteVector& data = sample_archive().data;
    const Bytes chunk(data.data() + span.offset, length);
    PictureFiles files;
    files.paths.resize(static_cast<std::size_t>(number) + 1);
    files.names.resize(files.paths.size());
    files.paths.back() = file.string();
    files.names.back() = file.filename().string();
    files.count = 1;
    static PackWork work;
    Packed p;
    p.out.assign(chunk.begin(), chunk.end());
    std::int32_t next = span.first_picture;
    p.done = pack_one_chunk(static_cast<std::size_t>(span.chunk), chunk, p.out, next, files, false, work, p.summary,
                            p.error);
    return p;
}

bool fits(const Packed& p) { return p.done && p.summary.overflows.empty(); }

// The least room, from the chunk's content on, in which the edit packs.
std::size_t least_room(const kit::ChunkSpan& span, int number, const fs::path& file) {
    std::size_t low = span.content_bytes;  // may not fit
    std::size_t high = span.length;        // fits
    if (fits(pack_at(span, low, number, file))) return low;
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        (fits(pack_at(span, middle, number, file)) ? high : low) = middle;
    }
    return high;
}

// The new chunk gives the edited picture and every other one as it was.
void expect_edit_comes_back(const kit::ChunkSpan& span, const Packed& packed, int number) {
    const ByteVector& data = sample_archive().data;
    const auto before = pictures_of(static_cast<std::size_t>(span.chunk),
                                    Bytes(data.data() + span.offset, packed.out.size()), span.first_picture);
    const auto after = pictures_of(static_cast<std::size_t>(span.chunk), packed.out, span.first_picture);
    const kit::ExpectedPicture& p = sample_archive().pictures[static_cast<std::size_t>(number)];
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].first, before[i].first);
        ByteVector expected = before[i].second;
        if (after[i].first == number) expected[static_cast<std::size_t>((p.height - 1) * p.width)] ^= 1;
        EXPECT_EQ(after[i].second, expected) << after[i].first;
    }
}

}  // namespace

// Every byte-pair block of one picture gets back what it is stored in: an
// edit of one pixel packs in 510 bytes more than the chunk's content, the
// room a disc's sector rounding leaves.
TEST(PackRoom, OnePixelEditsOfByteParBlocksFitTheRoomADiscLeaves) {
    RunSetup setup;
    TempFolder work;
    int tried = 0;
    for (const kit::ChunkSpan& span : sample_archive().chunks) {
        if (span.blocks != 1 || span.picture_count != 1 || !span.has(kit::Feature::byte_pair)) continue;
        const kit::ExpectedPicture& p = sample_archive().pictures[static_cast<std::size_t>(span.first_picture)];
        if (p.width * p.height == 0 || span.content_bytes + 510 > span.length) continue;
        SCOPED_TRACE("chunk " + std::to_string(span.chunk));
        const fs::path file = work.path / kit::bitmap_name(span.first_picture);
        write_file(file, one_pixel_edit(span.first_picture));
        const Packed packed = pack_at(span, span.content_bytes + 510, span.first_picture, file);
        ASSERT_TRUE(packed.done) << packed.error;
        ASSERT_TRUE(packed.summary.overflows.empty()) << packed.summary.overflows.front();
        expect_edit_comes_back(span, packed, span.first_picture);
        ++tried;
    }
    EXPECT_GT(tried, 5);
}

// Cut to the least room the edit packs in, a chunk of several blocks needs
// its unchanged blocks coded again, and a block coded worse by its own
// method than the other needs the other; each comes back exactly. With room
// to spare, every block but the edited one keeps its bytes.
TEST(PackRoom, EachStageOfCodingAgainFindsTheRoomItIsFor) {
    RunSetup setup;
    TempFolder work;
    bool found_unchanged_stage = false;
    bool found_other_method = false;
    const ByteVector& data = sample_archive().data;
    for (const kit::ChunkSpan& span : sample_archive().chunks) {
        if (found_unchanged_stage && found_other_method) break;
        if (span.picture_count == 0 || span.has(kit::Feature::overshoot)) continue;
        // Blocks end to end (a chain), or a directory's: the others may give room.
        const bool several = span.blocks >= 2 && span.layout != kit::Layout::split && span.layout != kit::Layout::plain;
        if (!several && (span.blocks != 1 || found_other_method)) continue;
        if (several && found_unchanged_stage) continue;
        const int number = span.first_picture;
        const kit::ExpectedPicture& p = sample_archive().pictures[static_cast<std::size_t>(number)];
        if (p.width * p.height < 16) continue;
        const fs::path file = work.path / kit::bitmap_name(number);
        write_file(file, one_pixel_edit(number));
        const std::size_t room = least_room(span, number, file);
        const Packed tight = pack_at(span, room, number, file);
        if (!fits(tight) || tight.summary.recoded_chunks.empty()) continue;
        SCOPED_TRACE("chunk " + std::to_string(span.chunk) + ", " + std::to_string(room) + " bytes");
        const bool other = !tight.summary.other_method_chunks.empty();
        if (several && !other) found_unchanged_stage = true;
        if (!several && other) found_other_method = true;
        if (!(several && !other) && !(!several && other)) continue;
        expect_edit_comes_back(span, tight, number);
        EXPECT_EQ(summary_line(tight.summary).find("; coded again to fit: " + std::to_string(span.chunk)),
                  summary_line(tight.summary).size() - std::string("; coded again to fit: " + std::to_string(span.chunk)).size());

        // With room to spare the edited block alone is coded again.
        const Packed roomy = pack_at(span, span.length, number, file);
        ASSERT_TRUE(fits(roomy));
        if (room + 2048 > span.length) continue;  // the chunk's own room is barely more than the edit needs
        EXPECT_TRUE(roomy.summary.recoded_chunks.empty());
        if (several && span.layout == kit::Layout::directory) {
            // The directory's other blocks stay where they were, byte for byte.
            std::size_t same = 0;
            for (std::size_t at = span.content_bytes / 2; at < span.content_bytes; ++at)
                same += roomy.out[at] == data[span.offset + at] ? 1 : 0;
            EXPECT_GT(same, span.content_bytes / 4);
        }
    }
    EXPECT_TRUE(found_unchanged_stage) << "no chunk whose edit needed its unchanged blocks coded again";
    EXPECT_TRUE(found_other_method) << "no chunk whose edit needed the other method";
}

// Three pictures too complex for their chunks: one run, a line for each
// chunk with its room and need, nothing written.
TEST(PackRoom, EveryChunkThatDoesNotFitIsSaidAtOnce) {
    kit::SampleOptions options;
    options.disc = true;
    const kit::SampleArchive disc = kit::build_sample_archive(7, options);
    TempFolder work;
    write_file(work.path / "DATA.DAT", disc.data);
    const fs::path pictures = work.path / "pictures";
    fs::create_directories(pictures);
    std::vector<int> chunks;
    kit::Prng prng{5};
    for (const kit::ChunkSpan& span : disc.chunks) {
        if (chunks.size() == 3) break;
        if (span.layout != kit::Layout::split || span.picture_count != 1) continue;
        const kit::ExpectedPicture& p = disc.pictures[static_cast<std::size_t>(span.first_picture)];
        if (p.width * p.height * 9 / 8 <= static_cast<int>(span.length)) continue;  // noise would still fit
        ByteVector bmp = p.bmp;
        for (std::size_t at = 1078; at < bmp.size(); ++at) bmp[at] = prng.byte();  // padding too: never read
        write_file(pictures / kit::bitmap_name(span.first_picture), bmp);
        chunks.push_back(span.chunk);
    }
    ASSERT_EQ(chunks.size(), 3u);
    const ProcessResult r = run_process(DAT2BMP_EXE, {"--pack", pictures.string(), "-o", (work.path / "out").string(),
                                                      (work.path / "DATA.DAT").string()},
                                        work.path);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::regex line("dat2bmp: chunk " + std::to_string(chunks[i]) +
                              " holds [0-9,]+ bytes; its blocks need [0-9,]+ \\([0-9,]+ too many; DATA[0-9A-Z]{3} was "
                              "[0-9,]+ and is now [0-9,]+\\)");
        EXPECT_TRUE(std::regex_match(lines[i], line)) << lines[i];
    }
    EXPECT_FALSE(fs::exists(work.path / "out"));
}

#endif
