#include <gtest/gtest.h>

#include <algorithm>

#include "layouts/block_memo.h"
#include "test_support.h"

using namespace test_support;

namespace {

// Three literal blocks laid end to end: the second repeats the first byte for
// byte, the third differs in its last byte only.
struct Blocks {
    ByteVector bytes;
    std::size_t size = 0;
    Blocks() {
        const ByteVector one = literal_block({'a', 'b', 'c', 'd'});
        const ByteVector three = literal_block({'a', 'b', 'c', 'e'});
        bytes = one;
        bytes.insert(bytes.end(), one.begin(), one.end());
        bytes.insert(bytes.end(), three.begin(), three.end());
        size = one.size();
    }
    // Block k and all that follows it, less `cut` bytes at the end.
    Bytes at(std::size_t k, std::size_t cut = 0) const {
        return Bytes(bytes).subspan(k * size, bytes.size() - k * size - cut);
    }
};

}  // namespace

// The buffer is overwritten between the two calls, so a second decode shows;
// whether it happens or not, the result is the one a decode of its own gives
// (for a reused one: read from the buffer, where the first decode left it).
TEST(BlockMemo, ReusesOnlyWhatTheBufferHolds) {
    const Blocks b;
    // Four literals written, then the data ends where a fifth should be.
    ByteVector damaged = block_header(2, 8);
    damaged.insert(damaged.end(), {0xFF, 'w', 'x', 'y', 'z'});
    const ByteVector damaged_copy = damaged;
    struct Case {
        const char* what;
        Bytes first;
        Bytes second;
        Reuse reuse;
        bool decodes_again;
    };
    const Case cases[] = {
        {"same place", b.at(0), b.at(0), Reuse::same_place, false},
        {"same place, damaged", damaged, damaged, Reuse::same_bytes, false},
        {"same bytes elsewhere", b.at(0), b.at(1), Reuse::same_bytes, false},
        {"same bytes elsewhere, places only", b.at(0), b.at(1), Reuse::same_place, true},
        {"same start, shorter source", b.at(0), b.at(0, 1), Reuse::same_place, true},
        {"last byte differs", b.at(1), b.at(2), Reuse::same_bytes, true},
        // The repeat's source ends inside it: decoding it fails where the first did not.
        {"same bytes cut short", b.at(0), b.at(1, b.size + 1), Reuse::same_bytes, true},
        {"a damaged block's bytes elsewhere", damaged, damaged_copy, Reuse::same_bytes, true},
    };
    for (const Case& c : cases) {
        ByteVector block(64, 0);
        BlockMemo memo;
        decode_reusing(c.first, block, memo, c.reuse);
        std::fill(block.begin(), block.end(), 0xEE);
        const Decoded second = decode_reusing(c.second, block, memo, c.reuse);
        EXPECT_EQ(block[0] != 0xEE, c.decodes_again) << c.what;

        ByteVector own_block(64, 0);
        const Decoded own = decode_into(c.second, own_block);
        EXPECT_EQ(second.damage, own.damage) << c.what;
        EXPECT_EQ(second.consumed, own.consumed) << c.what;
        EXPECT_EQ(second.bytes.size(), own.bytes.size()) << c.what;
        EXPECT_EQ(second.bytes.data(), own.damage ? nullptr : block.data()) << c.what;
        // A reused decode's bytes are the buffer's, which this test overwrote.
        if (c.decodes_again && !own.damage) {
            EXPECT_TRUE(std::equal(second.bytes.begin(), second.bytes.end(), own.bytes.begin(), own.bytes.end()))
                << c.what;
        }
    }
}
