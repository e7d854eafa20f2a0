// The kit's reference bitmap writer checked against the bitmap layout, field
// by field, and its file names.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "kit/reference_bmp.h"
#include "test_support.h"

using namespace test_support;


// Pins the exact bytes and names that kit::reference_bmp and kit::bitmap_name give, since the
// sample archive tests compare whole bitmaps with what reference_bmp returns. The first test walks
// the header for several sizes, the second compares the colour table and pixel rows with literal
// bytes, and the third checks names. The tests share no state and can run in any order.
TEST(KitReferenceBmp, HeaderFieldsAndSizes) {
    struct Case {
        int width;
        int height;
        std::size_t file_size;
    };
    // Pixels start at 1078 = 14 + 40 header bytes + 256 * 4 colour bytes. Rows are padded to a
    // multiple of 4, so widths 5, 6 and 7 take 8 bytes a row, while 80 needs no padding: 1078 +
    // 800 = 1878. Height 0 leaves headers and colours alone.
    const Case cases[] = {{80, 10, 1878}, {6, 3, 1078 + 8 * 3}, {7, 2, 1078 + 8 * 2}, {5, 1, 1078 + 8}, {4, 0, 1078}};
    const std::array<std::uint8_t, 512> palette{};
    for (const Case& c : cases) {
        const ByteVector pixels(static_cast<std::size_t>(c.width * c.height), 1);
        const ByteVector bmp = kit::reference_bmp(c.width, c.height, pixels, palette);
        ASSERT_EQ(bmp.size(), c.file_size) << c.width << "x" << c.height;
        EXPECT_EQ(bmp[0], 'B');
        EXPECT_EQ(bmp[1], 'M');
        EXPECT_EQ(le32(bmp, 2), c.file_size);
        EXPECT_EQ(le32(bmp, 6), 0u);
        EXPECT_EQ(le32(bmp, 10), 1078u);
        EXPECT_EQ(le32(bmp, 14), 40u);
        EXPECT_EQ(le32(bmp, 18), static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(le32(bmp, 22), static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(le16(bmp, 26), 1u);
        EXPECT_EQ(le16(bmp, 28), 8u);
        for (std::size_t at : {30u, 34u, 38u, 42u, 50u}) EXPECT_EQ(le32(bmp, at), 0u) << "field at " << at;
        EXPECT_EQ(le32(bmp, 46), 256u);
    }
}

TEST(KitReferenceBmp, ColoursAndBottomUpPaddedRows) {
    std::array<std::uint8_t, 512> palette{};
    const std::uint16_t colours[] = {0x7FFF, 0x001F, 0x8000, 0x03E0, 0x7C00, 0xFFFF, 0x0421};
    for (std::size_t i = 0; i < std::size(colours); ++i) {
        palette[2 * i] = static_cast<std::uint8_t>(colours[i]);
        palette[2 * i + 1] = static_cast<std::uint8_t>(colours[i] >> 8);
    }
    // Two rows of six pixels: 0..5 on top, 10..15 below.
    const ByteVector pixels = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15};
    const ByteVector bmp = kit::reference_bmp(6, 2, pixels, palette);
    // Each five-bit channel is shifted left by 3 and stored blue, green, red, 0. 0x001F has only
    // its low five bits set, which are red: 31 * 8 = 248 in the third byte. 0x8000 gives black
    // because the top bit is dropped.
    const ByteVector expected_colours = {248, 248, 248, 0, 0, 0, 248, 0, 0, 0, 0, 0, 0, 248, 0, 0,
                                    248, 0, 0, 0, 248, 248, 248, 0, 8, 8, 8, 0, 0, 0, 0, 0};
    EXPECT_EQ(ByteVector(bmp.begin() + 54, bmp.begin() + 54 + 32), expected_colours);
    const ByteVector rows = {10, 11, 12, 13, 14, 15, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0};
    EXPECT_EQ(ByteVector(bmp.begin() + 1078, bmp.end()), rows);
}

TEST(KitReferenceBmp, BitmapNames) {
    struct Case {
        int number;
        const char* name;
    };
    // The last two digits are hexadecimal and the first is number / 256, counted on through the
    // letters: 4096 / 256 = 16 gives G, 35 gives Z, and 36 gives the next character code, '['.
    const Case cases[] = {{0, "DATA000.BMP"},    {10, "DATA00A.BMP"},   {42, "DATA02A.BMP"},
                          {255, "DATA0FF.BMP"},  {256, "DATA100.BMP"},  {4095, "DATAFFF.BMP"},
                          {4096, "DATAG00.BMP"}, {9215, "DATAZFF.BMP"}, {9216, "DATA[00.BMP"}};
    for (const Case& c : cases) EXPECT_EQ(kit::bitmap_name(c.number), c.name);
}

