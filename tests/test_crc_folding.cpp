// The folding of a CRC-32 in 16-byte blocks, for a polynomial and a start
// other than the EDC's (whose own test is in test_sector_parity.cpp): the
// PNG chunks' CRC, folded and then finished by zlib, against zlib alone.

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <vector>

#include "checksum/crc_folding.h"
#include "kit/prng.h"

namespace {

constexpr CrcFolding png_crc = crc_folding(0x04C11DB7);

std::uint32_t zlib_crc(const std::uint8_t* bytes, std::size_t n, uLong from = 0) {
    return static_cast<std::uint32_t>(crc32(from, bytes, static_cast<uInt>(n)));
}

}  // namespace

TEST(CrcFolding, FoldedPngCrcEqualsZlibsAtEveryLengthAndAlignment) {
    kit::Prng prng{23};
    const std::vector<std::uint8_t> pool = prng.bytes(70000);
    bool folded_any = false;
    for (std::size_t length : {0u, 16u, 31u, 32u, 33u, 47u, 64u, 65u, 127u, 128u, 129u, 143u, 144u, 1000u, 65536u}) {
        for (std::size_t offset = 0; offset < 16; ++offset) {
            const std::uint8_t* bytes = pool.data() + offset;
            std::array<std::uint8_t, 16> folded{};
            const std::size_t done = crc_fold_blocks(png_crc, std::span(bytes, length), 0xFFFFFFFFu, folded);
            ASSERT_EQ(done % 16, 0u);
            ASSERT_LE(done, length);
            if (length < 32) {
                EXPECT_EQ(done, 0u) << length;
            }
            if (done == 0) continue;  // no carry-less multiplication here
            folded_any = true;
            EXPECT_EQ(done, length / 16 * 16);
            const std::uint32_t after_fold = zlib_crc(folded.data(), folded.size(), 0xFFFFFFFFul);
            EXPECT_EQ(zlib_crc(bytes + done, length - done, after_fold), zlib_crc(bytes, length))
                << length << " at " << offset;
        }
    }
    if (!folded_any) GTEST_SKIP() << "the processor cannot multiply without carries";
}
