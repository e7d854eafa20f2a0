// The EDC's polynomial, and a fast way to reduce many bytes of a sector
// before its last bytes go through the byte-wise CRC tables.
//
// Reading a raw image checks the EDC of every sector it passes, so the CRC
// runs over nearly every byte the tool reads. On processors with carry-less
// multiplication (PCLMULQDQ), 16-byte blocks are folded into each other:
// a block A followed by 128 bits is replaced by A * x^128 mod P, which
// leaves the whole message's remainder mod P unchanged. With the CRC
// started from zero and no final inversion, the CRC depends on nothing but
// that remainder, so the last folded block and the bytes after it give the
// CRC of everything.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// x^32+x^31+x^16+x^15+x^4+x^3+x+1, the x^32 term left out.
inline constexpr std::uint32_t edc_polynomial = 0x8001801B;

// The polynomial as the CRC runs with bits least significant first.
inline constexpr std::uint32_t edc_reflected_polynomial = [] {
    std::uint32_t reflected = 0;
    for (int bit = 0; bit < 32; ++bit)
        if (edc_polynomial & (std::uint32_t{1} << bit)) reflected |= std::uint32_t{1} << (31 - bit);
    return reflected;
}();

// Folds the leading whole blocks of `bytes` into the 16 bytes of `folded`,
// whose EDC (from zero) equals the EDC of the bytes folded. Returns how
// many bytes were folded: a multiple of 16, or 0 when the processor cannot
// multiply without carries or fewer than 32 bytes are given.
std::size_t edc_fold_blocks(std::span<const std::uint8_t> bytes, std::array<std::uint8_t, 16>& folded);
