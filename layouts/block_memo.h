// Decoding a chunk's blocks, and a note of what the block buffer holds, so
// that a chunk that names the same block again (directory slots pointing at
// one place, a chain repeating a block byte for byte) reuses that decode
// instead of paying for it again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "bitmap/damage.h"
#include "decode/decode_block.h"
#include "layouts/records.h"

// The damage a decoder fault stands for.
Damage damage_from(DecodeFault fault);

// A decoded block: the bytes the decoder wrote, or why there are none.
struct Decoded {
    Bytes bytes;
    std::int32_t consumed = 0;
    std::optional<Damage> damage;
};
Decoded decode_into(Bytes source, std::span<std::uint8_t> block);

struct BlockMemo {
    bool holds = false;  // false until the first decode of the chunk
    Bytes source;        // where the block now in the buffer was decoded from
    Decoded decoded;     // what that decode gave
};

enum class Reuse {
    same_place,  // the same source (the same start and end in the chunk), whatever it gave
    same_bytes,  // also a block elsewhere whose coded bytes equal those of a good decode
};

// Decodes `source` into `block` and notes it in `memo`, unless `memo` shows
// that `block` already holds what that decode would give.
Decoded decode_reusing(Bytes source, std::span<std::uint8_t> block, BlockMemo& memo, Reuse reuse);
