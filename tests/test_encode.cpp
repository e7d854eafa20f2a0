// The tool's block encoders: every block they write decodes, with the fast
// decoder and the plain reference decoder, to exactly its input and not one
// byte past it; LZSS streams are as short as the format allows; byte-pair
// sub-blocks stay inside the decoder's stack and 16-bit packed size.
#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/decode_block.h"
#include "decode/reference_decoder.h"
#include "encode/encode_block.h"
#include "kit/prng.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes noise(std::size_t n, std::uint64_t seed, unsigned values = 256) {
    kit::Prng rng{seed};
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng.below(values));
    return b;
}

Bytes run_of(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

// Rows of colour runs, most rows like the one above with a few pixels moved,
// a dithered band: what the archive's pictures look like to a coder.
Bytes picture_like(int width, int height, std::uint64_t seed) {
    kit::Prng rng{seed};
    Bytes b(static_cast<std::size_t>(width) * height);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        if (y == 0 || rng.below(8) == 0) {
            for (int x = 0; x < width;) {
                const auto colour = static_cast<std::uint8_t>(rng.below(40));
                const int run = rng.between(1, 30);
                for (int k = 0; k < run && x < width; ++k) row[static_cast<std::size_t>(x++)] = colour;
            }
        } else {
            row[rng.below(static_cast<std::uint32_t>(width))] = static_cast<std::uint8_t>(rng.below(40));
        }
        for (int x = 0; x < width; ++x) {
            std::uint8_t v = row[static_cast<std::size_t>(x)];
            if (y > height / 2 && y < height / 2 + 10) v = static_cast<std::uint8_t>(200 + ((x ^ y) & 3));
            b[static_cast<std::size_t>(y) * width + x] = v;
        }
    }
    return b;
}

// Few byte values, no long repeats: every round finds a new pair worth taking,
// so the table fills and codes nest on codes.
Bytes many_pairs(std::size_t n, std::uint64_t seed) {
    kit::Prng rng{seed};
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(rng.below(6) + (i / 4096 % 3) * 6);
    return b;
}

// Words 0, 1, ..., j for every j up to 99, each three times, apart: the most
// frequent pair is always the code just made and the next value, so left
// alone the codes would nest about a hundred deep.
Bytes nesting_words() {
    Bytes b;
    for (std::uint8_t j = 1; j < 100; ++j)
        for (int copy = 0; copy < 3; ++copy) {
            for (std::uint8_t v = 0; v <= j; ++v) b.push_back(v);
            b.push_back(0xFF);
        }
    return b;
}

// Every byte value once per 256, in a shuffled order: byte-pair finds no
// free code, so a sub-block packs to exactly its input size.
Bytes all_values(std::size_t n, std::uint64_t seed) {
    kit::Prng rng{seed};
    Bytes b(n);
    for (std::size_t start = 0; start < n; start += 256) {
        std::uint8_t block[256];
        for (unsigned v = 0; v < 256; ++v) block[v] = static_cast<std::uint8_t>(v);
        for (unsigned v = 255; v > 0; --v) std::swap(block[v], block[rng.below(v + 1)]);
        for (std::size_t k = 0; k < 256 && start + k < n; ++k) b[start + k] = block[k];
    }
    return b;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    Bytes decoded;
};

std::vector<Case> round_trip_cases() {
    return {
        {"empty", {}},
        {"one byte", {0x7F}},
        {"one zero", {0x00}},
        {"two bytes", {0x00, 0x01}},
        {"three zeros", run_of(3, 0)},
        {"zeros 18", run_of(18, 0)},
        {"zeros 4000", run_of(4000, 0)},
        {"run of 0xAB 5000", run_of(5000, 0xAB)},
        {"run ending 1 byte after a match", concat(run_of(20, 9), {1})},
        {"run ending 17 bytes into a match", run_of(35, 9)},
        {"noise 2000", noise(2000, 1)},
        {"noise of 4 values 10000", noise(10000, 2, 4)},
        {"noise of 2 values 9000", noise(9000, 3, 2)},
        {"zeros then noise", concat(run_of(100, 0), noise(300, 4))},
        {"picture 320x200", picture_like(320, 200, 5)},
        {"picture 512x768 (the largest block)", picture_like(512, 768, 6)},
        {"all values 65535 (one full sub-block)", all_values(65535, 7)},
        {"all values 65536 (one byte into a second)", all_values(65536, 8)},
        {"all values 131070 (two full sub-blocks)", all_values(131070, 9)},
        {"many pairs 30000", many_pairs(30000, 10)},
        {"words that nest pairs past the depth limit", nesting_words()},
        {"noise, a picture, noise", concat(concat(noise(20000, 12), picture_like(200, 100, 13)), noise(70000, 14))},
        {"text", Bytes{'a', 'b', 'r', 'a', 'c', 'a', 'd', 'a', 'b', 'r', 'a', ' ', 'a', 'b', 'r', 'a', 'c', 'a',
                       'd', 'a', 'b', 'r', 'a'}},
    };
}

// The block decoded with both decoders into a destination of exactly its
// length: it must fill it, take every byte of the block and need no more room.
void expect_decodes_to(const Bytes& block, const Bytes& decoded, const std::string& what) {
    Bytes fast(decoded.size() + 1, 0xCD);
    const DecodedBlock f = decode_block(block, std::span<std::uint8_t>(fast).first(decoded.size()));
    EXPECT_EQ(f.fault, DecodeFault::none) << what;
    EXPECT_EQ(static_cast<std::size_t>(f.consumed), block.size()) << what;
    EXPECT_EQ(static_cast<std::size_t>(f.produced), decoded.size()) << what;
    EXPECT_EQ(fast.back(), 0xCD) << what;
    fast.pop_back();
    EXPECT_TRUE(fast == decoded) << what << ": decode_block gives other bytes";

    Bytes plain(decoded.size(), 0xCD);
    const ReferenceResult r = reference_decode(block, plain);
    EXPECT_TRUE(r.ok) << what;
    EXPECT_EQ(r.consumed, block.size()) << what;
    EXPECT_EQ(r.produced, decoded.size()) << what;
    EXPECT_TRUE(plain == decoded) << what << ": the reference decoder gives other bytes";
}

TEST(EncodeBlock, RoundTripsThroughBothDecoders) {
    for (const Case& c : round_trip_cases()) {
        for (const std::uint8_t method : {std::uint8_t{2}, std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{0xFF}}) {
            const std::string what = std::string(c.name) + ", method " + std::to_string(method);
            Bytes block{0xEE};  // whatever `out` held before is replaced
            std::string error;
            ASSERT_TRUE(encode_block(method, c.decoded, block, error)) << what << ": " << error;
            ASSERT_GE(block.size(), 8u) << what;
            EXPECT_EQ(block[0], 0) << what;
            EXPECT_EQ(block[1], 0) << what;
            EXPECT_EQ(block[2], 0) << what;
            EXPECT_EQ(block[3], method) << what;
            EXPECT_EQ(test_support::le32(block, 4), c.decoded.size()) << what;
            expect_decodes_to(block, c.decoded, what);
        }
    }
}

TEST(EncodeBlock, KeepsTheOriginalHeaderBytes) {
    const Bytes decoded = picture_like(64, 40, 11);
    struct HeaderCase {
        std::uint8_t header[8];
    };
    const HeaderCase cases[] = {
        {{0x46, 0xA5, 0x5A, 0x02, 0x10, 0x20, 0x30, 0x00}},  // a chain's LZSS block, old length
        {{0x00, 0x12, 0x34, 0x07, 0xFF, 0xFF, 0xFF, 0x7F}},  // byte-pair under method 7
    };
    for (const HeaderCase& h : cases) {
        Bytes block;
        std::string error;
        ASSERT_TRUE(encode_block_like(std::span<const std::uint8_t, 8>(h.header), decoded, block, error)) << error;
        EXPECT_TRUE(std::equal(h.header, h.header + 4, block.begin())) << int(h.header[3]);
        EXPECT_EQ(test_support::le32(block, 4), decoded.size());
        expect_decodes_to(block, decoded, "method " + std::to_string(h.header[3]));
    }
}

TEST(EncodeBlock, RefusesABlockLongerThanTheDecodeBuffer) {
    const Bytes too_long(encode_max_decoded + 1, 0);
    for (const std::uint8_t method : {std::uint8_t{2}, std::uint8_t{1}}) {
        Bytes block{1, 2, 3};
        std::string error;
        EXPECT_FALSE(encode_block(method, too_long, block, error)) << int(method);
        EXPECT_TRUE(block.empty()) << int(method);
        EXPECT_NE(error.find("393217"), std::string::npos) << error;
    }
    // The longest that fits is coded.
    Bytes block;
    std::string error;
    EXPECT_TRUE(encode_block(2, Bytes(encode_max_decoded, 0), block, error)) << error;
}

// --- LZSS: the shortest stream ------------------------------------------------

// The fewest bytes any LZSS stream of `decoded` can take, found the slow way:
// at every position every ring distance is tried, the byte a match reads
// worked out as the decoder's ring would hold it.
std::size_t shortest_lzss_bytes(const Bytes& decoded) {
    const std::size_t n = decoded.size();
    std::vector<std::size_t> longest(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t limit = std::min<std::size_t>(18, n - i);
        for (std::size_t back = 1; back <= 4096; ++back) {
            std::size_t length = 0;
            while (length < limit) {
                const std::size_t from = i + length;  // the output byte being made
                const std::uint8_t ring_byte = from >= back ? decoded[from - back] : 0;
                if (ring_byte != decoded[from]) break;
                ++length;
            }
            longest[i] = std::max(longest[i], length);
        }
    }
    std::vector<std::size_t> bits(n + 1, 0);
    for (std::size_t i = n; i-- > 0;) {
        bits[i] = 9 + bits[i + 1];
        for (std::size_t length = 3; length <= longest[i]; ++length) bits[i] = std::min(bits[i], 17 + bits[i + length]);
    }
    return (bits[0] + 7) / 8;
}

TEST(EncodeLzss, StreamsAreAsShortAsTheFormatAllows) {
    const Case cases[] = {
        {"zeros 64", run_of(64, 0)},
        {"zeros then a pattern", concat(run_of(30, 0), Bytes{1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3})},
        {"a pattern of zeros and ones", concat(Bytes{0, 0, 0, 1}, concat(run_of(40, 0), Bytes{0, 0, 1, 0, 0, 0}))},
        {"noise of 2 values", noise(3000, 21, 2)},
        {"noise of 3 values", noise(6000, 22, 3)},
        {"picture 96x60", picture_like(96, 60, 23)},
        {"a repeat more than 4096 back", concat(concat(noise(50, 24), noise(4100, 25)), noise(50, 24))},
        {"a repeat exactly 4096 back", concat(concat(noise(40, 26), noise(4056, 27)), noise(40, 26))},
        // Long enough that the search trees' nodes go round their ring of
        // positions several times.
        {"noise of 3 values, 30000 bytes", noise(30000, 28, 3)},
        {"picture 200x150", picture_like(200, 150, 29)},
    };
    for (const Case& c : cases) {
        Bytes stream;
        encode_lzss(c.decoded, stream);
        EXPECT_EQ(stream.size(), shortest_lzss_bytes(c.decoded)) << c.name;
        expect_decodes_to(concat(test_support::block_header(2, static_cast<std::uint32_t>(c.decoded.size()), 0),
                                 stream),
                          c.decoded, c.name);
    }
}

TEST(EncodeLzss, UsesTheZeroFilledRingStart) {
    // 18 zeros are one match into the ring's start: a flag byte and two bytes.
    Bytes stream;
    encode_lzss(run_of(18, 0), stream);
    EXPECT_EQ(stream.size(), 3u);
    EXPECT_EQ(stream[0] & 1, 0) << "the first item must be a match";
}

// --- Byte-pair: inside the decoder's limits -----------------------------------

struct SubBlockFacts {
    std::size_t sub_blocks = 0;
    std::size_t largest_packed = 0;
    unsigned deepest = 0;  // the most pair codes nested in one code's expansion
    std::size_t most_stacked = 0;  // the most entries the decoder's stack holds at once
    bool well_formed = true;
};

unsigned nesting(const std::uint8_t (&left)[256], const std::uint8_t (&right)[256], unsigned code, unsigned level) {
    if (left[code] == code || level > 300) return 0;
    return 1 + std::max(nesting(left, right, left[code], level + 1), nesting(left, right, right[code], level + 1));
}

// Reads a byte-pair stream's sub-blocks as the decoder does and notes their
// packed sizes and the nesting of the codes they use.
SubBlockFacts read_sub_blocks(const Bytes& stream, std::size_t length) {
    SubBlockFacts facts;
    std::size_t at = 0, produced = 0;
    std::uint8_t left[256], right[256] = {};
    auto next = [&](std::uint8_t& b) {
        if (at >= stream.size()) return facts.well_formed = false;
        b = stream[at++];
        return true;
    };
    while (produced < length && facts.well_formed) {
        for (unsigned c = 0; c < 256; ++c) left[c] = static_cast<std::uint8_t>(c);
        unsigned code = 0;
        std::uint8_t count = 0, b = 0;
        while (code < 256 && next(count)) {
            unsigned entries = count + 1u;
            if (count >= 128) {
                code += count - 127u;
                entries = 1;
            }
            for (unsigned e = 0; e < entries && code < 256 && next(b); ++e, ++code) {
                left[code] = b;
                if (b != code) next(right[code]);
            }
        }
        std::uint8_t high = 0, low = 0;
        if (!next(high) || !next(low)) break;
        const std::size_t packed = std::size_t{high} << 8 | low;
        facts.largest_packed = std::max(facts.largest_packed, packed);
        ++facts.sub_blocks;
        std::size_t out = 0;
        for (std::size_t k = 0; k < packed && next(b); ++k) {
            facts.deepest = std::max(facts.deepest, nesting(left, right, b, 0));
            // Expanded as the decoder does, counting the bytes and the stack.
            std::vector<std::uint8_t> pending{b};
            while (!pending.empty()) {
                facts.most_stacked = std::max(facts.most_stacked, pending.size());
                const std::uint8_t c = pending.back();
                pending.pop_back();
                if (left[c] == c) {
                    ++out;
                } else {
                    pending.push_back(right[c]);
                    pending.push_back(left[c]);
                }
            }
        }
        if (out == 0) facts.well_formed = false;  // an empty sub-block is never needed
        produced += out;
    }
    if (produced != length || at != stream.size()) facts.well_formed = false;
    return facts;
}

TEST(EncodeBytePair, SubBlocksStayInsideTheDecodersLimits) {
    for (const Case& c : round_trip_cases()) {
        Bytes stream;
        std::string error;
        ASSERT_TRUE(encode_byte_pair(c.decoded, stream, error)) << c.name << ": " << error;
        const SubBlockFacts facts = read_sub_blocks(stream, c.decoded.size());
        EXPECT_TRUE(facts.well_formed) << c.name;
        EXPECT_LE(facts.largest_packed, 65535u) << c.name;
        EXPECT_LE(facts.deepest, byte_pair_depth_limit) << c.name;
        EXPECT_LE(facts.most_stacked, byte_pair_depth_limit + 1) << c.name;
        EXPECT_LT(facts.most_stacked, pair_stack_entries / 8) << c.name;
        const std::size_t fewest = (c.decoded.size() + byte_pair_sub_block_limit - 1) / byte_pair_sub_block_limit;
        EXPECT_GE(facts.sub_blocks, fewest) << c.name;
    }
}

TEST(EncodeBytePair, TheDepthLimitHolds) {
    Bytes stream;
    std::string error;
    ASSERT_TRUE(encode_byte_pair(nesting_words(), stream, error));
    const SubBlockFacts facts = read_sub_blocks(stream, nesting_words().size());
    EXPECT_TRUE(facts.well_formed);
    EXPECT_EQ(facts.deepest, byte_pair_depth_limit);
}

TEST(EncodeBytePair, PacksWhatRepeatsAndOnlyThat) {
    struct SizeCase {
        const char* name;
        Bytes decoded;
        std::size_t at_most;  // coded bytes
        std::size_t at_least;
    };
    const SizeCase cases[] = {
        // No free code: table (a skip, code 128 as itself, a skip), size, the bytes.
        {"all values 65535", all_values(65535, 31), 3 + 2 + 65535, 3 + 2 + 65535},
        // A run nests pairs of pairs: a handful of codes for 5000 bytes.
        {"run of 5000", run_of(5000, 0xAB), 80, 8},
        {"many pairs 30000", many_pairs(30000, 32), 30000 * 3 / 4, 1000},
    };
    for (const SizeCase& c : cases) {
        Bytes stream;
        std::string error;
        ASSERT_TRUE(encode_byte_pair(c.decoded, stream, error)) << c.name;
        EXPECT_LE(stream.size(), c.at_most) << c.name;
        EXPECT_GE(stream.size(), c.at_least) << c.name;
    }
}

TEST(EncodeBlock, NothingCarriesFromOneCallToTheNext) {
    // The encoders keep their working areas: a block coded after others must
    // come out as it does first.
    const Bytes first = picture_like(120, 90, 41);
    for (const std::uint8_t method : {std::uint8_t{2}, std::uint8_t{1}}) {
        Bytes alone, again, other;
        std::string error;
        ASSERT_TRUE(encode_block(method, first, alone, error));
        for (const Case& c : round_trip_cases()) ASSERT_TRUE(encode_block(method, c.decoded, other, error)) << c.name;
        ASSERT_TRUE(encode_block(method, first, again, error));
        EXPECT_TRUE(alone == again) << int(method);
    }
}

// --- Byte-pair cuts at record edges -------------------------------------------

// A paletted block as the archive holds one: an 8-byte record, 256 colour
// words (15-bit, so nearly every byte value), then the pixels in few colours.
struct PalettedBlock {
    Bytes decoded;
    std::vector<std::size_t> record_edges;
};

PalettedBlock paletted_block(int width, int height, std::uint64_t seed) {
    kit::Prng rng{seed};
    PalettedBlock b;
    b.decoded.assign(8, 0);
    b.decoded[4] = static_cast<std::uint8_t>(width / 2);
    b.decoded[6] = static_cast<std::uint8_t>(height);
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t colour = rng.below(0x8000);
        b.decoded.push_back(static_cast<std::uint8_t>(colour));
        b.decoded.push_back(static_cast<std::uint8_t>(colour >> 8));
    }
    const Bytes pixels = picture_like(width, height, seed + 1);
    b.decoded.insert(b.decoded.end(), pixels.begin(), pixels.end());
    b.record_edges = {8, 8 + 512};
    return b;
}

std::size_t byte_pair_size(const Bytes& decoded, std::span<const std::size_t> hints = {}) {
    Bytes stream;
    std::string error;
    EXPECT_TRUE(encode_byte_pair(decoded, stream, error, hints)) << error;
    return stream.size();
}

TEST(EncodeBytePair, CutsAtTheRecordEdgesItIsGiven) {
    // The palette's byte values leave few codes free for the pixels' pairs
    // unless a sub-block ends where the palette does: with its edges the
    // block codes no larger than its records coded one by one.
    for (const auto& [width, height] : {std::pair{64, 40}, std::pair{120, 90}, std::pair{300, 200}}) {
        const PalettedBlock b = paletted_block(width, height, static_cast<std::uint64_t>(width));
        const std::string what = std::to_string(width) + "x" + std::to_string(height);
        const std::size_t with_edges = byte_pair_size(b.decoded, b.record_edges);
        std::size_t record_by_record = 0;
        std::size_t from = 0;
        for (const std::size_t to : {b.record_edges[0], b.record_edges[1], b.decoded.size()}) {
            record_by_record += byte_pair_size(Bytes(b.decoded.begin() + static_cast<std::ptrdiff_t>(from),
                                                     b.decoded.begin() + static_cast<std::ptrdiff_t>(to)));
            from = to;
        }
        EXPECT_LE(with_edges, record_by_record) << what;
        EXPECT_LE(with_edges, byte_pair_size(b.decoded)) << what;

        Bytes block;
        std::string error;
        const std::uint8_t header[8] = {0x46, 1, 2, 7, 0, 0, 0, 0};
        ASSERT_TRUE(encode_block_like(std::span<const std::uint8_t, 8>(header), b.decoded, b.record_edges, block,
                                      error))
            << error;
        EXPECT_EQ(block.size(), 8 + with_edges) << what;
        expect_decodes_to(block, b.decoded, what);
    }
}

TEST(EncodeBytePair, AnyHintsGiveACorrectBlock) {
    // Hints are a search aid from outside the encoder: unsorted, repeated,
    // out of range, far too many or none at all, the block decodes exactly
    // and keeps to the decoder's limits.
    const PalettedBlock paletted = paletted_block(90, 60, 51);
    const Bytes& decoded = paletted.decoded;
    const std::size_t n = decoded.size();
    std::vector<std::size_t> every_position(n + 2);
    for (std::size_t i = 0; i < every_position.size(); ++i) every_position[i] = i;
    struct HintCase {
        const char* name;
        std::vector<std::size_t> hints;
    };
    const HintCase cases[] = {
        {"none", {}},
        {"the record edges", paletted.record_edges},
        {"reversed", {520, 8}},
        {"repeated", {8, 8, 8, 520, 520}},
        {"0, the length and past it", {0, n, n + 1, SIZE_MAX}},
        {"one byte from either end", {1, n - 1}},
        {"every position (thinned)", every_position},
        {"sub-block limit apart", {byte_pair_sub_block_limit}},
    };
    for (const HintCase& c : cases) {
        Bytes stream;
        std::string error;
        ASSERT_TRUE(encode_byte_pair(decoded, stream, error, c.hints)) << c.name << ": " << error;
        const SubBlockFacts facts = read_sub_blocks(stream, n);
        EXPECT_TRUE(facts.well_formed) << c.name;
        EXPECT_LE(facts.largest_packed, 65535u) << c.name;
        EXPECT_LE(facts.deepest, byte_pair_depth_limit) << c.name;
        expect_decodes_to(concat(test_support::block_header(1, static_cast<std::uint32_t>(n), 0), stream), decoded,
                          c.name);
    }
    // Hints on a block longer than two sub-blocks: cuts on either side of the
    // sub-block limit.
    const Bytes long_block = concat(all_values(70000, 52), picture_like(300, 200, 53));
    const std::vector<std::size_t> hints = {1, 65535, 65536, 70000, 70001, 130000};
    Bytes stream;
    std::string error;
    ASSERT_TRUE(encode_byte_pair(long_block, stream, error, hints)) << error;
    EXPECT_TRUE(read_sub_blocks(stream, long_block.size()).well_formed);
    expect_decodes_to(concat(test_support::block_header(1, static_cast<std::uint32_t>(long_block.size()), 0), stream),
                      long_block, "long block");
}

TEST(EncodeBlock, LzssIgnoresTheHints) {
    const PalettedBlock b = paletted_block(64, 40, 61);
    const std::uint8_t header[8] = {0, 0, 0, 2, 0, 0, 0, 0};
    Bytes with, without;
    std::string error;
    ASSERT_TRUE(encode_block_like(std::span<const std::uint8_t, 8>(header), b.decoded, b.record_edges, with, error));
    ASSERT_TRUE(encode_block_like(std::span<const std::uint8_t, 8>(header), b.decoded, without, error));
    EXPECT_TRUE(with == without);
}

// --- Against the classic public encoders --------------------------------------

TEST(EncodeBlock, AgainstTheClassicEncodersVectors) {
    const char* names[] = {"zeros_64",        "text_short",       "runs_40x30",       "few_colours_120x60",
                           "gradient_256x40", "noise_2000",       "runs_300x200",     "few_colours_5000",
                           "few_colours_5001", "mixed_20000"};
    const std::filesystem::path folder = DAT2BMP_VECTORS;
    std::size_t ours_lzss = 0, theirs_lzss = 0, ours_bpe = 0, theirs_bpe = 0;
    // The table of sizes: the classic encoders' streams beside ours.
    std::ostringstream table;
    auto row = [&table](const std::string& name, const std::string& raw, std::size_t a, std::size_t b, std::size_t c,
                        std::size_t d) {
        table << std::left << std::setw(20) << name << std::right << std::setw(8) << raw << std::setw(8) << a
              << std::setw(8) << b << std::setw(8) << c << std::setw(8) << d << "\n";
    };
    table << std::left << std::setw(20) << "vector" << std::right << std::setw(8) << "raw" << std::setw(8) << "lzss"
          << std::setw(8) << "ours" << std::setw(8) << "bpe" << std::setw(8) << "ours" << "\n";
    for (const char* name : names) {
        const Bytes raw = test_support::read_file(folder / (std::string(name) + ".raw"));
        const Bytes lzss = test_support::read_file(folder / (std::string(name) + ".lzss"));
        const Bytes bpe = test_support::read_file(folder / (std::string(name) + ".bpe"));
        ASSERT_FALSE(raw.empty()) << name;
        ASSERT_FALSE(lzss.empty()) << name;
        ASSERT_FALSE(bpe.empty()) << name;
        Bytes our_lzss, our_bpe;
        std::string error;
        encode_lzss(raw, our_lzss);
        ASSERT_TRUE(encode_byte_pair(raw, our_bpe, error)) << name;
        EXPECT_LE(our_lzss.size(), lzss.size()) << name;
        // The classic byte-pair compressor takes pairs in another order and
        // may end on an empty sub-block; on one case or another either order
        // wins by a few bytes, never by more than 1%.
        EXPECT_LE(our_bpe.size() * 100, bpe.size() * 101) << name;
        row(name, std::to_string(raw.size()), lzss.size(), our_lzss.size(), bpe.size(), our_bpe.size());
        ours_lzss += our_lzss.size();
        theirs_lzss += lzss.size();
        ours_bpe += our_bpe.size();
        theirs_bpe += bpe.size();
    }
    row("total", "", theirs_lzss, ours_lzss, theirs_bpe, ours_bpe);
    std::cout << table.str();
    EXPECT_LE(ours_lzss, theirs_lzss);
    EXPECT_LE(ours_bpe, theirs_bpe);
}

}  // namespace
