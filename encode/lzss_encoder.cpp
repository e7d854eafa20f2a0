// LZSS encoder with optimal parsing.
//
// The decoder's ring starts as 4,096 zero bytes with its write position at
// 4078; a match names a ring position and a length of 3-18. Seen from the
// output, the byte at a ring position is the byte written 1 to 4,096 places
// back, or a zero of the ring's start where that lies before the first byte.
// So the encoder works over `text`: 4,096 zero bytes followed by the input,
// and a match is any earlier stretch of `text` at most 4,096 places back.
//
// Every match costs 17 bits (a flag bit and two bytes) whatever its length
// and position, every literal 9 bits, and the stream's length in bytes is its
// bit count rounded up to whole bytes (a flag byte per eight items). So the
// shortest stream needs, at each position, only the longest match there
// (every shorter length of it is a match too), and one pass from the end
// picks for every position the item that leaves the fewest bits behind it.
//
// The longest match comes from hash chains over 3-byte strings, walked until
// a match of 18 is found or the chain leaves the ring's reach: exact, and at
// most 4,096 candidates a position. The zero-filled start enters the chains
// only at its last 18 positions: every earlier one begins with 18 zeros, as
// position 4078 does, and lies further back.

#include <cstring>
#include <vector>

#include "encode/encode_block.h"

namespace {

constexpr std::size_t ring_size = 4096;
constexpr std::size_t ring_start = ring_size - 18;
constexpr std::size_t min_match = 3;
constexpr std::size_t max_match = 18;
constexpr unsigned literal_bits = 9;
constexpr unsigned match_bits = 17;
constexpr unsigned hash_bits = 15;
constexpr std::int32_t no_position = -1;

struct LzssScratch {
    std::vector<std::uint8_t> text;      // ring_size zeros, then the input
    std::vector<std::int32_t> head;      // per hash: the latest position in `text`
    std::vector<std::int32_t> previous;  // per position in `text`: the one before with its hash
    std::vector<std::uint8_t> longest;   // per input position: longest match, 0 if under min_match
    std::vector<std::uint16_t> back;     // and how many bytes back it starts (1..4096)
    std::vector<std::uint32_t> bits;     // per input position: bits of the best coding of the rest
    std::vector<std::uint8_t> item;      // and the length of its first item (1 = literal)
};

LzssScratch& scratch() {
    static LzssScratch s;
    return s;
}

unsigned hash3(const std::uint8_t* p) {
    const std::uint32_t v = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    return (v * 2654435761u) >> (32 - hash_bits);
}

void insert(LzssScratch& s, std::size_t position) {
    const unsigned h = hash3(&s.text[position]);
    s.previous[position] = s.head[h];
    s.head[h] = static_cast<std::int32_t>(position);
}

// The longest match for text position `at` (input position at - ring_size),
// at most `limit` bytes, among the chain of earlier positions with its hash.
void find_longest(LzssScratch& s, std::size_t at, std::size_t limit, std::size_t input_position) {
    const std::uint8_t* here = &s.text[at];
    std::size_t best = 0;
    std::size_t best_back = 0;
    const std::size_t reach = at - ring_size;  // the furthest position still in the ring
    for (std::int32_t c = s.head[hash3(here)]; c != no_position && static_cast<std::size_t>(c) >= reach;
         c = s.previous[c]) {
        const std::uint8_t* there = &s.text[static_cast<std::size_t>(c)];
        // A candidate can only do better if it agrees at the best length so far.
        if (best > 0 && there[best] != here[best]) continue;
        std::size_t n = 0;
        while (n < limit && there[n] == here[n]) ++n;
        if (n > best) {
            best = n;
            best_back = at - static_cast<std::size_t>(c);
            if (best == limit) break;
        }
    }
    s.longest[input_position] = static_cast<std::uint8_t>(best >= min_match ? best : 0);
    s.back[input_position] = static_cast<std::uint16_t>(best_back);
}

void find_all_longest(LzssScratch& s, std::size_t size) {
    const std::size_t end = ring_size + size;
    s.head.assign(std::size_t{1} << hash_bits, no_position);
    for (std::size_t p = ring_start; p < ring_size; ++p) insert(s, p);
    for (std::size_t at = ring_size; at < end; ++at) {
        const std::size_t left = end - at;
        if (left < min_match) {
            s.longest[at - ring_size] = 0;
            continue;
        }
        find_longest(s, at, left < max_match ? left : max_match, at - ring_size);
        insert(s, at);
    }
}

// From the end back: the fewest bits for each rest of the input.
void choose_items(LzssScratch& s, std::size_t size) {
    s.bits[size] = 0;
    for (std::size_t i = size; i-- > 0;) {
        std::uint32_t best = literal_bits + s.bits[i + 1];
        std::uint8_t choice = 1;
        for (std::size_t length = min_match; length <= s.longest[i]; ++length) {
            const std::uint32_t cost = match_bits + s.bits[i + length];
            if (cost <= best) {
                best = cost;
                choice = static_cast<std::uint8_t>(length);
            }
        }
        s.bits[i] = best;
        s.item[i] = choice;
    }
}

void write_items(const LzssScratch& s, std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
    std::size_t flag_at = 0;
    unsigned items_in_group = 8;
    for (std::size_t i = 0; i < input.size();) {
        if (items_in_group == 8) {
            flag_at = out.size();
            out.push_back(0);
            items_in_group = 0;
        }
        const std::size_t length = s.item[i];
        if (length == 1) {
            out[flag_at] = static_cast<std::uint8_t>(out[flag_at] | 1u << items_in_group);
            out.push_back(input[i]);
        } else {
            const std::size_t position = (ring_start + i - s.back[i]) & (ring_size - 1);
            out.push_back(static_cast<std::uint8_t>(position));
            out.push_back(static_cast<std::uint8_t>((position >> 4 & 0xF0) | (length - min_match)));
        }
        ++items_in_group;
        i += length;
    }
}

}  // namespace

void encode_lzss(std::span<const std::uint8_t> decoded, std::vector<std::uint8_t>& out) {
    LzssScratch& s = scratch();
    const std::size_t size = decoded.size();
    // Room past the end, so that a compare stopped by its limit reads inside.
    s.text.resize(ring_size + size + max_match);
    std::memset(s.text.data(), 0, ring_size);
    if (size > 0) std::memcpy(s.text.data() + ring_size, decoded.data(), size);
    std::memset(s.text.data() + ring_size + size, 0, max_match);
    s.previous.resize(ring_size + size);
    s.longest.resize(size);
    s.back.resize(size);
    s.bits.resize(size + 1);
    s.item.resize(size);
    find_all_longest(s, size);
    choose_items(s, size);
    write_items(s, decoded, out);
}
