// A fast way to reduce many bytes of a CRC-32 before its last bytes go
// through a byte-wise table; for every CRC-32 that runs with bits least
// significant first, whatever its polynomial.
//
// On processors with carry-less multiplication (PCLMULQDQ), 16-byte blocks
// are folded into each other: a block A followed by 128 bits is replaced by
// A * x^128 mod P, which leaves the whole message's remainder mod P
// unchanged. A CRC register started from zero, with no final inversion,
// depends on nothing but that remainder, so the last folded block and the
// bytes after it give the register after everything. A register that starts
// elsewhere is the same as one started from zero over a message whose first
// four bytes have the start added (little-endian): the fold takes it so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// x^power mod P, bits most significant first; `polynomial` is P without its
// x^32 term.
constexpr std::uint32_t crc_x_to_the_mod_p(std::uint32_t polynomial, int power) {
    std::uint32_t remainder = 1;
    for (int i = 0; i < power; ++i) remainder = (remainder << 1) ^ ((remainder & 0x80000000u) ? polynomial : 0);
    return remainder;
}

// A remainder as the multiplier sees it: bits least significant first, in
// the upper half of a 64-bit lane, so that coefficient x^d sits at bit 63-d.
constexpr std::uint64_t crc_reflected_lane(std::uint32_t remainder) {
    std::uint64_t lane = 0;
    for (int d = 0; d < 32; ++d)
        if (remainder & (std::uint32_t{1} << d)) lane |= std::uint64_t{1} << (63 - d);
    return lane;
}

// The multipliers that move a block `distance` bits further on. Its first
// eight bytes are the coefficients of x^127..x^64, the next eight those of
// x^63..x^0, so A = L x^64 + H and A x^distance = L x^(distance+64) +
// H x^distance. Multiplying two reflected 64-bit lanes gives their product
// one bit short of where a block keeps it (127 bits in a 128-bit register),
// so each power is taken one lower.
struct CrcFoldStep {
    std::uint64_t for_first_half;
    std::uint64_t for_second_half;
};
constexpr CrcFoldStep crc_fold_step(std::uint32_t polynomial, int distance) {
    return {crc_reflected_lane(crc_x_to_the_mod_p(polynomial, distance + 63)),
            crc_reflected_lane(crc_x_to_the_mod_p(polynomial, distance - 1))};
}

// One polynomial's multipliers: a block on by one block, and by four.
struct CrcFolding {
    CrcFoldStep by_one_block;
    CrcFoldStep by_four_blocks;
};
constexpr CrcFolding crc_folding(std::uint32_t polynomial) {
    return {crc_fold_step(polynomial, 128), crc_fold_step(polynomial, 4 * 128)};
}

// Folds the leading whole blocks of `bytes`, with `start` added to the first
// four, into the 16 bytes of `folded`, whose register from zero equals the
// register from `start` after the bytes folded. Returns how many bytes were
// folded: a multiple of 16, or 0 when the processor cannot multiply without
// carries or fewer than 32 bytes are given.
std::size_t crc_fold_blocks(const CrcFolding& folding, std::span<const std::uint8_t> bytes, std::uint32_t start,
                            std::array<std::uint8_t, 16>& folded);
