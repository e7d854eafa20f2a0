// Compressed blocks as they sit in the archive: an 8-byte header (first byte,
// two unread bytes, the method byte, the decoded length as a signed 32-bit
// little-endian value) followed by the coded data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kit {

inline constexpr std::uint8_t method_lzss = 2;

struct BlockHeaderFields {
    std::uint8_t first_byte = 0;  // 0x46, the chain marker, where the block follows another in a chain
    std::uint8_t unread_1 = 0;
    std::uint8_t unread_2 = 0;
    std::uint8_t method = method_lzss;  // 2 = LZSS, any other value = byte-pair
    std::int32_t length = 0;
};

// The 8 header bytes followed by `coded`.
std::vector<std::uint8_t> wrap_block(const BlockHeaderFields& header, std::span<const std::uint8_t> coded);

enum class BlockMethod : std::uint8_t { lzss, byte_pair };

struct BlockRecipe {
    BlockMethod method = BlockMethod::lzss;
    std::uint8_t first_byte = 0;
    std::uint8_t unread_1 = 0;
    std::uint8_t unread_2 = 0;
    std::uint8_t byte_pair_method = 0;  // method byte written for byte-pair (never 2)
    std::size_t sub_block_bytes = 5000;  // byte-pair only
    int lzss_overshoot = 0;              // LZSS only: 1..17 makes the last match run this far past the length
    // Byte-pair only: so many extra bytes appended to the decoded data as one
    // literal sub-block (counted in the length), for blocks that must reach an
    // exact coded size. They are part of the decoded block, read by nothing.
    std::span<const std::uint8_t> literal_tail{};
};

// Codes `decoded` as the recipe says and wraps it in its header.
std::vector<std::uint8_t> build_block(std::span<const std::uint8_t> decoded, const BlockRecipe& recipe);

// The bytes a block decodes to (for expected results): `decoded` plus any
// literal tail. An LZSS overshoot changes nothing here: those bytes are part
// of `decoded`, only the header length is shorter.
std::size_t block_decoded_bytes(std::span<const std::uint8_t> decoded, const BlockRecipe& recipe);

}  // namespace kit
