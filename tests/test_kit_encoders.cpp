// The kit's encoders and block builder checked against the tool's decoder:
// what they code decodes back exactly. The reference bitmap writer and the
// sample archive have suites of their own (test_kit_reference_bmp.cpp,
// test_kit_sample_archive.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode/decode_block.h"
#include "kit/block_builder.h"
#include "kit/byte_pair_encoder.h"
#include "kit/lzss_encoder.h"
#include "kit/prng.h"
#include "test_support.h"

using namespace test_support;

namespace {

using Bytes = std::vector<std::uint8_t>;
// Size of the output buffer each decode gets. Data coded here for a round trip has to decode to no
// more than this, which is why the megabyte test decodes only its first 300,000 bytes.
constexpr std::size_t decode_capacity = 393216;

struct Decoded {
    DecodedBlock result;
    Bytes output;  // the bytes produced
};

// Decodes into a full-size buffer and then cuts it to the produced count, so callers can compare
// `output` directly with the bytes they expect.
Decoded decode(std::span<const std::uint8_t> block) {
    Decoded d;
    // The 0xCD filler keeps unwritten bytes from passing as correct output: in a zero-filled
    // buffer, a skipped run of zeros would go unnoticed.
    d.output.assign(decode_capacity, 0xCD);
    d.result = decode_block(block, d.output);
    // A negative count cast to std::size_t would ask for a huge resize, so it is clamped to an
    // empty output first.
    d.output.resize(static_cast<std::size_t>(std::max(0, d.result.produced)));
    return d;
}

Bytes noise(std::size_t n, std::uint64_t seed) { return random_bytes(n, seed); }

// Rows of colour runs, many rows equal to the one above, a little noise.
Bytes picture_like(int width, int height, std::uint64_t seed) {
    kit::Prng rng{seed};
    Bytes p(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = p.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        // The test for y > 0 comes first because row 0 has no row above it; `row - width` would
        // point before the buffer.
        if (y > 0 && rng.chance(1, 2)) {
            std::copy(row - width, row, row);
        } else {
            // The inner loop advances x and also stops at the row's end, so a run of 40 begun 5
            // pixels before the edge writes only 5.
            for (int x = 0; x < width;) {
                const int run = rng.between(1, 40);
                const std::uint8_t c = static_cast<std::uint8_t>(rng.below(8) * 31);
                for (int k = 0; k < run && x < width; ++k) row[x++] = c;
            }
        }
        // The stray pixel is set after the row is filled or copied, so a later row that copies
        // this one inherits it.
        if (rng.chance(1, 3)) row[rng.below(static_cast<std::uint32_t>(width))] = rng.byte();
    }
    return p;
}

struct DataCase {
    std::string name;
    Bytes data;
};

// Inputs shared by the round-trip tests of both encoders, from empty data and single bytes to long
// runs and noise, which hardly compresses.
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
    // Gives 40 x 256 = 10,240 bytes in which each aligned stretch of 256 holds every byte value
    // exactly once, in a new order.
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
    // Zeros at offsets 3000 to 3099 come after noise, unlike the leading zeros of the other cases,
    // so real data is already behind them when they are coded.
    std::fill(late_zeros.begin() + 3000, late_zeros.begin() + 3100, 0);
    cases.push_back({"noise with zeros inside the first ring", late_zeros});
    const std::filesystem::path vectors = DAT2BMP_VECTORS;
    // Without the directory the fixed cases still run. Directory order is unspecified, so these
    // files are added last and the fixed cases keep their places in the list.
    if (std::filesystem::is_directory(vectors)) {
        for (const auto& entry : std::filesystem::directory_iterator(vectors))
            if (entry.path().extension() == ".raw")
                cases.push_back({"vector " + entry.path().stem().string(), read_file(entry.path())});
    }
    return cases;
}

// `block` is the whole block with its header, since the consumed count is compared with its full
// size. The bytes are compared inside EXPECT_TRUE so that a mismatch does not print thousands of
// values.
void expect_round_trip(const Bytes& block, const Bytes& expected, const std::string& what) {
    const Decoded d = decode(block);
    EXPECT_EQ(d.result.fault, DecodeFault::none) << what;
    EXPECT_EQ(d.result.consumed, static_cast<std::int32_t>(block.size())) << what << ": every coded byte is read";
    EXPECT_EQ(d.result.produced, static_cast<std::int32_t>(expected.size())) << what;
    EXPECT_TRUE(d.output == expected) << what << ": decoded bytes differ";
}

// `length` is the decoded size, not the size of the coded bytes. In these tests method 2 goes with
// LZSS data and other values with byte-pair data.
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
    // One flag byte plus four matches of two bytes each: 1 + 4 x 2 = 9.
    ASSERT_EQ(coded.size(), 9u);
    EXPECT_EQ(coded[0] & 0x0F, 0) << "the first four items are matches";
    // The second byte of a match holds its length less 3 in the low four bits, so 18 is stored as
    // 15. For the first three matches these bytes lie at offsets 2, 4 and 6.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(coded[2 + 2 * k] & 0x0F, 15) << "match " << k << " has length 18";
    EXPECT_EQ(coded[8] & 0x0F, 10 - 3);
}

// The header gives a length `extra` bytes short of the data, and the last match has to start
// before that length and run on to the data's end. With matches of at most 18 bytes, 17 is the
// furthest it can run past.
TEST(KitLzssEncoder, OvershootRunsTheLastMatchPastTheLength) {
    struct Case {
        const char* name;
        Bytes data;
        int extra;
    };
    Bytes repeated_rows = picture_like(40, 30, 5);
    // The picture has 1,200 bytes; bytes 1120 to 1159 are copied over 1160 to 1199, so the end can
    // be coded as a match 40 bytes back.
    std::copy_n(repeated_rows.end() - 80, 40, repeated_rows.end() - 40);  // last row = row above
    Bytes zero_tail = noise(3000, 6);
    // The 18 zeros fill one match of the greatest length. With 17 past, the header says 2983 and
    // the match starts at 2982, one byte before the length is reached.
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
    // Noise offers no match long enough at its end, so the request is refused. The zeros on the
    // next line do match, but 18 past would need a match longer than 18.
    EXPECT_THROW(kit::lzss_encode_with_overshoot(noise(100, 8), 17), std::invalid_argument);
    EXPECT_THROW(kit::lzss_encode_with_overshoot(Bytes(100, 0), 18), std::invalid_argument);
}

TEST(KitBytePairEncoder, RoundTripsThroughTheDecoder) {
    // Value 2 is left out because it selects LZSS.
    const std::uint8_t methods[] = {0, 1, 3, 0x7F, 0xFF};
    const std::size_t sub_blocks[] = {1, 700, 5000, 65535};
    int k = 0;
    for (const DataCase& c : data_cases()) {
        for (std::size_t sub_block : sub_blocks) {
            const Bytes coded = kit::byte_pair_encode(c.data, sub_block);
            // The counter runs on across both loops. Four sizes against five methods shift the
            // pairing with each data case, so five cases in a row bring each size together with
            // each method.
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
    // 12,000 bytes are cut into 5000 + 5000 + 2000. For length 5001 the first sub-block leaves the
    // decoder one byte short, so it reads the second and produces 10000.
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
    // The last case reads the whole block, so its count is the coded bytes plus the 8 header
    // bytes.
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
        // An empty tail is checked for size only: the head alone already reaches the length, so
        // the decoder would stop before the tail's five bytes and the consumed count would fall
        // short.
        if (!data.empty()) expect_round_trip(kit::wrap_block(header_for(0x7F, expected.size()), both), expected, "tail");
    }
    // One byte more than the 65,535 that the loop above accepts.
    EXPECT_THROW(kit::byte_pair_literal_sub_block(Bytes(65536, 0)), std::invalid_argument);
}

// The limits are wall-clock seconds, so a heavily loaded machine can affect them; the measured
// times are recorded as test properties.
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
    // The part is coded afresh instead of being cut out of `lzss`, so its coded bytes end where
    // its data ends and the check that all are consumed can hold.
    expect_round_trip(kit::wrap_block(header_for(2, half.size()), kit::lzss_encode(half)), half, "lzss 300,000");
}

// ---- block header -----------------------------------------------------------

TEST(KitBlockBuilder, WritesTheEightHeaderBytes) {
    struct Case {
        kit::BlockHeaderFields header;
        Bytes expected;
    };
    // The length is stored least significant byte first: 393216 is 0x00060000 and becomes 00 00 06
    // 00. A length of -1 is written as it stands, not refused.
    const Case cases[] = {
        {{0x46, 0x12, 0x34, 2, 0x01020304}, {0x46, 0x12, 0x34, 2, 0x04, 0x03, 0x02, 0x01}},
        {{0x00, 0xFF, 0x00, 0x7F, -1}, {0x00, 0xFF, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{0xA0, 0, 0, 0, 393216}, {0xA0, 0, 0, 0, 0x00, 0x00, 0x06, 0x00}},
    };
    for (const Case& c : cases) {
        // The two payload bytes need not be valid code, because nothing decodes them here; they
        // show that the payload follows the header unchanged.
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
    // Makes the last 64-byte row equal to the one above, which gives the overshoot recipe a final
    // match that can run 5 bytes past the length.
    std::copy_n(data.end() - 128, 64, data_with_repeat.end() - 64);
    for (const Case& c : {Case{"lzss", lzss}, Case{"overshoot", overshoot}, Case{"byte-pair", pairs},
                          Case{"byte-pair with tail", pairs_tail}}) {
        const Bytes& input = c.recipe.lzss_overshoot > 0 ? data_with_repeat : data;
        const Bytes block = kit::build_block(input, c.recipe);
        EXPECT_EQ(block[3] == 2, c.recipe.method == kit::BlockMethod::lzss) << c.name;
        Bytes expected = input;
        // A literal tail adds to the decoded data, while an overshoot only lowers the header's
        // length. From 4096 bytes, the tail recipe gives length 4096 + 333 = 4429 and the
        // overshoot recipe 4096 - 5 = 4091.
        if (c.recipe.method == kit::BlockMethod::byte_pair)
            expected.insert(expected.end(), c.recipe.literal_tail.begin(), c.recipe.literal_tail.end());
        EXPECT_EQ(kit::block_decoded_bytes(input, c.recipe), expected.size()) << c.name;
        EXPECT_EQ(static_cast<std::int32_t>(le32(block, 4)),
                  static_cast<std::int32_t>(expected.size()) - c.recipe.lzss_overshoot)
            << c.name;
        expect_round_trip(block, expected, c.name);
    }
    kit::BlockRecipe bad = pairs;
    // Method 2 in the header would send byte-pair data to the LZSS decoder, so the builder has to
    // refuse it.
    bad.byte_pair_method = 2;
    EXPECT_THROW(kit::build_block(data, bad), std::invalid_argument);
}
