// LZMA decoding after the format's public description that comes with the
// LZMA SDK: an adaptive binary range coder driving literals,
// matches and repeated matches. Every input byte is read through one bounded
// function; running past the input feeds zeros and marks the stream short,
// and every loop turn produces at least one byte, so damaged data ends in a
// fault after at most `out.size()` turns.

#include "chd/lzma_decoder.h"

#include <algorithm>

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

struct RangeDecoder {
    const std::uint8_t* in;
    std::size_t size;
    std::size_t next = 0;
    std::uint32_t range = 0xFFFFFFFFu;
    std::uint32_t code = 0;
    bool short_input = false;
};

inline std::uint8_t next_byte(RangeDecoder& rc) {
    if (rc.next < rc.size) return rc.in[rc.next++];
    rc.short_input = true;
    return 0;
}

inline void normalize(RangeDecoder& rc) {
    if (rc.range < top_value) {
        rc.range <<= 8;
        rc.code = (rc.code << 8) | next_byte(rc);
    }
}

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
    normalize(rc);
    return bit;
}

inline std::uint32_t decode_direct_bits(RangeDecoder& rc, unsigned count) {
    std::uint32_t result = 0;
    for (; count > 0; --count) {
        rc.range >>= 1;
        const std::uint32_t bit = rc.code >= rc.range ? 1u : 0u;
        rc.code -= rc.range & (0u - bit);
        result = (result << 1) | bit;
        normalize(rc);
    }
    return result;
}

// A tree of `bits` levels, most significant bit first; probs[1 .. 2^bits - 1].
inline unsigned decode_tree(RangeDecoder& rc, std::uint16_t* probs, unsigned bits) {
    unsigned symbol = 1;
    for (unsigned i = 0; i < bits; ++i) symbol = (symbol << 1) | decode_bit(rc, probs[symbol]);
    return symbol - (1u << bits);
}

// The same tree, least significant bit first.
inline unsigned decode_reverse_tree(RangeDecoder& rc, std::uint16_t* probs, unsigned bits) {
    unsigned symbol = 1, result = 0;
    for (unsigned i = 0; i < bits; ++i) {
        const unsigned bit = decode_bit(rc, probs[symbol]);
        symbol = (symbol << 1) | bit;
        result |= bit << i;
    }
    return result;
}

// Match length minus the minimum, 0 .. 271.
inline unsigned decode_length(RangeDecoder& rc, std::uint16_t* coder, unsigned pos_state) {
    if (decode_bit(rc, coder[len_choice]) == 0) return decode_tree(rc, coder + len_low + pos_state * 8, 3);
    if (decode_bit(rc, coder[len_choice2]) == 0) return 8 + decode_tree(rc, coder + len_mid + pos_state * 8, 3);
    return 16 + decode_tree(rc, coder + len_high, 8);
}

// The distance minus one of a new match; 0xFFFFFFFF is the end marker.
inline std::uint32_t decode_distance(RangeDecoder& rc, std::uint16_t* probs, unsigned length) {
    const unsigned length_state = std::min(length, 3u);
    const unsigned slot = decode_tree(rc, probs + dist_slot_at + length_state * 64, 6);
    if (slot < 4) return slot;
    const unsigned direct_bits = (slot >> 1) - 1;
    std::uint32_t distance = (2u | (slot & 1u)) << direct_bits;
    if (slot < 14) {
        distance += decode_reverse_tree(rc, probs + dist_special_at + distance - slot, direct_bits);
    } else {
        distance += decode_direct_bits(rc, direct_bits - 4) << 4;
        distance += decode_reverse_tree(rc, probs + align_at, 4);
    }
    return distance;
}

inline unsigned decode_literal(RangeDecoder& rc, std::uint16_t* probs) {
    unsigned symbol = 1;
    while (symbol < 0x100) symbol = (symbol << 1) | decode_bit(rc, probs[symbol]);
    return symbol & 0xFF;
}

// After a match the literal is coded against the byte the last distance points at.
inline unsigned decode_matched_literal(RangeDecoder& rc, std::uint16_t* probs, unsigned match_byte) {
    unsigned symbol = 1;
    while (symbol < 0x100) {
        const unsigned match_bit = (match_byte >> 7) & 1u;
        match_byte <<= 1;
        const unsigned bit = decode_bit(rc, probs[0x100 + (match_bit << 8) + symbol]);
        symbol = (symbol << 1) | bit;
        if (bit != match_bit) break;
    }
    while (symbol < 0x100) symbol = (symbol << 1) | decode_bit(rc, probs[symbol]);
    return symbol & 0xFF;
}

inline unsigned state_after_literal(unsigned state) { return state < 4 ? 0 : state < 10 ? state - 3 : state - 6; }

bool properties_fit(const LzmaProperties& props) {
    return props.lc <= 8 && props.lp <= 4 && props.pb <= 4 && props.lc + props.lp <= lzma_max_lc_plus_lp;
}

// A symbol decoded from bytes past the input's end is not counted as produced.
LzmaResult finish(LzmaFault fault, std::size_t produced, std::size_t symbol_start, const RangeDecoder& rc) {
    if (rc.short_input) return {LzmaFault::data_ends_early, symbol_start, rc.next};
    return {fault, produced, rc.next};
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
    RangeDecoder rc{in.data(), in.size()};
    if (!properties_fit(props)) return {LzmaFault::bad_properties, 0, 0};

    if (out.empty()) return {LzmaFault::none, 0, 0};

    std::uint16_t* probs = lzma.probabilities.data();
    const std::size_t used = literal_at + (std::size_t{0x300} << (props.lc + props.lp));
    std::fill(probs, probs + used, probability_half);

    // The first byte of a range coder stream is always zero; the next four start the code.
    if (next_byte(rc) != 0 && !rc.short_input) return {LzmaFault::bad_stream, 0, rc.next};
    for (int i = 0; i < 4; ++i) rc.code = (rc.code << 8) | next_byte(rc);

    const std::uint32_t dictionary = props.dictionary_bytes == 0 ? 0xFFFFFFFFu : std::max(props.dictionary_bytes, min_dictionary);
    const std::size_t pos_mask = (std::size_t{1} << props.pb) - 1;
    const std::size_t literal_pos_mask = (std::size_t{1} << props.lp) - 1;
    const unsigned lc = props.lc;
    std::uint8_t* const dest = out.data();
    const std::size_t limit = out.size();
    std::size_t pos = 0;
    unsigned state = 0;
    std::uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;  // distances minus one

    std::size_t symbol_start = 0;
    while (pos < limit) {
        if (rc.short_input) break;
        symbol_start = pos;
        const unsigned pos_state = static_cast<unsigned>(pos & pos_mask);
        if (decode_bit(rc, probs[is_match_at + state * max_pos_states + pos_state]) == 0) {
            const unsigned previous = pos > 0 ? dest[pos - 1] : 0;
            std::uint16_t* literal_probs =
                probs + literal_at + 0x300 * (((pos & literal_pos_mask) << lc) + (previous >> (8 - lc)));
            unsigned byte;
            if (state < 7) {
                byte = decode_literal(rc, literal_probs);
            } else {
                // rep0 < pos holds: it was checked when the match that set it was decoded.
                byte = decode_matched_literal(rc, literal_probs, dest[pos - rep0 - 1]);
            }
            dest[pos++] = static_cast<std::uint8_t>(byte);
            state = state_after_literal(state);
            continue;
        }

        unsigned length;
        if (decode_bit(rc, probs[is_rep_at + state]) == 0) {
            length = decode_length(rc, probs + len_coder_at, pos_state);
            const std::uint32_t distance = decode_distance(rc, probs, length);
            if (distance == 0xFFFFFFFFu) {
                // The end marker: the stream says it is complete before the hunk is.
                return finish(LzmaFault::data_ends_early, pos, symbol_start, rc);
            }
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = distance;
            state = state < 7 ? 7 : 10;
        } else {
            if (decode_bit(rc, probs[is_rep0_at + state]) == 0) {
                if (decode_bit(rc, probs[is_rep0_long_at + state * max_pos_states + pos_state]) == 0) {
                    // A short repeat: one byte at the last distance.
                    if (rep0 >= pos) return finish(LzmaFault::bad_distance, pos, symbol_start, rc);
                    dest[pos] = dest[pos - rep0 - 1];
                    ++pos;
                    state = state < 7 ? 9 : 11;
                    continue;
                }
            } else {
                std::uint32_t distance;
                if (decode_bit(rc, probs[is_rep1_at + state]) == 0) {
                    distance = rep1;
                } else {
                    if (decode_bit(rc, probs[is_rep2_at + state]) == 0) {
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
            length = decode_length(rc, probs + rep_len_coder_at, pos_state);
            state = state < 7 ? 8 : 11;
        }

        if (rep0 >= pos || rep0 >= dictionary) return finish(LzmaFault::bad_distance, pos, symbol_start, rc);
        const std::size_t wanted = length + min_match;
        const std::size_t count = std::min(wanted, limit - pos);
        const std::size_t from = pos - rep0 - 1;
        // Byte by byte: a match may overlap the bytes it writes.
        for (std::size_t i = 0; i < count; ++i) dest[pos + i] = dest[from + i];
        pos += count;
        if (count < wanted) return finish(LzmaFault::output_full, pos, symbol_start, rc);
    }
    return finish(LzmaFault::none, pos, symbol_start, rc);
}
