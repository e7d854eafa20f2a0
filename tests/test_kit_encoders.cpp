// The test kit checked against the tool's decoder and the archive format: the
// encoders' output decodes back exactly, the reference bitmap writer follows
// the bitmap layout, and the sample archive holds what it says it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <numeric>
#include <string>
#include <vector>

#include "decode/decode_block.h"
#include "kit/block_builder.h"
#include "kit/byte_pair_encoder.h"
#include "kit/lzss_encoder.h"
#include "kit/prng.h"
#include "kit/reference_bmp.h"
#include "kit/sample_archive.h"
#include "sample_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t decode_capacity = 393216;

struct Decoded {
    DecodedBlock result;
    Bytes output;  // the bytes produced
};

Decoded decode(std::span<const std::uint8_t> block) {
    Decoded d;
    d.output.assign(decode_capacity, 0xCD);
    d.result = decode_block(block, d.output);
    d.output.resize(static_cast<std::size_t>(std::max(0, d.result.produced)));
    return d;
}

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | static_cast<std::uint32_t>(b[at + 1]) << 8;
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}
std::size_t slot(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | static_cast<std::size_t>(b[at + 1]) << 8 | static_cast<std::size_t>(b[at + 2]) << 16;
}

Bytes noise(std::size_t n, std::uint64_t seed) {
    kit::Prng rng{seed};
    return rng.bytes(n);
}

// Rows of colour runs, many rows equal to the one above, a little noise.
Bytes picture_like(int width, int height, std::uint64_t seed) {
    kit::Prng rng{seed};
    Bytes p(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = p.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        if (y > 0 && rng.chance(1, 2)) {
            std::copy(row - width, row, row);
        } else {
            for (int x = 0; x < width;) {
                const int run = rng.between(1, 40);
                const std::uint8_t c = static_cast<std::uint8_t>(rng.below(8) * 31);
                for (int k = 0; k < run && x < width; ++k) row[x++] = c;
            }
        }
        if (rng.chance(1, 3)) row[rng.below(static_cast<std::uint32_t>(width))] = rng.byte();
    }
    return p;
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct DataCase {
    std::string name;
    Bytes data;
};

std::vector<DataCase> data_cases() {
    std::vector<DataCase> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"one byte", {0x5C}});
    cases.push_back({"zeros 64", Bytes(64, 0)});
    Bytes ascending(256);
    std::iota(ascending.begin(), ascending.end(), 0);
    cases.push_back({"all 256 values", ascending});
    Bytes repeated_values;
    kit::Prng rng{77};
    for (int k = 0; k < 40; ++k) {
        std::vector<std::uint8_t> order(ascending);
        rng.shuffle(order);
        repeated_values.insert(repeated_values.end(), order.begin(), order.end());
    }
    cases.push_back({"all 256 values, shuffled, 40 times", repeated_values});
    cases.push_back({"run of 60000 zeros", Bytes(60000, 0)});
    cases.push_back({"run of 60000 x 0xAB", Bytes(60000, 0xAB)});
    cases.push_back({"noise 5000", noise(5000, 3)});
    cases.push_back({"picture-like 320x200", picture_like(320, 200, 9)});
    Bytes late_zeros = noise(5000, 4);
    std::fill(late_zeros.begin() + 3000, late_zeros.begin() + 3100, 0);
    cases.push_back({"noise with zeros inside the first ring", late_zeros});
    const std::filesystem::path vectors = DAT2BMP_VECTORS;
    if (std::filesystem::is_directory(vectors)) {
        for (const auto& entry : std::filesystem::directory_iterator(vectors))
            if (entry.path().extension() == ".raw")
                cases.push_back({"vector " + entry.path().stem().string(), read_file(entry.path())});
    }
    return cases;
}

void expect_round_trip(const Bytes& block, const Bytes& expected, const std::string& what) {
    const Decoded d = decode(block);
    EXPECT_EQ(d.result.fault, DecodeFault::none) << what;
    EXPECT_EQ(d.result.consumed, static_cast<std::int32_t>(block.size())) << what << ": every coded byte is read";
    EXPECT_EQ(d.result.produced, static_cast<std::int32_t>(expected.size())) << what;
    EXPECT_TRUE(d.output == expected) << what << ": decoded bytes differ";
}

kit::BlockHeaderFields header_for(std::uint8_t method, std::size_t length) {
    kit::BlockHeaderFields h;
    h.first_byte = 0x46;
    h.unread_1 = 0x9C;
    h.unread_2 = 0x3E;
    h.method = method;
    h.length = static_cast<std::int32_t>(length);
    return h;
}

}  // namespace

// ---- encoders through the tool's decoder -----------------------------------

TEST(KitLzssEncoder, RoundTripsThroughTheDecoder) {
    for (const DataCase& c : data_cases()) {
        const Bytes coded = kit::lzss_encode(c.data);
        expect_round_trip(kit::wrap_block(header_for(2, c.data.size()), coded), c.data, c.name);
    }
}

TEST(KitLzssEncoder, CodesLeadingZerosAsMatchesIntoTheZeroFilledRing) {
    // 64 zeros: nothing written yet, so only the zero-filled ring can give
    // matches: 18 + 18 + 18 + 10 bytes, four matches after one flag byte.
    const Bytes coded = kit::lzss_encode(Bytes(64, 0));
    ASSERT_EQ(coded.size(), 9u);
    EXPECT_EQ(coded[0] & 0x0F, 0) << "the first four items are matches";
    for (int k = 0; k < 3; ++k) EXPECT_EQ(coded[2 + 2 * k] & 0x0F, 15) << "match " << k << " has length 18";
    EXPECT_EQ(coded[8] & 0x0F, 10 - 3);
}

TEST(KitLzssEncoder, OvershootRunsTheLastMatchPastTheLength) {
    struct Case {
        const char* name;
        Bytes data;
        int extra;
    };
    Bytes repeated_rows = picture_like(40, 30, 5);
    std::copy_n(repeated_rows.end() - 80, 40, repeated_rows.end() - 40);  // last row = row above
    Bytes zero_tail = noise(3000, 6);
    std::fill(zero_tail.end() - 18, zero_tail.end(), 0);
    const Case cases[] = {
        {"repeated last row, 1 past", repeated_rows, 1},
        {"repeated last row, 9 past", repeated_rows, 9},
        {"repeated last row, 17 past", repeated_rows, 17},
        {"zeros at the end of 3000 bytes, 17 past", zero_tail, 17},
        {"run of 5000, 12 past", Bytes(5000, 0x21), 12},
    };
    for (const Case& c : cases) {
        const kit::LzssOvershoot coded = kit::lzss_encode_with_overshoot(c.data, c.extra);
        EXPECT_EQ(coded.length, static_cast<std::int32_t>(c.data.size()) - c.extra) << c.name;
        // The decoder stops only between items, so it produces the whole data.
        expect_round_trip(kit::wrap_block(header_for(2, static_cast<std::size_t>(coded.length)), coded.coded), c.data, c.name);
    }
    EXPECT_THROW(kit::lzss_encode_with_overshoot(noise(100, 8), 17), std::invalid_argument);
    EXPECT_THROW(kit::lzss_encode_with_overshoot(Bytes(100, 0), 18), std::invalid_argument);
}

TEST(KitBytePairEncoder, RoundTripsThroughTheDecoder) {
    const std::uint8_t methods[] = {0, 1, 3, 0x7F, 0xFF};
    const std::size_t sub_blocks[] = {1, 700, 5000, 65535};
    int k = 0;
    for (const DataCase& c : data_cases()) {
        for (std::size_t sub_block : sub_blocks) {
            const Bytes coded = kit::byte_pair_encode(c.data, sub_block);
            const std::uint8_t method = methods[k++ % 5];
            expect_round_trip(kit::wrap_block(header_for(method, c.data.size()), coded), c.data,
                              c.name + ", sub-blocks of " + std::to_string(sub_block));
        }
    }
}

TEST(KitBytePairEncoder, CutsTheDataIntoSubBlocksOfTheGivenSize) {
    // The decoder compares the length only between sub-blocks: a shorter
    // header length still yields whole sub-blocks, which shows where they end.
    const Bytes data = picture_like(120, 100, 11);  // 12,000 bytes
    const Bytes coded = kit::byte_pair_encode(data, 5000);
    struct Case {
        std::size_t length;
        std::int32_t produced;
    };
    const Case cases[] = {{1, 5000}, {5000, 5000}, {5001, 10000}, {10001, 12000}, {12000, 12000}};
    std::int32_t previous_consumed = 0;
    for (const Case& c : cases) {
        const Decoded d = decode(kit::wrap_block(header_for(0, c.length), coded));
        EXPECT_EQ(d.result.fault, DecodeFault::none);
        EXPECT_EQ(d.result.produced, c.produced) << "length " << c.length;
        EXPECT_TRUE(std::equal(d.output.begin(), d.output.end(), data.begin())) << "length " << c.length;
        EXPECT_GE(d.result.consumed, previous_consumed);
        previous_consumed = d.result.consumed;
    }
    EXPECT_EQ(previous_consumed, static_cast<std::int32_t>(coded.size() + 8));
    EXPECT_LT(coded.size(), data.size() / 2) << "pairs are used on picture-like data";
}

TEST(KitBytePairEncoder, LiteralSubBlockCostsFiveBytesAndDecodes) {
    for (const Bytes& data : {Bytes{}, Bytes(1, 0x80), noise(65535, 12), Bytes(300, 7)}) {
        const Bytes coded = kit::byte_pair_literal_sub_block(data);
        EXPECT_EQ(coded.size(), data.size() + 5);
        // Behind a coded sub-block, as a block's tail.
        const Bytes head = picture_like(50, 20, 13);
        Bytes both = kit::byte_pair_encode(head);
        both.insert(both.end(), coded.begin(), coded.end());
        Bytes expected(head.size() + data.size());
        std::copy(head.begin(), head.end(), expected.begin());
        std::copy(data.begin(), data.end(), expected.begin() + static_cast<std::ptrdiff_t>(head.size()));
        if (!data.empty()) expect_round_trip(kit::wrap_block(header_for(0x7F, expected.size()), both), expected, "tail");
    }
    EXPECT_THROW(kit::byte_pair_literal_sub_block(Bytes(65536, 0)), std::invalid_argument);
}

TEST(KitEncoders, EncodeAMegabyteOfPictureDataQuickly) {
    const Bytes data = picture_like(1024, 1024, 14);
    const auto t0 = std::chrono::steady_clock::now();
    const Bytes lzss = kit::lzss_encode(data);
    const auto t1 = std::chrono::steady_clock::now();
    const Bytes pairs = kit::byte_pair_encode(data);
    const auto t2 = std::chrono::steady_clock::now();
    const double lzss_s = std::chrono::duration<double>(t1 - t0).count();
    const double pairs_s = std::chrono::duration<double>(t2 - t1).count();
    RecordProperty("lzss_seconds", std::to_string(lzss_s));
    RecordProperty("byte_pair_seconds", std::to_string(pairs_s));
    EXPECT_LT(lzss_s, 1.0);
    EXPECT_LT(pairs_s, 3.0);
    EXPECT_LT(lzss.size(), data.size() / 4);
    // The decoder writes at most 393,216 bytes: check a part that fits.
    const Bytes half(data.begin(), data.begin() + 300000);
    expect_round_trip(kit::wrap_block(header_for(2, half.size()), kit::lzss_encode(half)), half, "lzss 300,000");
}

// ---- block header -----------------------------------------------------------

TEST(KitBlockBuilder, WritesTheEightHeaderBytes) {
    struct Case {
        kit::BlockHeaderFields header;
        Bytes expected;
    };
    const Case cases[] = {
        {{0x46, 0x12, 0x34, 2, 0x01020304}, {0x46, 0x12, 0x34, 2, 0x04, 0x03, 0x02, 0x01}},
        {{0x00, 0xFF, 0x00, 0x7F, -1}, {0x00, 0xFF, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{0xA0, 0, 0, 0, 393216}, {0xA0, 0, 0, 0, 0x00, 0x00, 0x06, 0x00}},
    };
    for (const Case& c : cases) {
        const Bytes block = kit::wrap_block(c.header, Bytes{0xEE, 0xF0});
        EXPECT_EQ(Bytes(block.begin(), block.begin() + 8), c.expected);
        EXPECT_EQ(Bytes(block.begin() + 8, block.end()), (Bytes{0xEE, 0xF0}));
    }
}

TEST(KitBlockBuilder, BuildsBlocksOfBothMethodsThatDecode) {
    const Bytes data = picture_like(64, 64, 15);
    struct Case {
        const char* name;
        kit::BlockRecipe recipe;
    };
    kit::BlockRecipe lzss;
    kit::BlockRecipe overshoot;
    overshoot.lzss_overshoot = 5;
    kit::BlockRecipe pairs;
    pairs.method = kit::BlockMethod::byte_pair;
    pairs.byte_pair_method = 3;
    pairs.sub_block_bytes = 700;
    const Bytes tail = noise(333, 16);
    kit::BlockRecipe pairs_tail = pairs;
    pairs_tail.literal_tail = tail;
    Bytes data_with_repeat = data;
    std::copy_n(data.end() - 128, 64, data_with_repeat.end() - 64);
    for (const Case& c : {Case{"lzss", lzss}, Case{"overshoot", overshoot}, Case{"byte-pair", pairs},
                          Case{"byte-pair with tail", pairs_tail}}) {
        const Bytes& input = c.recipe.lzss_overshoot > 0 ? data_with_repeat : data;
        const Bytes block = kit::build_block(input, c.recipe);
        EXPECT_EQ(block[3] == 2, c.recipe.method == kit::BlockMethod::lzss) << c.name;
        Bytes expected = input;
        if (c.recipe.method == kit::BlockMethod::byte_pair)
            expected.insert(expected.end(), c.recipe.literal_tail.begin(), c.recipe.literal_tail.end());
        EXPECT_EQ(kit::block_decoded_bytes(input, c.recipe), expected.size()) << c.name;
        EXPECT_EQ(static_cast<std::int32_t>(le32(block, 4)),
                  static_cast<std::int32_t>(expected.size()) - c.recipe.lzss_overshoot)
            << c.name;
        expect_round_trip(block, expected, c.name);
    }
    kit::BlockRecipe bad = pairs;
    bad.byte_pair_method = 2;
    EXPECT_THROW(kit::build_block(data, bad), std::invalid_argument);
}

// ---- reference bitmap -------------------------------------------------------

TEST(KitReferenceBmp, HeaderFieldsAndSizes) {
    struct Case {
        int width;
        int height;
        std::size_t file_size;
    };
    const Case cases[] = {{80, 10, 1878}, {6, 3, 1078 + 8 * 3}, {7, 2, 1078 + 8 * 2}, {5, 1, 1078 + 8}, {4, 0, 1078}};
    const std::array<std::uint8_t, 512> palette{};
    for (const Case& c : cases) {
        const Bytes pixels(static_cast<std::size_t>(c.width * c.height), 1);
        const Bytes bmp = kit::reference_bmp(c.width, c.height, pixels, palette);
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
    const Bytes pixels = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15};
    const Bytes bmp = kit::reference_bmp(6, 2, pixels, palette);
    const Bytes expected_colours = {248, 248, 248, 0, 0, 0, 248, 0, 0, 0, 0, 0, 0, 248, 0, 0,
                                    248, 0, 0, 0, 248, 248, 248, 0, 8, 8, 8, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(bmp.begin() + 54, bmp.begin() + 54 + 32), expected_colours);
    const Bytes rows = {10, 11, 12, 13, 14, 15, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0};
    EXPECT_EQ(Bytes(bmp.begin() + 1078, bmp.end()), rows);
}

TEST(KitReferenceBmp, BitmapNames) {
    struct Case {
        int number;
        const char* name;
    };
    const Case cases[] = {{0, "DATA000.BMP"},    {10, "DATA00A.BMP"},   {42, "DATA02A.BMP"},
                          {255, "DATA0FF.BMP"},  {256, "DATA100.BMP"},  {4095, "DATAFFF.BMP"},
                          {4096, "DATAG00.BMP"}, {9215, "DATAZFF.BMP"}, {9216, "DATA[00.BMP"}};
    for (const Case& c : cases) EXPECT_EQ(kit::bitmap_name(c.number), c.name);
}

// ---- sample archive ---------------------------------------------------------

namespace {

using Palette = std::array<std::uint8_t, 512>;

// Reads the sample archive the way the format lays it out, independently of
// the tool's handlers but through its decoder, and gives the bitmaps it must
// yield. Every record must lie inside the bytes its block's decode produced.
class FormatReader {
public:
    explicit FormatReader(const kit::SampleArchive& archive) : archive_(archive), block_(decode_capacity) {}

    struct ChunkResult {
        std::vector<Bytes> bmps;
        int blocks = 0;
        int zero_ring_matches = 0;  // LZSS blocks with a match from ring positions not yet written
        std::size_t end = 0;     // where the last block ended
        bool overshoot = false;  // some block produced more than its length
    };

    ChunkResult read_chunk(const kit::ChunkSpan& span) {
        result_ = ChunkResult{};
        chunk_ = std::span<const std::uint8_t>(archive_.data).subspan(span.offset, span.length);
        const int map = kit::map_of(span.chunk);
        if (span.layout == "split") {
            decode_at(0);
            split_picture(24, 536, 536 + slot_in_block(540), 536 + slot_in_block(544));
        } else if (span.layout == "plain") {
            decode_at(0);
            plain_picture();
        } else if (span.layout == "set") {
            decode_at(0);
            picture_set(map);
        } else if (span.layout == "directory") {
            const std::size_t count = le16(chunk_, 8);
            for (std::size_t k = 0; k < count; ++k) {
                decode_at(slot(chunk_, 12 + 4 * k));
                plain_picture();
            }
        } else {
            std::size_t p = 0;
            for (;;) {
                p += static_cast<std::size_t>(decode_at(p));
                if (span.layout == "set-chain") {
                    picture_set(map);
                } else {
                    const std::size_t palettes = slot_in_block(0);
                    const std::size_t parts = slot_in_block(4);
                    split_picture(palettes + slot_in_block(palettes + 4) + 8, parts,
                                  parts + slot_in_block(parts + 4), parts + slot_in_block(parts + 8));
                }
                if (p >= chunk_.size() || chunk_[p] != kit::chain_marker) break;
            }
        }
        return result_;
    }

private:
    const kit::SampleArchive& archive_;
    Bytes block_;
    std::span<const std::uint8_t> chunk_;
    std::size_t produced_ = 0;
    ChunkResult result_;

    std::int32_t decode_at(std::size_t at) {
        EXPECT_LT(at, chunk_.size());
        const DecodedBlock d = decode_block(chunk_.subspan(at), block_);
        EXPECT_EQ(d.fault, DecodeFault::none) << "block at " << at;
        produced_ = static_cast<std::size_t>(std::max(0, d.produced));
        if (d.produced > static_cast<std::int32_t>(le32(chunk_, at + 4))) result_.overshoot = true;
        if (chunk_[at + 3] == 2 && matches_unwritten_ring(chunk_.subspan(at + 8), produced_)) ++result_.zero_ring_matches;
        ++result_.blocks;
        result_.end = at + static_cast<std::size_t>(d.consumed);
        return d.consumed;
    }

    // Walks the LZSS items of coded data: true when a match reads a ring
    // position that nothing has been written to yet (one that starts zero).
    static bool matches_unwritten_ring(std::span<const std::uint8_t> coded, std::size_t produced) {
        std::size_t at = 0;
        std::size_t count = 0;
        while (count < produced && count < 4096 && at < coded.size()) {
            const std::uint8_t flags = coded[at++];
            for (int bit = 0; bit < 8 && count < produced && at < coded.size(); ++bit) {
                if (flags >> bit & 1) {
                    ++at;
                    ++count;
                    continue;
                }
                const std::size_t position = coded[at] | static_cast<std::size_t>(coded[at + 1] & 0xF0) << 4;
                const std::size_t length = static_cast<std::size_t>(coded[at + 1] & 0x0F) + 3;
                at += 2;
                // Positions 4078 onwards hold the `count` bytes written so far.
                if ((position + 4096 - 4078) % 4096 >= count) return true;
                count += length;
            }
        }
        return false;
    }

    // Checks that [at, at + size) lies inside the decoded bytes.
    void need(std::size_t at, std::size_t size) {
        EXPECT_LE(at + size, produced_) << "a record reaches past the decoded bytes";
        if (at + size > produced_) throw std::runtime_error("record outside its block");
    }
    std::size_t slot_in_block(std::size_t at) {
        need(at, 4);
        return slot(block_, at);
    }
    Palette palette_at(std::size_t at) {
        need(at, 512);
        Palette p{};
        std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(at), 512, p.begin());
        return p;
    }
    void emit(int width, int height, const Bytes& pixels, const Palette& palette) {
        result_.bmps.push_back(kit::reference_bmp(width, height, pixels, palette));
    }
    Bytes pixels_at(std::size_t at, std::size_t size) {
        need(at, size);
        return Bytes(block_.begin() + static_cast<std::ptrdiff_t>(at),
                     block_.begin() + static_cast<std::ptrdiff_t>(at + size));
    }

    void split_picture(std::size_t palette, std::size_t, std::size_t left, std::size_t right) {
        const Palette colours = palette_at(palette);
        need(left, 8);
        need(right, 8);
        const std::size_t wl = 2 * le16(block_, left + 4);
        const std::size_t wr = 2 * le16(block_, right + 4);
        const std::size_t h = le16(block_, left + 6);  // the right part's own height is not read
        const Bytes l = pixels_at(left + 8, wl * h);
        const Bytes r = pixels_at(right + 8, wr * h);
        Bytes composed;
        for (std::size_t y = 0; y < h; ++y) {
            composed.insert(composed.end(), l.begin() + static_cast<std::ptrdiff_t>(y * wl),
                            l.begin() + static_cast<std::ptrdiff_t>((y + 1) * wl));
            composed.insert(composed.end(), r.begin() + static_cast<std::ptrdiff_t>(y * wr),
                            r.begin() + static_cast<std::ptrdiff_t>((y + 1) * wr));
        }
        emit(static_cast<int>(wl + wr), static_cast<int>(h), composed, colours);
    }

    void plain_picture() {
        need(4, 1);
        const std::size_t fields = block_[4] == 1 ? 532 : 528;
        need(fields, 4);
        const std::size_t w = 2 * le16(block_, fields);
        const std::size_t h = le16(block_, fields + 2);
        emit(static_cast<int>(w), static_cast<int>(h), pixels_at(fields + 4, w * h), palette_at(8));
    }

    void picture_set(int map) {
        const std::size_t palettes = slot_in_block(0);
        const std::size_t pictures = slot_in_block(4);
        need(pictures, 4);
        const std::size_t count = le16(block_, pictures);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t e = pictures + slot_in_block(pictures + 4 + 4 * i);
            need(e, 8);
            const std::size_t w = 2 * le16(block_, e + 4);
            const std::size_t h = le16(block_, e + 6);
            const int k = kit::palette_number(map, static_cast<int>(i));
            ASSERT_GE(k, 0);
            const std::size_t p = palettes + slot_in_block(palettes + 4 + 4 * static_cast<std::size_t>(k));
            emit(static_cast<int>(w), static_cast<int>(h), pixels_at(e + 8, w * h), palette_at(p + 8));
        }
    }
};

}  // namespace

// The sample as the kit's program wrote it for the whole test run.
class KitSampleArchive : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sample = &test_support::sample_archive(); }
    static const kit::SampleArchive* sample;
};
const kit::SampleArchive* KitSampleArchive::sample = nullptr;

TEST_F(KitSampleArchive, TablesOfTheKit) {
    std::size_t sectors = 0;
    for (int c = 0; c < kit::chunk_count; ++c) {
        sectors += kit::chunk_sectors[static_cast<std::size_t>(c)];
        const bool longest = c == 199 || c == 346 || c == 347 || c == 348;
        EXPECT_EQ(kit::chunk_sectors[static_cast<std::size_t>(c)] == 200, longest) << "chunk " << c;
    }
    EXPECT_EQ(sectors, 15571u);
    struct Spot {
        int chunk;
        int sectors;
    };
    for (const Spot s : {Spot{0, 20}, Spot{37, 8}, Spot{52, 5}, Spot{145, 6}, Spot{152, 105}, Spot{185, 56},
                         Spot{186, 5}, Spot{258, 9}, Spot{302, 7}, Spot{349, 112}, Spot{362, 131}})
        EXPECT_EQ(kit::chunk_sectors[static_cast<std::size_t>(s.chunk)], s.sectors) << "chunk " << s.chunk;

    std::map<std::string, int> layouts;
    for (int c = 0; c < kit::chunk_count; ++c) ++layouts[kit::layout_of(c)];
    EXPECT_EQ(layouts, (std::map<std::string, int>{{"split", 145}, {"plain", 8}, {"set", 34}, {"directory", 163},
                                                   {"set-chain", 6}, {"split-chain", 7}}));
    for (int c = 153; c <= 186; ++c) EXPECT_EQ(kit::map_of(c), c == 185 ? kit::map_b : kit::map_a) << c;
    const int chain_maps[] = {kit::map_b, kit::map_d, kit::map_b, kit::map_a, kit::map_a, kit::map_c};
    for (int c = 350; c <= 355; ++c) EXPECT_EQ(kit::map_of(c), chain_maps[c - 350]) << c;
    for (int c : {0, 144, 145, 152, 187, 349, 356, 362}) EXPECT_EQ(kit::map_of(c), -1) << c;

    struct Number {
        int map;
        int index;
        int palette;
    };
    const Number numbers[] = {{kit::map_a, 4, 2},  {kit::map_a, 5, 0},        {kit::map_a, 7, 1},
                              {kit::map_b, 6, 2},  {kit::map_b, 7, 0},        {kit::map_c, 3, 0},
                              {kit::map_c, 4, 1},  {kit::map_d, 3, 1},        {kit::map_d, 4, 20},
                              {kit::map_d, 5, 12}, {kit::map_a, 19 + 362, 131}, {kit::map_a, 19 + 363, -1}};
    for (const Number& n : numbers) EXPECT_EQ(kit::palette_number(n.map, n.index), n.palette) << n.map << "+" << n.index;
}

TEST_F(KitSampleArchive, ChunksLieAtTheTableLengthsAndNumberThePictures) {
    ASSERT_EQ(sample->data.size(), 31889408u);
    ASSERT_EQ(sample->chunks.size(), 363u);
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
            EXPECT_TRUE(p.method == "lzss" || p.method == "byte-pair");
            EXPECT_EQ(p.palette >= 0, span.layout == "set" || span.layout == "set-chain");
            const std::size_t row = static_cast<std::size_t>(p.width + (4 - p.width % 4) % 4);
            ASSERT_EQ(p.bmp.size(), 1078 + row * static_cast<std::size_t>(p.height)) << "picture " << i;
            EXPECT_EQ(le32(p.bmp, 18), static_cast<std::uint32_t>(p.width));
            EXPECT_EQ(le32(p.bmp, 22), static_cast<std::uint32_t>(p.height));
        }
        offset += span.length;
        next_picture += span.picture_count;
    }
    EXPECT_EQ(next_picture, static_cast<int>(sample->pictures.size()));
    const std::string inventory = kit::inventory_tsv(*sample);
    EXPECT_EQ(inventory.rfind("number\tfile\tchunk\tlayout\tmethod\twidth\theight\tpalette\n", 0), 0u);
    EXPECT_EQ(static_cast<std::size_t>(std::count(inventory.begin(), inventory.end(), '\n')),
              sample->pictures.size() + 1);
}

// Built again in this process, quickly: the same archive, plan and bitmaps as
// the program's files; another seed gives other bytes.
TEST_F(KitSampleArchive, SameSeedSameArchiveOtherSeedOtherBytes) {
    const auto t0 = std::chrono::steady_clock::now();
    const kit::SampleArchive again = kit::build_sample_archive(1);
    const double build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    RecordProperty("build_seconds", std::to_string(build_seconds));
    EXPECT_LT(build_seconds, 5.0);
    EXPECT_TRUE(again.data == sample->data);
    EXPECT_TRUE(again.chunks == sample->chunks);
    ASSERT_EQ(again.pictures.size(), sample->pictures.size());
    for (std::size_t i = 0; i < again.pictures.size(); ++i)
        EXPECT_TRUE(again.pictures[i] == sample->pictures[i]) << "picture " << i;
    const kit::SampleArchive other = kit::build_sample_archive(2);
    EXPECT_FALSE(other.data == sample->data);
}

TEST_F(KitSampleArchive, ReadAsTheFormatSaysItGivesTheExpectedBitmaps) {
    FormatReader reader(*sample);
    int zero_ring_blocks = 0;
    for (const kit::ChunkSpan& span : sample->chunks) {
        FormatReader::ChunkResult r;
        try {
            r = reader.read_chunk(span);
        } catch (const std::runtime_error&) {
            ADD_FAILURE() << "chunk " << span.chunk << " has a record outside its block";
            continue;
        }
        EXPECT_EQ(r.blocks, span.blocks) << "chunk " << span.chunk;
        zero_ring_blocks += r.zero_ring_matches;
        EXPECT_EQ(r.overshoot, span.has("overshoot")) << "chunk " << span.chunk;
        if (span.layout != "directory") {
            EXPECT_EQ(r.end, span.content_bytes) << "chunk " << span.chunk;
        }
        ASSERT_EQ(r.bmps.size(), static_cast<std::size_t>(span.picture_count)) << "chunk " << span.chunk;
        for (std::size_t i = 0; i < r.bmps.size(); ++i)
            EXPECT_TRUE(r.bmps[i] == sample->pictures[static_cast<std::size_t>(span.first_picture) + i].bmp)
                << "chunk " << span.chunk << ", picture " << span.first_picture + static_cast<int>(i);
    }
    RecordProperty("zero_ring_blocks", zero_ring_blocks);
    EXPECT_GE(zero_ring_blocks, 20) << "LZSS blocks that match into the zero-filled ring";
}

TEST_F(KitSampleArchive, CoversTheCasesThatDecideCorrectness) {
    const auto& chunks = sample->chunks;
    const auto count_with = [&](const std::string& feature, const std::string& layout) {
        return std::count_if(chunks.begin(), chunks.end(), [&](const kit::ChunkSpan& s) {
            return s.has(feature) && (layout.empty() || s.layout == layout);
        });
    };
    struct Need {
        const char* feature;
        const char* layout;
        int at_least;
    };
    const Need needs[] = {
        {"right-height-differs", "split", 20}, {"right-part-first", "split", 10},  {"flag-1", "plain", 3},
        {"flag-other", "plain", 3},            {"flag-1", "directory", 20},       {"flag-other", "directory", 20},
        {"odd-offsets", "directory", 50},      {"out-of-order", "directory", 50}, {"overshoot", "split", 10},
        {"overshoot", "directory", 10},        {"overshoot", "", 40},             {"byte-pair-sub-blocks", "", 20},
        {"lzss", "set-chain", 3},              {"byte-pair", "", 40},             {"row-padding", "", 100},
        {"right-height-differs", "split-chain", 2},
    };
    for (const Need& n : needs)
        EXPECT_GE(count_with(n.feature, n.layout), n.at_least) << n.feature << " in " << n.layout;

    const auto& at = [&](int c) -> const kit::ChunkSpan& { return chunks[static_cast<std::size_t>(c)]; };
    EXPECT_TRUE(at(160).has("empty") && at(160).picture_count == 0);
    EXPECT_TRUE(at(250).has("empty") && at(250).picture_count == 0);
    EXPECT_EQ(at(170).picture_count, 8);
    EXPECT_EQ(at(185).picture_count, 9);
    EXPECT_TRUE(at(351).has("map-overflow"));
    EXPECT_TRUE(at(199).has("block-buffer-full"));
    EXPECT_TRUE(at(190).has("height-0"));
    for (int c : {352, 358}) {
        // Ends on the chunk's last byte; the longer chunk before left a marker there.
        EXPECT_TRUE(at(c).has("exact-end")) << c;
        EXPECT_EQ(at(c).content_bytes, at(c).length) << c;
        EXPECT_GT(at(c - 1).length, at(c).length) << c;
        EXPECT_EQ(sample->data[at(c - 1).offset + at(c).length], kit::chain_marker) << c;
        EXPECT_GE(at(c).blocks, 3) << c;
    }
    for (int c = 350; c <= 362; ++c) EXPECT_GE(at(c).blocks, 2) << "chain " << c;

    // Some pictures use every palette index.
    const bool all_indices = std::any_of(sample->pictures.begin(), sample->pictures.end(), [](const kit::ExpectedPicture& p) {
        std::array<bool, 256> seen{};
        for (std::size_t i = 1078; i < p.bmp.size(); ++i) seen[p.bmp[i]] = true;
        return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
    });
    EXPECT_TRUE(all_indices);
    // The near-limit picture: 532 + 1546 * 254 bytes fill the decode buffer.
    const kit::ExpectedPicture& big = sample->pictures[static_cast<std::size_t>(at(199).first_picture)];
    EXPECT_EQ(big.width, 1546);
    EXPECT_EQ(big.height, 254);
}
