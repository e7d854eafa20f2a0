/*
 * Answers a decode request by the cheapest route first: a known place by address, then a kept
 * decode by comparing coded bytes, and only then the decoder. Places refer to kept decodes by
 * buffer index, so both are dropped before that buffer is overwritten. One clock, advanced per
 * request, stamps both tables and picks what to evict. The spare buffers are shared by the
 * process, so only one memo at a time can rely on them.
 */
#include "layouts/block_memo.h"

#include <cstring>

#include "driver/shared_state.h"

Damage damage_from(DecodeFault fault) {
    switch (fault) {
        case DecodeFault::output_too_large: return Damage::block_too_large;
        case DecodeFault::pair_table_overrun: return Damage::pair_table_overrun;
        case DecodeFault::pair_stack_overflow: return Damage::pair_stack_overflow;
        case DecodeFault::none:
        case DecodeFault::data_ends_early: break;
    }
    return Damage::block_data_ends_early;
}

Decoded decode_into(Bytes source, std::span<std::uint8_t> block) {
    const DecodedBlock result = decode_block(source, block);
    Decoded decoded;
    decoded.consumed = result.consumed;
    if (result.fault != DecodeFault::none) {
        decoded.damage = damage_from(result.fault);
    } else {
        // A view into `block`, not a copy: it changes when the buffer is next written.
        decoded.bytes = Bytes(block.data(), static_cast<std::size_t>(result.produced));
    }
    return decoded;
}

namespace {

// Zero pages until a chunk names more than one block: they cost memory only
// where a chunk uses them.
std::uint8_t spare_buffers[memo_buffers - 1][block_buffer_bytes];

// The size counts too: the same start with a nearer end may run out of data.
bool same_place(Bytes a, Bytes b) { return a.data() == b.data() && a.size() == b.size(); }

bool same_coded_bytes(Bytes source, const KeptDecode& kept) {
    const auto consumed = static_cast<std::size_t>(kept.decoded.consumed);
    // The length test comes first so that memcmp stays inside `source`.
    return consumed <= source.size() && std::memcmp(source.data(), kept.source.data(), consumed) == 0;
}

// The unused entry, else the one used longest ago.
template <typename Entry, std::size_t n>
std::size_t least_recent(const std::array<Entry, n>& entries, std::size_t count) {
    // With stamps 5, 9, 0, 7 the result is 2; with 5, 9, 6, 7 it is 0.
    std::size_t oldest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (entries[i].used == 0) return i;
        if (entries[i].used < entries[oldest].used) oldest = i;
    }
    return oldest;
}

std::size_t buffer_count(const BlockMemo& memo) {
    std::size_t count = 0;
    while (count < memo_buffers && !memo.buffers[count].empty()) ++count;
    return count;
}

void remember_place(BlockMemo& memo, Bytes source, const Decoded& decoded, int kept) {
    memo.places[least_recent(memo.places, memo_places)] = {source, decoded, kept, memo.clock};
}

// Buffer `b` is about to be written: what pointed at it is forgotten.
void forget_buffer(BlockMemo& memo, std::size_t b) {
    memo.kept[b] = {};
    for (KnownPlace& place : memo.places)
        if (place.kept == static_cast<int>(b)) place = {};
}

}  // namespace

std::span<std::uint8_t> memo_spare_bytes() { return {&spare_buffers[0][0], sizeof spare_buffers}; }

BlockMemo memo_over(std::span<std::uint8_t> block) {
    BlockMemo memo;
    memo.buffers[0] = block;
    if (block.size() <= block_buffer_bytes)
        for (std::size_t b = 1; b < memo_buffers; ++b) memo.buffers[b] = {spare_buffers[b - 1], block.size()};
    return memo;
}

Decoded decode_remembered(Bytes source, BlockMemo& memo) {
    // Advanced before any stamping, so a live entry never carries 0, the mark of an unused one.
    ++memo.clock;
    for (KnownPlace& place : memo.places) {
        if (place.used == 0 || !same_place(place.source, source)) continue;
        place.used = memo.clock;
        // The buffer is stamped along with the place, else a block found only by place would look
        // old and be evicted.
        if (place.kept >= 0) memo.kept[static_cast<std::size_t>(place.kept)].used = memo.clock;
        return place.decoded;
    }
    const std::size_t buffers = buffer_count(memo);
    for (std::size_t b = 0; b < buffers; ++b) {
        KeptDecode& kept = memo.kept[b];
        if (kept.used == 0 || !same_coded_bytes(source, kept)) continue;
        kept.used = memo.clock;
        remember_place(memo, source, kept.decoded, static_cast<int>(b));
        return kept.decoded;
    }
    const std::size_t b = least_recent(memo.kept, buffers);
    forget_buffer(memo, b);
    const Decoded decoded = decode_into(source, memo.buffers[b]);
    ++memo.decodes;
    // A failed decode leaves its buffer holding nothing worth keeping.
    if (!decoded.damage) memo.kept[b] = {source, decoded, memo.clock};
    // Damage is remembered as well, so a bad block named again at the same place is not decoded
    // twice.
    remember_place(memo, source, decoded, decoded.damage ? -1 : static_cast<int>(b));
    return decoded;
}
