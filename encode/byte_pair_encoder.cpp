// Byte-pair encoder.
//
// The input is cut into sub-blocks, each the best of a few trial lengths
// (trial_lengths); stretches where no pair pays are stored, every code a
// literal. In each sub-block, while a byte value is unused, the most
// frequent pair of adjacent codes is replaced by an unused code, which the
// sub-block's pair table then expands back into that pair. A pair is taken
// only when it occurs at least three times (its table entry costs two bytes)
// and its code nests no deeper than byte_pair_depth_limit. Each sub-block
// expands whole to exactly its input, and their sum is the block's length,
// so decoding stops exactly at the end.
//
// Pair counts are kept up to date while a pair is replaced (each replacement
// changes only the pairs on either side of it), and the pairs that have come
// to occur often enough are kept in a list, so that a round costs one pass
// over the sub-block and one over that list.
//
// The table is written in the decoder's run form: a count byte of 0-127
// followed by that many plus one entries (a literal code as itself, one byte;
// a pair code as its two halves), or a byte of 128 or more that skips
// literal codes and is followed by one entry. The cheapest way to cut the
// 256 codes into such runs is found by a short dynamic program.

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "encode/encode_block.h"

namespace {

constexpr unsigned pair_threshold = 3;
constexpr std::size_t max_run_entries = 128;  // a count byte of 127
constexpr std::size_t max_skip = 128;         // a count byte of 255

struct PairTable {
    std::array<std::uint8_t, 256> left;
    std::array<std::uint8_t, 256> right;
    std::array<std::uint8_t, 256> depth;  // 0 for a literal code
};

struct BytePairScratch {
    std::vector<std::uint8_t> codes;      // the sub-block, being packed
    std::vector<std::uint32_t> count;     // per pair (left << 8 | right): how often it occurs
    std::vector<std::uint8_t> listed;     // per pair: whether it is in `frequent`
    std::vector<std::uint16_t> frequent;  // pairs that have reached pair_threshold
    std::vector<std::uint8_t> trial;      // a sub-block coded at one trial length
    std::vector<std::uint8_t> best;       // the best so far
};

BytePairScratch& scratch() {
    static BytePairScratch s;
    return s;
}

unsigned pair_of(unsigned a, unsigned b) { return a << 8 | b; }

void add_pair(BytePairScratch& s, unsigned pair) {
    if (++s.count[pair] >= pair_threshold && !s.listed[pair]) {
        s.listed[pair] = 1;
        s.frequent.push_back(static_cast<std::uint16_t>(pair));
    }
}

// The counts always match the pairs in `codes`, so the last sub-block's
// counts are cleared through its codes, not through all 65,536 pairs.
void clear_counts(BytePairScratch& s) {
    for (std::size_t i = 1; i < s.codes.size(); ++i) s.count[pair_of(s.codes[i - 1], s.codes[i])] = 0;
    for (const std::uint16_t pair : s.frequent) s.listed[pair] = 0;
    s.frequent.clear();
}

void count_pairs(BytePairScratch& s) {
    for (std::size_t i = 1; i < s.codes.size(); ++i) add_pair(s, pair_of(s.codes[i - 1], s.codes[i]));
}

// The most frequent listed pair whose code would stay within the depth limit,
// or -1; pairs that have fallen below the threshold leave the list.
int best_pair(BytePairScratch& s, const PairTable& table) {
    int best = -1;
    std::uint32_t best_count = pair_threshold - 1;
    std::size_t kept = 0;
    for (const std::uint16_t pair : s.frequent) {
        const std::uint32_t n = s.count[pair];
        if (n < pair_threshold) {
            s.listed[pair] = 0;
            continue;
        }
        s.frequent[kept++] = pair;
        const unsigned depth = 1u + std::max(table.depth[pair >> 8], table.depth[pair & 0xFF]);
        if (n > best_count && depth <= byte_pair_depth_limit) {
            best_count = n;
            best = pair;
        }
    }
    s.frequent.resize(kept);
    return best;
}

// Replaces every occurrence of the pair (a, b), left to right, by `code`,
// moving the counts of the pairs each replacement breaks and makes.
void replace_pair(BytePairScratch& s, unsigned a, unsigned b, std::uint8_t code) {
    std::uint8_t* codes = s.codes.data();
    const std::size_t size = s.codes.size();
    std::size_t out = 0;
    std::size_t i = 0;
    while (i < size) {
        if (i + 1 < size && codes[i] == a && codes[i + 1] == b) {
            if (out > 0) {
                --s.count[pair_of(codes[out - 1], a)];
                add_pair(s, pair_of(codes[out - 1], code));
            }
            if (i + 2 < size) {
                --s.count[pair_of(b, codes[i + 2])];
                add_pair(s, pair_of(code, codes[i + 2]));
            }
            --s.count[pair_of(a, b)];
            codes[out++] = code;
            i += 2;
        } else {
            codes[out++] = codes[i++];
        }
    }
    s.codes.resize(out);
}

void pack_sub_block(BytePairScratch& s, PairTable& table) {
    std::array<bool, 256> used{};
    for (const std::uint8_t c : s.codes) used[c] = true;
    for (unsigned c = 0; c < 256; ++c) {
        table.left[c] = static_cast<std::uint8_t>(c);
        table.right[c] = 0;
        table.depth[c] = 0;
    }
    count_pairs(s);
    // Free codes are given from the top down: the pairs then sit together at
    // the table's end, one run that ends the table, with a skip before it
    // over the literals (most bytes of a picture are low palette indices).
    int next_free = 255;
    for (;;) {
        while (next_free >= 0 && used[static_cast<unsigned>(next_free)]) --next_free;
        if (next_free < 0) break;
        const int pair = best_pair(s, table);
        if (pair < 0) break;
        const unsigned a = static_cast<unsigned>(pair) >> 8;
        const unsigned b = static_cast<unsigned>(pair) & 0xFF;
        const auto code = static_cast<std::uint8_t>(next_free);
        used[code] = true;
        table.left[code] = static_cast<std::uint8_t>(a);
        table.right[code] = static_cast<std::uint8_t>(b);
        table.depth[code] = static_cast<std::uint8_t>(1u + std::max(table.depth[a], table.depth[b]));
        replace_pair(s, a, b, code);
    }
}

std::size_t entry_bytes(const PairTable& table, unsigned code) { return table.left[code] == code ? 1 : 2; }

void write_entry(const PairTable& table, unsigned code, std::vector<std::uint8_t>& out) {
    out.push_back(table.left[code]);
    if (table.left[code] != code) out.push_back(table.right[code]);
}

// Writes the table in its shortest run form. cost[c]: the fewest bytes that
// describe codes c..255, with a run or a skip starting at c.
void write_table(const PairTable& table, std::vector<std::uint8_t>& out) {
    constexpr std::size_t unreachable = ~std::size_t{0} / 2;
    std::array<std::size_t, 257> cost;
    std::array<std::uint16_t, 257> step;  // run: entries; skip: 256 + codes skipped
    cost[256] = 0;
    for (unsigned c = 256; c-- > 0;) {
        cost[c] = unreachable;
        std::size_t run = 1;  // the count byte
        for (std::size_t n = 1; n <= max_run_entries && c + n <= 256; ++n) {
            run += entry_bytes(table, c + static_cast<unsigned>(n) - 1);
            if (run + cost[c + n] < cost[c]) {
                cost[c] = run + cost[c + n];
                step[c] = static_cast<std::uint16_t>(n);
            }
        }
        for (std::size_t k = 1; k <= max_skip && c + k <= 256; ++k) {
            if (table.left[c + k - 1] != c + k - 1) break;  // only literal codes may be skipped
            // A skip that does not end the table is followed by one entry.
            const std::size_t total =
                c + k == 256 ? 1 : 1 + entry_bytes(table, c + static_cast<unsigned>(k)) + cost[c + k + 1];
            if (total < cost[c]) {
                cost[c] = total;
                step[c] = static_cast<std::uint16_t>(256 + k);
            }
        }
    }
    for (unsigned c = 0; c < 256;) {
        if (step[c] > 256) {
            const unsigned k = step[c] - 256u;
            out.push_back(static_cast<std::uint8_t>(127 + k));
            c += k;
            if (c < 256) write_entry(table, c++, out);
        } else {
            const unsigned n = step[c];
            out.push_back(static_cast<std::uint8_t>(n - 1));
            for (unsigned j = 0; j < n; ++j) write_entry(table, c++, out);
        }
    }
}


// Codes one sub-block: its pair table, packed size and packed codes, in
// place of what `out` held.
void code_sub_block(BytePairScratch& s, std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
    PairTable table;
    clear_counts(s);
    s.codes.assign(input.begin(), input.end());
    pack_sub_block(s, table);
    out.clear();
    write_table(table, out);
    out.push_back(static_cast<std::uint8_t>(s.codes.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(s.codes.size()));
    out.insert(out.end(), s.codes.begin(), s.codes.end());
}

// A stored sub-block: every code a literal, so the packed codes are the bytes.
constexpr std::size_t stored_overhead = 3 + 2;  // a skip, code 128 as itself, a skip; the size

void write_stored(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    if (bytes.empty()) return;
    const std::uint8_t all_literal[] = {127 + 128, 128, 127 + 127};
    out.insert(out.end(), std::begin(all_literal), std::end(all_literal));
    out.push_back(static_cast<std::uint8_t>(bytes.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Where the next sub-block may end. Every byte value a sub-block uses is a
// code it cannot give a pair, so the trials are the longest stretches that
// use at most so many values, and the widest of them also cut shorter (a
// shorter sub-block fits its table to its own bytes). Of these the one with
// the fewest coded bytes per input byte is taken.
constexpr std::size_t distinct_value_steps[] = {128, 192, 232};
constexpr std::size_t shorter_cuts[] = {4096, 16384};
constexpr std::size_t max_trials = std::size(distinct_value_steps) + std::size(shorter_cuts);

std::size_t trial_lengths(std::span<const std::uint8_t> rest, std::size_t (&lengths)[max_trials]) {
    std::size_t trials = 0;
    auto add = [&](std::size_t length) {
        if (std::find(lengths, lengths + trials, length) == lengths + trials) lengths[trials++] = length;
    };
    const std::size_t limit = std::min(byte_pair_sub_block_limit, rest.size());
    std::array<bool, 256> seen{};
    std::size_t distinct = 0;
    std::size_t step = 0;
    for (std::size_t i = 0; i < limit && step < std::size(distinct_value_steps); ++i) {
        if (seen[rest[i]]) continue;
        seen[rest[i]] = true;
        ++distinct;
        for (; step < std::size(distinct_value_steps) && distinct > distinct_value_steps[step]; ++step) add(i);
    }
    for (; step < std::size(distinct_value_steps); ++step) add(limit);
    const std::size_t widest = *std::max_element(lengths, lengths + trials);
    for (const std::size_t cut : shorter_cuts) add(std::min(cut, widest));
    return trials;
}

}  // namespace

bool encode_byte_pair(std::span<const std::uint8_t> decoded, std::vector<std::uint8_t>& out, std::string& error) {
    if (decoded.size() > encode_max_decoded) {
        error = "block of " + std::to_string(decoded.size()) + " bytes is longer than " +
                std::to_string(encode_max_decoded);
        return false;
    }
    BytePairScratch& s = scratch();
    s.count.resize(65536);  // all zero between calls
    s.listed.resize(65536);
    // Stretches where no pair pays are gathered into one stored sub-block
    // (a table of literals, then the bytes as they are): stored, a byte costs
    // a byte, and the table and size are paid once for the whole stretch.
    std::size_t stored_start = 0;
    std::size_t stored_length = 0;
    for (std::size_t start = 0; start < decoded.size();) {
        const std::span<const std::uint8_t> rest = decoded.subspan(start);
        std::size_t lengths[max_trials];
        const std::size_t trials = trial_lengths(rest, lengths);
        std::size_t chosen = 0;
        for (std::size_t k = 0; k < trials; ++k) {
            code_sub_block(s, rest.first(lengths[k]), s.trial);
            // Fewest coded bytes per input byte.
            if (chosen == 0 || s.trial.size() * chosen < s.best.size() * lengths[k]) {
                std::swap(s.trial, s.best);
                chosen = lengths[k];
            }
        }
        const std::size_t stored_cost = chosen + (stored_length > 0 ? 0 : stored_overhead);
        if (s.best.size() >= stored_cost) {
            if (stored_length + chosen > byte_pair_sub_block_limit) {
                write_stored(decoded.subspan(stored_start, stored_length), out);
                stored_length = 0;
            }
            if (stored_length == 0) stored_start = start;
            stored_length += chosen;
        } else {
            write_stored(decoded.subspan(stored_start, stored_length), out);
            stored_length = 0;
            out.insert(out.end(), s.best.begin(), s.best.end());
        }
        start += chosen;
    }
    write_stored(decoded.subspan(stored_start, stored_length), out);
    return true;
}
