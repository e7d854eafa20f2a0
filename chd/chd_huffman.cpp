/*
 * Rebuilds the prefix code of a compressed hunk map and decodes symbols with it. read_map_huffman
 * must run first: it expands the stored lengths, checks them and has build_lookup spread each code
 * over a 256-entry table. read_map_symbol then needs one lookup a symbol. Both move the same
 * reader on, so symbols are read from the bit where the lengths ended.
 */
#include "chd/chd_huffman.h"

namespace {

constexpr int length_field_bits = 4;  // for codes of up to 8 bits

// Looks ahead without moving. Bits past the end do not count as an overrun here: the last code is
// looked up with eight bits although fewer may remain.
std::uint32_t peek_bits(const ChdBitReader& reader, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t at = reader.bit + static_cast<std::uint64_t>(i);
        const std::uint64_t byte = at / 8;
        const std::uint32_t bit =
            byte < reader.bytes.size() ? (reader.bytes[static_cast<std::size_t>(byte)] >> (7 - at % 8)) & 1u : 0u;
        value = value << 1 | bit;
    }
    return value;
}

void skip_bits(ChdBitReader& reader, int count) {
    reader.bit += static_cast<std::uint64_t>(count);
    if (reader.bit > reader.bytes.size() * std::uint64_t{8}) reader.overrun = true;
}

// Canonical codes in CHD's order: lengths from the longest down, each
// length's codes numbered in symbol order. False for lengths that cannot
// form a prefix code.
bool build_lookup(MapHuffman& code) {
    std::array<std::uint32_t, map_huffman_bits + 1> first_code{};
    for (const std::uint8_t length : code.lengths) ++first_code[length];
    std::uint32_t start = 0;
    // Lengths 1, 2, 2: length 2 starts at 0 with two codes, so next is 1 and the length-1 code
    // starts at 1, which gives the codes 1, 00 and 01.
    for (int length = map_huffman_bits; length > 0; --length) {
        const std::uint32_t count = first_code[static_cast<std::size_t>(length)];
        const std::uint32_t next = (start + count) >> 1;
        // An odd sum leaves a prefix half used. Length 1 is exempt, so a lone code of length 1
        // passes.
        if (length != 1 && next * 2 != start + count) return false;
        first_code[static_cast<std::size_t>(length)] = start;
        start = next;
    }
    code.lookup.fill(0);
    for (int symbol = 0; symbol < map_huffman_symbols; ++symbol) {
        const int length = code.lengths[static_cast<std::size_t>(symbol)];
        if (length == 0) continue;
        const std::uint32_t value = first_code[static_cast<std::size_t>(length)]++;
        const int shift = map_huffman_bits - length;
        const std::uint32_t first = value << shift;
        const std::uint32_t last = ((value + 1) << shift) - 1;
        // A length-1 count of more than two would run past the table.
        if (last >= code.lookup.size()) return false;
        // Code 01 (value 1, length 2) has a shift of 6 and fills entries 64 to 127.
        for (std::uint32_t i = first; i <= last; ++i) {
            code.lookup[i] = static_cast<std::uint8_t>(symbol << 4 | length);
        }
    }
    return true;
}

}  // namespace

std::uint32_t read_bits(ChdBitReader& reader, int count) {
    const std::uint32_t value = peek_bits(reader, count);
    skip_bits(reader, count);
    return value;
}

bool read_map_huffman(ChdBitReader& reader, MapHuffman& code) {
    int symbol = 0;
    while (symbol < map_huffman_symbols) {
        const std::uint32_t length = read_bits(reader, length_field_bits);
        if (length != 1) {
            code.lengths[static_cast<std::size_t>(symbol++)] = static_cast<std::uint8_t>(length);
            continue;
        }
        const std::uint32_t repeated = read_bits(reader, length_field_bits);
        if (repeated == 1) {
            code.lengths[static_cast<std::size_t>(symbol++)] = 1;
            continue;
        }
        const std::uint32_t count = read_bits(reader, length_field_bits) + 3;
        if (count > static_cast<std::uint32_t>(map_huffman_symbols - symbol)) return false;
        for (std::uint32_t i = 0; i < count; ++i) {
            code.lengths[static_cast<std::size_t>(symbol++)] = static_cast<std::uint8_t>(repeated);
        }
    }
    // build_lookup indexes nine counters by length, so a length above 8 has to be refused before
    // it runs.
    for (const std::uint8_t length : code.lengths) {
        if (length > map_huffman_bits) return false;
    }
    return !reader.overrun && build_lookup(code);
}

int read_map_symbol(ChdBitReader& reader, const MapHuffman& code) {
    const std::uint8_t entry = code.lookup[peek_bits(reader, map_huffman_bits)];
    skip_bits(reader, entry & 0x0F);
    return entry >> 4;
}
