// Decoding a chunk's blocks, and a note of the last few decodes, so that a
// chunk that names a block again (directory slots that point at one place,
// or alternate between a few places, or at copies of one block; a chain
// repeating a block byte for byte) reuses that decode instead of paying for
// it again. The memo is small and fixed: a pattern that names more distinct
// blocks than it keeps pays for each of them, which the bytes of those
// blocks justify.
#pragma once

#include <array>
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

inline constexpr std::size_t memo_buffers = 4;  // good decodes kept, one buffer each
inline constexpr std::size_t memo_places = 8;   // places in the chunk whose decode is known

// A good decode that one of the memo's buffers holds.
struct KeptDecode {
    Bytes source;  // where it was decoded from: its coded bytes are the first `decoded.consumed`
    Decoded decoded;
    std::uint64_t used = 0;  // when last handed out; 0: the buffer holds nothing
};

// A place (a start and an end in the chunk) and what decoding it gives:
// damage, or the bytes of one kept decode.
struct KnownPlace {
    Bytes source;
    Decoded decoded;
    int kept = -1;  // which buffer holds its bytes; -1 for damage
    std::uint64_t used = 0;  // 0: unused
};

struct BlockMemo {
    std::array<std::span<std::uint8_t>, memo_buffers> buffers;  // empty past the first when there are no spares
    std::array<KeptDecode, memo_buffers> kept;
    std::array<KnownPlace, memo_places> places;
    std::uint64_t clock = 0;
    std::size_t decodes = 0;  // decodes actually run, for those who check that reuse happens
};

// A fresh memo that decodes into `block` and, beside it, into spare buffers
// of the same size, set aside once for the process (blocks larger than the
// run's block buffer get none: the memo then keeps one decode).
BlockMemo memo_over(std::span<std::uint8_t> block);

// The spare buffers, for a harness that fills them as it fills the block
// buffer (their stale bytes must never show).
std::span<std::uint8_t> memo_spare_bytes();

// What decoding `source` gives: from the memo when it knows that place, or
// holds a good decode of the same coded bytes (a good decode reads exactly
// the bytes it consumed, so the same bytes anywhere decode the same), else
// decoded into the least recently used buffer. The bytes stay where they are
// until a later call decodes into their buffer.
Decoded decode_remembered(Bytes source, BlockMemo& memo);
