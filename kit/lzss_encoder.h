// LZSS encoder for the archive's block format: a 4096-byte ring that starts
// zero-filled with its write position at 4078, one flag byte per eight items
// (bit 0 first; 1 = literal byte, 0 = match), matches of 3 to 18 bytes coded
// in two bytes as a 12-bit ring position and a 4-bit length - 3.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kit {

// Codes `data` (coded bytes only, no block header). Decoding with the decoded
// length data.size() gives back exactly `data` and reads every coded byte.
// Matches may reach into ring positions not written yet, which hold zeros.
std::vector<std::uint8_t> lzss_encode(std::span<const std::uint8_t> data);

struct LzssOvershoot {
    std::vector<std::uint8_t> coded;
    std::int32_t length = 0;  // decoded length to put in the block header
};

// Codes `data` so that its last item is a match that starts below the header
// length and ends exactly at data.size(), which is `extra` bytes past the
// header length (1..17). A decoder that checks the length only between items
// produces all of `data`. Throws std::invalid_argument when the last bytes
// cannot be matched from the window with a match longer than `extra`
// (repeat the last row, or end with zeros, to make that possible).
LzssOvershoot lzss_encode_with_overshoot(std::span<const std::uint8_t> data, int extra);

}  // namespace kit
