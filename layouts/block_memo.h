// A note of what the block buffer holds, so that a chunk that names the same
// block again (directory slots pointing at one place, a chain repeating a
// block byte for byte) reuses that decode instead of paying for it again.
#pragma once

#include <span>

#include "driver/shared_state.h"
#include "layouts/picture_steps.h"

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
