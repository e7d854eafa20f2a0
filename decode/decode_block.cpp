// Compressed block decoder.
//
// Block format: byte 3 is the method (2 = LZSS, anything else = byte-pair),
// bytes 4..7 the decoded length (signed, little-endian), coded data from byte 8.
// The header holds no coded length: a block ends where decoding stops, which
// is how chains of blocks find the block that follows.
//
// Every read goes through a check against the end of `source` and every write
// through a check against the end of `destination`, once per item (a literal,
// a match, a pair-table entry) rather than once per byte.

#include "decode/decode_block.h"

#include <cstring>

namespace {

struct Cursor {
    const std::uint8_t* in;
    std::size_t in_size;
    std::size_t ip;
    std::uint8_t* out;
    std::size_t out_size;
    std::size_t op;
};

bool has_input(const Cursor& c, std::size_t count) { return c.in_size - c.ip >= count; }
bool has_room(const Cursor& c, std::size_t count) { return c.out_size - c.op >= count; }

// Format note (LZSS): a 4,096-byte ring, zero-filled (not spaces), written from
// position 4078. A flag byte announces eight items, bit 0 first: 1 is a
// literal, 0 a two-byte match of a 12-bit ring position and a 4-bit length
// (3..18). The ring is never kept: the byte at a ring position is the output
// byte written a fixed distance back (1..4096), or a zero of the ring's start
// where that lies before the first output byte. The length is compared only
// between items, so the last match may carry the output up to 17 bytes past it.
DecodeFault decode_lzss(Cursor& c, std::size_t length) {
    constexpr std::size_t ring_size = 4096;
    constexpr std::size_t ring_start = ring_size - 18;
    unsigned flags = 0;
    while (c.op < length) {
        if ((flags & 0xFF00u) == 0) {
            if (!has_input(c, 1)) return DecodeFault::data_ends_early;
            flags = c.in[c.ip++] | 0xFF00u;
        }
        if (flags & 1u) {
            if (!has_input(c, 1)) return DecodeFault::data_ends_early;
            if (!has_room(c, 1)) return DecodeFault::output_too_large;
            c.out[c.op++] = c.in[c.ip++];
        } else {
            if (!has_input(c, 2)) return DecodeFault::data_ends_early;
            const unsigned b0 = c.in[c.ip];
            const unsigned b1 = c.in[c.ip + 1];
            c.ip += 2;
            const std::size_t position = b0 | ((b1 & 0xF0u) << 4);
            const std::size_t match_length = (b1 & 0x0Fu) + 3;
            if (!has_room(c, match_length)) return DecodeFault::output_too_large;
            std::size_t distance = (ring_start + c.op - position) & (ring_size - 1);
            if (distance == 0) distance = ring_size;  // the position about to be overwritten
            std::uint8_t* dst = c.out + c.op;
            if (distance <= c.op) {
                const std::uint8_t* src = dst - distance;
                if (distance >= match_length) {
                    std::memcpy(dst, src, match_length);
                } else {
                    // Overlap: the match repeats bytes it is producing itself.
                    for (std::size_t j = 0; j < match_length; ++j) dst[j] = src[j];
                }
            } else {
                // Reaches back before the first output byte, into the zeros.
                for (std::size_t j = 0; j < match_length; ++j) {
                    const std::size_t back = c.op + j;
                    dst[j] = back >= distance ? c.out[back - distance] : 0;
                }
            }
            c.op += match_length;
        }
        flags >>= 1;
    }
    return DecodeFault::none;
}

// Format note (byte-pair): a sequence of sub-blocks, each with its own pair
// table. A table is read as runs: a count byte of 128 or more skips
// count - 127 codes that stand for themselves; otherwise count + 1 entries
// follow, each a left byte and, where it differs from its code, a right byte.
// Then a big-endian 16-bit packed size and that many packed codes, each
// expanded through the table with a stack (left half first). The length is
// compared only between sub-blocks; a sub-block is always expanded whole.
// Codes not given by a sub-block's table keep `right` from earlier ones, but
// those are never consulted because their `left` marks them literal.
DecodeFault read_pair_table(Cursor& c, std::uint8_t (&left)[256], std::uint8_t (&right)[256]) {
    for (unsigned code = 0; code < 256; ++code) left[code] = static_cast<std::uint8_t>(code);
    unsigned code = 0;
    for (;;) {
        if (!has_input(c, 1)) return DecodeFault::data_ends_early;
        unsigned count = c.in[c.ip++];
        if (count >= 128) {
            code += count - 127;
            count = 0;
        }
        if (code >= 256) return DecodeFault::none;
        for (unsigned i = 0; i <= count; ++i) {
            if (code >= 256) return DecodeFault::pair_table_overrun;
            if (!has_input(c, 1)) return DecodeFault::data_ends_early;
            const std::uint8_t b = c.in[c.ip++];
            left[code] = b;
            if (b != code) {
                if (!has_input(c, 1)) return DecodeFault::data_ends_early;
                right[code] = c.in[c.ip++];
            }
            ++code;
        }
        if (code >= 256) return DecodeFault::none;
    }
}

DecodeFault decode_byte_pair(Cursor& c, std::size_t length) {
    std::uint8_t left[256];
    std::uint8_t right[256] = {};
    std::uint8_t stack[pair_stack_entries];
    while (c.op < length) {
        if (DecodeFault fault = read_pair_table(c, left, right); fault != DecodeFault::none) return fault;
        if (!has_input(c, 2)) return DecodeFault::data_ends_early;
        const std::size_t packed = (std::size_t{c.in[c.ip]} << 8) | c.in[c.ip + 1];
        c.ip += 2;
        // Every packed code is read during the expansion: check them all at once.
        if (!has_input(c, packed)) return DecodeFault::data_ends_early;
        const std::uint8_t* codes = c.in + c.ip;
        c.ip += packed;
        for (std::size_t k = 0; k < packed; ++k) {
            std::size_t depth = 0;
            unsigned code = codes[k];
            for (;;) {
                if (left[code] == code) {
                    if (!has_room(c, 1)) return DecodeFault::output_too_large;
                    c.out[c.op++] = static_cast<std::uint8_t>(code);
                    if (depth == 0) break;
                    code = stack[--depth];
                } else {
                    // Expand the left half now, keep the right half for later. The
                    // stack counts both halves, as a push of right then left would.
                    if (depth + 2 > pair_stack_entries) return DecodeFault::pair_stack_overflow;
                    stack[depth++] = right[code];
                    code = left[code];
                }
            }
        }
    }
    return DecodeFault::none;
}

}  // namespace

DecodedBlock decode_block(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) {
    DecodedBlock result;
    if (source.size() < block_header_bytes) {
        result.fault = DecodeFault::data_ends_early;
        return result;
    }
    const std::uint8_t method = source[3];
    const std::uint32_t raw_length = std::uint32_t{source[4]} | std::uint32_t{source[5]} << 8 |
                                     std::uint32_t{source[6]} << 16 | std::uint32_t{source[7]} << 24;
    // The length is signed: 0x80000000 and above count as negative, decoding nothing.
    const std::size_t length = raw_length >= 0x80000000u ? 0 : raw_length;

    Cursor c{source.data(), source.size(), block_header_bytes, destination.data(), destination.size(), 0};
    result.fault = method == method_lzss ? decode_lzss(c, length) : decode_byte_pair(c, length);
    result.consumed = static_cast<std::int32_t>(c.ip);
    result.produced = static_cast<std::int32_t>(c.op);
    return result;
}
