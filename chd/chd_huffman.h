// The Huffman code of a CHD's compressed hunk map: 16 symbols of at most
// 8 bits, its code lengths stored run-length coded in front of the data.
// Codes are canonical in CHD's own order: the longest codes take the
// smallest values (the reverse of deflate's rule).
#pragma once

#include <array>
#include <cstdint>
#include <span>

// Bits of a big-endian bit stream, most significant first. Reads past the
// end give zeros and set `overrun`, so a caller checks once at the end.
struct ChdBitReader {
    std::span<const std::uint8_t> bytes;
    std::uint64_t bit = 0;
    bool overrun = false;
};

// The next `count` bits (0 to 32) as a number.
std::uint32_t read_bits(ChdBitReader& reader, int count);

inline constexpr int map_huffman_symbols = 16;
inline constexpr int map_huffman_bits = 8;

struct MapHuffman {
    std::array<std::uint8_t, map_huffman_symbols> lengths{};
    // By the next 8 bits: symbol << 4 | length of its code. An entry no code
    // covers (an incomplete code) gives symbol 0 of length 0.
    std::array<std::uint8_t, 1 << map_huffman_bits> lookup{};
};

// Reads the code lengths (4 bits each; 1 escapes a repeat: "1 1" is a length
// of 1, "1 L N" is N + 3 codes of length L) and builds the lookup table.
// False when the lengths overrun the symbols or form no prefix code.
bool read_map_huffman(ChdBitReader& reader, MapHuffman& code);

// The next symbol of the stream.
int read_map_symbol(ChdBitReader& reader, const MapHuffman& code);
