// Compressed block decoder, the fast one.
//
// Block format: byte 3 is the method (2 = LZSS, anything else = byte-pair),
// bytes 4..7 the decoded length (signed, little-endian), coded data from byte 8.
// The header holds no coded length: a block ends where decoding stops, which
// is how chains of blocks find the block that follows. decode/reference_decoder.cpp
// decodes both formats plainly, a byte at a time, exactly as they are laid
// out: read it first. This decoder gives the same bytes, counts and verdicts,
// only faster; the tests and the fuzz target hold the two side by side.
//
// Every read goes through a check against the end of `source` and every write
// through a check against the end of `destination`, once per item (a literal,
// a match, a pair-table entry) rather than once per byte.

#include "decode/decode_block.h"
#include "decode/work_counter.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace {

struct Cursor {
    const std::uint8_t* in;
    std::size_t in_size;
    std::size_t ip;
    std::uint8_t* out;
    std::size_t out_size;
    std::size_t op;
};

bool has_input(const Cursor& c, std::size_t count) { return c.in_size - c.ip >= count; }
bool has_room(const Cursor& c, std::size_t count) { return c.out_size - c.op >= count; }

// 8-byte loads and stores at any alignment (compiled to single moves).
std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void store8(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }

constexpr std::size_t ring_size = 4096;
// A match's 4-bit length field counts from the shortest match.
constexpr std::size_t shortest_match = 3;
constexpr std::size_t longest_match = shortest_match + 15;
constexpr std::size_t ring_start = ring_size - longest_match;

// The output distance back to ring position `position` when the next byte
// written is output byte `op`: 1..4096, where 4096 is the position about to
// be overwritten.
std::size_t ring_distance(std::size_t op, std::size_t position) {
    return ((ring_start + op - position - 1) & (ring_size - 1)) + 1;
}

// A match that reaches back before the first output byte, into the ring's
// zero-filled start: byte by byte, a zero wherever the ring was not written.
void copy_from_start(std::uint8_t* out, std::size_t op, std::size_t distance, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t back = op + j;
        out[op + j] = back >= distance ? out[back - distance] : 0;
    }
}

// Format note (LZSS): a 4,096-byte ring, zero-filled (not spaces), written from
// position 4078. A flag byte announces eight items, bit 0 first: 1 is a
// literal, 0 a two-byte match of a 12-bit ring position and a 4-bit length
// (3..18). The ring is never kept: the byte at a ring position is the output
// byte written a fixed distance back (1..4096), or a zero of the ring's start
// where that lies before the first output byte. The length is compared only
// between items, so the last match may carry the output up to 17 bytes past it.
//
// Speed note (LZSS): most of a block goes through decode_group, the eight items
// of one flag byte with no bounds tests at all: it runs only where the group
// cannot reach the end of the source or of the destination, nor pass the
// length. With the group below the length, no item in it can be the one that
// the length check would stop before. The rest, near the ends, goes item by
// item with every test. Literals up to the next match go in one 8-byte store;
// a match of 8 or more bytes back is copied as 24 bytes in 8-byte steps: each
// step reads only bytes already written, so an overlapping match comes out as
// the byte-by-byte copy would, and the bytes past the match's end are
// overwritten by the items that follow. A match one byte back (a run of one
// byte: a fifth of the matches in the sample archives) takes the same three
// steps, from a word of that byte instead of from the output: which of the
// two a match is follows the picture, not a pattern a branch predictor could
// learn, so it is a choice of address, not a branch. Matches 2 to 7 bytes
// back (dithers and stripes: a repeat built in a register) and those reaching
// into the ring's zero-filled start are rare and take a branch of their own.
constexpr std::size_t group_items = 8;
constexpr std::size_t match_code_bytes = 2;
constexpr std::size_t word_bytes = 8;                      // one load8 or store8
constexpr std::size_t literal_store_bytes = word_bytes;    // a run of literals in one store8
constexpr std::size_t match_store_bytes = 3 * word_bytes;  // a match in three store8
static_assert(match_store_bytes >= longest_match, "one match store covers the longest match");
static_assert(literal_store_bytes <= match_store_bytes, "a literal store reaches no further than a match store");

// The group's margins. Input: the flag byte and eight matches, and the 8-byte
// read of a run of literals that reaches past the last item's start. Output:
// a match starts at most seven longest matches in, and its store reaches one
// match store beyond that (6 bytes past eight longest matches); the store of
// the literals after the last match, made even when there are none, starts
// at most eight longest matches in and reaches one literal store beyond.
constexpr std::size_t group_input = 1 + group_items * match_code_bytes + literal_store_bytes;
constexpr std::size_t group_output = std::max((group_items - 1) * longest_match + match_store_bytes,
                                              group_items * longest_match + literal_store_bytes);
static_assert(group_output >= group_items * longest_match, "the group's output stays below the length");

// A match closer than a word back repeats its first `distance` bytes. Where
// the distance divides a word (1, 2 and 4: runs of one byte and the dithers
// and stripes of pictures) that repeat is one word, built in a register and
// stored three times. Other close distances copy their first word byte by
// byte, which is the overlapping copy itself, and then go on in word steps
// from the nearest multiple of the distance at least a word back (9, 10, 12
// or 14 bytes), where each step reads only bytes already written.
std::uint64_t repeated(const std::uint8_t* src, std::size_t distance) {
    switch (distance) {
        case 1: return src[0] * 0x0101010101010101ull;
        case 2: return (src[0] | std::uint64_t{src[1]} << 8) * 0x0001000100010001ull;
        default: return (src[0] | std::uint64_t{src[1]} << 8 | std::uint64_t{src[2]} << 16 |
                         std::uint64_t{src[3]} << 24) * 0x0000000100000001ull;
    }
}

// The multiple of each close distance that the word steps copy from.
constexpr std::uint8_t word_step_back[word_bytes] = {0, 8, 8, 9, 8, 10, 12, 14};

void copy_close_match(std::uint8_t* out, std::size_t op, std::size_t distance) {
    std::uint8_t* dst = out + op;
    const std::uint8_t* src = dst - distance;
    if ((distance & (distance - 1)) == 0) {
        const std::uint64_t run = repeated(src, distance);
        store8(dst, run);
        store8(dst + 8, run);
        store8(dst + 16, run);
        return;
    }
    for (std::size_t j = 0; j < word_bytes; ++j) dst[j] = src[j];
    const std::size_t back = word_step_back[distance];
    store8(dst + 8, load8(dst + 8 - back));
    store8(dst + 16, load8(dst + 16 - back));
}

// A match of 8 or more bytes back, or of one byte back, as three word steps,
// with no branch between the two. `back` is the distance less one. A match
// one byte back reads its three words from `run`, a word of the byte before
// `dst` stored there first; any other reads the output `back` + 1 bytes back,
// one word further each step. The word is stored for every match, though
// only the ones a byte back read it: it costs one store, where a branch on
// the distance would cost a misprediction at every few matches.
void copy_far_or_run(std::uint8_t* dst, std::size_t back, std::uint8_t* run) {
    store8(run, dst[-1] * 0x0101010101010101ull);
    // The address chosen with a mask rather than `?:`, which the compiler
    // turns back into a branch. The mask is all ones for a match one byte
    // back: `back` is below the ring's size, so only `back` 0 less one has
    // its top bit set (a shift, where a compare and a negation cost two).
    const std::intptr_t one_back = static_cast<std::intptr_t>(back - 1) >> (sizeof(std::intptr_t) * 8 - 1);
    const std::uintptr_t far = reinterpret_cast<std::uintptr_t>(dst - 1 - back);
    const std::uintptr_t from =
        far ^ ((far ^ reinterpret_cast<std::uintptr_t>(run)) & static_cast<std::uintptr_t>(one_back));
    const std::uint8_t* src = reinterpret_cast<const std::uint8_t*>(from);
    const std::size_t step = static_cast<std::size_t>(static_cast<std::intptr_t>(word_bytes) * (one_back + 1));
    store8(dst, load8(src));
    store8(dst + 8, load8(src + step));
    store8(dst + 16, load8(src + 2 * step));
}

// One group, no bounds tests: `in` at its flag byte, `op` the output
// position; gives the input position after the group. `run` is a word of
// scratch for copy_far_or_run.
const std::uint8_t* decode_group(const std::uint8_t* in, std::uint8_t* const out, std::size_t& op_ref,
                                 std::uint8_t* run) {
    std::size_t op = op_ref;
    // The group taken match by match, from a mask of the items that are
    // matches: the literals before each go in one 8-byte store (only as many
    // bytes count as there are literals), then the match; the literals after
    // the last match in one more store. One branch a match, not one an item.
    unsigned matches = ~unsigned{*in++} & 0xFFu;
    unsigned next_item = 0;
    while (matches != 0) {
        const unsigned item = static_cast<unsigned>(std::countr_zero(matches));
        matches &= matches - 1;
        const unsigned literals = item - next_item;
        next_item = item + 1;
        store8(out + op, load8(in));
        op += literals;
        in += literals;
        const unsigned b0 = in[0];
        const unsigned b1 = in[1];
        in += match_code_bytes;
        const std::size_t count = (b1 & 0x0Fu) + shortest_match;
        const std::size_t back = ring_distance(op, b0 | ((b1 & 0xF0u) << 4)) - 1;
        // Into the ring's start, or 2 to 7 bytes back.
        if (back >= op || back - 1 < word_bytes - 2) [[unlikely]] {
            if (back >= op) {
                copy_from_start(out, op, back + 1, count);
            } else {
                copy_close_match(out, op, back + 1);
            }
        } else {
            copy_far_or_run(out + op, back, run);
        }
        op += count;
    }
    const unsigned literals = group_items - next_item;
    store8(out + op, load8(in));
    op += literals;
    in += literals;
    op_ref = op;
    return in;
}

// Groups one after another while a whole group stays below `group_limit`
// and inside the source. The positions stay in registers from group to
// group: kept in the cursor, each group would wait for the last one's store
// of them (a byte stored to the output may be, for all the compiler knows,
// a byte of the cursor).
void decode_groups(Cursor& c, std::size_t group_limit) {
    const std::size_t last_op = group_limit - group_output;
    const std::uint8_t* in = c.in + c.ip;
    const std::uint8_t* const last_in = c.in + (c.in_size - group_input);
    std::uint8_t* const out = c.out;
    std::size_t op = c.op;
    std::uint8_t run[word_bytes];
    do {
        in = decode_group(in, out, op, run);
    } while (op <= last_op && in <= last_in);
    c.ip = static_cast<std::size_t>(in - c.in);
    c.op = op;
}

DecodeFault decode_lzss(Cursor& c, std::size_t length) {
    // Groups run while the whole group stays below both the length and the
    // destination's end.
    const std::size_t group_limit = length < c.out_size ? length : c.out_size;
    unsigned flags = 0;
    while (c.op < length) {
        if ((flags & 0xFF00u) == 0) {
            if (group_limit - c.op >= group_output && c.in_size - c.ip >= group_input) {
                decode_groups(c, group_limit);
                continue;
            }
            if (!has_input(c, 1)) return DecodeFault::data_ends_early;
            flags = c.in[c.ip++] | 0xFF00u;
        }
        if (flags & 1u) {
            if (!has_input(c, 1)) return DecodeFault::data_ends_early;
            if (!has_room(c, 1)) return DecodeFault::output_too_large;
            c.out[c.op++] = c.in[c.ip++];
        } else {
            if (!has_input(c, 2)) return DecodeFault::data_ends_early;
            const unsigned b0 = c.in[c.ip];
            const unsigned b1 = c.in[c.ip + 1];
            c.ip += 2;
            const std::size_t match_length = (b1 & 0x0Fu) + shortest_match;
            if (!has_room(c, match_length)) return DecodeFault::output_too_large;
            const std::size_t distance = ring_distance(c.op, b0 | ((b1 & 0xF0u) << 4));
            if (distance <= c.op) {
                // Byte by byte: the match may overlap the bytes it is producing.
                std::uint8_t* dst = c.out + c.op;
                const std::uint8_t* src = dst - distance;
                for (std::size_t j = 0; j < match_length; ++j) dst[j] = src[j];
            } else {
                copy_from_start(c.out, c.op, distance, match_length);
            }
            c.op += match_length;
        }
        flags >>= 1;
    }
    return DecodeFault::none;
}

// Format note (byte-pair): a sequence of sub-blocks, each with its own pair
// table. A table is read as runs: a count byte of 128 or more skips
// count - 127 codes that stand for themselves; otherwise count + 1 entries
// follow, each a left byte and, where it differs from its code, a right byte.
// Then a big-endian 16-bit packed size and that many packed codes, each
// expanded through the table with a stack (left half first). The length is
// compared only between sub-blocks; a sub-block is always expanded whole.
// Codes not given by a sub-block's table keep `right` from earlier ones, but
// those are never consulted because their `left` marks them literal. The
// stack holds 3,584 entries: a pair met with fewer than two free is a fault.
//
// Speed note (byte-pair): the work of a sub-block follows its own bytes, read
// and written, never the 256 codes. The table and what is known of each code
// outlive the call; a sub-block sets only the codes its table names and puts
// back only those before the next table is read (and at the end of the call),
// so a table that names few codes costs few steps however many sub-blocks
// there are; a table that names many puts back whole arrays in wide stores.
// Within one sub-block the table is fixed, so a code expands to the
// same bytes every time: a literal code to itself, a pair code, once expanded,
// to the bytes it left in the output. The expansion is walked through the
// stack once; every later use of the code, packed or nested in another, copies
// those bytes from where they were written, as an LZ match would, at any
// length. A copy stands in for the walk only where the walk could not have
// failed: the room left holds the whole expansion, and the stack height here
// plus the deepest nesting any finite expansion can have stays within the
// stack. Anywhere else the walk is made, and fails exactly where the plain
// walk fails. As they are walked, packed codes, pair codes whose right half
// is a pair and pairs of two literals are noted; a pair of a pair and a
// literal is not (it costs one step more than its left half, which is noted
// or is such a pair itself), so that a chain of 255 pairs each on the left of
// the next is walked as plainly as the plain decoder walks it. A pair of two
// literals is the commonest code met inside others in pictures, and it heads
// no chain: noting it saves its walk every later time it is met, and costs
// such a chain one note at most. A walk that comes back to
// a noted code inside that code's own expansion, at the stack height where
// the expansion began, has found a cycle through right halves: it would
// repeat itself to the destination's end, and fails there at once (every
// code on such a cycle has a pair for its right half, so is noted).
// Expansions of at most `short_expansion` bytes are also kept beside the
// table, so that literal and short codes take one path, packed or inside a
// walk: one 32-byte store where that stays below the length (the bytes past
// the code's end are overwritten by the codes that follow, and decoding goes
// on at least to the length), an exact copy where not. Most are known before
// any code is expanded: once the table is read, each pair code whose halves
// are both known, literal or an earlier code of the same table, and together
// no longer than a short expansion, is known as the two put side by side (a
// step a pair code, no walk, and only where the sub-block packs at least as
// many codes as its table names pairs). In pictures that is most pair codes,
// and the walks left are those of the long expansions and of codes whose
// halves come later in the table. Packed codes are mostly literal, in long
// runs where the picture does not repeat itself: eight literal codes are
// their own eight output bytes, one 8-byte store; a group of eight that
// holds any other code goes code by code, with no test of the store limit
// where even eight short expansions stay below it. Longer copies go in
// 16-byte steps under the same limit, not a library call each.
constexpr std::size_t short_expansion = 32;
constexpr std::size_t code_count = 256;

struct PairTable {
    std::uint8_t left[code_count];
    std::uint8_t right[code_count];
    // Expansions of at most short_expansion bytes: a literal's is itself. 0
    // for a pair code not known yet in this sub-block or longer than that.
    // Only a literal's is 1 byte long. A row holds twice the expansion, so that
    // the right half's 32-byte store at the left half's end stays in it.
    std::uint8_t known_length[code_count];
    alignas(16) std::uint8_t known[code_count][2 * short_expansion];
    // A pair code's expansion in this sub-block: where in the output it was
    // first written and how long it is (0: not written yet), and how many
    // entries deeper than the code itself its walk takes the stack.
    std::size_t written_at[code_count];
    std::size_t written_length[code_count];
    bool walking[code_count];  // the walk is inside this code's expansion now
    std::uint16_t walk_depth[code_count];  // the stack height where that expansion began
    // The codes this sub-block's table made pairs: all that is put back.
    std::uint8_t pair_codes[code_count];
    std::size_t pair_count;
};

constexpr PairTable all_literal_table() {
    PairTable t{};
    for (std::size_t code = 0; code < code_count; ++code) {
        t.left[code] = static_cast<std::uint8_t>(code);
        t.known_length[code] = 1;
        t.known[code][0] = static_cast<std::uint8_t>(code);
    }
    return t;
}

// Between sub-blocks, and between calls, every code is literal.
constinit PairTable pair_table = all_literal_table();

// Puts back the codes this sub-block made pairs. A table that names many
// puts back the whole of each array, in a few wide stores, instead.
constexpr std::size_t pairs_put_back_whole = 48;
constexpr PairTable literal_table = all_literal_table();

void forget_pairs(PairTable& t) {
    if (t.pair_count >= pairs_put_back_whole) {
        std::memcpy(t.left, literal_table.left, sizeof t.left);
        std::memset(t.known_length, 1, sizeof t.known_length);
        std::memset(t.written_length, 0, sizeof t.written_length);
        for (std::size_t i = 0; i < t.pair_count; ++i) {
            const std::uint8_t code = t.pair_codes[i];
            t.known[code][0] = code;
        }
        t.pair_count = 0;
        return;
    }
    for (std::size_t i = 0; i < t.pair_count; ++i) {
        const std::uint8_t code = t.pair_codes[i];
        t.left[code] = code;
        t.known_length[code] = 1;
        t.known[code][0] = code;
        t.written_length[code] = 0;
    }
    t.pair_count = 0;
}

// A walk that failed leaves the codes it was inside marked as walked.
void forget_walks(PairTable& t) {
    for (std::size_t i = 0; i < t.pair_count; ++i) t.walking[t.pair_codes[i]] = false;
}


// One table entry for `code`: its left byte, and its right one where the
// left differs from the code. `in` holds both. The count of pair codes is
// the caller's, in a register: a byte stored to the table could otherwise be
// taken for a store to it.
const std::uint8_t* take_entry(PairTable& t, unsigned code, const std::uint8_t* in, std::size_t& pairs) {
    const std::uint8_t b = *in++;
    if (b != code) {
        t.left[code] = b;
        t.known_length[code] = 0;
        t.pair_codes[pairs++] = static_cast<std::uint8_t>(code);
        const std::uint8_t r = *in++;
        t.right[code] = r;
    }
    return in;
}

DecodeFault read_pair_table(Cursor& c, PairTable& t) {
    unsigned code = 0;
    for (;;) {
        if (!has_input(c, 1)) return DecodeFault::data_ends_early;
        unsigned count = c.in[c.ip++];
        if (count >= 128) {
            code += count - 127;
            count = 0;
        }
        if (code >= code_count) return DecodeFault::none;
        // A run that stays below code 256 and whose bytes are there even if
        // every entry is a pair: no test an entry.
        if (code + count < code_count && has_input(c, 2 * (count + 1))) {
            const std::uint8_t* in = c.in + c.ip;
            std::size_t pairs = t.pair_count;
            for (unsigned i = 0; i <= count; ++i, ++code) in = take_entry(t, code, in, pairs);
            t.pair_count = pairs;
            c.ip = static_cast<std::size_t>(in - c.in);
            if (code >= code_count) return DecodeFault::none;
            continue;
        }
        for (unsigned i = 0; i <= count; ++i) {
            if (code >= code_count) return DecodeFault::pair_table_overrun;
            if (!has_input(c, 1)) return DecodeFault::data_ends_early;
            const std::uint8_t b = c.in[c.ip++];
            if (b != code) {
                t.left[code] = b;
                t.known_length[code] = 0;
                t.pair_codes[t.pair_count++] = static_cast<std::uint8_t>(code);
                if (!has_input(c, 1)) return DecodeFault::data_ends_early;
                const std::uint8_t r = c.in[c.ip++];
                t.right[code] = r;
            }
            ++code;
        }
        if (code >= code_count) return DecodeFault::none;
    }
}

// The walk's own stack: the right halves still to expand, counted as the
// format's stack counts them, and, not counted, a mark where a pair code's
// expansion ends. A mark is set only for a code not written yet and not
// already being walked (a code inside its own expansion never ends), so
// there are at most as many marks as codes.
constexpr std::uint16_t end_mark = 0x100;
struct PairWalk {
    std::uint16_t entries[pair_stack_entries + code_count];
    std::size_t started_at[pair_stack_entries + code_count];
};
PairWalk pair_walk;

bool is_pair(const PairTable& t, unsigned code) { return t.left[code] != code; }

// A walk through a finite expansion never meets a code inside itself, so it
// holds at most one right half waiting for each pair code: it takes the
// stack at most 255 entries deeper than where it starts. A copy stands in
// for it wherever that much stack is left, which only the deepest walks of
// damaged tables, bound to fail, ever lack.
constexpr std::size_t deepest_nesting = code_count - 1;
constexpr std::size_t deepest_copy = pair_stack_entries - 2 - deepest_nesting;

// A pair code's expansion is complete, from `start` to `end` of the output:
// note where it is, and keep it beside the table when it is short.
void note_written(PairTable& t, const std::uint8_t* out, std::size_t out_size, unsigned code, std::size_t start,
                  std::size_t end) {
    t.written_at[code] = start;
    t.written_length[code] = end - start;
    t.walking[code] = false;
    if (end - start <= short_expansion) {
        if (out_size - start >= short_expansion) {
            std::memcpy(t.known[code], out + start, short_expansion);
        } else {
            std::memcpy(t.known[code], out + start, end - start);
        }
        t.known_length[code] = static_cast<std::uint8_t>(end - start);
    }
}

// Copies an expansion written before, from `from` to `at`: in 16-byte steps
// where the last step stays below `store_limit` (the bytes past the copy's
// end are overwritten by the codes that follow), exactly where not. The
// expansion ends at or before `at`: what a step reads past the expansion's
// end lands past the copy's end, so every byte of the copy comes from the
// expansion, however close the two are.
constexpr std::size_t copy_step = 16;
void copy_written(std::uint8_t* out, std::size_t at, std::size_t from, std::size_t count, std::size_t store_limit) {
    if (at + count + copy_step <= store_limit) {
        for (std::size_t i = 0; i < count; i += copy_step) {
            std::uint8_t step[copy_step];
            std::memcpy(step, out + from + i, copy_step);
            std::memcpy(out + at + i, step, copy_step);
        }
        return;
    }
    std::memcpy(out + at, out + from, count);
}

// Expands one code through the table with the stack, left half first, every
// output byte checked against the destination's end. A pair written before
// in this sub-block is copied where the walk through it could not fail.
// `op` is the caller's output position, kept in a register rather than in
// the cursor.
DecodeFault expand_code(PairTable& t, std::uint8_t* out, std::size_t out_size, std::size_t store_limit, std::size_t& op,
                        unsigned code) {
    PairWalk& w = pair_walk;
    std::size_t depth = 0;  // right halves waiting: the format's stack height
    std::size_t top = 0;    // entries in the walk's stack, marks included
    std::size_t at = op;
    for (;;) {
        const std::size_t written = t.written_length[code];
        if (!is_pair(t, code)) {
            if (at == out_size) {
                op = at;
                return DecodeFault::output_too_large;
            }
            out[at++] = static_cast<std::uint8_t>(code);
        } else if (const std::size_t n = t.known_length[code];
                   n != 0 && depth <= deepest_copy && at + short_expansion <= store_limit) {
            // A known pair, under the same bound as a copy of one written before.
            std::memcpy(out + at, t.known[code], short_expansion);
            at += n;
        } else if (written != 0 && depth <= deepest_copy && out_size - at >= written) {
            copy_written(out, at, t.written_at[code], written, store_limit);
            at += written;
        } else {
            // Expand the left half now, keep the right half for later. The
            // stack counts both halves, as a push of right then left would.
            if (depth + 2 > pair_stack_entries) {
                op = at;
                return DecodeFault::pair_stack_overflow;
            }
            if (written != 0) {
                // Written before, but a copy cannot stand in here: walk it.
            } else if (!t.walking[code]) {
                if (top == 0 || is_pair(t, t.right[code]) || !is_pair(t, t.left[code])) {
                    t.walking[code] = true;
                    t.walk_depth[code] = static_cast<std::uint16_t>(depth);
                    w.entries[top] = static_cast<std::uint16_t>(end_mark | code);
                    w.started_at[top] = at;
                    ++top;
                }
            } else if (t.walk_depth[code] == depth) {
                // Back at a code inside its own expansion, at the height where
                // it began and so with the same stack below: the walk repeats
                // itself from here for ever, writing the same bytes each time
                // round and never going deeper than the first round went, so
                // that it can only end where the output does.
                count_unwritten_bytes(out_size - at);
                op = out_size;
                return DecodeFault::output_too_large;
            }
            w.entries[top++] = t.right[code];
            ++depth;
            code = t.left[code];
            continue;
        }
        // `code` is out: close the expansions that end here, then go on with
        // the right half waiting on top.
        for (;;) {
            if (top == 0) {
                op = at;
                return DecodeFault::none;
            }
            const unsigned entry = w.entries[--top];
            if (entry & end_mark) {
                note_written(t, out, out_size, entry & 0xFFu, w.started_at[top], at);
                continue;
            }
            --depth;
            code = entry;
            break;
        }
    }
}

// One packed code, from an empty stack: a known expansion in one store, one
// written before as a copy, anything else walked. `op` is the caller's output
// position, kept in a register rather than in the cursor.
DecodeFault put_packed_code(PairTable& t, std::uint8_t* out, std::size_t out_size, std::size_t store_limit,
                            std::size_t& op, unsigned code) {
    const std::size_t n = t.known_length[code];
    if (n != 0) {
        if (op + short_expansion <= store_limit) {
            std::memcpy(out + op, t.known[code], short_expansion);
            op += n;
            return DecodeFault::none;
        }
        if (out_size - op >= n) {
            std::memcpy(out + op, t.known[code], n);
            op += n;
            return DecodeFault::none;
        }
        // Too little room: the expansion below fills what there is and fails.
    } else if (const std::size_t written = t.written_length[code]; written != 0 && out_size - op >= written) {
        // A packed code starts on an empty stack, where its walk went once already.
        copy_written(out, op, t.written_at[code], written, store_limit);
        op += written;
        return DecodeFault::none;
    }
    return expand_code(t, out, out_size, store_limit, op, code);
}

// Eight literal packed codes are their own eight output bytes. A literal is
// the only code whose known expansion is one byte long, so `known_length`
// less one is 0 for all eight only then.
constexpr std::size_t literal_group = word_bytes;
bool all_literal(const PairTable& t, const std::uint8_t* codes) {
    unsigned others = 0;
    for (std::size_t i = 0; i < literal_group; ++i) others |= t.known_length[codes[i]] - 1u;
    return others == 0;
}

// Once the table is read: the pair codes known from their halves, in the
// table's order, so that a code made of earlier ones is known through them.
// A half named later in the table is not known yet: that code is left to
// its walk. It costs a step a pair code, and pays back only where the
// sub-block packs at least as many codes as its table names pairs (a table
// of many pairs for a few packed codes, as damaged or made-up data has, is
// walked as it is used).
void compose_known(PairTable& t) {
    for (std::size_t i = 0; i < t.pair_count; ++i) {
        const unsigned code = t.pair_codes[i];
        const unsigned l = t.left[code];
        const unsigned r = t.right[code];
        const std::size_t nl = t.known_length[l];
        const std::size_t nr = t.known_length[r];
        if (nl != 0 && nr != 0 && nl + nr <= short_expansion) {
            std::memcpy(t.known[code], t.known[l], short_expansion);
            std::memcpy(t.known[code] + nl, t.known[r], short_expansion);
            t.known_length[code] = static_cast<std::uint8_t>(nl + nr);
        }
    }
}

DecodeFault decode_sub_blocks(Cursor& c, std::size_t length, PairTable& t) {
    std::uint8_t* const out = c.out;
    const std::size_t out_size = c.out_size;
    const std::size_t store_limit = length < out_size ? length : out_size;
    while (c.op < length) {
        forget_pairs(t);
        if (DecodeFault fault = read_pair_table(c, t); fault != DecodeFault::none) return fault;
        if (!has_input(c, 2)) return DecodeFault::data_ends_early;
        const std::size_t packed = (std::size_t{c.in[c.ip]} << 8) | c.in[c.ip + 1];
        c.ip += 2;
        // Every packed code is read during the expansion: check them all at once.
        if (!has_input(c, packed)) return DecodeFault::data_ends_early;
        const std::uint8_t* codes = c.in + c.ip;
        c.ip += packed;
        if (packed >= t.pair_count) compose_known(t);
        std::size_t op = c.op;
        std::size_t k = 0;
        while (k < packed) {
            std::size_t group_end = packed;
            if (packed - k >= literal_group && out_size - op >= literal_group) {
                if (all_literal(t, codes + k)) {
                    store8(out + op, load8(codes + k));
                    op += literal_group;
                    k += literal_group;
                    continue;
                }
                group_end = k + literal_group;
                // Eight short expansions in a row reach at most eight short
                // stores beyond `op`: below the store limit, they need no test.
                if (op <= store_limit && store_limit - op >= literal_group * short_expansion) {
                    for (; k < group_end; ++k) {
                        const unsigned code = codes[k];
                        const std::size_t n = t.known_length[code];
                        if (n == 0) break;
                        std::memcpy(out + op, t.known[code], short_expansion);
                        op += n;
                    }
                }
            }
            for (; k < group_end; ++k) {
                if (DecodeFault fault = put_packed_code(t, out, out_size, store_limit, op, codes[k]);
                    fault != DecodeFault::none) {
                    c.op = op;
                    return fault;
                }
            }
        }
        c.op = op;
    }
    return DecodeFault::none;
}

DecodeFault decode_byte_pair(Cursor& c, std::size_t length) {
    const DecodeFault fault = decode_sub_blocks(c, length, pair_table);
    if (fault != DecodeFault::none) forget_walks(pair_table);
    forget_pairs(pair_table);
    return fault;
}

}  // namespace

DecodedBlock decode_block(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) {
    DecodedBlock result;
    if (source.size() < block_header_bytes) {
        result.fault = DecodeFault::data_ends_early;
        return result;
    }
    const std::uint8_t method = source[3];
    const std::size_t length = block_length(source.first<block_header_bytes>());
    // Decoding stops only once the output reaches the length: a length past
    // the destination can only end past it. Say so before decoding anything,
    // so that damaged lengths cost nothing.
    if (length > destination.size()) {
        result.consumed = static_cast<std::int32_t>(block_header_bytes);
        result.fault = DecodeFault::output_too_large;
        return result;
    }

    Cursor c{source.data(), source.size(), block_header_bytes, destination.data(), destination.size(), 0};
    result.fault = method == method_lzss ? decode_lzss(c, length) : decode_byte_pair(c, length);
    result.consumed = static_cast<std::int32_t>(c.ip);
    result.produced = static_cast<std::int32_t>(c.op);
    count_decoded_bytes(c.op);
    return result;
}
