// Byte-pair encoder for the archive's block format: the data is cut into
// sub-blocks, each coded on its own. In a sub-block the most frequent pair of
// adjacent codes is replaced, again and again, by a code that the sub-block
// does not use; the pairs go into the sub-block's pair table, followed by the
// packed size (2 bytes, big-endian) and the packed codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kit {

inline constexpr std::size_t default_sub_block_bytes = 5000;

// Codes `data` as sub-blocks of at most `sub_block_bytes` input bytes each
// (1 to 65535). Decoding with the decoded length data.size() gives back
// exactly `data` and reads every coded byte. Empty data gives no bytes.
std::vector<std::uint8_t> byte_pair_encode(std::span<const std::uint8_t> data,
                                           std::size_t sub_block_bytes = default_sub_block_bytes);

// One sub-block that stores `data` (at most 65535 bytes) as it is: a pair
// table that leaves every code literal, the size, the bytes. Its coded size is
// always data.size() + 5, which makes it a way to reach an exact block size.
std::vector<std::uint8_t> byte_pair_literal_sub_block(std::span<const std::uint8_t> data);

}  // namespace kit
