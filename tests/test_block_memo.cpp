#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "layouts/block_memo.h"
#include "test_support.h"

using namespace test_support;

namespace {

// Blocks laid end to end in one chunk, as a directory's slots or a chain
// meet them.
struct Chunk {
    ByteVector bytes;
    std::vector<std::size_t> starts;
    explicit Chunk(const std::vector<ByteVector>& blocks) {
        for (const ByteVector& block : blocks) {
            starts.push_back(bytes.size());
            bytes.insert(bytes.end(), block.begin(), block.end());
        }
    }
    // Block k and all that follows it, less `cut` bytes at the chunk's end.
    Bytes at(std::size_t k, std::size_t cut = 0) const {
        return Bytes(bytes).subspan(starts[k], bytes.size() - starts[k] - cut);
    }
};

// A block whose length passes the 64-byte buffers the tests decode into:
// damaged wherever its source ends.
ByteVector too_large_block(std::uint32_t length) {
    ByteVector block = block_header(2, length);
    for (const std::uint8_t byte : {std::uint8_t{0xFF}, std::uint8_t{'w'}, std::uint8_t{'x'}, std::uint8_t{'y'}, std::uint8_t{'z'}})
        block.push_back(byte);
    return block;
}

struct Visit {
    std::size_t block;
    std::size_t cut = 0;
};

}  // namespace

// Every visit gives what a decode of its own gives, and only blocks the memo
// cannot know are decoded: the count of decodes run is the memo's own.
TEST(BlockMemo, DecodesEachBlockOnceItKnowsAndGivesTheSameBytes) {
    const ByteVector a = literal_block({'a', 'b', 'c', 'd'});
    const ByteVector b = literal_block({'a', 'b', 'c', 'e'});  // differs from a in its last byte
    const ByteVector c = literal_block({'q', 'r', 's', 't', 'u'});
    const ByteVector d = literal_block({'1', '2'});
    const ByteVector e = literal_block({'3'});
    const Chunk distinct({a, b, c, d, e});
    const Chunk copies({a, a, a});
    const Chunk damaged({too_large_block(100), too_large_block(101), too_large_block(100)});
    struct Case {
        const char* what;
        const Chunk& chunk;
        std::vector<Visit> visits;
        std::size_t decodes;
    };
    const Case cases[] = {
        {"a a b a c a", distinct, {{0}, {0}, {1}, {0}, {2}, {0}}, 3},
        {"two places alternating", distinct, {{0}, {2}, {0}, {2}, {0}, {2}, {0}}, 2},
        {"copies of one block alternating", copies, {{0}, {1}, {2}, {1}, {0}, {2}, {1}}, 1},
        {"a chain repeating a block", copies, {{0}, {1}, {2}}, 1},
        {"damaged places alternating", damaged, {{0}, {1}, {0}, {1}}, 2},
        // A damaged block's bytes elsewhere are decoded again: how a block
        // fails may depend on where its source ends.
        {"a damaged block's copy elsewhere", damaged, {{0}, {2}, {0}, {2}}, 2},
        {"same start, a shorter source that holds it", distinct, {{0}, {0, 1}, {0}}, 1},
        // The copy's source ends inside it: decoding it fails where the first did not.
        {"same bytes cut short", copies, {{0}, {2, 1}}, 2},
        // More blocks than buffers: the one used longest ago is decoded again.
        {"five blocks, then the first", distinct, {{0}, {1}, {2}, {3}, {4}, {0}}, 6},
        {"five blocks, the first used between", distinct, {{0}, {1}, {2}, {0}, {3}, {4}, {0}}, 5},
    };
    for (const Case& c : cases) {
        ByteVector block(64, 0);
        BlockMemo memo = memo_over(block);
        for (const Visit& v : c.visits) {
            const Bytes source = c.chunk.at(v.block, v.cut);
            const Decoded got = decode_remembered(source, memo);
            ByteVector own_block(64, 0xEE);
            const Decoded own = decode_into(source, own_block);
            EXPECT_EQ(got.damage, own.damage) << c.what;
            EXPECT_EQ(got.consumed, own.consumed) << c.what;
            EXPECT_TRUE(std::equal(got.bytes.begin(), got.bytes.end(), own.bytes.begin(), own.bytes.end())) << c.what;
        }
        EXPECT_EQ(memo.decodes, c.decodes) << c.what;
    }
}

// A kept decode's bytes stay where they are while other blocks are decoded
// into the other buffers, so a reused one is read from where its own decode
// left it; and a block larger than the spares keeps one decode only.
TEST(BlockMemo, KeptBytesSurviveOtherDecodes) {
    const Chunk chunk({literal_block({'a', 'b'}), literal_block({'c', 'd'}), literal_block({'e', 'f'})});
    ByteVector block(64, 0);
    BlockMemo memo = memo_over(block);
    const Decoded first = decode_remembered(chunk.at(0), memo);
    decode_remembered(chunk.at(1), memo);
    decode_remembered(chunk.at(2), memo);
    const Decoded again = decode_remembered(chunk.at(0), memo);
    EXPECT_EQ(again.bytes.data(), first.bytes.data());
    EXPECT_EQ(ByteVector(again.bytes.begin(), again.bytes.end()), (ByteVector{'a', 'b'}));
    EXPECT_EQ(memo.decodes, 3u);

    ByteVector large(block_buffer_bytes + 1, 0);
    BlockMemo one = memo_over(large);
    for (std::size_t k : {0, 1, 0}) decode_remembered(chunk.at(k), one);
    EXPECT_EQ(one.decodes, 3u);
}
