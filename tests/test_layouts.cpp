#include <gtest/gtest.h>

#include <sstream>

#include <cstring>

#include "bitmap/picture_name.h"
#include "driver/chunk_tables.h"
#include "layouts/extract_pictures.h"
#include "layouts/place_part.h"
#include "test_support.h"

using namespace test_support;

namespace {

// Decoded block contents, assembled field by field. Unread bytes are junk.
struct Assembly {
    ByteVector bytes;
    explicit Assembly(std::size_t size = 0) : bytes(size, 0xE7) {}
    void u16(std::size_t at, std::uint32_t v) { put_le16(bytes, at, v); }
    // An offset slot with junk in its unread fourth byte.
    void slot(std::size_t at, std::uint32_t v) {
        put_le32(bytes, at, v);
        bytes[at + 3] = 0x9D;
    }
    std::size_t append(const ByteVector& more) {
        const std::size_t at = bytes.size();
        bytes.insert(bytes.end(), more.begin(), more.end());
        return at;
    }
};

// A palette whose every colour is `tag`.
ByteVector palette_of(std::uint8_t tag) {
    ByteVector p(palette_bytes);
    for (std::size_t i = 0; i < 256; ++i) put_le16(p, 2 * i, tag);
    return p;
}

// A PictureElement: 4 junk bytes, half-width, height, then `rows` rows of
// pixels (which may differ from the height it declares).
ByteVector picture_element(std::uint32_t half_width, std::uint32_t height, std::uint8_t first_pixel,
                           std::size_t rows) {
    ByteVector e = {0x11, 0x22, 0x33, 0x44};
    put_le16(e, 4, half_width);
    put_le16(e, 6, height);
    for (std::size_t i = 0; i < 2 * half_width * rows; ++i) e.push_back(static_cast<std::uint8_t>(first_pixel + i));
    return e;
}

ByteVector palette_element(std::uint8_t tag) {
    ByteVector e(8, 0x5C);
    const ByteVector p = palette_of(tag);
    e.insert(e.end(), p.begin(), p.end());
    return e;
}

// A picture set block: palette table, picture table, then the elements.
ByteVector picture_set(const std::vector<std::uint8_t>& palette_tags, std::size_t pictures) {
    Assembly a(8);
    const std::size_t palette_table = a.append(ByteVector(4 + 4 * palette_tags.size(), 0x66));
    const std::size_t picture_table = a.append(ByteVector(4 + 4 * pictures, 0x66));
    a.slot(0, static_cast<std::uint32_t>(palette_table));
    a.slot(4, static_cast<std::uint32_t>(picture_table));
    a.u16(palette_table, static_cast<std::uint32_t>(palette_tags.size()));
    a.u16(picture_table, static_cast<std::uint32_t>(pictures));
    for (std::size_t k = 0; k < palette_tags.size(); ++k) {
        const std::size_t at = a.append(palette_element(palette_tags[k]));
        a.slot(palette_table + 4 + 4 * k, static_cast<std::uint32_t>(at - palette_table));
    }
    for (std::size_t i = 0; i < pictures; ++i) {
        const std::size_t at = a.append(picture_element(1 + i, 2, static_cast<std::uint8_t>(16 * i), 2));
        a.slot(picture_table + 4 + 4 * i, static_cast<std::uint32_t>(at - picture_table));
    }
    return a.bytes;
}

std::uint8_t palette_tag() { return run.current_palette[0]; }

std::string bitmap_name_for(std::int32_t number) {
    char digits[3];
    number_characters(number, digits);
    return "DATA" + std::string(digits, 3) + ".BMP";
}

}  // namespace

TEST(PlacePart, CopiesARectangleAtAnOffset) {
    const ByteVector source = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // 3 x 3
    ByteVector destination(4 * 3, 0);
    ASSERT_TRUE(place_part(source, destination, 1, 1, 2, 2, 3, 2, 1, 4));
    EXPECT_EQ(destination, (ByteVector{0, 0, 0, 0, 0, 0, 5, 6, 0, 0, 8, 9}));
    EXPECT_TRUE(place_part(source, destination, 0, 0, 0, 5, 3, 0, 0, 4));   // nothing to copy
    EXPECT_TRUE(place_part(source, destination, 0, 0, 3, -1, 3, 0, 0, 4));  // nothing to copy
    EXPECT_FALSE(place_part(source, destination, 0, 0, 3, 4, 3, 0, 0, 4));  // past the source
    EXPECT_FALSE(place_part(source, destination, 0, 0, 3, 1, 3, 2, 0, 4));  // past the row
}

TEST(SplitPicture, PartsSideBySideForTheLeftHeight) {
    RunSetup setup;
    Assembly a(536 + 12);
    std::memcpy(a.bytes.data() + 24, palette_of(0x21).data(), palette_bytes);
    const std::size_t left = a.append(picture_element(16, 10, 0, 10));
    const std::size_t right = a.append(picture_element(24, 3, 100, 10));  // declares 3 rows, 10 are read
    a.slot(540, static_cast<std::uint32_t>(left - 536));
    a.slot(544, static_cast<std::uint32_t>(right - 536));

    ASSERT_EQ(extract_split_picture(literal_block(a.bytes), run.block_buffer, run.picture_buffer, test_origin(Layout::split_picture)),
              Step::go_on);
    EXPECT_EQ(last_handed.width, 80);
    EXPECT_EQ(last_handed.height, 10);
    EXPECT_EQ(palette_tag(), 0x21);
    EXPECT_EQ(run.picture_counter, 1);
    for (std::size_t y = 0; y < 10; ++y) {
        for (std::size_t x = 0; x < 80; ++x) {
            const auto expected = static_cast<std::uint8_t>(x < 32 ? y * 32 + x : 100 + y * 48 + (x - 32));
            ASSERT_EQ(run.picture_buffer[y * 80 + x], expected) << x << "," << y;
        }
    }
    EXPECT_EQ(read_file(setup.bitmap("DATA000.BMP")).size(), 1078u + 800);
}

TEST(SplitPicture, ComposedIntoTheCallersBufferIsThePictureWritten) {
    // A handler given a picture buffer of its caller's composes there, and
    // that is what the file shows: the run's own picture buffer is not read.
    RunSetup setup;
    std::fill(run.picture_buffer.begin(), run.picture_buffer.end(), 0xEE);
    Assembly a(536 + 12);
    std::memcpy(a.bytes.data() + 24, palette_of(0x21).data(), palette_bytes);
    const std::size_t left = a.append(picture_element(2, 3, 1, 3));
    const std::size_t right = a.append(picture_element(2, 3, 101, 3));
    a.slot(540, static_cast<std::uint32_t>(left - 536));
    a.slot(544, static_cast<std::uint32_t>(right - 536));
    ByteVector own(64, 0x55);

    ASSERT_EQ(extract_split_picture(literal_block(a.bytes), run.block_buffer, own, test_origin(Layout::split_picture)),
              Step::go_on);
    EXPECT_EQ(last_handed.pixels, own.data());
    const ByteVector file = read_file(setup.bitmap("DATA000.BMP"));
    ASSERT_EQ(file.size(), 1078u + 3 * 8);
    for (std::size_t y = 0; y < 3; ++y) {
        const std::size_t row_at = 1078 + (2 - y) * 8;  // bottom row first
        for (std::size_t x = 0; x < 8; ++x) {
            const auto expected = static_cast<std::uint8_t>(x < 4 ? 1 + y * 4 + x : 101 + y * 4 + (x - 4));
            EXPECT_EQ(file[row_at + x], expected) << x << "," << y;
            EXPECT_EQ(own[y * 8 + x], expected) << x << "," << y;
        }
    }
    EXPECT_TRUE(std::all_of(run.picture_buffer.begin(), run.picture_buffer.end(), [](std::uint8_t b) { return b == 0xEE; }));

    // A buffer too small for the picture makes it a damaged picture, not a write past it.
    ByteVector small(23);
    testing::internal::CaptureStderr();
    EXPECT_EQ(extract_split_picture(literal_block(a.bytes), run.block_buffer, small, test_origin(Layout::split_picture)),
              Step::go_on);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "chunk 0, picture 1: picture too large\n");
}

TEST(PlainPicture, FlagByteSelectsWhereThePictureStands) {
    for (std::uint8_t flag : {0, 1, 2, 0xFF}) {
        RunSetup setup;
        Assembly a(520);
        a.bytes[4] = flag;
        std::memcpy(a.bytes.data() + 8, palette_of(0x31).data(), palette_bytes);
        const std::size_t size_at = flag == 1 ? 532 : 528;
        a.bytes.resize(size_at + 4, 0xE7);
        a.u16(size_at, 3);
        a.u16(size_at + 2, 2);
        for (std::uint8_t p = 40; p < 52; ++p) a.bytes.push_back(p);
        ASSERT_EQ(extract_plain_picture(literal_block(a.bytes), run.block_buffer, run.picture_buffer, test_origin(Layout::plain_picture)),
                  Step::go_on)
            << int(flag);
        EXPECT_EQ(last_handed.width, 6) << int(flag);
        EXPECT_EQ(last_handed.height, 2) << int(flag);
        EXPECT_EQ(palette_tag(), 0x31);
        EXPECT_EQ(ByteVector(run.picture_buffer.begin(), run.picture_buffer.begin() + 12),
                  (ByteVector{40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51}))
            << int(flag);
    }
}

TEST(PlainPicture, SizesWhoseProductWrapsIn32BitsAreOutsideTheBlock) {
    // Half-width 65535 and height 32769: 131,070 x 32,769 pixels, a product
    // that wraps to 65,534 in 32 bits. With 65,534 pixel bytes present, a
    // check done in 32 bits would pass and copy far past the block.
    const struct {
        std::uint32_t half_width, height;
    } cases[] = {{65535, 32769}, {65535, 65535}, {32768, 65536 - 1}};
    for (const auto& c : cases) {
        RunSetup setup;
        check_pictures_only();
        Assembly a(532);
        std::memcpy(a.bytes.data() + 8, palette_of(0x31).data(), palette_bytes);
        a.u16(528, c.half_width);
        a.u16(530, c.height);
        a.bytes.resize(532 + 65534, 0x5A);
        testing::internal::CaptureStderr();
        EXPECT_EQ(extract_plain_picture(literal_block(a.bytes), run.block_buffer, run.picture_buffer,
                                        test_origin(Layout::plain_picture)),
                  Step::go_on);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "chunk 0, picture 0: record outside its block\n")
            << c.half_width << " x " << c.height;
    }
}

TEST(PaletteMaps, RunOnIntoTheMapsAfterThemAndTheChunkTable) {
    const PaletteMap a = palette_map(MapName::a, chunk_sectors);
    const std::uint8_t expected_a[] = {0, 1, 2, 2, 2, /* b */ 0, 0, 1, 1, 1, 2, 2, /* c */ 0, 0, 0,
                                       /* d */ 0, 1, 1, 1, /* chunk lengths */ 20, 12, 17};
    for (std::size_t i = 0; i < std::size(expected_a); ++i) EXPECT_EQ(*palette_number(a, i), expected_a[i]) << i;
    EXPECT_EQ(*palette_number(a, 19 + 362), 131);  // the last chunk's length
    EXPECT_FALSE(palette_number(a, 19 + 363));
    const PaletteMap d = palette_map(MapName::d, chunk_sectors);
    EXPECT_EQ(*palette_number(d, 3), 1);
    EXPECT_EQ(*palette_number(d, 4), 20);
    EXPECT_FALSE(palette_number(d, 4 + 363));
}

TEST(PictureSet, MapChoosesEachPicturesPalette) {
    RunSetup setup;
    const ByteVector block = literal_block(picture_set({0xA0, 0xA1, 0xA2}, 5));
    std::vector<std::uint8_t> tags;
    // Each picture's palette, observed through the file written for it.
    const PaletteMap map = palette_map(MapName::a, chunk_sectors);
    const SetOutcome outcome = extract_picture_set(block, run.block_buffer, run.picture_buffer, map, test_origin(Layout::picture_set));
    EXPECT_EQ(outcome.step, Step::go_on);
    EXPECT_EQ(outcome.consumed, static_cast<std::int32_t>(block.size()));
    ASSERT_EQ(run.picture_counter, 5);
    for (std::int32_t i = 0; i < 5; ++i) {
        const ByteVector file = read_file(setup.bitmap(bitmap_name_for(i)));
        ASSERT_GT(file.size(), 60u);
        tags.push_back(static_cast<std::uint8_t>(file[56] >> 3));  // red of colour 0
        EXPECT_EQ(file[18], 2 * (i + 1)) << "width of picture " << i;
    }
    EXPECT_EQ(tags, (std::vector<std::uint8_t>{0xA0 & 31, 0xA1 & 31, 0xA2 & 31, 0xA2 & 31, 0xA2 & 31}));
}

TEST(PictureSet, EmptyTableWritesNothingButConsumesTheBlock) {
    RunSetup setup;
    const ByteVector block = literal_block(picture_set({0xA0}, 0));
    const SetOutcome outcome = extract_picture_set(block, run.block_buffer, run.picture_buffer,
                                                   palette_map(MapName::a, chunk_sectors), test_origin(Layout::picture_set));
    EXPECT_EQ(outcome.consumed, static_cast<std::int32_t>(block.size()));
    EXPECT_EQ(run.picture_counter, 0);
    EXPECT_TRUE(std::filesystem::is_empty(setup.folder.path));
}

TEST(PictureSet, SixthPictureUnderMapATakesMapBsFirstEntry) {
    RunSetup setup;
    check_pictures_only();
    const ByteVector block = literal_block(picture_set({0xA0, 0xA1, 0xA2}, 6));
    extract_picture_set(block, run.block_buffer, run.picture_buffer, palette_map(MapName::a, chunk_sectors), test_origin(Layout::picture_set));
    EXPECT_EQ(run.picture_counter, 6);
    EXPECT_EQ(palette_tag(), 0xA0);  // the last picture written used palette 0
    EXPECT_EQ(run.damaged_items, 0);
}

TEST(PictureSet, DamagedPicturesListOnlyWhatWasReadForThem) {
    // 370 pictures, all one 0 x 0 element, under map d: the map and the chunk
    // length table after it give 367 palette numbers, the last three have
    // none. The block has one palette, so most numbers point past its table.
    RunSetup setup;
    Assembly a(8);
    const std::size_t pictures = 370;
    const std::size_t palette_table = a.append(ByteVector(8, 0));
    const std::size_t picture_table = a.append(ByteVector(4 + 4 * pictures, 0));
    a.slot(0, static_cast<std::uint32_t>(palette_table));
    a.slot(4, static_cast<std::uint32_t>(picture_table));
    a.u16(palette_table, 1);
    a.u16(picture_table, static_cast<std::uint32_t>(pictures));
    const std::size_t palette_at = a.append(palette_element(0xA0));
    a.slot(palette_table + 4, static_cast<std::uint32_t>(palette_at - palette_table));
    const std::size_t element_at = a.append(picture_element(0, 0, 0, 0));
    for (std::size_t i = 0; i < pictures; ++i) {
        a.slot(picture_table + 4 + 4 * i, static_cast<std::uint32_t>(element_at - picture_table));
    }
    OutputSettings settings;
    settings.kind = OutputKind::inventory;
    start_output(settings);
    const PaletteMap map = palette_map(MapName::d, chunk_sectors);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    extract_picture_set(literal_block(a.bytes), run.block_buffer, run.picture_buffer, map,
                        test_origin(Layout::picture_set));
    const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStdout());
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(lines.size(), pictures);
    int unnumbered = 0;
    for (std::size_t i = 0; i < pictures; ++i) {
        std::vector<std::string> fields;
        std::istringstream in(lines[i]);
        for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
        ASSERT_EQ(fields.size(), 9u) << lines[i];
        const std::optional<std::uint8_t> number = palette_number(map, i);
        if (!number) {
            ++unnumbered;
            EXPECT_EQ(fields[7], "-") << "a picture without a palette number shows none: " << lines[i];
            EXPECT_EQ(fields[8], "no palette number");
        } else {
            // The number was read for it, whether or not its palette then was.
            EXPECT_EQ(fields[7], std::to_string(*number)) << lines[i];
            if (*number == 0) {
                EXPECT_EQ(fields[8], "ok") << lines[i];
            }
        }
    }
    EXPECT_EQ(unnumbered, 3);
}

namespace {

// A plain picture block (flag 0) of half-width 1, one row, pixels {tag, tag}.
ByteVector plain_block(std::uint8_t tag) {
    Assembly a(532);
    a.bytes[4] = 0;
    std::memcpy(a.bytes.data() + 8, palette_of(tag).data(), palette_bytes);
    a.u16(528, 1);
    a.u16(530, 1);
    a.bytes.push_back(tag);
    a.bytes.push_back(tag);
    return literal_block(a.bytes, 0x00);
}

// A directory chunk listing `blocks`, laid out in the chunk in reverse table
// order, each after a gap of an odd number of junk bytes.
ByteVector directory_chunk(const std::vector<ByteVector>& blocks, std::size_t chunk_size = 8192) {
    Assembly a(12 + 4 * blocks.size());
    a.u16(8, static_cast<std::uint32_t>(blocks.size()));
    for (std::size_t k = blocks.size(); k-- > 0;) {
        a.append(ByteVector(2 * k + 3, 0x46));
        const std::size_t at = a.append(blocks[k]);
        a.slot(12 + 4 * k, static_cast<std::uint32_t>(at));
    }
    a.bytes.resize(chunk_size, 0x00);
    return a.bytes;
}

// The first pixel of each bitmap written, in number order.
std::vector<std::uint8_t> first_pixels(const RunSetup& setup) {
    std::vector<std::uint8_t> pixels;
    for (std::int32_t i = 0; i < run.picture_counter; ++i) {
        const ByteVector file = read_file(setup.bitmap(bitmap_name_for(i)));
        pixels.push_back(file.size() > 1078 ? file[1078] : 0);
    }
    return pixels;
}

}  // namespace

TEST(Directory, OffsetsCountFromTheChunkStart) {
    RunSetup setup;
    const ByteVector chunk = directory_chunk({plain_block(5), plain_block(6), plain_block(7)});
    ASSERT_EQ(extract_directory(chunk, run.block_buffer, run.picture_buffer, test_origin(Layout::directory)), Step::go_on);
    EXPECT_EQ(first_pixels(setup), (std::vector<std::uint8_t>{5, 6, 7}));
}

// Slots may point where earlier slots pointed, in any order, at good and at
// damaged blocks: each gives what its own block gives, whichever block was
// decoded last.
TEST(Directory, SlotsPointingAtEarlierSlotsBlocks) {
    RunSetup setup;
    const ByteVector damaged = block_header(2, 0x7FFFFFF0);  // longer than any buffer
    ByteVector chunk = directory_chunk({plain_block(5), plain_block(6), damaged, {}, {}, {}, {}, {}});
    auto slot = [&](std::size_t k) { return 12 + 4 * k; };
    const std::size_t from[] = {0, 0, 2, 1, 2};  // slots 3..7 take the offsets of these
    for (std::size_t k = 0; k < 5; ++k) std::memcpy(&chunk[slot(3 + k)], &chunk[slot(from[k])], 4);

    ASSERT_EQ(extract_directory(chunk, run.block_buffer, run.picture_buffer, test_origin(Layout::directory)),
              Step::go_on);
    EXPECT_EQ(run.damaged_items, 3);
    EXPECT_EQ(first_pixels(setup), (std::vector<std::uint8_t>{5, 6, 0, 5, 5, 0, 6, 0}));
}

TEST(Directory, CountZeroWritesNothing) {
    RunSetup setup;
    ASSERT_EQ(extract_directory(directory_chunk({}), run.block_buffer, run.picture_buffer, test_origin(Layout::directory)), Step::go_on);
    EXPECT_EQ(run.picture_counter, 0);
    EXPECT_EQ(run.damaged_items, 0);
}

TEST(SetChain, EveryBlockIndexesTheMapFromZero) {
    RunSetup setup;
    check_pictures_only();
    ByteVector chunk = literal_block(picture_set({0xB0, 0xB1, 0xB2}, 3), 0x13);  // the first marker is not read
    const std::size_t second = chunk.size();
    const ByteVector next = literal_block(picture_set({0xC0, 0xC1, 0xC2}, 3));
    chunk.insert(chunk.end(), next.begin(), next.end());
    chunk.push_back(0x00);  // ends the chain
    const ByteVector third = literal_block(picture_set({0xD0}, 1));
    chunk.insert(chunk.end(), third.begin(), third.end());

    std::vector<std::uint8_t> tags;
    // Watch each picture's palette by running the blocks one at a time.
    const PaletteMap map = palette_map(MapName::b, chunk_sectors);
    const SetOutcome first = extract_picture_set(chunk, run.block_buffer, run.picture_buffer, map, test_origin(Layout::picture_set));
    EXPECT_EQ(first.consumed, static_cast<std::int32_t>(second));

    reset_run_counters();
    ASSERT_EQ(extract_set_chain(chunk, run.block_buffer, run.picture_buffer, map, test_origin(Layout::set_chain)), Step::go_on);
    EXPECT_EQ(run.picture_counter, 6);  // the block after the 0x00 is not part of the chain
    EXPECT_EQ(palette_tag(), 0xC1);     // map b: 0, 0, 1 for the second block's pictures too
}

TEST(SplitChain, BlocksUntilTheMarkerStopsOrTheChunkEnds) {
    auto split_chain_block = [](std::uint8_t tag, std::uint8_t marker) {
        Assembly a(8);
        const std::size_t palettes = a.append({0x01, 0x00, 0x77, 0x77, 12, 0, 0, 0x77});
        a.append(ByteVector(4, 0x55));
        a.append(palette_element(tag));
        const std::size_t parts = a.append(ByteVector(12, 0x66));
        const std::size_t left = a.append(picture_element(1, 2, tag, 2));
        const std::size_t right = a.append(picture_element(2, 9, tag, 2));
        a.slot(0, static_cast<std::uint32_t>(palettes));
        a.slot(4, static_cast<std::uint32_t>(parts));
        a.slot(parts + 4, static_cast<std::uint32_t>(left - parts));
        a.slot(parts + 8, static_cast<std::uint32_t>(right - parts));
        return literal_block(a.bytes, marker);
    };
    RunSetup setup;
    // Two blocks that end exactly at the chunk's end, inside a buffer whose
    // next byte is a leftover 0x46: the chain must not read it.
    ByteVector buffer = split_chain_block(3, 0x99);
    const ByteVector second = split_chain_block(9, 0x46);
    buffer.insert(buffer.end(), second.begin(), second.end());
    const std::size_t chunk_size = buffer.size();
    const ByteVector leftover = split_chain_block(12, 0x46);
    buffer.insert(buffer.end(), leftover.begin(), leftover.end());

    ASSERT_EQ(extract_split_chain(std::span(buffer).first(chunk_size), run.block_buffer, run.picture_buffer, test_origin(Layout::split_chain)),
              Step::go_on);
    // The file starts with the bottom row: the left part's second row.
    EXPECT_EQ(first_pixels(setup), (std::vector<std::uint8_t>{3 + 2, 9 + 2}));
    EXPECT_EQ(last_handed.width, 6);
    EXPECT_EQ(last_handed.height, 2);
    EXPECT_EQ(palette_tag(), 9);
    EXPECT_EQ(run.damaged_items, 0);
}
