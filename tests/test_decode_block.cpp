#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "decode/decode_block.h"
#include "decode/reference_decoder.h"
#include "test_support.h"

using namespace test_support;

namespace {

struct Result {
    DecodedBlock block;
    ByteVector output;
};

Result decode(const ByteVector& source, std::size_t capacity = block_buffer_bytes) {
    Result result;
    result.output.assign(capacity, 0xCC);
    result.block = decode_block(source, result.output);
    result.output.resize(static_cast<std::size_t>(result.block.produced));
    return result;
}

ByteVector with_header(std::uint8_t method, std::uint32_t length, ByteVector coded) {
    ByteVector block = block_header(method, length);
    block.resize(block_header_bytes + coded.size());
    std::copy(coded.begin(), coded.end(), block.begin() + block_header_bytes);
    return block;
}

ByteVector text(const std::string& s) { return ByteVector(s.begin(), s.end()); }

// Coded data that must decode without fault to `expected`, taking all of it.
struct DecodeCase {
    const char* what;
    std::uint32_t length;
    ByteVector coded;
    ByteVector expected;
};

// One pair-table entry: `code` stands for `left` then `right`.
struct Pair {
    unsigned code;
    std::uint8_t left;
    std::uint8_t right;
};

// A byte-pair sub-block: a table giving `pairs` (in rising code order, every
// other code literal), the packed size and the packed codes. Every entry is a
// run of its own, reached by skips of at most 128 codes; a skip is always
// followed by one entry, given as a literal where no pair falls there.
ByteVector sub_block(const std::vector<Pair>& pairs, const ByteVector& packed) {
    ByteVector bytes;
    unsigned code = 0;
    auto skip_to = [&](unsigned target) {
        while (target - code > 128) {
            bytes.push_back(0xFF);  // skip 128, then one entry: that code as itself
            code += 128;
            bytes.push_back(static_cast<std::uint8_t>(code));
            ++code;
        }
    };
    for (const Pair& p : pairs) {
        skip_to(p.code);
        bytes.push_back(p.code == code ? 0x00 : static_cast<std::uint8_t>(127 + p.code - code));
        bytes.push_back(p.left);
        bytes.push_back(p.right);
        code = p.code + 1;
    }
    if (code < 256) {
        skip_to(256);
        if (code < 256) bytes.push_back(static_cast<std::uint8_t>(127 + 256 - code));
    }
    bytes.push_back(static_cast<std::uint8_t>(packed.size() >> 8));
    bytes.push_back(static_cast<std::uint8_t>(packed.size()));
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    return bytes;
}

ByteVector joined(std::initializer_list<ByteVector> parts) {
    ByteVector bytes;
    for (const ByteVector& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

}  // namespace

TEST(DecodeBlock, EmptyOrNegativeLengthTakesOnlyTheHeader) {
    for (std::uint8_t method : {2, 0, 7}) {
        for (std::uint32_t length : {0u, 0x80000000u, 0xFFFFFFFFu}) {
            const Result r = decode(with_header(method, length, {0x00, 0x11, 0x22}));
            EXPECT_EQ(r.block.fault, DecodeFault::none);
            EXPECT_EQ(r.block.consumed, 8) << int(method) << " " << length;
            EXPECT_EQ(r.block.produced, 0);
        }
    }
}

TEST(DecodeBlock, LzssItems) {
    const DecodeCase cases[] = {
        {"eight literals", 8, {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, text("abcdefgh")},
        // A first match reads ring positions never written: the ring starts with zeros.
        {"match into the zero-filled ring", 5, {0x00, 0x10, 0x02}, ByteVector(5, 0)},
        // 0xEE 0xF0 is position 0xFEE, where writing started, with length 3.
        {"match at the start position", 6, {0x07, 'A', 'B', 'C', 0xEE, 0xF0}, text("ABCABC")},
        // A match one byte behind the write position repeats the byte it produces.
        {"overlapping match", 19, {0x01, 'x', 0xEE, 0xFF}, ByteVector(19, 'x')},
        // The length is compared only between items: the last match is copied whole.
        {"last match runs past the length", 5, {0x03, 'a', 'b', 0xEE, 0xFF},
         text("ababababababababab" "ab")},
        // Bytes before the first output are zeros, later ones come from the output.
        {"match half before the start", 9, {0x07, 'p', 'q', 'r', 0xEB, 0xF3}, {'p', 'q', 'r', 0, 0, 0, 'p', 'q', 'r'}},
    };
    for (const DecodeCase& c : cases) {
        const Result r = decode(with_header(2, c.length, c.coded));
        EXPECT_EQ(r.block.fault, DecodeFault::none) << c.what;
        EXPECT_EQ(r.block.consumed, static_cast<std::int32_t>(8 + c.coded.size())) << c.what;
        EXPECT_EQ(r.output, c.expected) << c.what;
    }
}

TEST(DecodeBlock, BytePairTables) {
    const DecodeCase cases[] = {
        // Skip 128 codes, give code 128 as itself, skip past 255: all literal.
        {"table of literals only", 3, {0xFF, 0x80, 0xFF, 0x00, 0x03, 'x', 0x80, 'z'}, {'x', 0x80, 'z'}},
        // Code 0 stands for "ab"; code 1 for code 0 followed by 'c' (left half
        // first). A skip is always followed by one entry: code 130 as itself.
        {"nested pairs", 6, {0x01, 'a', 'b', 0x00, 'c', 0xFF, 0x82, 0xFF, 0x00, 0x03, 0x01, 0x00, 'q'},
         text("abcabq")},
        // Two sub-blocks: the second has its own table, and code 0 is literal there.
        {"two sub-blocks", 4,
         {0x00, 'h', 'i', 0xFF, 0x81, 0xFF, 0x00, 0x01, 0x00,  // sub-block 1: code 0 = "hi"; "hi"
          0xFF, 0x80, 0xFF, 0x00, 0x02, 0x00, 0x00},            // sub-block 2: no pairs; two zero bytes
         {'h', 'i', 0, 0}},
        // A sub-block is always expanded whole, however far past the length.
        {"sub-block past the length", 1, {0xFF, 0x80, 0xFF, 0x00, 0x04, 'w', 'x', 'y', 'z'}, text("wxyz")},
    };
    for (const DecodeCase& c : cases) {
        for (std::uint8_t method : {0, 1, 3, 0xFF}) {
            const Result r = decode(with_header(method, c.length, c.coded));
            EXPECT_EQ(r.block.fault, DecodeFault::none) << c.what;
            EXPECT_EQ(r.block.consumed, static_cast<std::int32_t>(8 + c.coded.size())) << c.what;
            EXPECT_EQ(r.output, c.expected) << c.what;
        }
    }
}

// One LZSS item: a literal byte, or a match `distance` bytes back of `length` bytes.
struct LzssItem {
    bool literal;
    std::uint8_t byte;
    unsigned distance;
    unsigned length;
};

// The coded items: a flag byte before every eight, a match as the ring
// position `distance` behind the write position (which starts at 4078).
ByteVector lzss_items(const std::vector<LzssItem>& items) {
    ByteVector coded;
    std::size_t flag_at = 0;
    std::size_t op = 0;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k % 8 == 0) {
            flag_at = coded.size();
            coded.push_back(0);
        }
        const LzssItem& item = items[k];
        if (item.literal) {
            coded[flag_at] |= static_cast<std::uint8_t>(1u << (k % 8));
            coded.push_back(item.byte);
            op += 1;
        } else {
            const std::size_t position = (4078 + op - item.distance) & 0xFFF;
            coded.push_back(static_cast<std::uint8_t>(position));
            coded.push_back(static_cast<std::uint8_t>((position >> 4 & 0xF0) | (item.length - 3)));
            op += item.length;
        }
    }
    return coded;
}

// Matches at every distance up to past a word and a match's length, of
// lengths around a word's and the longest, many in a row and between
// literals, so that they go through both the group path and the careful one
// near the end, into a destination of exactly the bytes they give: the bytes
// and counts of the plain decoder, nothing written past the end.
TEST(DecodeBlock, LzssMatchesAtEveryCloseDistance) {
    for (unsigned distance = 1; distance <= 24; ++distance) {
        for (unsigned length : {3u, 7u, 8u, 9u, 16u, 17u, 18u}) {
            std::vector<LzssItem> items;
            for (unsigned k = 0; k < 24; ++k) items.push_back({true, std::uint8_t('A' + k), 0, 0});
            for (unsigned k = 0; k < 60; ++k) {
                items.push_back({false, 0, distance, length});
                if (k % 3 == 2) items.push_back({true, std::uint8_t('a' + k % 26), 0, 0});
            }
            std::size_t produced = 0;
            for (const LzssItem& item : items) produced += item.literal ? 1 : item.length;
            const ByteVector source = with_header(2, static_cast<std::uint32_t>(produced), lzss_items(items));
            ByteVector plain(produced);
            const ReferenceResult expected = reference_decode(source, plain);
            ASSERT_TRUE(expected.ok);
            ByteVector buffer(produced + 64, 0xCC);
            const DecodedBlock r = decode_block(source, std::span<std::uint8_t>(buffer).first(produced));
            EXPECT_EQ(r.fault, DecodeFault::none) << distance << " " << length;
            EXPECT_EQ(r.consumed, static_cast<std::int32_t>(source.size())) << distance << " " << length;
            EXPECT_EQ(r.produced, static_cast<std::int32_t>(produced)) << distance << " " << length;
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin())) << distance << " " << length;
            EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(produced), buffer.end(),
                                    [](std::uint8_t b) { return b == 0xCC; }))
                << distance << " " << length;
        }
    }
}

// Items of every kind one after another in a drawn order, as pictures mix
// them: runs of one byte right after a far match, after another run and
// after literals, close and far matches, matches into the ring's zero-filled
// start. Each match takes a path of its own, and what one leaves behind (the
// byte before the next, a word of scratch) must not leak into the next.
TEST(DecodeBlock, LzssMixedItemsAgreeWithThePlainDecoder) {
    const unsigned distances[] = {1, 1, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 18, 19, 24, 100, 4095, 4096};
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        std::uint32_t state = seed * 2654435761u;
        const auto draw = [&state](std::uint32_t n) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % n;
        };
        std::vector<LzssItem> items;
        std::size_t produced = 0;
        while (produced < 3000) {
            if (draw(3) == 0) {
                items.push_back({true, static_cast<std::uint8_t>(draw(256)), 0, 0});
                produced += 1;
            } else {
                const unsigned length = 3 + draw(16);
                items.push_back({false, 0, distances[draw(std::size(distances))], length});
                produced += length;
            }
        }
        const ByteVector source = with_header(2, static_cast<std::uint32_t>(produced), lzss_items(items));
        ByteVector plain(produced);
        const ReferenceResult expected = reference_decode(source, plain);
        ASSERT_TRUE(expected.ok) << seed;
        ByteVector buffer(produced);
        const DecodedBlock r = decode_block(source, buffer);
        EXPECT_EQ(r.fault, DecodeFault::none) << seed;
        EXPECT_EQ(r.consumed, static_cast<std::int32_t>(source.size())) << seed;
        EXPECT_EQ(r.produced, static_cast<std::int32_t>(produced)) << seed;
        EXPECT_EQ(buffer, plain) << seed;
    }
}

// A group of eight longest matches writes the furthest past its start:
// followed by a few literals at the block's end, it meets the destination's
// end at every offset. Nothing may be written past it.
TEST(DecodeBlock, LzssLongestMatchesStopAtTheDestinationsEnd) {
    for (unsigned distance : {1u, 20u}) {
        for (unsigned groups = 1; groups <= 3; ++groups) {
            for (unsigned trailing = 0; trailing <= 12; ++trailing) {
                std::vector<LzssItem> items;
                for (unsigned k = 0; k < 8; ++k) items.push_back({true, std::uint8_t('a' + k), 0, 0});
                for (unsigned k = 0; k < 8 * groups; ++k) items.push_back({false, 0, distance, 18});
                for (unsigned k = 0; k < trailing; ++k) items.push_back({true, std::uint8_t('A' + k), 0, 0});
                const std::size_t produced = 8 + 18 * 8 * groups + trailing;
                const ByteVector source = with_header(2, static_cast<std::uint32_t>(produced), lzss_items(items));
                ByteVector plain(produced);
                ASSERT_TRUE(reference_decode(source, plain).ok);
                ByteVector buffer(produced + 32, 0xCC);
                const DecodedBlock r = decode_block(source, std::span<std::uint8_t>(buffer).first(produced));
                const std::string where = std::to_string(distance) + " " + std::to_string(groups) + " " +
                                          std::to_string(trailing);
                EXPECT_EQ(r.fault, DecodeFault::none) << where;
                EXPECT_EQ(r.produced, static_cast<std::int32_t>(produced)) << where;
                EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin())) << where;
                EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(produced), buffer.end(),
                                        [](std::uint8_t b) { return b == 0xCC; }))
                    << where;
            }
        }
    }
}

TEST(DecodeBlock, ConsumedCountFindsTheNextBlock) {
    ByteVector chain = with_header(2, 3, {0x07, 'a', 'b', 'c'});
    const std::size_t second = chain.size();
    const ByteVector next = with_header(0, 2, {0xFF, 0x80, 0xFF, 0x00, 0x02, 'd', 'e'});
    chain.insert(chain.end(), next.begin(), next.end());

    const Result first = decode(chain);
    ASSERT_EQ(first.block.consumed, static_cast<std::int32_t>(second));
    const Result after = decode(ByteVector(chain.begin() + first.block.consumed, chain.end()));
    EXPECT_EQ(after.output, text("de"));
    EXPECT_EQ(after.block.consumed, static_cast<std::int32_t>(next.size()));
}

TEST(DecodeBlock, DamageIsReportedNotTrusted) {
    struct Case {
        const char* what;
        ByteVector source;
        std::size_t capacity;
        DecodeFault fault;
    };
    // Code 0 expands to code 1 and 'x', code 1 to code 0 and 'y': no end.
    const ByteVector deep_cycle = {0x01, 0x01, 'x', 0x00, 'y', 0xFF, 0x82, 0xFF, 0x00, 0x01, 0x00};
    const Case cases[] = {
        {"header cut short", {0x46, 0, 0, 2, 5, 0, 0}, 64, DecodeFault::data_ends_early},
        {"lzss flag byte missing", with_header(2, 4, {}), 64, DecodeFault::data_ends_early},
        {"lzss literal missing", with_header(2, 4, {0xFF, 'a'}), 64, DecodeFault::data_ends_early},
        {"lzss match half missing", with_header(2, 4, {0x00, 0x10}), 64, DecodeFault::data_ends_early},
        {"lzss literal past the buffer", with_header(2, 4, {0xFF, 'a', 'b', 'c', 'd'}), 3,
         DecodeFault::output_too_large},
        {"lzss match past the buffer", with_header(2, 4, {0x00, 0x10, 0x0F}), 17, DecodeFault::output_too_large},
        {"lzss length past the buffer", with_header(2, 0x7FFFFFFF, ByteVector(2000, 0)), 1000,
         DecodeFault::output_too_large},
        // A length past the destination can never decode: it fails before any
        // coded byte is read, whatever follows.
        {"length past the buffer, data cut short", with_header(0, 65, {0xFF}), 64, DecodeFault::output_too_large},
        {"pair table cut short", with_header(0, 4, {0x05, 'a'}), 64, DecodeFault::data_ends_early},
        {"packed size missing", with_header(0, 4, {0xFF, 0x80, 0xFF, 0x00}), 64, DecodeFault::data_ends_early},
        {"packed codes missing", with_header(0, 4, {0xFF, 0x80, 0xFF, 0x00, 0x05, 'a'}), 64,
         DecodeFault::data_ends_early},
        // Up to code 255 by skips, then a run of two entries: 255 and 256.
        {"pair table run past code 255", with_header(0, 4, {0xFF, 0x80, 0xFC, 0xFE, 0x01, 0xFF, 0x41, 0x42}), 64,
         DecodeFault::pair_table_overrun},
        {"pair expansion past the buffer", with_header(0, 4, {0x00, 'h', 'i', 0xFF, 0x81, 0xFF, 0x00, 0x01, 0x00}), 1,
         DecodeFault::output_too_large},
        {"endless pair cycle", with_header(0, 4, deep_cycle), 1 << 20, DecodeFault::pair_stack_overflow},
    };
    for (const Case& c : cases) {
        const Result r = decode(c.source, c.capacity);
        EXPECT_EQ(r.block.fault, c.fault) << c.what;
        EXPECT_LE(static_cast<std::size_t>(r.block.produced), c.capacity) << c.what;
        EXPECT_LE(static_cast<std::size_t>(r.block.consumed), c.source.size()) << c.what;
    }
}

TEST(DecodeBlock, WritesNothingPastItsDestination) {
    // A destination inside a larger buffer: the bytes after it must survive.
    ByteVector buffer(40, 0xCC);
    const ByteVector source = with_header(2, 30, {0x01, 'x', 0xEE, 0xFF, 0x00, 0xEE, 0xFF});
    const DecodedBlock r = decode_block(source, std::span<std::uint8_t>(buffer).first(20));
    EXPECT_EQ(r.fault, DecodeFault::output_too_large);
    for (std::size_t i = 20; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xCC) << i;
}

// Streams coded by the classic public encoders, without a block header.
TEST(DecodeBlock, ClassicEncoderVectors) {
    struct Vector {
        const char* name;
        std::size_t bpe_bytes_read;
    };
    const Vector vectors[] = {
        {"zeros_64", 18},         {"text_short", 25},          {"runs_40x30", 504},
        {"few_colours_120x60", 3145}, {"gradient_256x40", 10552}, {"noise_2000", 2036},
        {"runs_300x200", 37075},  {"few_colours_5000", 2291},  {"few_colours_5001", 2281},
        {"mixed_20000", 10298},
    };
    const std::filesystem::path folder = DAT2BMP_VECTORS;
    for (const Vector& v : vectors) {
        const ByteVector raw = read_file(folder / (std::string(v.name) + ".raw"));
        ASSERT_FALSE(raw.empty()) << v.name;
        const auto length = static_cast<std::uint32_t>(raw.size());

        const ByteVector lzss = read_file(folder / (std::string(v.name) + ".lzss"));
        const Result l = decode(with_header(2, length, lzss));
        EXPECT_EQ(l.block.fault, DecodeFault::none) << v.name;
        EXPECT_EQ(l.block.consumed, static_cast<std::int32_t>(8 + lzss.size())) << v.name;
        ASSERT_GE(l.output.size(), raw.size()) << v.name;
        EXPECT_EQ(ByteVector(l.output.begin(), l.output.begin() + raw.size()), raw) << v.name;

        const ByteVector bpe = read_file(folder / (std::string(v.name) + ".bpe"));
        const Result b = decode(with_header(1, length, bpe));
        EXPECT_EQ(b.block.fault, DecodeFault::none) << v.name;
        EXPECT_EQ(b.block.consumed, static_cast<std::int32_t>(8 + v.bpe_bytes_read)) << v.name;
        EXPECT_EQ(b.output, raw) << v.name;
    }
}

// Tables built to make the byte-pair decoder take every path between walking a
// code through the stack and copying an expansion it wrote before: deep and
// repeated nesting, expansions longer than the short ones kept beside the
// table, copies that meet the destination's end or the stack's limit, and
// tables that change between sub-blocks. Each block must decode exactly as the
// plain decoder does: the same bytes, counts and, where it fails, the same
// bytes written before the failure.
TEST(DecodeBlock, BytePairCopiesAgreeWithThePlainWalk) {
    // Codes 1..17 double: code k is code k - 1 twice, code 17 is 131,072 zeros.
    std::vector<Pair> doubling;
    for (unsigned k = 1; k <= 17; ++k) doubling.push_back({k, std::uint8_t(k - 1), std::uint8_t(k - 1)});
    // Codes 128..255 nest 127 deep on the left: code k is code k - 1 then the
    // literal k - 128, so code 255 is "ab" then the bytes 1, 2 .. 127 (129
    // bytes, each telling where it came from).
    std::vector<Pair> left_deep = {{128, 'a', 'b'}};
    for (unsigned k = 129; k <= 255; ++k) left_deep.push_back({k, std::uint8_t(k - 1), std::uint8_t(k - 128)});
    // The same depth on the right: code k is the literal k - 128, then code k - 1.
    std::vector<Pair> right_deep = {{128, 'a', 'b'}};
    for (unsigned k = 129; k <= 255; ++k) right_deep.push_back({k, std::uint8_t(k - 128), std::uint8_t(k - 1)});
    // Code 200 is 202 then 201, code 201 is 200 then 'b': an endless walk that
    // goes one entry deeper each time round and meets code 202 every time.
    // Code 202 (three pairs deep: "str" and "q") is written once at the top
    // and copied on each round until the stack's last entries, where a copy
    // would skip the failure the walk through it meets.
    const std::vector<Pair> deepening = {
        {200, 202, 201}, {201, 200, 'b'}, {202, 203, 'q'}, {203, 204, 'r'}, {204, 's', 't'}};
    // The same, with code 202's depth in its right half: 'q', then "str".
    const std::vector<Pair> deepening_right = {
        {200, 202, 201}, {201, 200, 'b'}, {202, 'q', 203}, {203, 204, 'r'}, {204, 205, 't'}, {205, 's', 'u'}};
    // The same, with code 202 made of earlier codes ("st", then 'r', then
    // 'q'), so known from its halves before anything is walked.
    const std::vector<Pair> deepening_known = {
        {150, 's', 't'}, {151, 150, 'r'}, {200, 202, 201}, {201, 200, 'b'}, {202, 151, 'q'}};
    // Codes 1..5 double from "ab" up to 32 bytes, code 6 is one byte longer;
    // code 7 is made of code 9, named later in the table, and code 1.
    const std::vector<Pair> halves_known = {{1, 'a', 'b'}, {2, 1, 1}, {3, 2, 2}, {4, 3, 3}, {5, 4, 4},
                                            {6, 5, 'c'},   {7, 9, 1}, {9, 'z', 2}};
    const ByteVector halves_packed = {5, 6, 7, 5, 4, 7, 9, 6};
    const std::uint32_t halves_bytes = 32 + 33 + 7 + 32 + 16 + 7 + 5 + 33;
    // Code 1 is 2 then 3, and code 3 (40 bytes) also stands inside code 2.
    std::vector<Pair> shared_half = {{1, 2, 3}, {2, 'z', 3}};
    for (unsigned k = 3; k < 42; ++k) shared_half.push_back({k, std::uint8_t('A' + k - 3), std::uint8_t(k + 1)});
    shared_half.back().right = 0xF0;

    const ByteVector all_literal = sub_block({}, {});
    // Code 200 is code 10 (1,024 zeros) then itself: a cycle whose rounds are long.
    std::vector<Pair> long_round(doubling.begin(), doubling.begin() + 10);
    long_round.push_back({200, 10, 200});
    // Codes 1..255 nest 255 deep on the left (code k is code k - 1 then a zero).
    std::vector<Pair> deepest;
    for (unsigned k = 1; k <= 255; ++k) deepest.push_back({k, std::uint8_t(k - 1), 0});
    struct Case {
        const char* what;
        std::uint32_t length;
        ByteVector coded;
        std::size_t capacity;
        DecodeFault fault;
        // The walk comes back to where it was and would repeat itself to the
        // destination's end: the decoder stops there at once, so only the
        // verdict and the count are the walk's, not the bytes.
        bool endless = false;
    };
    const Case cases[] = {
        {"doubling pairs, whole", 327680, sub_block(doubling, {17, 17, 16}), block_buffer_bytes, DecodeFault::none},
        // The length is compared only between sub-blocks: a length of 1 lets a
        // sub-block run on to the destination's end.
        {"doubling pairs, the last copy meets the end", 1, sub_block(doubling, {17, 17, 16}), 300000,
         DecodeFault::output_too_large},
        {"doubling pairs, the first walk meets the end", 1, sub_block(doubling, {17}), 100000,
         DecodeFault::output_too_large},
        {"left nesting 127 deep, packed over and over", 129 * 2000,
         sub_block(left_deep, ByteVector(2000, 255)), block_buffer_bytes, DecodeFault::none},
        {"left nesting, each depth once", 1,
         sub_block(left_deep, [] { ByteVector v; for (unsigned k = 128; k < 256; k += 2) v.push_back(std::uint8_t(k)); v.push_back(255); return v; }()),
         block_buffer_bytes, DecodeFault::none},
        {"right nesting 127 deep, packed over and over", 129 * 2000,
         sub_block(right_deep, ByteVector(2000, 255)), block_buffer_bytes, DecodeFault::none},
        {"long expansion in the short ones' place, straddling the length", 100,
         sub_block(left_deep, {'x', 255, 130, 255}), block_buffer_bytes, DecodeFault::none},
        {"long expansion copied up to the destination's end", 1, sub_block(left_deep, {255, 255, 255}),
         3 * 129, DecodeFault::none},
        {"long expansion copied one byte past the destination's end", 1,
         sub_block(left_deep, {255, 255, 255}), 3 * 129 - 1, DecodeFault::output_too_large},
        // Code 1 is two literals, first met inside code 2 and then packed
        // and inside code 3: written once, copied after, up to the end.
        {"two literals written inside a code, then packed and inside another", 10,
         sub_block({{1, 'p', 'q'}, {2, 1, 'r'}, {3, 'z', 1}}, {2, 1, 3, 2}), block_buffer_bytes, DecodeFault::none},
        {"two literals written inside a code, packed where one byte is left", 1,
         sub_block({{1, 'p', 'q'}, {2, 1, 'r'}}, {2, 1}), 4, DecodeFault::output_too_large},
        {"two literals written inside a code, then inside another at the end", 1,
         sub_block({{1, 'p', 'q'}, {2, 1, 'r'}, {3, 'z', 1}}, {2, 3}), 5, DecodeFault::output_too_large},
        {"a half written inside a code, copied inside another", 4000,
         sub_block(shared_half, ByteVector(100, 1)), block_buffer_bytes, DecodeFault::none},
        {"a known code met deeper each round until the stack is full", 4,
         sub_block(deepening, {202, 200}), block_buffer_bytes, DecodeFault::pair_stack_overflow},
        {"the same, the depth in the known code's right half", 4, sub_block(deepening_right, {202, 200}),
         block_buffer_bytes, DecodeFault::pair_stack_overflow},
        {"the same, first written inside the endless walk", 4, sub_block(deepening, {200}), block_buffer_bytes,
         DecodeFault::pair_stack_overflow},
        {"the same, meeting the destination's end first", 4, sub_block(deepening, {202, 200}), 3000,
         DecodeFault::output_too_large},
        // A length far past the failure, so that the known code is stored
        // whole, and as many packed codes as pairs, so that it is known.
        {"the same, the known code made of earlier ones", 300000,
         sub_block(deepening_known, {'w', 'x', 'y', 'z', 200}), block_buffer_bytes, DecodeFault::pair_stack_overflow},
        {"codes known from their halves, up to the short length and past it", halves_bytes,
         sub_block(halves_known, halves_packed), block_buffer_bytes, DecodeFault::none},
        {"codes known from their halves, the last one meets the end", 1, sub_block(halves_known, halves_packed),
         halves_bytes - 1, DecodeFault::output_too_large},
        {"codes known from their halves, the end inside a short one", 1, sub_block(halves_known, halves_packed),
         32 + 33 + 7 + 20, DecodeFault::output_too_large},
        // Code 1 is 'x' then itself: it never ends, nor does it go deeper.
        {"endless right cycle", 1, sub_block({{1, 'x', 1}}, {1}), block_buffer_bytes, DecodeFault::output_too_large,
         true},
        {"endless cycle of two codes", 1, sub_block({{1, 'a', 2}, {2, 'b', 1}}, {1}), block_buffer_bytes,
         DecodeFault::output_too_large, true},
        {"endless cycle of long rounds, the end inside a round", 1, sub_block(long_round, {200}), 100000,
         DecodeFault::output_too_large, true},
        {"endless cycle that meets the end in its first round", 1, sub_block(long_round, {200}), 1000,
         DecodeFault::output_too_large},
        // Code 50 is code 51 then 'z', code 51 'y' then itself: the cycle
        // starts one entry up, with 'z' waiting below it for ever.
        {"endless cycle above a waiting half", 1, sub_block({{50, 51, 'z'}, {51, 'y', 51}}, {'q', 50}),
         block_buffer_bytes, DecodeFault::output_too_large, true},
        {"endless cycle in a later sub-block, after other codes", 4,
         joined({sub_block({{7, 'h', 'i'}}, {7, 'c'}), sub_block({{1, 'x', 1}}, {'k', 1, 'n'})}), 5000,
         DecodeFault::output_too_large, true},
        {"255-deep sub-blocks, one code each", 3 * 256,
         joined({sub_block(deepest, {255}), sub_block(deepest, {255}), sub_block(deepest, {255})}),
         block_buffer_bytes, DecodeFault::none},
        {"255 deep, each depth once", 1,
         sub_block(deepest, [] { ByteVector v; for (unsigned k = 255; k > 0; k -= 3) v.push_back(std::uint8_t(k)); return v; }()),
         block_buffer_bytes, DecodeFault::none},
        // Each sub-block sees only its own table.
        {"a pair, then a table of literals only, then another pair for that code", 9,
         joined({sub_block({{1, 'h', 'i'}, {2, 1, 1}}, {2, 1}), sub_block({}, {1, 2}),
                 sub_block({{1, 'j', 'k'}}, {1})}),
         block_buffer_bytes, DecodeFault::none},
        {"a long code, then the same code as a literal", 130,
         joined({sub_block(left_deep, {255}), sub_block({}, {255})}), block_buffer_bytes, DecodeFault::none},
        {"tens of thousands of empty sub-blocks", 1,
         [&] {
             ByteVector v;
             for (int k = 0; k < 30000; ++k) v.insert(v.end(), all_literal.begin(), all_literal.end());
             const ByteVector last = sub_block(doubling, {3});
             v.insert(v.end(), last.begin(), last.end());
             return v;
         }(),
         block_buffer_bytes, DecodeFault::none},
    };
    for (const Case& c : cases) {
        const ByteVector source = with_header(1, c.length, c.coded);
        const Result r = decode(source, c.capacity);
        ByteVector plain(c.capacity);
        const ReferenceResult expected = reference_decode(source, plain);
        plain.resize(expected.produced);
        EXPECT_EQ(r.block.fault, c.fault) << c.what;
        EXPECT_EQ(expected.ok, c.fault == DecodeFault::none) << c.what;
        EXPECT_EQ(r.block.produced, static_cast<std::int32_t>(expected.produced)) << c.what;
        if (!c.endless) {
            EXPECT_TRUE(r.output == plain) << c.what;
        }
        if (c.fault == DecodeFault::none) {
            EXPECT_EQ(r.block.consumed, static_cast<std::int32_t>(source.size())) << c.what;
            EXPECT_GE(r.block.produced, static_cast<std::int32_t>(c.length)) << c.what;
        }
    }
}

// The table outlives each call, to be put back by it: a call that fails part
// way, in the table or in a walk, must leave nothing that the next one sees.
TEST(DecodeBlock, BytePairFailureLeavesNoPairsBehind) {
    const ByteVector cycle = {0x01, 0x01, 'x', 0x00, 'y', 0xFF, 0x82, 0xFF, 0x00, 0x02, 0x00, 0x01};
    const ByteVector overrun = {0x00, 0x05, 'a', 0xFF, 0x80, 0xFC, 0xFE, 0x01, 0xFF, 0x41, 0x42};
    const ByteVector cut_table = {0x00, 0x05, 'a', 0x01};
    const ByteVector literal_codes = with_header(1, 3, sub_block({}, {0x00, 0x01, 0x05}));
    for (const ByteVector* failing : {&cycle, &overrun, &cut_table}) {
        ASSERT_NE(decode(with_header(1, 4, *failing)).block.fault, DecodeFault::none);
        const Result after = decode(literal_codes);
        EXPECT_EQ(after.block.fault, DecodeFault::none);
        EXPECT_EQ(after.output, (ByteVector{0x00, 0x01, 0x05}));
    }
}
