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
// The longest match comes from a binary search tree of the 18-byte strings
// that start at the positions within the ring's reach, one tree per first
// byte: the search for a new string passes both its neighbours in sorted
// order, and one of them shares the longest prefix with it. A string equal
// to one in the tree takes that one's place, so the tree never holds more
// than the 4,096 positions in reach, and a position leaves it as it falls out
// of reach. The zero-filled start enters the trees only at its last 18
// positions: every earlier one begins with 18 zeros, as position 4078 does,
// and lies further back.

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <vector>

#include "encode/encode_block.h"

namespace {

constexpr std::size_t ring_size = 4096;
constexpr std::size_t ring_start = ring_size - 18;
constexpr std::size_t min_match = 3;
constexpr std::size_t max_match = 18;
constexpr unsigned literal_bits = 9;
constexpr unsigned match_bits = 17;
constexpr std::int32_t no_position = -1;
constexpr std::int32_t at_root = -2;

// A position's place in its tree; the three links together, for one cache line.
struct TreeNode {
    std::int32_t smaller;  // subtree of smaller strings
    std::int32_t larger;   // and of larger ones
    std::int32_t parent;   // no_position: not in a tree; at_root: a tree's root
};

// The trees hold only positions within the ring's reach of the newest (and
// the one about to leave), so their nodes live in a ring of twice that many,
// indexed by position: a slot is taken again only long after its position left.
constexpr std::size_t node_ring = 2 * ring_size;
// The pass from the end looks at most max_match positions ahead.
constexpr std::size_t bits_ring = 32;
static_assert(bits_ring > max_match && (bits_ring & (bits_ring - 1)) == 0);

// A few bytes a position, so that coding the largest block again takes a
// few MiB.
struct LzssScratch {
    std::vector<std::uint8_t> text;      // ring_size zeros, the input, max_match zeros
    TreeNode node[node_ring];            // by text position modulo node_ring
    std::int32_t root[256];              // per first byte
    // Per input position: the longest match there (0 if under min_match);
    // once the items are chosen, the length of the item that starts there
    // (1 = literal).
    std::vector<std::uint8_t> item;
    std::vector<std::uint16_t> back;     // and how many bytes back the longest match starts (1..4096)
    std::uint32_t bits[bits_ring];       // by input position modulo bits_ring: bits of the best coding of the rest
};

TreeNode& node_at(LzssScratch& s, std::int32_t position) {
    return s.node[static_cast<std::size_t>(position) & (node_ring - 1)];
}

LzssScratch& scratch() {
    static LzssScratch s;
    return s;
}

std::uint32_t& bits_at(LzssScratch& s, std::size_t i) { return s.bits[i & (bits_ring - 1)]; }

std::uint64_t load_big_endian(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < 8; ++k) v = v << 8 | p[k];  // compiled to one load and a byte swap
    return v;
}

// How many of the first 18 bytes of `a` and `b` agree.
std::size_t common_prefix(const std::uint8_t* a, const std::uint8_t* b) {
    for (std::size_t at = 0; at < 16; at += 8) {
        const std::uint64_t diff = load_big_endian(a + at) ^ load_big_endian(b + at);
        if (diff != 0) return at + static_cast<std::size_t>(std::countl_zero(diff)) / 8;
    }
    if (a[16] != b[16]) return 16;
    return a[17] != b[17] ? 17 : 18;
}

// Puts `to` where `from` is in its tree (its parent's link or the root).
void relink_parent(LzssScratch& s, std::int32_t from, std::int32_t to) {
    const std::int32_t up = node_at(s, from).parent;
    if (up == at_root) {
        s.root[s.text[from]] = to;
    } else if (node_at(s, up).smaller == from) {
        node_at(s, up).smaller = to;
    } else {
        node_at(s, up).larger = to;
    }
    if (to != no_position) node_at(s, to).parent = up;
}

// Takes `position` out of its tree, if it is in one.
void remove(LzssScratch& s, std::int32_t position) {
    if (node_at(s, position).parent == no_position) return;
    std::int32_t stand_in;
    if (node_at(s, position).larger == no_position) {
        stand_in = node_at(s, position).smaller;
    } else if (node_at(s, position).smaller == no_position) {
        stand_in = node_at(s, position).larger;
    } else {
        // The largest string of the smaller subtree takes its place.
        stand_in = node_at(s, position).smaller;
        if (node_at(s, stand_in).larger != no_position) {
            while (node_at(s, stand_in).larger != no_position) stand_in = node_at(s, stand_in).larger;
            node_at(s, node_at(s, stand_in).parent).larger = node_at(s, stand_in).smaller;
            if (node_at(s, stand_in).smaller != no_position) node_at(s, node_at(s, stand_in).smaller).parent = node_at(s, stand_in).parent;
            node_at(s, stand_in).smaller = node_at(s, position).smaller;
            node_at(s, node_at(s, position).smaller).parent = stand_in;
        }
        node_at(s, stand_in).larger = node_at(s, position).larger;
        node_at(s, node_at(s, position).larger).parent = stand_in;
    }
    relink_parent(s, position, stand_in);
    node_at(s, position).parent = no_position;
}

// The same string nearer: `at` takes the place of `old` in its tree.
void take_place(LzssScratch& s, std::int32_t old, std::int32_t at) {
    node_at(s, at).smaller = node_at(s, old).smaller;
    node_at(s, at).larger = node_at(s, old).larger;
    if (node_at(s, at).smaller != no_position) node_at(s, node_at(s, at).smaller).parent = at;
    if (node_at(s, at).larger != no_position) node_at(s, node_at(s, at).larger).parent = at;
    relink_parent(s, old, at);
    node_at(s, old).parent = no_position;
}

// Adds the string at text position `at` to its tree and returns the longest
// prefix it shares with a string there (0 for none), with that string's position.
std::size_t insert(LzssScratch& s, std::int32_t at, std::int32_t& match) {
    const std::uint8_t* key = &s.text[static_cast<std::size_t>(at)];
    node_at(s, at).smaller = node_at(s, at).larger = no_position;
    std::int32_t node = s.root[key[0]];
    if (node == no_position) {
        s.root[key[0]] = at;
        node_at(s, at).parent = at_root;
        return 0;
    }
    std::size_t best = 0;
    for (;;) {
        const std::uint8_t* there = &s.text[static_cast<std::size_t>(node)];
        const std::size_t common = common_prefix(key, there);
        if (common > best) {
            best = common;
            match = node;
        }
        if (common == max_match) {
            take_place(s, node, at);
            return best;
        }
        std::int32_t& next = key[common] < there[common] ? node_at(s, node).smaller : node_at(s, node).larger;
        if (next == no_position) {
            next = at;
            node_at(s, at).parent = node;
            return best;
        }
        node = next;
    }
}

void find_all_longest(LzssScratch& s, std::size_t size) {
    const auto end = static_cast<std::int32_t>(ring_size + size);
    std::fill(std::begin(s.root), std::end(s.root), no_position);
    for (TreeNode& n : s.node) n.parent = no_position;
    std::int32_t match = no_position;
    for (auto p = static_cast<std::int32_t>(ring_start); p < static_cast<std::int32_t>(ring_size); ++p) insert(s, p, match);
    for (auto at = static_cast<std::int32_t>(ring_size); at < end; ++at) {
        const std::size_t i = static_cast<std::size_t>(at) - ring_size;
        const std::size_t left = static_cast<std::size_t>(end - at);
        const std::int32_t leaving = at - static_cast<std::int32_t>(ring_size) - 1;  // now out of reach
        if (leaving >= 0) remove(s, leaving);
        std::size_t longest = insert(s, at, match);
        if (longest > left) longest = left;
        s.item[i] = static_cast<std::uint8_t>(longest >= min_match ? longest : 0);
        s.back[i] = static_cast<std::uint16_t>(at - match);
    }
}

// From the end back: the fewest bits for each rest of the input.
void choose_items(LzssScratch& s, std::size_t size) {
    bits_at(s, size) = 0;
    for (std::size_t i = size; i-- > 0;) {
        std::uint32_t best = literal_bits + bits_at(s, i + 1);
        std::uint8_t choice = 1;
        const std::size_t longest = s.item[i];
        for (std::size_t length = min_match; length <= longest; ++length) {
            const std::uint32_t cost = match_bits + bits_at(s, i + length);
            if (cost <= best) {
                best = cost;
                choice = static_cast<std::uint8_t>(length);
            }
        }
        bits_at(s, i) = best;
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
    s.item.resize(size);
    s.back.resize(size);
    find_all_longest(s, size);
    choose_items(s, size);
    write_items(s, decoded, out);
}
