#include "layouts/block_memo.h"

#include <cstring>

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
        decoded.bytes = Bytes(block.data(), static_cast<std::size_t>(result.produced));
    }
    return decoded;
}

namespace {

// A good decode reads exactly the bytes it consumed and nothing past them,
// so the same bytes anywhere decode the same. Blocks of a real chain differ
// within their first bytes, where the comparison stops.
bool same_coded_bytes(Bytes source, const BlockMemo& memo) {
    if (!memo.holds || memo.decoded.damage) return false;
    const auto consumed = static_cast<std::size_t>(memo.decoded.consumed);
    return consumed <= source.size() && std::memcmp(source.data(), memo.source.data(), consumed) == 0;
}

}  // namespace

Decoded decode_reusing(Bytes source, std::span<std::uint8_t> block, BlockMemo& memo, Reuse reuse) {
    const bool same_place = memo.holds && memo.source.data() == source.data() &&
                            memo.source.size() == source.size();
    if (same_place || (reuse == Reuse::same_bytes && same_coded_bytes(source, memo))) return memo.decoded;
    memo.decoded = decode_into(source, block);
    memo.source = source;
    memo.holds = true;
    return memo.decoded;
}
