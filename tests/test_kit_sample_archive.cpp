// The kit's sample archive and its format reader: the archive lies where the
// kit's tables say, holds the cases it claims to, and read by the kit's own
// reader (the plain decoder and record code of its own, nothing of the tool)
// gives exactly the pictures the kit expects; damaged, the reader numbers
// what it can by the rules the tool follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "kit/archive_tables.h"
#include "kit/format_reader.h"
#include "kit/reference_bmp.h"
#include "kit/sample_archive.h"
#include "sample_fixture.h"
#include "test_support.h"

using namespace test_support;

namespace {

// The sample as the kit's program wrote it for the whole test run.
class KitSampleArchive : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The tests share this one archive through a pointer
    // to const, so a test that wants to damage bytes has to copy them first.
    static void SetUpTestSuite() { sample = &sample_archive(); }
    static const kit::SampleArchive* sample;
};
const kit::SampleArchive* KitSampleArchive::sample = nullptr;

// The result is a view into archive.data, not a copy, so it must not outlive the archive. subspan
// needs offset + length to stay within the data.
std::span<const std::uint8_t> chunk_bytes(const kit::SampleArchive& archive, const kit::ChunkSpan& span) {
    return std::span<const std::uint8_t>(archive.data).subspan(span.offset, span.length);
}

// Walks the LZSS items of coded data: true when a match reads a ring
// position that nothing has been written to yet (one that starts zero).
bool matches_unwritten_ring(std::span<const std::uint8_t> coded, std::size_t produced) {
    std::size_t at = 0;
    std::size_t count = 0;
    // After 4096 bytes of output each ring position has been written, so no later match can meet
    // an unwritten one and the walk can stop.
    while (count < produced && count < 4096 && at < coded.size()) {
        const std::uint8_t flags = coded[at++];
        // Flag bits are taken from the lowest up, a set bit for a literal byte and a clear one for
        // a two-byte match. Asking for two bytes left keeps the read of coded[at + 1] inside the
        // data.
        for (int bit = 0; bit < 8 && count < produced && at + 1 < coded.size(); ++bit) {
            if (flags >> bit & 1) {
                ++at;
                ++count;
                continue;
            }
            // The position has 12 bits: the first byte is the low part and the high nibble of the
            // second the top. Bytes 0xEE 0xF0 give 0xFEE = 4078, the first position written, and
            // length 0 + 3 = 3.
            const std::size_t position = coded[at] | static_cast<std::size_t>(coded[at + 1] & 0xF0) << 4;
            const std::size_t length = static_cast<std::size_t>(coded[at + 1] & 0x0F) + 3;
            at += 2;
            // Positions 4078 onwards hold the `count` bytes written so far.
            if ((position + 4096 - 4078) % 4096 >= count) return true;
            // Output is counted but not decoded, as only the amount written decides which
            // positions are filled. With 18 bytes written, 4078 to 4095 are filled, and a match at
            // position 0 has distance 18 >= 18, so it is unwritten.
            count += length;
        }
    }
    return false;
}

}  // namespace

TEST_F(KitSampleArchive, TablesOfTheKit) {
    std::size_t sectors = 0;
    for (int c = 0; c < kit::chunk_count; ++c) {
        sectors += kit::chunk_sectors[static_cast<std::size_t>(c)];
        // Compared as a yes or no for every chunk, so the test fails both when one of these four
        // is shorter and when another chunk also has 200 sectors.
        const bool longest = c == 199 || c == 346 || c == 347 || c == 348;
        EXPECT_EQ(kit::chunk_sectors[static_cast<std::size_t>(c)] == 200, longest) << "chunk " << c;
    }
    EXPECT_EQ(sectors, 15571u);
    struct Spot {
        int chunk;
        int sectors;
    };
    // Single lengths are checked besides the sum, because two swapped or offsetting entries would
    // leave the sum as it is.
    for (const Spot s : {Spot{0, 20}, Spot{37, 8}, Spot{52, 5}, Spot{145, 6}, Spot{152, 105}, Spot{185, 56},
                         Spot{186, 5}, Spot{258, 9}, Spot{302, 7}, Spot{349, 112}, Spot{362, 131}})
        EXPECT_EQ(kit::chunk_sectors[static_cast<std::size_t>(s.chunk)], s.sectors) << "chunk " << s.chunk;

    std::map<kit::Layout, int> layouts;
    for (int c = 0; c < kit::chunk_count; ++c) ++layouts[kit::layout_of(c)];
    // The counts add up to the 363 chunks. Comparing whole maps also catches a layout that turns
    // up without being listed here.
    EXPECT_EQ(layouts, (std::map<kit::Layout, int>{{kit::Layout::split, 145},
                                                   {kit::Layout::plain, 8},
                                                   {kit::Layout::set, 34},
                                                   {kit::Layout::directory, 163},
                                                   {kit::Layout::set_chain, 6},
                                                   {kit::Layout::split_chain, 7}}));
    for (int c = 153; c <= 186; ++c) EXPECT_EQ(kit::map_of(c), c == 185 ? kit::map_b : kit::map_a) << c;
    const int chain_maps[] = {kit::map_b, kit::map_d, kit::map_b, kit::map_a, kit::map_a, kit::map_c};
    for (int c = 350; c <= 355; ++c) EXPECT_EQ(kit::map_of(c), chain_maps[c - 350]) << c;
    // These chunks border the two ranges above or sit at the ends of the table. None is a set or a
    // set chain, so none has a palette map, which reads as -1.
    for (int c : {0, 144, 145, 152, 187, 349, 356, 362}) EXPECT_EQ(kit::map_of(c), -1) << c;

    struct Number {
        int map;
        int index;
        int palette;
    };
    // An index past the end of a map runs on into the next map, and after map d into the chunk
    // lengths. Map a has 5 entries, so index 5 is map b's first. All four maps hold 19, so 19 +
    // 362 reads the last chunk's length, 131, and one further there is nothing: -1.
    const Number numbers[] = {{kit::map_a, 4, 2},  {kit::map_a, 5, 0},          {kit::map_a, 7, 1},
                              {kit::map_b, 6, 2},  {kit::map_b, 7, 0},          {kit::map_c, 3, 0},
                              {kit::map_c, 4, 1},  {kit::map_d, 3, 1},          {kit::map_d, 4, 20},
                              {kit::map_d, 5, 12}, {kit::map_a, 19 + 362, 131}, {kit::map_a, 19 + 363, -1}};
    for (const Number& n : numbers)
        EXPECT_EQ(kit::palette_number(n.map, n.index), n.palette) << n.map << "+" << n.index;

    // Every layout and feature name reads back as itself.
    for (kit::Layout layout : kit::all_layouts) {
        kit::Layout back{};
        EXPECT_TRUE(kit::layout_from_name(kit::layout_name(layout), back) && back == layout) << kit::layout_name(layout);
    }
    for (int f = 0; f < kit::feature_count; ++f) {
        // back starts as zero, which is also the value of feature 0, so for that one the returned
        // true is what shows that the name was really found.
        kit::Feature back{};
        const auto feature = static_cast<kit::Feature>(f);
        EXPECT_TRUE(kit::feature_from_name(kit::feature_name(feature), back) && back == feature) << f;
    }
}

TEST_F(KitSampleArchive, ChunksLieAtTheTableLengthsAndNumberThePictures) {
    // 15571 sectors of 2048 bytes, the sum checked in TablesOfTheKit, make 31,889,408 bytes.
    ASSERT_EQ(sample->data.size(), 31889408u);
    ASSERT_EQ(sample->chunks.size(), 363u);
    // offset and next_picture are running totals over the chunks before. Comparing each span with
    // them shows that chunks follow one another without gap or overlap and that picture numbers
    // run on from chunk to chunk.
    std::size_t offset = 0;
    int next_picture = 0;
    for (const kit::ChunkSpan& span : sample->chunks) {
        EXPECT_EQ(span.offset, offset);
        EXPECT_EQ(span.length, kit::chunk_sectors[static_cast<std::size_t>(span.chunk)] * 2048u);
        EXPECT_EQ(span.layout, kit::layout_of(span.chunk));
        EXPECT_LE(span.content_bytes, span.length);
        EXPECT_EQ(span.first_picture, next_picture) << "chunk " << span.chunk;
        for (int i = span.first_picture; i < span.first_picture + span.picture_count; ++i) {
            const kit::ExpectedPicture& p = sample->pictures[static_cast<std::size_t>(i)];
            EXPECT_EQ(p.chunk, span.chunk);
            EXPECT_EQ(p.layout, span.layout);
            // Only the set layouts choose a palette by number. For the others the expected palette
            // must be negative.
            EXPECT_EQ(p.palette >= 0, span.layout == kit::Layout::set || span.layout == kit::Layout::set_chain);
            // The outer % 4 turns a padding of 4 into 0: width 6 gives 6 + 2 = 8, and width 8
            // stays 8.
            const std::size_t row = static_cast<std::size_t>(p.width + (4 - p.width % 4) % 4);
            // An ASSERT, because the header reads below need a bitmap that has its full length.
            ASSERT_EQ(p.bmp.size(), 1078 + row * static_cast<std::size_t>(p.height)) << "picture " << i;
            EXPECT_EQ(le32(p.bmp, 18), static_cast<std::uint32_t>(p.width));
            EXPECT_EQ(le32(p.bmp, 22), static_cast<std::uint32_t>(p.height));
        }
        offset += span.length;
        next_picture += span.picture_count;
    }
    EXPECT_EQ(next_picture, static_cast<int>(sample->pictures.size()));
    const std::string inventory = kit::inventory_tsv(*sample);
    // rfind from position 0 can match only at the very start, so this checks that the text begins
    // with the heading line.
    EXPECT_EQ(inventory.rfind("number\tfile\tchunk\tlayout\tmethod\twidth\theight\tpalette\n", 0), 0u);
    EXPECT_EQ(static_cast<std::size_t>(std::count(inventory.begin(), inventory.end(), '\n')),
              sample->pictures.size() + 1);
}

// Built again in this process, quickly: the same archive, plan and bitmaps as
// the program's files; another seed gives other bytes.
TEST_F(KitSampleArchive, SameSeedSameArchiveOtherSeedOtherBytes) {
    const auto t0 = std::chrono::steady_clock::now();
    // The seed has to be the one the shared sample was built with, or the equalities below fail.
    const kit::SampleArchive again = kit::build_sample_archive(1);
    const double build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    RecordProperty("build_seconds", std::to_string(build_seconds));
    EXPECT_LT(build_seconds, 5.0);
    // Compared inside EXPECT_TRUE so that a failure says only that the data differs and does not
    // print elements of a 31-megabyte vector.
    EXPECT_TRUE(again.data == sample->data);
    EXPECT_TRUE(again.chunks == sample->chunks);
    ASSERT_EQ(again.pictures.size(), sample->pictures.size());
    for (std::size_t i = 0; i < again.pictures.size(); ++i)
        EXPECT_TRUE(again.pictures[i] == sample->pictures[i]) << "picture " << i;
    const kit::SampleArchive other = kit::build_sample_archive(2);
    EXPECT_FALSE(other.data == sample->data);
}

TEST_F(KitSampleArchive, ReadAsTheFormatSaysItGivesTheExpectedPictures) {
    const kit::ArchiveReading reading = kit::read_archive(sample->data);
    EXPECT_EQ(reading.ends_in_chunk, -1);
    // The message looks at damaged[0] only after checking that the list has an item.
    EXPECT_TRUE(reading.damaged.empty()) << reading.damaged.size() << " damaged items, the first in chunk "
                                         << (reading.damaged.empty() ? -1 : reading.damaged[0].chunk);
    // Both sizes are asserted because the loops below use one side's index or chunk number to
    // reach into the other.
    ASSERT_EQ(reading.chunks.size(), sample->chunks.size());
    ASSERT_EQ(reading.pictures.size(), sample->pictures.size());
    for (std::size_t n = 0; n < reading.pictures.size(); ++n) {
        const kit::FoundPicture& found = reading.pictures[n];
        const kit::ExpectedPicture& expected = sample->pictures[n];
        SCOPED_TRACE("picture " + std::to_string(n) + " of chunk " + std::to_string(expected.chunk));
        EXPECT_EQ(found.number, static_cast<int>(n));
        EXPECT_EQ(found.chunk, expected.chunk);
        EXPECT_EQ(found.layout, expected.layout);
        EXPECT_EQ(found.method, expected.method);
        EXPECT_EQ(found.palette_number, expected.palette);
        EXPECT_EQ(found.width, expected.width);
        EXPECT_EQ(found.height, expected.height);
        // The reader gives pixels and a palette, not a file, so the bitmap is built here. One
        // comparison then covers pixels, colours and row order together.
        EXPECT_TRUE(kit::reference_bmp(found.width, found.height, found.pixels, found.palette) == expected.bmp);
    }
    int zero_ring_blocks = 0;
    for (const kit::ChunkSpan& span : sample->chunks) {
        const kit::ChunkReading& chunk = reading.chunks[static_cast<std::size_t>(span.chunk)];
        EXPECT_EQ(static_cast<int>(chunk.blocks.size()), span.blocks) << "chunk " << span.chunk;
        EXPECT_EQ(chunk.numbers_used, span.picture_count) << "chunk " << span.chunk;
        // A block overshoots when decoding gives more bytes than its header declares, as when the
        // last match runs past the length. The result must agree with the planned feature both
        // ways, so an unplanned overshoot fails too.
        const bool overshoot = std::any_of(chunk.blocks.begin(), chunk.blocks.end(),
                                           [](const kit::FoundBlock& b) { return b.produced > b.length; });
        EXPECT_EQ(overshoot, span.has(kit::Feature::overshoot)) << "chunk " << span.chunk;
        // Directory blocks are reached through offsets and may lie out of table order, so the last
        // block read need not be the last one in the chunk.
        if (span.layout != kit::Layout::directory) {
            EXPECT_EQ(chunk.end, span.content_bytes) << "chunk " << span.chunk;
        }
        for (const kit::FoundBlock& b : chunk.blocks) {
            // start counts from the chunk's first byte, and consumed includes the 8-byte block
            // header. Both 8s belong together: one skips the header, the other takes it off the
            // length.
            const std::span<const std::uint8_t> coded = chunk_bytes(*sample, span).subspan(b.start + 8, b.consumed - 8);
            if (b.method == kit::BlockMethod::lzss && matches_unwritten_ring(coded, b.produced)) ++zero_ring_blocks;
        }
    }
    RecordProperty("zero_ring_blocks", zero_ring_blocks);
    EXPECT_GE(zero_ring_blocks, 20) << "LZSS blocks that match into the zero-filled ring";
}

TEST_F(KitSampleArchive, CoversTheCasesThatDecideCorrectness) {
    using kit::Feature;
    using kit::Layout;
    const auto& chunks = sample->chunks;
    // The counts are of chunks, not pictures: a chunk with ten pictures showing a feature adds
    // one.
    struct Need {
        Feature feature;
        std::optional<Layout> layout;  // any layout when empty
        int at_least;
    };
    const Need needs[] = {
        {Feature::right_height_differs, Layout::split, 20}, {Feature::right_part_first, Layout::split, 10},
        {Feature::flag_1, Layout::plain, 3},                {Feature::flag_other, Layout::plain, 3},
        {Feature::flag_1, Layout::directory, 20},           {Feature::flag_other, Layout::directory, 20},
        {Feature::odd_offsets, Layout::directory, 50},      {Feature::out_of_order, Layout::directory, 50},
        {Feature::overshoot, Layout::split, 10},            {Feature::overshoot, Layout::directory, 10},
        {Feature::overshoot, {}, 40},                       {Feature::byte_pair_sub_blocks, {}, 20},
        {Feature::lzss, Layout::set_chain, 3},              {Feature::byte_pair, {}, 40},
        {Feature::row_padding, {}, 100},                    {Feature::right_height_differs, Layout::split_chain, 2},
    };
    for (const Need& n : needs) {
        const auto count = std::count_if(chunks.begin(), chunks.end(), [&](const kit::ChunkSpan& s) {
            return s.has(n.feature) && (!n.layout || s.layout == *n.layout);
        });
        EXPECT_GE(count, n.at_least) << kit::feature_name(n.feature) << " in "
                                     << (n.layout ? kit::layout_name(*n.layout) : "any layout");
    }

    // The planted cases, each in its chunk.
    for (const kit::PlantedCase& planted : kit::planted_cases) {
        const kit::ChunkSpan& span = chunks[static_cast<std::size_t>(planted.chunk)];
        EXPECT_TRUE(span.has(planted.feature)) << "chunk " << planted.chunk << ": " << planted.what;
        // A negative count means that the planted case does not fix how many pictures its chunk
        // has.
        if (planted.pictures >= 0) {
            EXPECT_EQ(span.picture_count, planted.pictures) << "chunk " << planted.chunk;
        }
    }
    // The return type is spelled out to give a reference into chunks. Left to deduction, the
    // lambda would return a copy of the span at each call.
    const auto& at = [&](int c) -> const kit::ChunkSpan& { return chunks[static_cast<std::size_t>(c)]; };
    for (int c : {kit::set_chain_exact_end_chunk, kit::split_chain_exact_end_chunk}) {
        // Ends on the chunk's last byte; the longer chunk before left a marker there.
        EXPECT_EQ(at(c).content_bytes, at(c).length) << c;
        EXPECT_GT(at(c - 1).length, at(c).length) << c;
        EXPECT_TRUE(at(c - 1).has(Feature::stale_marker_for_next)) << c;
        // Where one buffer is reused for each chunk, this is the byte left just behind the shorter
        // chunk. A reader that checks for a marker before checking the chunk's end would take it
        // for another block and go on.
        EXPECT_EQ(sample->data[at(c - 1).offset + at(c).length], kit::chain_marker) << c;
        EXPECT_GE(at(c).blocks, 3) << c;
    }
    for (int c = 350; c <= 362; ++c) EXPECT_GE(at(c).blocks, 2) << "chain " << c;

    // Some pictures use every palette index.
    const bool all_indices =
        std::any_of(sample->pictures.begin(), sample->pictures.end(), [](const kit::ExpectedPicture& p) {
            std::array<bool, 256> seen{};
            // 1078 is where the pixel rows start, so header and colour bytes are not counted as
            // indices.
            for (std::size_t i = 1078; i < p.bmp.size(); ++i) seen[p.bmp[i]] = true;
            return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
        });
    EXPECT_TRUE(all_indices);
    // The near-limit picture: 532 + 1546 * 254 bytes fill the decode buffer.
    const kit::ExpectedPicture& big =
        sample->pictures[static_cast<std::size_t>(at(kit::block_buffer_full_chunk).first_picture)];
    // 1546 * 254 = 392,684, and with the 532 bytes before the pixels that is 393,216. The damage
    // test below declares 393,217, one byte more, and expects block_too_large, so the two tests
    // hold the limit from both sides.
    EXPECT_EQ(big.width, 1546);
    EXPECT_EQ(big.height, 254);
}

// Damaged chunks of the sample read by the kit's reader: a picture keeps its
// number where the layout fixes it, and nothing else does.
TEST_F(KitSampleArchive, ReaderNumbersDamageAsTheLayoutFixesIt) {
    using kit::Damage;
    using kit::Layout;
    // At least two pictures are wanted so that the directory case still has one to read after its
    // first block is destroyed. The result of find_if is used unchecked, so the sample must hold
    // such a chunk.
    const auto first_of = [&](Layout layout) -> const kit::ChunkSpan& {
        return *std::find_if(sample->chunks.begin(), sample->chunks.end(),
                             [&](const kit::ChunkSpan& s) { return s.layout == layout && s.picture_count >= 2; });
    };
    // One chunk of the layout is enough here, and TablesOfTheKit shows that each layout occurs.
    const auto split_like = [&](Layout layout) -> const kit::ChunkSpan& {
        return *std::find_if(sample->chunks.begin(), sample->chunks.end(),
                             [&](const kit::ChunkSpan& s) { return s.layout == layout; });
    };
    struct Case {
        const char* what;
        const kit::ChunkSpan* span;
        std::function<void(ByteVector&)> damage;
        int numbered_damage;  // -1: one item without a number
        Damage reason;
        // How many picture numbers the chunk takes up, found or not. The pictures of later chunks
        // are numbered from this, so a damaged picture whose place is known must still count.
        int numbers_used;
        int pictures_found;
    };
    const kit::ChunkSpan& split = split_like(Layout::split);
    const kit::ChunkSpan& plain = split_like(Layout::plain);
    const kit::ChunkSpan& set = first_of(Layout::set);
    const kit::ChunkSpan& directory = first_of(Layout::directory);
    const kit::ChunkSpan& set_chain = split_like(Layout::set_chain);
    const kit::ChunkSpan& split_chain = split_like(Layout::split_chain);
    const auto zeros = [](ByteVector& b) { std::fill(b.begin(), b.end(), 0); };
    // Zeros leave a block of declared length 0, so its first record or table falls outside it.
    // Split and plain blocks hold one picture each, so the number is still used up; a set's
    // picture count is lost with the block, so no number is. Resizing to 6 cuts the 8-byte header.
    // The directory's first slot is at byte 12: an offset equal to the chunk size points just past
    // the end and spoils the whole directory, while zeroing the 8 header bytes it points to costs
    // one picture and keeps the count.
    const Case cases[] = {
        {"split, zeros", &split, zeros, 1, Damage::record_outside_block, 1, 0},
        {"split, length past the block buffer", &split, [](ByteVector& b) { put_le32(b, 4, 393217); }, 1,
         Damage::block_too_large, 1, 0},
        {"plain, zeros", &plain, zeros, 1, Damage::record_outside_block, 1, 0},
        {"plain, header cut short", &plain, [](ByteVector& b) { b.resize(6); }, 1, Damage::block_unreadable, 1, 0},
        {"set, zeros", &set, zeros, -1, Damage::picture_table_outside_block, 0, 0},
        {"directory, a slot past the chunk", &directory,
         [](ByteVector& b) { put_le32(b, 12, static_cast<std::uint32_t>(b.size())); }, -1,
         Damage::directory_outside_chunk, 0, 0},
        {"directory, its first block zeros", &directory,
         [](ByteVector& b) { std::fill_n(b.begin() + le24(b, 12), 8, 0); }, 1, Damage::record_outside_block,
         directory.picture_count, directory.picture_count - 1},
        {"set chain, zeros", &set_chain, zeros, -1, Damage::picture_table_outside_block, 0, 0},
        {"split chain, zeros", &split_chain, zeros, 1, Damage::record_outside_block, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Damage is done to a copy, since the sample is shared by the whole suite. The two spans
        // are separate objects but view the same archive data, so their iterators form a valid
        // range.
        ByteVector bytes(chunk_bytes(*sample, *c.span).begin(), chunk_bytes(*sample, *c.span).end());
        c.damage(bytes);
        // Passing first_picture makes the numbers in the result count through the whole archive,
        // so they can index sample->pictures below.
        const kit::ChunkReading r = kit::read_chunk(bytes, c.span->chunk, c.span->first_picture);
        ASSERT_EQ(r.damaged.size(), 1u);
        EXPECT_EQ(r.damaged[0].chunk, c.span->chunk);
        EXPECT_EQ(r.damaged[0].damage, c.reason) << kit::damage_phrase(r.damaged[0].damage);
        // Only the sign of numbered_damage matters: 1 does not mean picture 1 but the chunk's
        // first picture.
        EXPECT_EQ(r.damaged[0].number, c.numbered_damage < 0 ? -1 : c.span->first_picture);
        EXPECT_EQ(r.numbers_used, c.numbers_used);
        EXPECT_EQ(static_cast<int>(r.pictures.size()), c.pictures_found);
        for (const kit::FoundPicture& p : r.pictures) {
            // Only the directory case leaves pictures to read. Its first one is damaged, so the
            // others must keep their later numbers and not move up to fill the gap.
            EXPECT_GT(p.number, c.span->first_picture);
            EXPECT_TRUE(kit::reference_bmp(p.width, p.height, p.pixels, p.palette) ==
                        sample->pictures[static_cast<std::size_t>(p.number)].bmp);
        }
    }
}

// A work budget stops the reading, and what was read by then is what a whole
// reading begins with: the fuzz targets compare the tool with such prefixes.
TEST_F(KitSampleArchive, ReadingWithinABudgetIsAPrefixOfTheWholeReading) {
    kit::ReadOptions whole_options;
    const kit::ArchiveReading whole = kit::read_archive(sample->data, whole_options);
    ASSERT_FALSE(whole.stopped);
    // Also keeps whole.work - 1 below from wrapping round to a huge unsigned budget.
    ASSERT_GT(whole.work, 0u);
    // The last two budgets stand on either side of the limit: one byte too few must stop the
    // reading, and exactly enough must not.
    for (const std::size_t budget : {std::size_t{0}, whole.work / 7, whole.work / 2, whole.work - 1, whole.work}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        kit::ReadOptions options;
        options.most_work_bytes = budget;
        const kit::ArchiveReading part = kit::read_archive(sample->data, options);
        EXPECT_EQ(part.stopped, budget < whole.work);
        if (budget < whole.work) {
            // Even a budget one byte short has to cost at least one picture.
            EXPECT_LT(part.pictures.size(), whole.pictures.size());
        }
        // Asserted so that the loop can index the whole reading by the partial one's positions.
        ASSERT_LE(part.pictures.size(), whole.pictures.size());
        for (std::size_t n = 0; n < part.pictures.size(); ++n) {
            EXPECT_EQ(part.pictures[n].number, whole.pictures[n].number);
            EXPECT_EQ(part.pictures[n].chunk, whole.pictures[n].chunk);
            EXPECT_TRUE(part.pictures[n].pixels == whole.pictures[n].pixels) << "picture " << n;
        }
    }
}
