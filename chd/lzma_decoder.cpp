// LZMA decoding after the format's public description that comes with the
// LZMA SDK: an adaptive binary range coder driving literals,
// matches and repeated matches. Every input byte is read through one bounded
// function: while more bytes are left than one symbol can take, it reads
// without looking for the end; for the rest of the stream it checks each
// byte, and running past the input feeds zeros and marks the stream short.
// Every loop turn produces at least one byte, so damaged data ends in a
// fault after at most `out.size()` turns.

#include "chd/lzma_decoder.h"

#include <algorithm>
#include <cstring>

namespace {

// Offsets of the probability tables inside LzmaState::probabilities.
constexpr unsigned states = 12;
constexpr unsigned max_pos_states = 16;
constexpr std::size_t is_match_at = 0;
constexpr std::size_t is_rep_at = is_match_at + states * max_pos_states;
constexpr std::size_t is_rep0_at = is_rep_at + states;
constexpr std::size_t is_rep1_at = is_rep0_at + states;
constexpr std::size_t is_rep2_at = is_rep1_at + states;
constexpr std::size_t is_rep0_long_at = is_rep2_at + states;
constexpr std::size_t dist_slot_at = is_rep0_long_at + states * max_pos_states;
constexpr std::size_t dist_special_at = dist_slot_at + 4 * 64;
constexpr std::size_t align_at = dist_special_at + 115;
constexpr std::size_t len_coder_at = align_at + 16;
// A length coder: choice, choice 2, 16 low trees of 8, 16 mid trees of 8, one high tree of 256.
constexpr std::size_t len_choice = 0, len_choice2 = 1, len_low = 2, len_mid = len_low + 128,
                      len_high = len_mid + 128, len_coder_size = len_high + 256;
constexpr std::size_t rep_len_coder_at = len_coder_at + len_coder_size;
constexpr std::size_t literal_at = rep_len_coder_at + len_coder_size;
static_assert(literal_at + (std::size_t{0x300} << lzma_max_lc_plus_lp) == lzma_probability_count);

constexpr unsigned probability_bits = 11;
constexpr std::uint16_t probability_half = 1u << (probability_bits - 1);
constexpr unsigned move_bits = 5;
constexpr std::uint32_t top_value = 1u << 24;
constexpr unsigned min_match = 2;
constexpr std::uint32_t min_dictionary = 4096;

// The range coder's position and registers. The decoding loop keeps a copy
// in locals (so in registers) and hands it back when it leaves.
struct RangeDecoder {
    const std::uint8_t* next;
    const std::uint8_t* end;
    std::uint32_t range = 0xFFFFFFFFu;
    std::uint32_t code = 0;
    bool short_input = false;
};

// The most input bytes one loop turn can take: a bit takes at most one
// byte, and the longest symbol, a match with the farthest distance, is
// 2 + 10 (length) + 6 + 26 + 4 (distance) = 48 bits. While more than this
// is left, bytes are read without looking for the end.
constexpr std::size_t most_bytes_a_symbol = 48;

template <bool Checked>
inline std::uint8_t next_byte(RangeDecoder& rc) {
    if constexpr (Checked) {
        if (rc.next == rc.end) {
            rc.short_input = true;
            return 0;
        }
    }
    return *rc.next++;
}

template <bool Checked>
inline void normalize(RangeDecoder& rc) {
    if (rc.range < top_value) {
        rc.range <<= 8;
        rc.code = (rc.code << 8) | next_byte<Checked>(rc);
    }
}

// A bit the code's flow branches on.
template <bool Checked>
inline unsigned decode_bit(RangeDecoder& rc, std::uint16_t& probability) {
    const std::uint32_t bound = (rc.range >> probability_bits) * probability;
    unsigned bit;
    if (rc.code < bound) {
        rc.range = bound;
        probability = static_cast<std::uint16_t>(probability + (((1u << probability_bits) - probability) >> move_bits));
        bit = 0;
    } else {
        rc.range -= bound;
        rc.code -= bound;
        probability = static_cast<std::uint16_t>(probability - (probability >> move_bits));
        bit = 1;
    }
    normalize<Checked>(rc);
    return bit;
}

// A bit of a tree, whose value only selects the next probability: worked
// out with masks rather than a branch, since in coded data such bits are
// close to random and a mispredicted branch costs more than both sides.
// `p` is the bit's probability, already loaded; the new one is stored.
template <bool Checked>
inline unsigned decode_tree_bit(RangeDecoder& rc, std::uint16_t& probability, std::uint32_t p) {
    const std::uint32_t bound = (rc.range >> probability_bits) * p;
    const std::uint32_t bit = rc.code >= bound ? 1u : 0u;
    const std::uint32_t ones = 0u - bit;
    const std::uint32_t range_if_one = rc.range - bound;
    rc.range = bound ^ ((bound ^ range_if_one) & ones);
    rc.code -= bound & ones;
    const std::uint32_t p_if_zero = p + (((1u << probability_bits) - p) >> move_bits);
    const std::uint32_t p_if_one = p - (p >> move_bits);
    probability = static_cast<std::uint16_t>(p_if_zero ^ ((p_if_zero ^ p_if_one) & ones));
    normalize<Checked>(rc);
    return bit;
}

template <bool Checked>
inline unsigned decode_tree_bit(RangeDecoder& rc, std::uint16_t& probability) {
    return decode_tree_bit<Checked>(rc, probability, probability);
}

// One of two probabilities loaded before the bit choosing it was known.
inline std::uint32_t pick(std::uint32_t if_zero, std::uint32_t if_one, unsigned bit) {
    return if_zero ^ ((if_zero ^ if_one) & (0u - bit));
}

template <bool Checked>
inline std::uint32_t decode_direct_bits(RangeDecoder& rc, unsigned count) {
    std::uint32_t result = 0;
    for (; count > 0; --count) {
        rc.range >>= 1;
        const std::uint32_t bit = rc.code >= rc.range ? 1u : 0u;
        rc.code -= rc.range & (0u - bit);
        result = (result << 1) | bit;
        normalize<Checked>(rc);
    }
    return result;
}

// A tree of `Bits` levels, most significant bit first; probs[1 .. 2^Bits - 1].
// Both children's probabilities are loaded while a node's bit is decoded,
// so that the load does not wait on the bit: the bits of a tree are one
// chain, and that chain is most of the time a literal takes.
template <bool Checked, unsigned Bits>
inline unsigned decode_tree(RangeDecoder& rc, std::uint16_t* probs) {
    unsigned symbol = 1;
    std::uint32_t p = probs[1];
    for (unsigned i = 0; i < Bits; ++i) {
        if (i + 1 < Bits) {
            const std::uint32_t child_zero = probs[2 * symbol];
            const std::uint32_t child_one = probs[2 * symbol + 1];
            const unsigned bit = decode_tree_bit<Checked>(rc, probs[symbol], p);
            symbol = (symbol << 1) | bit;
            p = pick(child_zero, child_one, bit);
        } else {
            symbol = (symbol << 1) | decode_tree_bit<Checked>(rc, probs[symbol], p);
        }
    }
    return symbol - (1u << Bits);
}

// The same tree, least significant bit first.
template <bool Checked>
inline unsigned decode_reverse_tree(RangeDecoder& rc, std::uint16_t* probs, unsigned bits) {
    unsigned symbol = 1, result = 0;
    for (unsigned i = 0; i < bits; ++i) {
        const unsigned bit = decode_tree_bit<Checked>(rc, probs[symbol]);
        symbol = (symbol << 1) | bit;
        result |= bit << i;
    }
    return result;
}

// Match length minus the minimum, 0 .. 271.
template <bool Checked>
inline unsigned decode_length(RangeDecoder& rc, std::uint16_t* coder, unsigned pos_state) {
    if (decode_bit<Checked>(rc, coder[len_choice]) == 0) return decode_tree<Checked, 3>(rc, coder + len_low + pos_state * 8);
    if (decode_bit<Checked>(rc, coder[len_choice2]) == 0) {
        return 8 + decode_tree<Checked, 3>(rc, coder + len_mid + pos_state * 8);
    }
    return 16 + decode_tree<Checked, 8>(rc, coder + len_high);
}

// The distance minus one of a new match; 0xFFFFFFFF is the end marker.
template <bool Checked>
inline std::uint32_t decode_distance(RangeDecoder& rc, std::uint16_t* probs, unsigned length) {
    const unsigned length_state = std::min(length, 3u);
    const unsigned slot = decode_tree<Checked, 6>(rc, probs + dist_slot_at + length_state * 64);
    if (slot < 4) return slot;
    const unsigned direct_bits = (slot >> 1) - 1;
    std::uint32_t distance = (2u | (slot & 1u)) << direct_bits;
    if (slot < 14) {
        distance += decode_reverse_tree<Checked>(rc, probs + dist_special_at + distance - slot, direct_bits);
    } else {
        distance += decode_direct_bits<Checked>(rc, direct_bits - 4) << 4;
        distance += decode_reverse_tree<Checked>(rc, probs + align_at, 4);
    }
    return distance;
}

template <bool Checked>
inline unsigned decode_literal(RangeDecoder& rc, std::uint16_t* probs) {
    return decode_tree<Checked, 8>(rc, probs);
}

// After a match the literal is coded against the byte the last distance
// points at: while its bits agree with that byte's, each bit has
// probabilities of its own (0x100 further for a match bit 0, 0x200 for 1);
// from the first disagreement on, the plain literal tree. `agreeing` is
// 0x100 while they agree and 0 after, which turns the two phases into
// one loop of eight bits without a branch on the outcome. As in a tree,
// the next bit's probability is loaded for both outcomes beforehand.
template <bool Checked>
inline unsigned decode_matched_literal(RangeDecoder& rc, std::uint16_t* probs, unsigned match_byte) {
    unsigned symbol = 1;
    unsigned agreeing = 0x100;
    match_byte <<= 1;
    unsigned match_bit = match_byte & agreeing;  // 0x100 or 0
    unsigned at = agreeing + match_bit + symbol;
    std::uint32_t p = probs[at];
    for (int i = 0; i < 8; ++i) {
        // Still agreeing after a bit b when b equals the match bit.
        const unsigned agreeing_zero = agreeing & ~match_bit;
        const unsigned agreeing_one = agreeing & match_bit;
        const unsigned next_match_byte = match_byte << 1;
        const unsigned at_zero = agreeing_zero + (next_match_byte & agreeing_zero) + 2 * symbol;
        const unsigned at_one = agreeing_one + (next_match_byte & agreeing_one) + 2 * symbol + 1;
        std::uint32_t p_zero = 0, p_one = 0;
        if (i < 7) {
            p_zero = probs[at_zero];
            p_one = probs[at_one];
        }
        const unsigned bit = decode_tree_bit<Checked>(rc, probs[at], p);
        symbol = (symbol << 1) | bit;
        agreeing = bit ? agreeing_one : agreeing_zero;
        match_byte = next_match_byte;
        match_bit = match_byte & agreeing;
        at = bit ? at_one : at_zero;
        p = pick(p_zero, p_one, bit);
    }
    return symbol & 0xFF;
}

inline unsigned state_after_literal(unsigned state) { return state < 4 ? 0 : state < 10 ? state - 3 : state - 6; }

bool properties_fit(const LzmaProperties& props) {
    return props.lc <= 8 && props.lp <= 4 && props.pb <= 4 && props.lc + props.lp <= lzma_max_lc_plus_lp;
}

// Everything the decoding loop carries from one symbol to the next.
struct DecoderState {
    RangeDecoder rc;
    std::size_t pos = 0;
    std::size_t symbol_start = 0;
    unsigned state = 0;
    std::uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;  // distances minus one
};

struct DecoderSetup {
    std::uint16_t* probs;
    std::uint8_t* dest;
    std::size_t limit;
    std::uint32_t dictionary;
    std::size_t pos_mask;
    std::size_t literal_pos_mask;
    unsigned lc;
};

// Decodes symbols until `out` is full or a fault; unchecked (Checked
// false), also stops as soon as fewer than most_bytes_a_symbol bytes of
// input are left, with `none`, for the checked loop to finish.
template <bool Checked>
LzmaFault decode_symbols(const DecoderSetup& setup, DecoderState& io) {
    // In locals, so that they stay in registers through the loop.
    RangeDecoder rc = io.rc;
    std::uint16_t* const probs = setup.probs;
    std::uint8_t* const dest = setup.dest;
    const std::size_t limit = setup.limit;
    std::size_t pos = io.pos;
    unsigned state = io.state;
    std::uint32_t rep0 = io.rep0, rep1 = io.rep1, rep2 = io.rep2, rep3 = io.rep3;
    std::size_t symbol_start = io.symbol_start;
    LzmaFault fault = LzmaFault::none;

    while (pos < limit) {
        if constexpr (Checked) {
            if (rc.short_input) break;
        } else {
            if (static_cast<std::size_t>(rc.end - rc.next) < most_bytes_a_symbol) break;
        }
        symbol_start = pos;
        const unsigned pos_state = static_cast<unsigned>(pos & setup.pos_mask);
        if (decode_bit<Checked>(rc, probs[is_match_at + state * max_pos_states + pos_state]) == 0) {
            const unsigned previous = pos > 0 ? dest[pos - 1] : 0;
            std::uint16_t* literal_probs =
                probs + literal_at + 0x300 * (((pos & setup.literal_pos_mask) << setup.lc) + (previous >> (8 - setup.lc)));
            unsigned byte;
            if (state < 7) {
                byte = decode_literal<Checked>(rc, literal_probs);
            } else {
                // rep0 < pos holds: it was checked when the match that set it was decoded.
                byte = decode_matched_literal<Checked>(rc, literal_probs, dest[pos - rep0 - 1]);
            }
            dest[pos++] = static_cast<std::uint8_t>(byte);
            state = state_after_literal(state);
            continue;
        }

        unsigned length;
        if (decode_bit<Checked>(rc, probs[is_rep_at + state]) == 0) {
            length = decode_length<Checked>(rc, probs + len_coder_at, pos_state);
            const std::uint32_t distance = decode_distance<Checked>(rc, probs, length);
            if (distance == 0xFFFFFFFFu) {
                // The end marker: the stream says it is complete before the hunk is.
                fault = LzmaFault::data_ends_early;
                break;
            }
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = distance;
            state = state < 7 ? 7 : 10;
        } else {
            if (decode_bit<Checked>(rc, probs[is_rep0_at + state]) == 0) {
                if (decode_bit<Checked>(rc, probs[is_rep0_long_at + state * max_pos_states + pos_state]) == 0) {
                    // A short repeat: one byte at the last distance.
                    if (rep0 >= pos) {
                        fault = LzmaFault::bad_distance;
                        break;
                    }
                    dest[pos] = dest[pos - rep0 - 1];
                    ++pos;
                    state = state < 7 ? 9 : 11;
                    continue;
                }
            } else {
                std::uint32_t distance;
                if (decode_bit<Checked>(rc, probs[is_rep1_at + state]) == 0) {
                    distance = rep1;
                } else {
                    if (decode_bit<Checked>(rc, probs[is_rep2_at + state]) == 0) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            length = decode_length<Checked>(rc, probs + rep_len_coder_at, pos_state);
            state = state < 7 ? 8 : 11;
        }

        if (rep0 >= pos || rep0 >= setup.dictionary) {
            fault = LzmaFault::bad_distance;
            break;
        }
        const std::size_t wanted = length + min_match;
        const std::size_t count = std::min(wanted, limit - pos);
        const std::size_t distance = std::size_t{rep0} + 1;
        std::uint8_t* to = dest + pos;
        const std::uint8_t* from = to - distance;
        if (distance >= count) {
            std::memcpy(to, from, count);
        } else if (distance == 1) {
            std::memset(to, *from, count);
        } else {
            // Overlapping: each byte may be one this match wrote.
            for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
        }
        pos += count;
        if (count < wanted) {
            fault = LzmaFault::output_full;
            break;
        }
    }
    io = {rc, pos, symbol_start, state, rep0, rep1, rep2, rep3};
    return fault;
}

}  // namespace

std::uint32_t chd_lzma_dictionary(std::uint32_t hunk_bytes) {
    constexpr std::uint32_t level_9_dictionary = 64u << 20;
    if (hunk_bytes >= level_9_dictionary) return level_9_dictionary;
    for (unsigned i = 11; i <= 30; ++i) {
        if (hunk_bytes <= (2u << i)) return 2u << i;
        if (hunk_bytes <= (3u << i)) return 3u << i;
    }
    return level_9_dictionary;
}

LzmaResult decode_lzma(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, const LzmaProperties& props,
                       LzmaState& lzma) {
    if (!properties_fit(props)) return {LzmaFault::bad_properties, 0, 0};
    if (out.empty()) return {LzmaFault::none, 0, 0};

    std::uint16_t* probs = lzma.probabilities.data();
    const std::size_t used = literal_at + (std::size_t{0x300} << (props.lc + props.lp));
    std::fill(probs, probs + used, probability_half);

    DecoderState d{RangeDecoder{in.data(), in.data() + in.size()}};
    const auto consumed = [&] { return static_cast<std::size_t>(d.rc.next - in.data()); };
    // The first byte of a range coder stream is always zero; the next four start the code.
    if (next_byte<true>(d.rc) != 0 && !d.rc.short_input) return {LzmaFault::bad_stream, 0, consumed()};
    for (int i = 0; i < 4; ++i) d.rc.code = (d.rc.code << 8) | next_byte<true>(d.rc);

    const DecoderSetup setup{probs,
                             out.data(),
                             out.size(),
                             props.dictionary_bytes == 0 ? 0xFFFFFFFFu : std::max(props.dictionary_bytes, min_dictionary),
                             (std::size_t{1} << props.pb) - 1,
                             (std::size_t{1} << props.lp) - 1,
                             props.lc};
    LzmaFault fault = decode_symbols<false>(setup, d);
    if (fault == LzmaFault::none) fault = decode_symbols<true>(setup, d);
    // A symbol decoded from bytes past the input's end is not counted as produced.
    if (d.rc.short_input) return {LzmaFault::data_ends_early, d.symbol_start, consumed()};
    return {fault, d.pos, consumed()};
}
