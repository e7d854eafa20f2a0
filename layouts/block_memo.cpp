#include "layouts/block_memo.h"

#include <cstring>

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
