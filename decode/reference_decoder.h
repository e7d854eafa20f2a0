// The plain block decoder: both coded formats decoded exactly as they are
// laid out, one byte at a time through a 4,096-byte ring (LZSS) and a pair
// table with an explicit stack (byte-pair). Plain and slow on purpose, it is
// the readable statement of the formats: the fast decoder in decode_block.cpp
// is checked against it by the tests, the fuzz target and the benchmarks, and
// the test kit reads archives with it. It depends on nothing of the tool.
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
