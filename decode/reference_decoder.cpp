#include "decode/reference_decoder.h"

#include <cstring>

namespace {

// Reads and writes one byte at a time, each checked against its end.
struct Stream {
    std::span<const std::uint8_t> in;
    std::size_t ip = 8;
    std::span<std::uint8_t> out;
    std::size_t op = 0;
    bool ok = true;

    unsigned read() {
        if (ip >= in.size()) {
            ok = false;
            return 0;
        }
        return in[ip++];
    }
    void write(std::uint8_t b) {
        if (op >= out.size()) {
            ok = false;
            return;
        }
        out[op++] = b;
    }
};

// Format note (LZSS): the ring starts zero-filled with its write position at
// 4078; a flag byte's bits, lowest first, mark a literal (1) or a two-byte
// match (0) of a 12-bit ring position and a length of 3 to 18, copied one
// byte at a time so that it may overlap what it produces.
void lzss(Stream& s, std::size_t length) {
    std::uint8_t ring[4096];
    std::memset(ring, 0, sizeof ring);
    unsigned r = 4078;
    unsigned flags = 0;
    while (s.ok && s.op < length) {
        if ((flags & 0xFF00u) == 0) flags = s.read() | 0xFF00u;
        if (flags & 1u) {
            const std::uint8_t b = static_cast<std::uint8_t>(s.read());
            s.write(b);
            ring[r] = b;
            r = (r + 1) & 4095u;
        } else {
            const unsigned b0 = s.read();
            const unsigned b1 = s.read();
            unsigned position = b0 | ((b1 & 0xF0u) << 4);
            const unsigned count = (b1 & 0x0Fu) + 3;
            for (unsigned k = 0; k < count && s.ok; ++k) {
                const std::uint8_t b = ring[position];
                s.write(b);
                ring[r] = b;
                r = (r + 1) & 4095u;
                position = (position + 1) & 4095u;
            }
        }
        flags >>= 1;
    }
}

// Format note (byte-pair): sub-blocks of a pair table (runs of entries, a
// count of 128 or more skipping codes), a big-endian packed size and the
// packed codes, each expanded through a stack, left half first.
void byte_pair(Stream& s, std::size_t length) {
    std::uint8_t left[256];
    std::uint8_t right[256] = {};
    std::uint8_t stack[3584];
    while (s.ok && s.op < length) {
        for (unsigned c = 0; c < 256; ++c) left[c] = static_cast<std::uint8_t>(c);
        unsigned c = 0;
        while (s.ok && c < 256) {
            unsigned count = s.read();
            if (count >= 128) {
                c += count - 127;
                count = 0;
            }
            if (c >= 256) break;
            for (unsigned i = 0; i <= count && s.ok; ++i) {
                if (c >= 256) {
                    s.ok = false;
                    break;
                }
                left[c] = static_cast<std::uint8_t>(s.read());
                if (left[c] != c) right[c] = static_cast<std::uint8_t>(s.read());
                ++c;
            }
        }
        unsigned packed = s.read() << 8;
        packed |= s.read();
        std::size_t depth = 0;
        while (s.ok) {
            unsigned code;
            if (depth == 0) {
                if (packed == 0) break;
                --packed;
                code = s.read();
            } else {
                code = stack[--depth];
            }
            if (left[code] == code) {
                s.write(static_cast<std::uint8_t>(code));
            } else {
                if (depth + 2 > sizeof stack) {
                    s.ok = false;
                    break;
                }
                stack[depth++] = right[code];
                stack[depth++] = left[code];
            }
        }
    }
}

}  // namespace

ReferenceResult reference_decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) {
    ReferenceResult result;
    if (source.size() < 8) return result;
    const std::uint32_t raw = std::uint32_t{source[4]} | std::uint32_t{source[5]} << 8 |
                              std::uint32_t{source[6]} << 16 | std::uint32_t{source[7]} << 24;
    const std::size_t length = raw >= 0x80000000u ? 0 : raw;
    Stream s{source, 8, destination, 0, true};
    if (source[3] == 2) {
        lzss(s, length);
    } else {
        byte_pair(s, length);
    }
    result.consumed = s.ip;
    result.produced = s.op;
    result.ok = s.ok;
    return result;
}
