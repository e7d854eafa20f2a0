/*
 * Checks how the extracted bitmaps are named and written. The name tests turn a number into three
 * characters and a whole path, and try the numbers that have no name. The writer tests each begin
 * with a RunSetup, fill the shared `run` where palette, pixels or counter matter, call output_as
 * or output_damaged_picture, and look at the result in the setup's folder. The returned Step says
 * whether the run goes on, so failures are checked through it and through the message on standard
 * output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "bitmap/picture_name.h"
#include "bitmap/bitmap_writer.h"
#include "test_support.h"

using namespace test_support;

namespace {

// Stores a 16-bit colour low byte first in the palette that `run` shares with the writer: index 1
// with 0x001F sets byte 2 to 0x1F and byte 3 to 0.
void set_colour(std::size_t index, std::uint16_t value) {
    run.current_palette[2 * index] = static_cast<std::uint8_t>(value);
    run.current_palette[2 * index + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

// The last two characters are hexadecimal, but the first goes on through the alphabet: 4096 is 16
// * 256 and starts with G, and 9215 is 35 * 256 + 255, which gives ZFF.
TEST(BitmapName, NumberCharacters) {
    const struct {
        std::int32_t number;
        const char* characters;
    } cases[] = {{0, "000"}, {10, "00A"}, {42, "02A"}, {255, "0FF"}, {256, "100"}, {4095, "FFF"},
                 {4096, "G00"}, {9215, "ZFF"}};
    for (const auto& c : cases) {
        char out[3];
        number_characters(c.number, out);
        // The three characters carry no terminator, so the length is given.
        EXPECT_EQ(std::string(out, 3), c.characters) << c.number;
    }
}

TEST(BitmapName, FolderPrefixNumberAndExtension) {
    PictureName name;
    prepare_picture_name(name, "C:\\TOOLS\\", "DATA", ".BMP");
    ASSERT_TRUE(set_picture_number(name, 42));
    EXPECT_EQ(name.path, "C:\\TOOLS\\DATA02A.BMP");
    ASSERT_TRUE(set_picture_number(name, 4096));
    EXPECT_EQ(name.path, "C:\\TOOLS\\DATAG00.BMP");
    prepare_picture_name(name, "", "DATA", ".BMP");
    ASSERT_TRUE(set_picture_number(name, 1));
    EXPECT_EQ(name.path, "DATA001.BMP");
}

TEST(BitmapName, NumbersPastZFFHaveNoName) {
    PictureName name;
    prepare_picture_name(name, "out/", "DATA", ".BMP");
    // The last valid name is set first, so that the refusals below can be seen to leave the path
    // as it was.
    ASSERT_TRUE(set_picture_number(name, last_nameable_number));
    EXPECT_EQ(name.path, "out/DATAZFF.BMP");
    // From 9,216 the first character leaves the letters ('['), and from 9,472 it
    // would be a path separator ('\').
    for (std::int32_t number : {9216, 9472, 70000, -1}) {
        EXPECT_FALSE(set_picture_number(name, number)) << number;
        EXPECT_EQ(name.path, "out/DATAZFF.BMP");
    }
}

// 1078 bytes come before the pixels: 14 and 40 of headers and 256 colours of four bytes. Rows are
// padded to a multiple of four, so widths 5, 6 and 7 all take 8 bytes, while 80 needs no padding:
// 1078 + 80 * 10 = 1878.
TEST(BitmapWriter, FileSizeAndPadding) {
    RunSetup setup;
    const struct {
        std::int32_t width, height;
        std::size_t file_size;
    } cases[] = {{80, 10, 1878}, {6, 5, 1078 + 8 * 5}, {7, 3, 1078 + 8 * 3}, {5, 1, 1078 + 8}, {12, 0, 1078},
                 {0, 3, 1078}};  // rows of no pixels have no bytes either
    std::int32_t number = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(output_as(number, c.width, c.height), Step::go_on);
        char digits[3];
        number_characters(number++, digits);
        const ByteVector file = read_file(setup.bitmap("DATA" + std::string(digits, 3) + ".BMP"));
        ASSERT_EQ(file.size(), c.file_size) << c.width << "x" << c.height;
        EXPECT_EQ(le32(file, 2), c.file_size);
        EXPECT_EQ(le32(file, 18), static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(le32(file, 22), static_cast<std::uint32_t>(c.height));
    }
}

TEST(BitmapWriter, HeaderColoursAndBottomUpRows) {
    RunSetup setup;
    run.current_palette.fill(0);
    set_colour(0, 0x7FFF);  // white
    set_colour(1, 0x001F);  // pure red
    set_colour(2, 0x8000);  // bit 15 only: black
    set_colour(3, 0x7C00);  // pure blue
    set_colour(255, 0x83E0);  // green, bit 15 ignored
    // In the buffer the rows lie top first with no padding, six bytes each.
    const std::uint8_t rows[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::memcpy(run.picture_buffer.data(), rows, sizeof rows);
    ASSERT_EQ(output_as(0, 6, 2), Step::go_on);

    const ByteVector file = read_file(setup.bitmap("DATA000.BMP"));
    ASSERT_EQ(file.size(), 1078u + 16);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(le32(file, 6), 0u);
    EXPECT_EQ(le32(file, 10), 1078u);
    EXPECT_EQ(le32(file, 14), 40u);
    EXPECT_EQ(le16(file, 26), 1u);
    EXPECT_EQ(le16(file, 28), 8u);
    for (std::size_t at : {30u, 34u, 38u, 42u, 50u}) EXPECT_EQ(le32(file, at), 0u) << at;
    EXPECT_EQ(le32(file, 46), 256u);

    // Each five-bit component is shifted up by three, 31 becoming 248, and stored as blue, green,
    // red, zero. The source keeps red in its low bits, so 0x001F ends up in the third byte.
    const ByteVector table(file.begin() + 54, file.begin() + 1078);
    EXPECT_EQ(ByteVector(table.begin(), table.begin() + 16),
              (ByteVector{248, 248, 248, 0, 0, 0, 248, 0, 0, 0, 0, 0, 248, 0, 0, 0}));
    EXPECT_EQ(ByteVector(table.begin() + 1020, table.end()), (ByteVector{0, 248, 0, 0}));
    // Bottom row first, each padded to eight bytes with zeros.
    EXPECT_EQ(ByteVector(file.begin() + 1078, file.end()),
              (ByteVector{7, 8, 9, 10, 11, 12, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0}));
}

TEST(BitmapWriter, ReplacesAnExistingFile) {
    RunSetup setup;
    write_file(setup.bitmap("DATA005.BMP"), ByteVector(5000, 0x77));
    ASSERT_EQ(output_as(5, 4, 1), Step::go_on);
    EXPECT_EQ(read_file(setup.bitmap("DATA005.BMP")).size(), 1078u + 4);
}

TEST(BitmapWriter, UncreatableFileStopsTheRun) {
    RunSetup setup;
    // A folder under the picture's own name keeps the file from being created.
    std::filesystem::create_directory(setup.bitmap("DATA000.BMP"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(output_as(0, 2, 2), Step::stop_run);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "file create errror.[" + setup.bitmap("DATA000.BMP").string() + "]\n");
}

TEST(BitmapWriter, NumberWithoutANameStopsTheRun) {
    RunSetup setup;
    testing::internal::CaptureStdout();
    EXPECT_EQ(output_as(9216, 2, 2), Step::stop_run);
    const std::string message = testing::internal::GetCapturedStdout();
    EXPECT_NE(message.find("9216"), std::string::npos) << message;
    EXPECT_TRUE(std::filesystem::is_empty(setup.folder.path));
}

TEST(BitmapWriter, FileAppearsOnlyWhenWholeAndReplacesALink) {
    // The picture is written under a temporary name and renamed: a link in
    // the picture's place is replaced, never written through.
    RunSetup setup;
    const auto target = setup.bitmap("elsewhere.bin");
    write_file(target, ByteVector(3, 9));
#ifdef _WIN32
    write_file(setup.bitmap("DATA003.BMP"), ByteVector(3, 9));  // links need rights Windows seldom gives
#else
    std::filesystem::create_symlink(target, setup.bitmap("DATA003.BMP"));
#endif
    ASSERT_EQ(output_as(3, 4, 2), Step::go_on);
    EXPECT_FALSE(std::filesystem::is_symlink(setup.bitmap("DATA003.BMP")));
    EXPECT_EQ(read_file(setup.bitmap("DATA003.BMP")).size(), 1078u + 8);
    EXPECT_EQ(read_file(target), ByteVector(3, 9));
    // The listing shows that no temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(setup.folder.path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DATA003.BMP", "elsewhere.bin"}));
}

TEST(BitmapWriter, DiscardRemovesAStaleFile) {
    RunSetup setup;
    write_file(setup.bitmap("DATA010.BMP"), ByteVector(10, 1));
    // Number 16 is 010 in a file name. The damaged picture leaves no file under its number, yet
    // the run goes on.
    run.picture_counter = 16;
    EXPECT_EQ(output_damaged_picture(PictureFacts{}, Damage::record_outside_block), Step::go_on);
    EXPECT_FALSE(std::filesystem::exists(setup.bitmap("DATA010.BMP")));
}
