#include "disc_image/edc_folding.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DAT2BMP_EDC_FOLDING 1
#endif

namespace {

#if DAT2BMP_EDC_FOLDING

// x^power mod P, bits most significant first.
constexpr std::uint32_t x_to_the_mod_p(int power) {
    std::uint32_t remainder = 1;
    for (int i = 0; i < power; ++i)
        remainder = (remainder << 1) ^ ((remainder & 0x80000000u) ? edc_polynomial : 0);
    return remainder;
}

// A remainder as the multiplier sees it: bits least significant first, in
// the upper half of a 64-bit lane, so that coefficient x^d sits at bit 63-d.
constexpr std::uint64_t as_reflected_lane(std::uint32_t remainder) {
    std::uint64_t lane = 0;
    for (int d = 0; d < 32; ++d)
        if (remainder & (std::uint32_t{1} << d)) lane |= std::uint64_t{1} << (63 - d);
    return lane;
}

// The multipliers that move a block `distance` bits further on. Its first
// eight bytes are the coefficients of x^127..x^64, the next eight those of
// x^63..x^0, so A = L x^64 + H and A x^distance = L x^(distance+64) +
// H x^distance. Multiplying two reflected 64-bit lanes gives their
// product one bit short of where a block keeps it (127 bits in a 128-bit
// register), so each power is taken one lower.
struct FoldConstants {
    std::uint64_t for_first_half;
    std::uint64_t for_second_half;
};
constexpr FoldConstants fold_constants(int distance) {
    return {as_reflected_lane(x_to_the_mod_p(distance + 63)), as_reflected_lane(x_to_the_mod_p(distance - 1))};
}

constexpr FoldConstants fold_by_one_block = fold_constants(128);
constexpr FoldConstants fold_by_four_blocks = fold_constants(4 * 128);

__attribute__((target("pclmul,sse2"))) inline __m128i load_block(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__attribute__((target("pclmul,sse2"))) inline __m128i multipliers(FoldConstants constants) {
    return _mm_set_epi64x(static_cast<long long>(constants.for_second_half),
                          static_cast<long long>(constants.for_first_half));
}

// `block` moved on by the distance of `k`, added to `onto`.
__attribute__((target("pclmul,sse2"))) inline __m128i fold_onto(__m128i block, __m128i k, __m128i onto) {
    const __m128i first = _mm_clmulepi64_si128(block, k, 0x00);
    const __m128i second = _mm_clmulepi64_si128(block, k, 0x11);
    return _mm_xor_si128(onto, _mm_xor_si128(first, second));
}

__attribute__((target("pclmul,sse2"))) std::size_t fold_with_clmul(std::span<const std::uint8_t> bytes,
                                                                     std::array<std::uint8_t, 16>& folded) {
    const std::uint8_t* p = bytes.data();
    const std::size_t blocks = bytes.size() / 16;
    const __m128i by_one = multipliers(fold_by_one_block);
    std::size_t done = 1;
    __m128i acc = load_block(p);
    if (blocks >= 8) {
        // Four blocks in flight hide the multiplier's latency.
        const __m128i by_four = multipliers(fold_by_four_blocks);
        __m128i lanes[4] = {acc, load_block(p + 16), load_block(p + 32), load_block(p + 48)};
        done = 4;
        for (; done + 4 <= blocks; done += 4)
            for (int lane = 0; lane < 4; ++lane)
                lanes[lane] = fold_onto(lanes[lane], by_four, load_block(p + 16 * (done + lane)));
        acc = fold_onto(lanes[0], by_one, lanes[1]);
        acc = fold_onto(acc, by_one, lanes[2]);
        acc = fold_onto(acc, by_one, lanes[3]);
    }
    for (; done < blocks; ++done) acc = fold_onto(acc, by_one, load_block(p + 16 * done));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded.data()), acc);
    return blocks * 16;
}

bool processor_multiplies_without_carries() {
#if defined(__GNUC__)
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

#endif

}  // namespace

std::size_t edc_fold_blocks(std::span<const std::uint8_t> bytes, std::array<std::uint8_t, 16>& folded) {
#if DAT2BMP_EDC_FOLDING
    if (bytes.size() >= 32 && processor_multiplies_without_carries()) return fold_with_clmul(bytes, folded);
#else
    (void)bytes;
    (void)folded;
#endif
    return 0;
}
