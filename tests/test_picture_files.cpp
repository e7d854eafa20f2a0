// Reading picture files back: the tool's own BMP and PNG files, files saved
// by Pillow and ImageMagick (committed in tests/picture_files, made by its
// make_fixtures.sh), BMPs of forms no common writer makes from a small writer
// here (top-down rows, the 108-byte header, RLE4, hand-made RLE streams), and
// hostile files, each refused with its reason and without a crash.

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "bitmap/bitmap_writer.h"
#include "bitmap/colour_table.h"
#include "bitmap/output_file.h"
#include "bitmap/png_writer.h"
#include "kit/prng.h"
#include "picture_files/picture_file.h"
#include "test_support.h"

using namespace test_support;

namespace {

// The fixtures' picture: make_fixtures.py draws the same.
constexpr int fixture_width = 37;
constexpr int fixture_height = 23;
// The result is below `colours`, so it is always a valid index into a palette of that many
// entries. With 40 colours the pixel at (2, 3) gets 2 + 9 + 6 % 5 = 12. `colours` must not be 0.
std::uint8_t pattern_index(int x, int y, int colours) {
    return static_cast<std::uint8_t>((x + 3 * y + (x * y) % 5) % colours);
}
// Red and green wrap in their casts (entry 43 has red 258, stored as 2), but blue alone tells all
// 256 entries apart: 97 is odd, so 97 * i % 256 gives no value twice for i from 0 to 255.
// expect_pattern relies on this when it identifies a pixel by its colour. Entry 3 is {18, 240,
// 35}.
std::array<std::uint8_t, 3> pattern_colour(int i) {
    return {static_cast<std::uint8_t>(6 * i), static_cast<std::uint8_t>(255 - 5 * i),
            static_cast<std::uint8_t>(97 * i % 256)};
}
// `rgb` holds three bytes an entry in the order red, green, blue, so entry 2 is bytes 6 to 8. The
// index is not checked here; callers pass a pixel's byte or a loop counter below 256.
std::array<std::uint8_t, 3> colour_of(const PictureImage& image, int index) {
    return {image.rgb[3 * index], image.rgb[3 * index + 1], image.rgb[3 * index + 2]};
}

// The folder comes from the build's DAT2BMP_TESTS_DIR, so the tests find their fixtures whatever
// the working directory is.
std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(DAT2BMP_TESTS_DIR) / "picture_files" / name;
}

// What a successful read must give whatever the file: a picture within the
// limit, a palette of 1 to 256 entries and nothing past them.
void expect_well_formed(const PictureImage& image, const std::string& what) {
    // A failed ASSERT returns from this helper only; the calling test goes on after it. The sizes
    // are checked for being negative first because the casts below would turn a negative one into
    // a huge count.
    ASSERT_GE(image.width, 0) << what;
    ASSERT_GE(image.height, 0) << what;
    // Widened to 64 bits before multiplying, as the product of two large ints would not fit in 32
    // bits.
    EXPECT_LE(std::uint64_t(image.width) * std::uint64_t(image.height), picture_file_max_pixels) << what;
    // A true-colour picture is held as four bytes a pixel in `colours`, so the checks on indices
    // and palette below do not apply to it and are passed over by the early return.
    if (image.true_colour) {
        EXPECT_EQ(image.colours.size(), 4 * std::size_t(image.width) * std::size_t(image.height)) << what;
        return;
    }
    EXPECT_EQ(image.pixels.size(), std::size_t(image.width) * std::size_t(image.height)) << what;
    ASSERT_GE(image.palette_entries, 1) << what;
    ASSERT_LE(image.palette_entries, 256) << what;
    // The bytes behind the last entry must be 0. With one image read into again and again, this is
    // also what shows entries left over from an earlier file with a longer palette.
    for (std::size_t i = 3 * std::size_t(image.palette_entries); i < image.rgb.size(); ++i)
        ASSERT_EQ(image.rgb[i], 0) << what << ": palette byte " << i << " past the entries";
}

// The fixture pattern of `colours` colours at the given size: by index and
// palette where the writer keeps the palette's order, else by each pixel's colour.
void expect_pattern(const PictureImage& image, int width, int height, int colours, bool same_indices,
                    const std::string& what) {
    // The sizes are asserted before the loop, since it indexes `pixels` by the expected width and
    // height and not by the image's own.
    expect_well_formed(image, what);
    ASSERT_EQ(image.width, width) << what;
    ASSERT_EQ(image.height, height) << what;
    // At least, not exactly: a writer may store the depth's full palette, as an 8-bit BMP with 256
    // entries of which the pattern uses 40. Tests that know the exact number compare it
    // themselves.
    ASSERT_GE(image.palette_entries, colours) << what;
    // Differing pixels are counted and reported once for the picture, so a reader that is wrong
    // everywhere gives one failure and not one for each pixel.
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t got = image.pixels[std::size_t(y) * width + x];
            const std::uint8_t want = pattern_index(x, y, colours);
            // Where the writer reordered its palette, the index read is looked up in the image's
            // palette and its colour compared with the pattern's. As no two pattern entries share
            // a colour, a match still proves that the right pixel was read.
            if (same_indices ? got != want : colour_of(image, got) != pattern_colour(want)) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << what << ": pixels that differ";
    if (same_indices) {
        for (int i = 0; i < colours; ++i) EXPECT_EQ(colour_of(image, i), pattern_colour(i)) << what << " entry " << i;
    }
}

// --- A small BMP writer of the tests' own ------------------------------------

struct BmpForm {
    // make_bmp writes the same fields up to offset 50 whatever the length, and leaves the rest of
    // a longer header 0. The palette starts at 14 plus this value.
    int header = 40;  // info header bytes: 40, 52, 56, 108, 124
    int bits = 8;
    int compression = 0;  // 0 none, 1 RLE8, 2 RLE4
    // Makes the height field negative. It also turns the row order round for uncompressed pixels,
    // while RLE rows are written bottom-up in either case.
    bool top_down = false;
    int colours_used = 0;  // the field as written; that many entries follow (all the depth allows for 0)
};

// Runs of equal pixels up to 255 long, other pixels as literals of 3 to 255
// (shorter ones as runs of 1); RLE4 literals hold two pixels a byte.
void rle_row(ByteVector& out, const std::uint8_t* row, int width, int bits) {
    // `x` is the first pixel not yet coded; each pass writes one run or one literal and moves past
    // what it covered. The end-of-line code is left to make_bmp.
    int x = 0;
    while (x < width) {
        // A run's length is stored in one byte, hence the limit of 255: a row of 300 equal pixels
        // becomes a run of 255 and one of 45.
        int run = 1;
        while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
        // A literal needs at least 3 pixels, because after a zero byte the values 0, 1 and 2 mean
        // end of line, end of picture and delta. With fewer than 3 pixels left in the row, each
        // therefore goes out as a run of 1, even if two are equal.
        if (run >= 3 || width - x < 3) {
            if (run < 3) run = 1;
            out.push_back(static_cast<std::uint8_t>(run));
            // An RLE4 run alternates between the two nibbles of its value byte, so one colour has
            // to stand in both: index 5 is written as 0x55.
            out.push_back(static_cast<std::uint8_t>(bits == 8 ? row[x] : row[x] << 4 | row[x]));
            x += run;
            continue;
        }
        // The literal grows until three equal pixels lie ahead, which the next pass then codes as
        // a run. The row 1 2 3 4 4 4 gives the literal 0, 3, 1, 2, 3 with a padding 0, and then
        // the run 3, 4.
        int literal = 1;
        while (x + literal < width && literal < 255 &&
               !(x + literal + 2 < width && row[x + literal] == row[x + literal + 1] &&
                 row[x + literal] == row[x + literal + 2]))
            ++literal;
        // The stretch before the next run is too short for a literal. One pixel goes out as a run
        // of 1 and the search starts again behind it: 1 2 3 3 3 becomes 1, 1, then 1, 2, then 3,
        // 3.
        if (literal < 3) {
            out.push_back(1);
            out.push_back(static_cast<std::uint8_t>(bits == 8 ? row[x] : row[x] << 4 | row[x]));
            ++x;
            continue;
        }
        out.push_back(0);
        // The count is in pixels, not bytes, for RLE4 as well: a literal of 3 there takes two
        // bytes of data.
        out.push_back(static_cast<std::uint8_t>(literal));
        const std::size_t start = out.size();
        for (int i = 0; i < literal; ++i) {
            if (bits == 8) {
                out.push_back(row[x + i]);
            } else if (i % 2 == 0) {
                // An even pixel opens a new byte with its high nibble and the odd one after it
                // fills the low nibble, so the pixels 10, 11, 12 become 0xAB, 0xC0.
                out.push_back(static_cast<std::uint8_t>(row[x + i] << 4));
            } else {
                out.back() |= row[x + i];
            }
        }
        // A literal's data is padded to an even number of bytes, counted without its two leading
        // bytes. Five RLE4 pixels take 3 bytes and one of padding; without it a reader would take
        // the next code from the wrong place.
        if ((out.size() - start) % 2 != 0) out.push_back(0);
        x += literal;
    }
}

// `pixels` top row first; `rle` (if given) replaces the coded pixel data.
ByteVector make_bmp(const BmpForm& form, int width, int height, const ByteVector& pixels, int palette_entries,
                    const ByteVector* rle = nullptr) {
    // A field of 0 means the full palette of the depth: 256 entries for 8 bits, 16 for 4, 2 for 1.
    const int entries = form.colours_used != 0 ? form.colours_used : 1 << form.bits;
    // Holds both headers and the palette, all 0 at first, so fields not set below and palette
    // entries past the pattern stay 0. A palette entry is four bytes.
    ByteVector out(14 + form.header + 4 * entries);
    out[0] = 'B';
    out[1] = 'M';
    // Taken before any pixel data is added, when the size is just that of headers and palette: 14
    // + 40 + 1024 = 1078 for the default form.
    put_le32(out, 10, static_cast<std::uint32_t>(out.size()));
    put_le32(out, 14, static_cast<std::uint32_t>(form.header));
    put_le32(out, 18, static_cast<std::uint32_t>(width));
    // A negative height marks top-down rows. The cast stores it in two's complement, -23 as
    // 0xFFFFFFE9.
    put_le32(out, 22, static_cast<std::uint32_t>(form.top_down ? -height : height));
    put_le16(out, 26, 1);
    put_le16(out, 28, static_cast<std::uint32_t>(form.bits));
    put_le32(out, 30, static_cast<std::uint32_t>(form.compression));
    put_le32(out, 46, static_cast<std::uint32_t>(form.colours_used));
    for (int i = 0; i < std::min(entries, palette_entries); ++i) {
        const auto c = pattern_colour(i);
        // BMP palettes store blue first, so the pattern's red, green, blue go in reverse; the
        // fourth byte stays 0.
        out[14 + form.header + 4 * i] = c[2];
        out[14 + form.header + 4 * i + 1] = c[1];
        out[14 + form.header + 4 * i + 2] = c[0];
    }
    // The given stream goes in exactly as it is, with no end-of-line or end-of-picture code added,
    // so a test can leave these out or cut a code short. `pixels` is not read in this case and may
    // be empty.
    if (rle != nullptr) {
        out.insert(out.end(), rle->begin(), rle->end());
    } else if (form.compression == 0) {
        // Rows are filled up to a multiple of 4 bytes: 37 pixels of 8 bits take (296 + 31) / 32 *
        // 4 = 40 bytes, 33 pixels of 1 bit take 8.
        const std::size_t stride = (std::size_t(width) * form.bits + 31) / 32 * 4;
        for (int stored = 0; stored < height; ++stored) {
            // `stored` counts rows in file order and `y` from the top of the picture. Bottom-up,
            // the first row stored is y = height - 1.
            const int y = form.top_down ? stored : height - 1 - stored;
            ByteVector row(stride);
            for (int x = 0; x < width; ++x) {
                const int bit = x * form.bits;
                // The leftmost pixel takes a byte's highest bits. At 4 bits, pixel 0 is shifted
                // left by 4 and pixel 1 by 0, both into byte 0. An index too large for the depth
                // would spill into its neighbour, so callers keep `pixels` below 1 << bits.
                row[bit / 8] |= static_cast<std::uint8_t>(pixels[std::size_t(y) * width + x] << (8 - form.bits - bit % 8));
            }
            out.insert(out.end(), row.begin(), row.end());
        }
    } else {
        for (int stored = 0; stored < height; ++stored) {
            rle_row(out, pixels.data() + std::size_t(height - 1 - stored) * width, width, form.bits);
            // The pair 0, 0 ends the line and, after the last row, 0, 1 ends the picture.
            out.push_back(0);
            out.push_back(0);
        }
        out.push_back(0);
        out.push_back(1);
    }
    // The whole file's size goes into its header last, when the pixel data has been added.
    put_le32(out, 2, static_cast<std::uint32_t>(out.size()));
    return out;
}

// Top row first, the order in which make_bmp takes its pixels and the reader returns them. A width
// or height of 0 gives an empty vector.
ByteVector pattern_pixels(int width, int height, int colours) {
    ByteVector pixels(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[std::size_t(y) * width + x] = pattern_index(x, y, colours);
    return pixels;
}

// --- PNG files from chunks ---------------------------------------------------

struct Chunk {
    std::string type;
    ByteVector data;
    // Writes the checksum with its lowest bit flipped, leaving length, type and data intact, so
    // that the CRC is the only thing wrong with the chunk.
    bool bad_crc = false;
};

// Appends at the end, where put_le32 overwrites at an offset. PNG stores its numbers high byte
// first.
void put_be32(ByteVector& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Writes just the chunks it is given, in their order, and neither adds nor checks one: tests leave
// out, repeat and misplace chunks this way.
ByteVector png_file(const std::vector<Chunk>& chunks) {
    ByteVector out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Chunk& chunk : chunks) {
        put_be32(out, static_cast<std::uint32_t>(chunk.data.size()));
        // A PNG chunk's CRC covers its type and data but not the length in front, so the position
        // is taken after the length is written. The length in turn counts the data alone.
        const std::size_t type_at = out.size();
        out.insert(out.end(), chunk.type.begin(), chunk.type.end());
        out.insert(out.end(), chunk.data.begin(), chunk.data.end());
        std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, out.data() + type_at, uInt(out.size() - type_at)));
        put_be32(out, chunk.bad_crc ? crc ^ 1 : crc);
    }
    return out;
}

// The 13 bytes of an IHDR: width, height, then depth, colour type, compression method, filter
// method and interlace method. The two methods fixed at 0 are the only ones PNG defines. The
// defaults give an indexed picture of 8 bits without interlacing.
ByteVector ihdr(std::uint32_t width, std::uint32_t height, int depth = 8, int colour_type = 3, int interlace = 0) {
    ByteVector data;
    put_be32(data, width);
    put_be32(data, height);
    data.insert(data.end(), {std::uint8_t(depth), std::uint8_t(colour_type), 0, 0, std::uint8_t(interlace)});
    return data;
}

ByteVector zlib_of(const ByteVector& raw) {
    // compressBound gives room for the worst case; compress2 then replaces `size` with the length
    // it used, to which the buffer is cut.
    uLongf size = compressBound(uLong(raw.size()));
    ByteVector out(size);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot
    // stand in a function that returns one.
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

// Rows of an 8-bit picture, each behind filter byte `filter` (the bytes
// themselves are not filtered: only the reader's acceptance matters).
ByteVector raw_rows(int width, int height, std::uint8_t filter = 0) {
    // Each row takes width + 1 bytes, so 8x8 gives 72. The indices run up to 39 and fit the
    // palette of plte(40).
    ByteVector raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(filter);
        for (int x = 0; x < width; ++x) raw.push_back(pattern_index(x, y, 40));
    }
    return raw;
}

// Three bytes an entry with no limit on the number: 257 entries give the 771 bytes, and 0 the
// empty chunk, that the reader has to refuse.
ByteVector plte(int entries) {
    ByteVector data;
    for (int i = 0; i < entries; ++i) {
        for (std::uint8_t component : pattern_colour(i)) data.push_back(component);
    }
    return data;
}

}  // namespace

// --- The tool's own files ------------------------------------------------------

TEST(PictureFiles, ToolsOwnBitmapsAndPngsReadBack) {
    TempFolder folder;
    prepare_output_files((folder.path / "").string());
    ASSERT_TRUE(prepare_png_writer());
    // 512x768, 196608x2 and 6x65536 each come to 393216 pixels, exactly the limit, and must still
    // be read. Widths that are not a multiple of 4, such as 37 or 301, need row padding in a BMP.
    const struct {
        std::int32_t width, height;
    } sizes[] = {{1, 1}, {6, 5}, {37, 23}, {1, 300}, {301, 1}, {512, 768}, {196608, 2}, {6, 65536}};
    kit::Prng prng{7};
    // Large enough for the biggest size; each picture uses the first `count` bytes and leaves the
    // rest alone.
    ByteVector pixels(picture_file_max_pixels);
    ByteVector palette(palette_bytes);
    PictureImage image;  // one image for every file: stale contents must not show
    for (const bool png : {false, true}) {
        for (const bool full_range : {false, true}) {
            for (const auto& size : sizes) {
                const std::size_t count = std::size_t(size.width) * size.height;
                prng.fill(std::span(pixels.data(), count));
                prng.fill(palette);
                const PictureView picture{pixels.data(), size.width, size.height, palette.data(), full_range};
                const std::string what = std::string(png ? "PNG " : "BMP ") + std::to_string(size.width) + "x" +
                                         std::to_string(size.height) + (full_range ? " full range" : "");
                const std::string path = (folder.path / "picture").string();
                OutputFile* file = open_output_file(path.c_str());
                ASSERT_NE(file, nullptr);
                const bool written = png ? write_png(file, picture) : write_bitmap(file, picture);
                // The file is closed before it is read back, and the close is given the outcome of
                // the write, so a failure of either ends the test here.
                ASSERT_EQ(close_output_file(file, path.c_str(), written), Step::go_on) << what;

                std::string error;
                ASSERT_TRUE(read_picture_file(path, image, error)) << what << ": " << error;
                expect_well_formed(image, what);
                ASSERT_EQ(image.width, size.width) << what;
                ASSERT_EQ(image.height, size.height) << what;
                // Compares only as many bytes as the image holds, since the source buffer is
                // longer. That the image has one byte a pixel was checked by expect_well_formed.
                EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), pixels.begin())) << what;
                EXPECT_EQ(image.palette_entries, 256) << what;
                for (int i = 0; i < 256; ++i) {
                    // The expected colour comes from palette_colour with the same full_range flag
                    // as the picture was written with, not from the raw palette bytes.
                    const Rgb c = palette_colour(palette.data(), std::size_t(i), full_range);
                    ASSERT_EQ(colour_of(image, i), (std::array<std::uint8_t, 3>{c.red, c.green, c.blue}))
                        << what << " entry " << i;
                }
            }
        }
    }
}

// --- Files saved by real editors -----------------------------------------------

// The PNG writer stores the rest of a picture once a stretch of its rows
// hardly shrinks: pixels that do not compress give a
// file hardly larger than their stored rows, wherever they start, and read
// back as written.
TEST(PictureFiles, PngOfNoiseCostsNoMoreThanStoringIt) {
    TempFolder folder;
    prepare_output_files((folder.path / "").string());
    ASSERT_TRUE(prepare_png_writer());
    const std::int32_t width = 6, height = 65536;
    // An upper bound for a PNG with its rows stored: signature 8, IHDR 13 + 12, PLTE 768 + 12,
    // IEND 12, the rows with a filter byte each, and for each block of up to 65535 bytes 5 for
    // deflate's block header and 12 for a chunk around it, plus 2000 to spare. All 65536 rows hold
    // 458752 bytes and give a bound of 461713.
    const auto stored_bound = [](std::size_t rows) {
        const std::size_t bytes = rows * (width + 1);
        return 8 + 25 + 780 + 12 + bytes + (bytes / 65535 + 1) * (5 + 12) + 2000;
    };
    // The mixed case allows its noise rows at their stored size and the 70000 bytes of flat rows a
    // hundredth of theirs, 700. The flat picture must stay below a hundredth of its stored bound,
    // so storing everything would fail there.
    const struct {
        const char* what;
        std::int32_t flat_rows;  // the rest are noise
        std::size_t at_most;
    } cases[] = {
        {"all noise", 0, stored_bound(height)},
        {"flat, then noise", 10000, stored_bound(height - 10000) + 10000 * 7 / 100},
        {"flat", height, stored_bound(height) / 100},
    };
    kit::Prng prng{11};
    ByteVector pixels(std::size_t(width) * height);
    ByteVector palette(palette_bytes);
    PictureImage image;
    for (const auto& c : cases) {
        // The flat rows come first in the buffer, 60000 bytes for 10000 rows of 6 pixels, and the
        // noise fills what is left.
        const std::size_t flat_bytes = std::size_t(width) * c.flat_rows;
        std::fill(pixels.begin(), pixels.begin() + flat_bytes, std::uint8_t{9});
        prng.fill(std::span(pixels.data() + flat_bytes, pixels.size() - flat_bytes));
        const PictureView picture{pixels.data(), width, height, palette.data(), false};
        const std::string path = (folder.path / "noise.png").string();
        OutputFile* file = open_output_file(path.c_str());
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(close_output_file(file, path.c_str(), write_png(file, picture)), Step::go_on) << c.what;
        const std::size_t size = std::filesystem::file_size(path);
        // Noise rows deflated shrink by a sixteenth (their filter bytes), at
        // the full cost of searching them; stored after the first stretch
        // that hardly shrank, they keep nearly all their bytes.
        const std::size_t noise_rows_bytes = std::size_t(width + 1) * (height - c.flat_rows);
        // A lower bound, to notice noise being deflated after all: of 458752 bytes at least 444416
        // must remain, while a shrink by a sixteenth would leave 430080. For the flat picture the
        // bound is 0 and only the upper limit counts.
        EXPECT_GE(size, noise_rows_bytes - noise_rows_bytes / 32) << c.what;
        EXPECT_LE(size, c.at_most) << c.what;
        std::string error;
        ASSERT_TRUE(read_picture_file(path, image, error)) << c.what << ": " << error;
        EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), pixels.begin())) << c.what;
    }
}

// One image takes all the files in turn, so depth, size and palette length change between reads
// and anything kept from the file before would show. In the interlaced 1x1 and 3x2 pictures some
// of Adam7's seven passes hold no pixels: 1x1 has its one pixel in the first pass.
TEST(PictureFiles, EditorsIndexedFilesReadRight) {
    const struct {
        const char* file;
        int width, height, colours;
        bool same_indices;  // the writer keeps the palette's order and size
    } cases[] = {
        // Pillow: 8-bit BMP with 40 colours used; PNG depth from the palette's size.
        {"pillow_8bit.bmp", fixture_width, fixture_height, 40, true},
        {"pillow_4bit.png", fixture_width, fixture_height, 16, true},
        {"pillow_2bit.png", fixture_width, fixture_height, 4, true},
        {"pillow_1bit.png", fixture_width, fixture_height, 2, true},
        // ImageMagick: it may order the palette its own way.
        {"im_rle8.bmp", fixture_width, fixture_height, 40, false},
        {"im_rle8_v5.bmp", fixture_width, fixture_height, 40, false},
        {"im_v5.bmp", fixture_width, fixture_height, 40, false},
        {"im_4bit.bmp", fixture_width, fixture_height, 16, false},
        {"im_1bit.bmp", fixture_width, fixture_height, 2, false},
        {"im_8bit.png", fixture_width, fixture_height, 40, false},
        {"im_16colours.png", fixture_width, fixture_height, 16, false},
        {"im_interlaced.png", fixture_width, fixture_height, 40, false},
        {"im_4bit_interlaced.png", fixture_width, fixture_height, 16, false},
        {"im_1bit.png", fixture_width, fixture_height, 2, false},
        {"im_2bit.png", fixture_width, fixture_height, 4, false},
        // Rows through all five filters, checked with Pillow when made.
        {"filters_8bit.png", fixture_width, fixture_height, 40, true},
        {"filters_4bit.png", fixture_width, fixture_height, 16, true},
        {"filters_1bit.png", fixture_width, fixture_height, 2, true},
        {"filters_2bit_interlaced.png", fixture_width, fixture_height, 4, true},
        {"filters_8bit_interlaced.png", fixture_width, fixture_height, 40, true},
        {"filters_8bit_1x1_interlaced.png", 1, 1, 40, true},
        {"filters_4bit_3x2_interlaced.png", 3, 2, 16, true},
        {"filters_8bit_5x9_interlaced.png", 5, 9, 40, true},
        {"filters_8bit_1x7.png", 1, 7, 40, true},
        {"filters_8bit_9x1.png", 9, 1, 40, true},
    };
    PictureImage image;
    for (const auto& c : cases) {
        std::string error;
        ASSERT_TRUE(read_picture_file(fixture(c.file).string(), image, error)) << c.file << ": " << error;
        expect_pattern(image, c.width, c.height, c.colours, c.same_indices, c.file);
        // Only here is the exact palette length known; a palette the writer arranged its own way
        // may be longer than the pattern's.
        if (c.same_indices) {
            EXPECT_EQ(image.palette_entries, c.colours) << c.file;
        }
    }
}

// Paeth's ties between the row above and the pixel above-left, which smooth
// pictures do not give: make_fixtures.py draws the same noise.
TEST(PictureFiles, PaethRowsOverNoise) {
    ByteVector want;
    std::uint32_t state = 12345;
    for (int i = 0; i < 64 * 64; ++i) {
        // One step a pixel, top row first, so the order must stay that of the fixture. The product
        // may wrap at 32 bits without harm, as the mask keeps only the low 31 bits, which come out
        // the same as in unlimited arithmetic.
        state = (state * 1103515245u + 12345u) & 0x7FFFFFFFu;
        want.push_back(static_cast<std::uint8_t>(state >> 16));
    }
    PictureImage image;
    std::string error;
    ASSERT_TRUE(read_picture_file(fixture("paeth_8bit_noise.png").string(), image, error)) << error;
    expect_well_formed(image, "noise");
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 64);
    EXPECT_EQ(image.pixels, want);
    EXPECT_EQ(image.palette_entries, 256);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(colour_of(image, i), pattern_colour(i)) << i;
}

// The reason is compared as a whole here and in the other tests of refused files, so a changed
// message in the reader needs the same change in these tables. The Python script shows what a file
// gets that has neither format's signature.
TEST(PictureFiles, OtherKindsOfFileAreRefusedByName) {
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"im_16bit.bmp", "16-bit BMP"},
        {"make_fixtures.py", "neither a BMP nor a PNG file"},
    };
    PictureImage image;
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(read_picture_file(fixture(c.file).string(), image, error)) << c.file;
        EXPECT_EQ(error, c.reason) << c.file;
    }
}

// True colour and grey as editors save them: every pixel's colour, which
// pack maps back to indices. The grey fixture holds Pillow's luminance.
TEST(PictureFiles, TrueColourAndGreyGiveEachPixelsColour) {
    const struct {
        const char* file;
        bool grey;
    } cases[] = {{"pillow_truecolour.png", false}, {"im_16bit.png", false}, {"pillow_24bit.bmp", false},
                 {"im_32bit.bmp", false},          {"pillow_grey.png", true}};
    PictureImage image;
    for (const auto& c : cases) {
        std::string error;
        ASSERT_TRUE(read_picture_file(fixture(c.file).string(), image, error)) << c.file << ": " << error;
        // Grey files must arrive as colours too, with three equal components, and not as indices.
        ASSERT_TRUE(image.true_colour) << c.file;
        ASSERT_EQ(image.width, fixture_width) << c.file;
        ASSERT_EQ(image.height, fixture_height) << c.file;
        ASSERT_EQ(image.colours.size(), 4u * fixture_width * fixture_height) << c.file;
        int wrong = 0;
        for (int y = 0; y < fixture_height; ++y) {
            for (int x = 0; x < fixture_width; ++x) {
                // Four bytes a pixel: red, green, blue and alpha. Alpha must be 255 for every
                // pixel of these files.
                const std::uint8_t* got = image.colours.data() + 4 * (std::size_t(y) * fixture_width + x);
                std::array<std::uint8_t, 3> want = pattern_colour(pattern_index(x, y, 40));
                if (c.grey) {
                    // Luminance in 16-bit fixed point: the weights add up to 65536 and 0x8000
                    // rounds to nearest. Entry 0, {0, 255, 0}, gives (255 * 38470 + 32768) >> 16 =
                    // 150.
                    const auto l = static_cast<std::uint8_t>((want[0] * 19595 + want[1] * 38470 + want[2] * 7471 + 0x8000) >> 16);
                    want = {l, l, l};
                }
                if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2] || got[3] != 255) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << c.file << ": pixels of another colour";
    }
}

// --- BMP forms from the tests' own writer --------------------------------------

TEST(BmpReader, HeaderFormsDepthsRowOrdersAndCompression) {
    // The values of `form` are header length, bits, compression, top-down and colours used, in
    // that order. `colours` must not exceed the entries the form writes, or expect_pattern would
    // look for colours the file does not hold.
    const struct {
        BmpForm form;
        int width, height, colours;
    } cases[] = {
        {{40, 8, 0, true, 0}, 37, 23, 200},    // top-down rows
        {{40, 8, 0, false, 0}, 37, 23, 200},   // bottom-up rows
        {{108, 8, 0, true, 0}, 6, 5, 200},     // V4 header, row padding of 2
        {{124, 8, 0, false, 17}, 7, 3, 17},    // V5 header, 17 colours used
        {{52, 8, 0, false, 0}, 4, 4, 256},     // 52- and 56-byte headers
        {{56, 8, 0, true, 3}, 5, 2, 3},
        {{40, 4, 0, true, 0}, 37, 23, 16},     // 4 and 1 bits, top-down
        {{40, 1, 0, true, 0}, 33, 9, 2},
        {{40, 4, 0, false, 11}, 9, 4, 11},
        {{40, 8, 1, false, 0}, 37, 23, 200},   // RLE8: literals and runs
        {{124, 8, 1, false, 0}, 300, 2, 1},    // runs longer than 255
        {{40, 8, 1, false, 0}, 2, 3, 40},      // rows too short for a literal
        {{40, 4, 2, false, 0}, 37, 23, 16},    // RLE4, odd literals
        {{40, 4, 2, false, 0}, 300, 3, 2},     // literals of 255
        {{40, 8, 0, false, 0}, 0, 0, 256},     // no pixels at all
        {{40, 8, 0, false, 0}, 12, 0, 256},
    };
    PictureImage image;
    for (const auto& c : cases) {
        const std::string what = "header " + std::to_string(c.form.header) + ", " + std::to_string(c.form.bits) +
                                 " bits, compression " + std::to_string(c.form.compression) +
                                 (c.form.top_down ? ", top-down " : ", bottom-up ") + std::to_string(c.width) + "x" +
                                 std::to_string(c.height);
        const ByteVector pixels = pattern_pixels(c.width, c.height, c.colours);
        std::string error;
        ASSERT_TRUE(read_bmp_bytes(make_bmp(c.form, c.width, c.height, pixels, c.colours), image, error))
            << what << ": " << error;
        expect_pattern(image, c.width, c.height, c.colours, true, what);
        // The field's own value counts where it is set, otherwise the depth's full palette, even
        // if the pattern uses fewer colours: 4 bits with 2 colours still give 16.
        EXPECT_EQ(image.palette_entries, c.form.colours_used != 0 ? c.form.colours_used : 1 << c.form.bits) << what;
    }
}

TEST(BmpReader, RunLengthEscapesAndWhatTheySkip) {
    // 5x3, stored bottom-up. Pixels an escape passes over are 0.
    const struct {
        const char* what;
        int bits;
        // Goes in behind the palette unchanged. The first one, traced: 2, 5 and the literal 1 2 3
        // fill the bottom row with 5 5 1 2 3; 0, 0 moves to the start of the middle row; the delta
        // 1, 1 goes one right and one up, to column 1 of the top row; 1, 7 puts a 7 there and 0, 1
        // ends the picture.
        ByteVector stream;
        // The picture expected, top row first, so the stream's first row is the last five values.
        // In the padding case a run of 8 starts in a row of 5: the 3 pixels that fall into the
        // padding are dropped and do not go on into the next row.
        ByteVector top_first;
    } cases[] = {
        {"run, padded literal, delta over a row",
         8,
         {2, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 1, 1, 7, 0, 1},
         {0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 1, 2, 3}},
        {"early ends of line and of picture",
         8,
         {1, 9, 0, 0, 3, 4, 0, 1},
         {0, 0, 0, 0, 0, 4, 4, 4, 0, 0, 9, 0, 0, 0, 0}},
        {"RLE4 run of two alternating nibbles, odd literal",
         4,
         {5, 0x12, 0, 0, 0, 3, 0xAB, 0xC0, 0, 0, 0, 4, 0x12, 0x34, 0, 1},
         {1, 2, 3, 4, 0, 10, 11, 12, 0, 0, 1, 2, 1, 2, 1}},
        {"runs into the rows' padding, as ImageMagick writes them",
         8,
         {8, 3, 0, 0, 0, 2, 7, 0, 0, 0, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 3}},
        {"RLE4 delta, then end of picture at the last pixel",
         4,
         {0, 2, 4, 2, 1, 0xF0, 0, 1},
         {0, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    PictureImage image;
    // Already the size of a 5x3 picture, so resizing alone would leave these bytes in place: the
    // reader has to clear the pixels that the escapes skip.
    image.pixels.assign(15, 0xEE);  // stale bytes that must not show through
    for (const auto& c : cases) {
        const BmpForm form{40, c.bits, c.bits == 8 ? 1 : 2, false, 0};
        std::string error;
        ASSERT_TRUE(read_bmp_bytes(make_bmp(form, 5, 3, {}, 16, &c.stream), image, error)) << c.what << ": " << error;
        expect_well_formed(image, c.what);
        EXPECT_EQ(image.pixels, c.top_first) << c.what;
    }
}

TEST(BmpReader, HostileAndUnreadFilesAreRefused) {
    const ByteVector pixels = pattern_pixels(5, 3, 16);
    // The default form: 8 bits, 40-byte header, 256 entries, bottom-up. Pixel data starts at 1078
    // and each row takes 8 bytes, 5 pixels and 3 of padding; the cuts below count on this.
    const ByteVector plain = make_bmp({}, 5, 3, pixels, 16);
    // A copy of `plain` with one field overwritten, by its offset in the file: 10 pixel data
    // offset, 14 header size, 18 width, 22 height, 28 bits, 30 compression, 46 colours used. The
    // depth needs `bytes` = 2, since four bytes at 28 would overwrite half of the compression
    // field as well.
    auto patched = [&](std::size_t at, std::uint32_t value, int bytes = 4) {
        ByteVector b = plain;
        if (bytes == 4) put_le32(b, at, value);
        else put_le16(b, at, value);
        return b;
    };
    // Takes the stream by value because make_bmp wants a pointer to it; the copy lives until
    // make_bmp has returned.
    auto rle8 = [](ByteVector stream) { return make_bmp({40, 8, 1, false, 0}, 5, 3, {}, 16, &stream); };
    // Some sizes here pass a careless check: 0 columns by 2^28 rows multiply to 0 pixels yet are
    // refused, 65535 squared does not fit a signed 32-bit int, and a height of -2^31 has no
    // positive counterpart in one. The runs of 5 and 4 reach column 9, one past the padded row of
    // 8.
    const struct {
        const char* what;
        ByteVector file;
        const char* reason;
    } cases[] = {
        {"wide", patched(18, 200000), "BMP of 200000x3 pixels, more than 393216"},
        {"huge both ways", [&] { ByteVector b = patched(18, 65535); put_le32(b, 22, 65535); return b; }(),
         "BMP of 65535x65535 pixels, more than 393216"},
        {"no columns, 2^28 rows", [&] { ByteVector b = patched(18, 0); put_le32(b, 22, 1u << 28); return b; }(),
         "BMP of 0x268435456 pixels, more than 393216"},
        {"top-down 2^31", patched(22, 0x80000000u), "BMP of height -2147483648"},
        {"negative width", patched(18, 0xFFFFFFFBu), "BMP of negative width -5"},
        {"OS/2 header", patched(14, 12), "OS/2 BMP (12-byte header)"},
        {"odd header", patched(14, 20), "BMP with a 20-byte info header"},
        {"huge header", patched(14, 0xFFFFFFF0u), "BMP with a 4294967280-byte info header"},
        {"palette too long", patched(46, 300), "BMP palette of 300 entries"},
        {"palette past the end", ByteVector(plain.begin(), plain.begin() + 14 + 40 + 100), "truncated BMP palette"},
        {"last row missing", ByteVector(plain.begin(), plain.end() - 8), "truncated BMP pixel rows"},
        {"pixel offset past the end", patched(10, 0x7FFFFFFF), "BMP pixel data offset past the end of the file"},
        {"RLE8 on a 4-bit BMP", [&] { ByteVector b = patched(28, 4, 2); put_le32(b, 30, 1); return b; }(),
         "RLE8 BMP of 4 bits per pixel"},
        {"top-down RLE", [&] { ByteVector b = rle8({0, 1}); put_le32(b, 22, 0xFFFFFFFDu); return b; }(),
         "top-down RLE BMP"},
        {"colour masks", patched(30, 3), "BMP with colour masks at 8 bits per pixel"},
        {"JPEG inside", patched(30, 4), "JPEG-compressed BMP"},
        {"PNG inside", patched(30, 5), "PNG-compressed BMP"},
        {"odd compression", patched(30, 9), "BMP of compression 9"},
        {"2-bit", patched(28, 2, 2), "2-bit BMP"},
        {"header cut", ByteVector(plain.begin(), plain.begin() + 30), "truncated BMP header"},
        // A row of 5 pixels ends with its padding, at 8.
        {"RLE8 run past the row", rle8({9, 1, 0, 1}), "RLE8 run past the end of a row"},
        {"RLE8 runs that add up past the row", rle8({5, 1, 4, 1, 0, 1}), "RLE8 run past the end of a row"},
        {"RLE8 literal past the row", rle8({2, 1, 0, 7, 1, 2, 3, 4, 5, 6, 7, 0, 0, 1}),
         "RLE8 literal past the end of a row"},
        {"RLE8 delta past the top", rle8({0, 2, 0, 3, 0, 1}), "RLE8 delta past the picture"},
        {"RLE8 delta past the row", rle8({1, 1, 0, 2, 8, 0, 0, 1}), "RLE8 delta past the picture"},
        {"RLE8 pixels after the last row", rle8({0, 0, 0, 0, 0, 0, 1, 1, 0, 1}), "RLE8 data past the last row"},
        {"RLE8 delta after the last row", rle8({0, 0, 0, 0, 0, 0, 0, 2, 0, 0}), "RLE8 data past the last row"},
        {"RLE8 without its end", rle8({5, 1, 0, 0}), "truncated RLE8 data"},
        {"RLE8 literal cut", rle8({0, 5, 1, 2}), "truncated RLE8 data"},
        {"RLE8 delta cut", rle8({0, 2, 1}), "truncated RLE8 data"},
        {"RLE4 run past the row",
         [] { ByteVector s = {9, 0x11, 0, 1}; return make_bmp({40, 4, 2, false, 0}, 5, 3, {}, 16, &s); }(),
         "RLE4 run past the end of a row"},
    };
    PictureImage image;
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(read_picture_bytes(c.file, image, error)) << c.what;
        EXPECT_EQ(error, c.reason) << c.what;
        // A vector keeps its capacity, so one case that allocates for its claimed size would show
        // from then on. The 15 bytes of a 5x3 picture stay below the limit, as an RLE stream may
        // be found bad only while it is being decoded. The image must be a new one for this to
        // hold.
        EXPECT_LT(image.pixels.capacity(), 100u) << c.what << ": allocated for a refused picture";
    }
    // Some writers leave out the last row's padding.
    std::string error;
    // Drops the 3 padding bytes of the row stored last, and none of its 5 pixels.
    EXPECT_TRUE(read_bmp_bytes(ByteVector(plain.begin(), plain.end() - 3), image, error)) << error;
    EXPECT_EQ(image.pixels, pixels);
}

// --- PNG -------------------------------------------------------------------------

TEST(PngReader, IdatSplitAnywhereAncillaryChunksSkipped) {
    const ByteVector stream = zlib_of(raw_rows(7, 5));
    // The unknown tEXt and the tRNS must leave pixels and palette as they are: expect_pattern
    // finds the same indices and colours as in a file without them.
    std::vector<Chunk> chunks = {{"IHDR", ihdr(7, 5)}, {"tEXt", {'a', 0, 'b'}}, {"PLTE", plte(40)}, {"tRNS", {0}}};
    // Every byte of the stream in a chunk of its own splits the zlib header, the deflate codes and
    // the checksum at each possible place, so the reader has to carry its inflate state from chunk
    // to chunk.
    for (std::uint8_t byte : stream) chunks.push_back({"IDAT", {byte}});
    // An IDAT without data is allowed and must not be taken for the end of the stream.
    chunks.push_back({"IDAT", {}});
    // The small first letter marks the chunk as ancillary, so a reader that does not know it skips
    // it. ABCD in the next test has a capital there and must be refused.
    chunks.push_back({"zzZz", {1, 2, 3}});
    chunks.push_back({"IEND", {}});
    PictureImage image;
    std::string error;
    ASSERT_TRUE(read_png_bytes(png_file(chunks), image, error)) << error;
    expect_pattern(image, 7, 5, 40, true, "one IDAT byte a chunk");
}

TEST(PngReader, HostileAndUnreadFilesAreRefused) {
    const ByteVector rows = raw_rows(8, 8);
    const ByteVector stream = zlib_of(rows);
    // Builds an otherwise complete file around the given header and IDAT data, so that the case's
    // own change is what the reader meets.
    auto file = [&](ByteVector header, ByteVector idat, int entries = 40) {
        return png_file({{"IHDR", header}, {"PLTE", plte(entries)}, {"IDAT", idat}, {"IEND", {}}});
    };
    const ByteVector good = file(ihdr(8, 8), stream);
    // Deflate's output from a little input is bounded only by the picture's size.
    const ByteVector bomb = zlib_of(ByteVector(50 << 20, 0));
    // `stream` holds 8 rows of 9 bytes, 72 in all. A header of 8x7 needs 63, so data is left over;
    // 8x9 needs 81 and true colour at 8x8 needs 200, so it falls short.
    const struct {
        const char* what;
        // The cuts count from the end of `good`, whose IEND takes 12 bytes: 20 off reaches into
        // the IDAT, 12 off removes just the IEND, 5 off leaves IEND without its CRC and the last
        // letter of its type. Byte 33, behind the signature's 8 and the IHDR's 25, is the top byte
        // of PLTE's length.
        ByteVector bytes;
        const char* reason;
    } cases[] = {
        {"65535x65535", file(ihdr(65535, 65535), stream), "PNG of 65535x65535 pixels, more than 393216"},
        {"width past 2^31", file(ihdr(0x80000000u, 1), stream), "PNG of 2147483648x1 pixels"},
        {"no width", file(ihdr(0, 8), stream), "PNG of 0x8 pixels"},
        {"true-colour rows of one byte a pixel", file(ihdr(8, 8, 8, 2), stream), "IDAT data shorter than the picture"},
        {"RGBA of 4 bits", file(ihdr(8, 8, 4, 6), stream), "PNG of colour type 6 at bit depth 4"},
        {"greyscale of 3 bits", file(ihdr(8, 8, 3, 0), stream), "greyscale PNG of bit depth 3"},
        {"tRNS of 257 entries",
         png_file({{"IHDR", ihdr(8, 8)}, {"PLTE", plte(4)}, {"tRNS", ByteVector(257)}, {"IDAT", stream}, {"IEND", {}}}),
         "PNG with a tRNS of 257 bytes"},
        {"16-bit indexed", file(ihdr(8, 8, 16, 3), stream), "indexed PNG of bit depth 16"},
        {"colour type 7", file(ihdr(8, 8, 8, 7), stream), "PNG of colour type 7"},
        {"interlace method 2", file(ihdr(8, 8, 8, 3, 2), stream), "PNG of interlace method 2"},
        {"no PLTE", png_file({{"IHDR", ihdr(8, 8)}, {"IDAT", stream}, {"IEND", {}}}), "PNG without PLTE"},
        {"no PLTE nor IDAT", png_file({{"IHDR", ihdr(8, 8)}, {"IEND", {}}}), "PNG without PLTE"},
        {"no IDAT", png_file({{"IHDR", ihdr(8, 8)}, {"PLTE", plte(4)}, {"IEND", {}}}), "PNG without IDAT"},
        {"PLTE after IDAT",
         png_file({{"IHDR", ihdr(8, 8)}, {"PLTE", plte(4)}, {"IDAT", stream}, {"PLTE", plte(4)}, {"IEND", {}}}),
         "PNG with a misplaced PLTE"},
        {"PLTE of 257 entries", file(ihdr(8, 8), stream, 257), "PNG with a PLTE of 771 bytes"},
        {"empty PLTE", file(ihdr(8, 8), stream, 0), "PNG with a PLTE of 0 bytes"},
        {"IHDR not first", png_file({{"PLTE", plte(4)}, {"IHDR", ihdr(8, 8)}}), "PNG that does not start with IHDR"},
        {"IHDR too long", png_file({{"IHDR", ByteVector(14)}}), "PNG with an IHDR of 14 bytes"},
        {"second IHDR", png_file({{"IHDR", ihdr(8, 8)}, {"IHDR", ihdr(8, 8)}}), "PNG with a second IHDR"},
        {"bad CRC in IHDR", png_file({{"IHDR", ihdr(8, 8), true}}), "PNG chunk IHDR with a bad CRC"},
        {"bad CRC in IDAT",
         png_file({{"IHDR", ihdr(8, 8)}, {"PLTE", plte(4)}, {"IDAT", stream, true}, {"IEND", {}}}),
         "PNG chunk IDAT with a bad CRC"},
        {"bad CRC in an ancillary chunk", png_file({{"IHDR", ihdr(8, 8)}, {"tEXt", {1}, true}}),
         "PNG chunk tEXt with a bad CRC"},
        {"file cut inside IDAT", ByteVector(good.begin(), good.end() - 20), "truncated IDAT"},
        {"zlib stream cut", file(ihdr(8, 8), ByteVector(stream.begin(), stream.end() - 6)), "truncated IDAT"},
        {"file cut after IDAT", ByteVector(good.begin(), good.end() - 12), "PNG without IEND"},
        {"file cut inside IEND", ByteVector(good.begin(), good.end() - 5), "truncated PNG chunk"},
        {"chunk length 2^31", [&] { ByteVector b = good; b[33] = 0x80; return b; }(), "truncated PNG chunk PLTE"},
        {"zlib bomb", file(ihdr(8, 8), bomb), "IDAT data longer than the picture"},
        {"one row too many", file(ihdr(8, 7), stream), "IDAT data longer than the picture"},
        {"one row short", file(ihdr(8, 9), stream), "IDAT data shorter than the picture"},
        {"not zlib", file(ihdr(8, 8), ByteVector(40, 0xFF)), "damaged IDAT data (incorrect header check)"},
        {"filter type 5", file(ihdr(8, 8), zlib_of(raw_rows(8, 8, 5))), "PNG row of filter type 5"},
        {"IDAT chunks apart",
         png_file({{"IHDR", ihdr(8, 8)},
                   {"PLTE", plte(4)},
                   {"IDAT", ByteVector(stream.begin(), stream.begin() + 5)},
                   {"tEXt", {1}},
                   {"IDAT", ByteVector(stream.begin() + 5, stream.end())},
                   {"IEND", {}}}),
         "PNG with IDAT chunks apart"},
        {"unknown critical chunk", png_file({{"IHDR", ihdr(8, 8)}, {"ABCD", {}}}),
         "PNG with an unknown critical chunk ABCD"},
        {"chunk type not letters", png_file({{"IHDR", ihdr(8, 8)}, {"ab1d", {}}}), "PNG chunk of a damaged type"},
        {"signature only", ByteVector(good.begin(), good.begin() + 8), "PNG without IEND"},
        {"signature cut", ByteVector(good.begin(), good.begin() + 6), "not a PNG file"},
        {"empty file", ByteVector(), "neither a BMP nor a PNG file"},
    };
    PictureImage image;
    for (const auto& c : cases) {
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(read_picture_bytes(c.bytes, image, error)) << c.what;
        EXPECT_EQ(error, c.reason) << c.what;
        // The limit is there for the zlib bomb and the huge sizes: the reader has to stop once the
        // data exceeds the picture, without working through all that the stream or header
        // promises.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.what;
        // Leaves room for the 64 bytes of an 8x8 picture but not for the sizes the oversized
        // headers claim.
        EXPECT_LT(image.pixels.capacity(), 100u) << c.what << ": allocated for a refused picture";
    }
    std::string error;
    EXPECT_TRUE(read_png_bytes(good, image, error)) << error;  // the base all cases differ from
}

// --- Files and buffers -------------------------------------------------------------

TEST(PictureFiles, FilesThatCannotBeReadOrAreTooLarge) {
    TempFolder folder;
    const auto large = folder.path / "large.bmp";
    // Only the signature is written; resize_file then extends the file with zeros to one byte past
    // the limit.
    write_file(large, {'B', 'M'});
    std::filesystem::resize_file(large, picture_file_max_bytes + 1);
    const auto largest = folder.path / "largest.bmp";
    write_file(largest, {'B', 'M'});
    // Exactly at the limit, so its size must not be the reason given. The reader gets as far as
    // the info header's length, which is one of the zeros from the extension, and refuses it for
    // that.
    std::filesystem::resize_file(largest, picture_file_max_bytes);
    const struct {
        std::filesystem::path path;
        const char* reason;
    } cases[] = {
        {folder.path / "missing.png", "cannot be opened"},
        {large, "file larger than 8388608 bytes"},
        {largest, "BMP with a 0-byte info header"},  // read whole, then looked at
#ifndef _WIN32
        {folder.path, "not a file"},
#endif
    };
    PictureImage image;
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(read_picture_file(c.path.string(), image, error)) << c.path;
        EXPECT_EQ(error, c.reason) << c.path;
    }
}

TEST(PictureFiles, ReusedImageKeepsItsCapacity) {
    PictureImage image;
    std::string error;
    ASSERT_TRUE(read_picture_file(fixture("im_rle8.bmp").string(), image, error)) << error;
    // The first file's 37x23 pixels are the largest of the set, so its storage is enough for all
    // that follow. The list goes down to 5x9 and up to 37x23 again: the reader must neither
    // release nor swap the buffer when a picture is smaller.
    const std::uint8_t* storage = image.pixels.data();
    for (const char* file : {"pillow_1bit.png", "filters_8bit_5x9_interlaced.png", "im_v5.bmp", "im_interlaced.png"}) {
        ASSERT_TRUE(read_picture_file(fixture(file).string(), image, error)) << file << ": " << error;
        EXPECT_EQ(image.pixels.data(), storage) << file << ": pixels moved for a picture no larger";
    }
}

// Every fixture, cut and with bytes changed at random: each read ends with a
// picture that keeps the bounds or a one-line reason (and, in the sanitized
// build, touches nothing outside its buffers).
TEST(PictureFiles, DamagedCopiesOfEveryFixture) {
    std::vector<ByteVector> originals;
    for (const auto& entry : std::filesystem::directory_iterator(fixture("")))
        if (entry.path().extension() == ".bmp" || entry.path().extension() == ".png")
            originals.push_back(read_file(entry.path()));
    // Two forms the fixtures do not cover, RLE4 and a top-down 1-bit BMP with the 108-byte header,
    // come from the tests' own writer.
    originals.push_back(make_bmp({40, 4, 2, false, 0}, 37, 23, pattern_pixels(37, 23, 16), 16));
    originals.push_back(make_bmp({108, 1, 0, true, 0}, 37, 23, pattern_pixels(37, 23, 2), 2));
    // Guards against a wrong or empty fixture folder, with which the loop below would test next to
    // nothing and still pass.
    ASSERT_GT(originals.size(), 30u);
    // A fixed seed repeats the same damage from run to run as long as the files come in the same
    // order, which directory_iterator leaves open.
    kit::Prng prng{2024};
    PictureImage image;
    int read = 0, refused = 0;
    for (const ByteVector& original : originals) {
        for (int copy = 0; copy < 400; ++copy) {
            ByteVector bytes = original;
            // One copy in four is also cut short. A cut may leave no bytes at all; the loop below
            // then changes nothing and the empty input itself goes to the reader.
            if (prng.chance(1, 4)) bytes.resize(prng.below(std::uint32_t(bytes.size())));
            for (int flips = prng.between(1, 4); flips > 0 && !bytes.empty(); --flips) {
                std::uint8_t& b = bytes[prng.below(std::uint32_t(bytes.size()))];
                // A third of the changes write 0xFF, which makes lengths and sizes large. The
                // others flip bits by a value that is at least 1, so that the byte really changes.
                b = prng.chance(1, 3) ? 0xFF : b ^ static_cast<std::uint8_t>(1 + prng.below(255));
            }
            std::string error;
            if (read_picture_bytes(bytes, image, error)) {
                ++read;
                // The image is used for all copies, refused ones included, so a read that succeeds
                // must set every part of it anew, whatever a failed read left behind.
                expect_well_formed(image, "damaged copy");
            } else {
                ++refused;
                ASSERT_FALSE(error.empty());
                ASSERT_EQ(error.find('\n'), std::string::npos) << error;
            }
        }
    }
    // Both outcomes occur: flips on pixels read, flips on headers refuse.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
}
