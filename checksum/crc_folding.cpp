/*
 * Folds a message's leading 16-byte blocks into a single block by carry-less multiplication,
 * leaving a slower CRC only that block and the tail to take. The entry point chooses the vector
 * path by input size and processor; that path mixes in the start, runs one accumulator or four,
 * and merges them.
 */
#include "checksum/crc_folding.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DAT2BMP_CRC_FOLDING 1
#endif

namespace {

#if DAT2BMP_CRC_FOLDING

__attribute__((target("pclmul,sse2"))) inline __m128i load_block(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The intrinsic takes its high lane first. The first half's multiplier has to land in the low
// lane, where a load puts a block's first eight bytes.
__attribute__((target("pclmul,sse2"))) inline __m128i multipliers(CrcFoldStep step) {
    return _mm_set_epi64x(static_cast<long long>(step.for_second_half), static_cast<long long>(step.for_first_half));
}

// `block` moved on by the distance of `k`, added to `onto`.
__attribute__((target("pclmul,sse2"))) inline __m128i fold_onto(__m128i block, __m128i k, __m128i onto) {
    const __m128i first = _mm_clmulepi64_si128(block, k, 0x00);
    const __m128i second = _mm_clmulepi64_si128(block, k, 0x11);
    return _mm_xor_si128(onto, _mm_xor_si128(first, second));
}

__attribute__((target("pclmul,sse2"))) std::size_t fold_with_clmul(const CrcFolding& folding,
                                                                     std::span<const std::uint8_t> bytes,
                                                                     std::uint32_t start,
                                                                     std::array<std::uint8_t, 16>& folded) {
    const std::uint8_t* p = bytes.data();
    const std::size_t blocks = bytes.size() / 16;
    const __m128i by_one = multipliers(folding.by_one_block);
    std::size_t done = 1;
    // Reads 16 bytes unconditionally, relying on the caller's minimum of 32. The start lands in
    // the lowest four bytes, the message's first.
    __m128i acc = _mm_xor_si128(load_block(p), _mm_cvtsi32_si128(static_cast<int>(start)));
    if (blocks >= 8) {
        // Four blocks in flight hide the multiplier's latency.
        const __m128i by_four = multipliers(folding.by_four_blocks);
        __m128i lanes[4] = {acc, load_block(p + 16), load_block(p + 32), load_block(p + 48)};
        done = 4;
        // Each lane steps over the other three, hence the four-block multiplier. With 11 blocks,
        // one round takes blocks 4 to 7 and the single-block loop below takes 8 to 10.
        for (; done + 4 <= blocks; done += 4)
            for (int lane = 0; lane < 4; ++lane)
                lanes[lane] = fold_onto(lanes[lane], by_four, load_block(p + 16 * (done + lane)));
        // Lane 0 holds the earliest block, so the merge must run in lane order, each fold moving
        // the sum one block on.
        acc = fold_onto(lanes[0], by_one, lanes[1]);
        acc = fold_onto(acc, by_one, lanes[2]);
        acc = fold_onto(acc, by_one, lanes[3]);
    }
    for (; done < blocks; ++done) acc = fold_onto(acc, by_one, load_block(p + 16 * done));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded.data()), acc);
    return blocks * 16;
}

// Asked once: the answer cannot change while the program runs.
const bool multiplies_without_carries = [] {
#if defined(__GNUC__)
    __builtin_cpu_init();  // this may run before the library's own set-up
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}();

#endif

}  // namespace

std::size_t crc_fold_blocks(const CrcFolding& folding, std::span<const std::uint8_t> bytes, std::uint32_t start,
                            std::array<std::uint8_t, 16>& folded) {
#if DAT2BMP_CRC_FOLDING
    if (bytes.size() >= 32 && multiplies_without_carries) return fold_with_clmul(folding, bytes, start, folded);
#else
    (void)folding;
    (void)bytes;
    (void)start;
    (void)folded;
#endif
    // `folded` is left unwritten here, so the caller still has every byte, and the start, to
    // process.
    return 0;
}
