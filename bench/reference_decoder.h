// The yardstick for the block decoder: the format decoded exactly as it is
// laid out, one byte at a time through a 4,096-byte ring (LZSS) and a pair
// table with an explicit stack (byte-pair). Plain and slow on purpose; the
// benchmarks set the tool's decoder beside it on the same blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct ReferenceResult {
    std::size_t consumed = 0;  // source bytes taken, header included
    std::size_t produced = 0;  // bytes written to the destination
    bool ok = false;           // false when the data ran past the source or destination
};

ReferenceResult reference_decode(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination);
