// Compressed block decoder: an 8-byte header, then LZSS or byte-pair coded data.
#pragma once

#include <cstdint>
#include <span>

// Why a block could not be decoded. A block either decodes whole inside the
// bytes it was given and the buffer it writes, or it is reported with one of these.
enum class DecodeFault : std::uint8_t {
    none,
    data_ends_early,      // the coded data runs past the source bytes
    output_too_large,     // an item would write past the destination's end
    pair_table_overrun,   // a byte-pair table run carries its code past 255
    pair_stack_overflow,  // a byte-pair expansion nests deeper than its stack
};

struct DecodedBlock {
    std::int32_t consumed = 0;  // source bytes taken, header included
    // Bytes written to the destination (may pass the length). On a fault, how
    // far the output had come: where a pair walk is found to repeat itself
    // for ever, the destination's end, though only its first round is written.
    std::int32_t produced = 0;
    DecodeFault fault = DecodeFault::none;
};

inline constexpr std::size_t block_header_bytes = 8;
inline constexpr std::uint8_t method_lzss = 2;  // any other method byte means byte-pair
inline constexpr std::size_t pair_stack_entries = 3584;

// The decoded length a block header gives (bytes 4..7, little-endian). It is
// signed: 0x80000000 and above count as negative, decoding nothing.
inline std::size_t block_length(std::span<const std::uint8_t, block_header_bytes> header) {
    const std::uint32_t raw = std::uint32_t{header[4]} | std::uint32_t{header[5]} << 8 |
                              std::uint32_t{header[6]} << 16 | std::uint32_t{header[7]} << 24;
    return raw >= 0x80000000u ? 0 : raw;
}

// Decodes the block at the start of `source` into `destination`. Reads only
// `source` and writes only `destination`, whatever the data says.
// One thread at a time: the byte-pair table is a work area kept between
// calls (each call leaves it as it found it).
DecodedBlock decode_block(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination);
