// Byte-pair encoder.
//
// The input is cut into sub-blocks along the cheapest path over a set of
// cut points (cheapest_cuts): the caller's record edges, where a few trial
// lengths taken greedily lead (trial_lengths), and a grid inside stretches
// that code poorly; stretches where no pair pays are stored, every code a
// literal. In each sub-block, while a byte value is unused, the most
// frequent pair of adjacent codes is replaced by an unused code, which the
// sub-block's pair table then expands back into that pair. A pair is taken
// only when it occurs at least three times (its table entry costs two bytes)
// and its code nests no deeper than byte_pair_depth_limit, and the pairs
// taken last are given back when the table they need costs more than they
// save. Each sub-block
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
// 256 codes into such runs is found by a short dynamic program, and the
// pair codes of a written sub-block are moved to where it is shortest.

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "encode/encode_block.h"

namespace {

constexpr unsigned pair_threshold = 3;
// A written sub-block up to this long stops at its planned smallest size (a
// plan a round costs more than the byte or two it may save a long one).
constexpr std::size_t exact_plan_bytes = 4096;
constexpr std::size_t max_run_entries = 128;  // a count byte of 127
constexpr std::size_t max_skip = 128;         // a count byte of 255

struct PairTable {
    std::array<std::uint8_t, 256> left;
    std::array<std::uint8_t, 256> right;
    std::array<std::uint8_t, 256> depth;  // 0 for a literal code
};

// A sub-block coded while the cuts were searched: [from, to), its coded bytes.
struct KnownCut {
    std::size_t from;
    std::size_t to;
    std::size_t coded;
};

struct BytePairScratch {
    std::vector<std::uint8_t> codes;      // the sub-block, being packed
    std::vector<std::uint32_t> count;     // per pair (left << 8 | right): how often it occurs
    std::vector<std::uint8_t> listed;     // per pair: whether it is in `frequent`
    std::vector<std::uint16_t> frequent;  // pairs that have reached pair_threshold
    std::vector<std::uint8_t> trial;      // a sub-block coded
    // The search for the cuts (see cheapest_cuts).
    std::vector<std::size_t> hints;         // the record edges taken
    std::vector<std::size_t> points;        // cut points, ascending
    std::vector<KnownCut> known;            // sub-blocks the greedy passes coded
    std::vector<std::size_t> cost;          // per point: the fewest bytes that reach it
    std::vector<std::size_t> came_from;     // per point: the point before it on that path
    std::vector<std::uint8_t> came_stored;  // per point: whether the step there is stored
    std::vector<std::size_t> path;          // the chosen points, from the end back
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
// moving the counts of the pairs each replacement breaks and makes. The
// stretches between occurrences are moved whole, found by their first code;
// a pair of two different codes cannot overlap itself, so its count is its
// number of occurrences and the rest is moved at once after the last.
void replace_pair(BytePairScratch& s, unsigned a, unsigned b, std::uint8_t code) {
    std::uint8_t* codes = s.codes.data();
    const std::size_t size = s.codes.size();
    std::size_t left = a != b ? s.count[pair_of(a, b)] : size;
    std::size_t out = 0;
    std::size_t i = 0;
    while (i < size && left > 0) {
        const void* found = std::memchr(codes + i, static_cast<int>(a), size - i);
        const std::size_t at = found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - codes) : size;
        if (out != i) std::memmove(codes + out, codes + i, at - i);
        out += at - i;
        i = at;
        if (i >= size) break;
        if (i + 1 < size && codes[i + 1] == b) {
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
            --left;
        } else {
            codes[out++] = codes[i++];
        }
    }
    if (out != i) std::memmove(codes + out, codes + i, size - i);
    out += size - i;
    s.codes.resize(out);
}

using TableSteps = std::array<std::uint16_t, 257>;
std::size_t plan_table(const PairTable& table, TableSteps& step);

// Packs s.codes, taking at most `round_limit` pairs (`rounds`: how many it
// took). Returns how many of them leave the sub-block smallest: a late pair
// that occurs three times saves three packed bytes, but its table entry and
// the count or skip byte its code may need can cost as much.
// The table's bytes are estimated as the run form needs them for codes given
// from the top down: two bytes a pair, one count or skip byte for every
// stretch of adjacent pair codes, and two more; or, `exact`, planned (for a
// sub-block that is written: a plan costs more than a small sub-block's round).
std::size_t pack_sub_block(BytePairScratch& s, PairTable& table, std::size_t& rounds, bool exact,
                           std::size_t round_limit = 256) {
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
    rounds = 0;
    std::size_t stretches = 0;
    std::size_t best_rounds = 0;
    std::size_t best_estimate = s.codes.size() + 3;  // no pair: an all-literal table
    while (rounds < round_limit) {
        while (next_free >= 0 && used[static_cast<unsigned>(next_free)]) --next_free;
        if (next_free < 0) break;
        const int pair = best_pair(s, table);
        if (pair < 0) break;
        const unsigned a = static_cast<unsigned>(pair) >> 8;
        const unsigned b = static_cast<unsigned>(pair) & 0xFF;
        const auto code = static_cast<std::uint8_t>(next_free);
        used[code] = true;
        if (code == 255 || table.left[code + 1u] == code + 1u) ++stretches;
        table.left[code] = static_cast<std::uint8_t>(a);
        table.right[code] = static_cast<std::uint8_t>(b);
        table.depth[code] = static_cast<std::uint8_t>(1u + std::max(table.depth[a], table.depth[b]));
        replace_pair(s, a, b, code);
        ++rounds;
        TableSteps step;
        const std::size_t estimate =
            s.codes.size() + (exact ? plan_table(table, step) : 2 * rounds + stretches + 2);
        // On a tie the more pairs: moved, their codes may need fewer bytes.
        if (estimate < best_estimate || (exact && estimate == best_estimate)) {
            best_estimate = estimate;
            best_rounds = rounds;
        }
    }
    return best_rounds;
}

std::size_t entry_bytes(const PairTable& table, unsigned code) { return table.left[code] == code ? 1 : 2; }

void write_entry(const PairTable& table, unsigned code, std::vector<std::uint8_t>& out) {
    out.push_back(table.left[code]);
    if (table.left[code] != code) out.push_back(table.right[code]);
}

// The smallest of a window of values, the window sliding down the codes:
// indices come in from below and leave from above.
struct WindowMinimum {
    std::array<std::uint16_t, 258> index;
    unsigned head = 0;
    unsigned tail = 0;

    void clear() { head = tail = 0; }
    void push(unsigned i, const std::array<std::size_t, 257>& value) {
        while (tail > head && value[index[tail - 1]] >= value[i]) --tail;
        index[tail++] = static_cast<std::uint16_t>(i);
    }
    void drop_above(unsigned last) {
        while (head < tail && index[head] > last) ++head;
    }
    unsigned smallest() const { return index[head]; }
};

// The table's shortest run form. cost[c]: the fewest bytes that describe
// codes c..255, with a run or a skip starting at c; step[c] how (a run: its
// entries; a skip: 256 + the codes skipped). Returns the whole table's bytes.
// A run of n entries from c costs its count byte and the entries' bytes:
// 1 + before[c + n] - before[c], with before[j] the bytes of the entries of
// codes below j; a skip of k codes from c costs 1 + the entry of c + k and
// what follows it (nothing at the end). Both are the least of a window of
// up to 128 values that slides down with c, kept as a window minimum, so
// the plan costs a few steps a code.
std::size_t plan_table(const PairTable& table, TableSteps& step) {
    std::array<std::size_t, 257> before;
    before[0] = 0;
    for (unsigned c = 0; c < 256; ++c) before[c + 1] = before[c] + entry_bytes(table, c);
    std::array<std::size_t, 257> cost;
    std::array<std::size_t, 257> run_value;   // before[j] + cost[j]
    std::array<std::size_t, 257> skip_value;  // what a skip that ends at j costs past its skip byte
    WindowMinimum runs;
    WindowMinimum skips;
    cost[256] = 0;
    run_value[256] = before[256];
    skip_value[256] = 0;
    for (unsigned c = 256; c-- > 0;) {
        const unsigned last = std::min(c + static_cast<unsigned>(max_run_entries), 256u);
        runs.push(c + 1, run_value);
        runs.drop_above(last);
        // A skip passes only literal codes: one that ends before a pair code.
        if (c + 1 < 256 && table.left[c + 1] != c + 1) skips.clear();
        skips.push(c + 1, skip_value);
        skips.drop_above(std::min(c + static_cast<unsigned>(max_skip), 256u));
        const unsigned run_end = runs.smallest();
        cost[c] = 1 + run_value[run_end] - before[c];
        step[c] = static_cast<std::uint16_t>(run_end - c);
        if (table.left[c] == c) {
            const unsigned skip_end = skips.smallest();
            if (1 + skip_value[skip_end] < cost[c]) {
                cost[c] = 1 + skip_value[skip_end];
                step[c] = static_cast<std::uint16_t>(256 + skip_end - c);
            }
        }
        run_value[c] = before[c] + cost[c];
        skip_value[c] = entry_bytes(table, c) + cost[c + 1];
    }
    return cost[0];
}

void write_table(const PairTable& table, std::vector<std::uint8_t>& out) {
    TableSteps step;
    plan_table(table, step);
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

// The pair codes may be any of the codes the input does not use, in any
// order: the decoder reads the whole table before it expands a code. Where
// they sit decides how many count and skip bytes the table needs (one pair
// at code 127 costs a byte less than at 255), so the sub-blocks written are
// renumbered to the cheapest of a few placements: from the top down (as they
// were given), down from 127, up from 0, up from 128.
void move_pairs_to_cheapest_codes(PairTable& table, const std::array<bool, 256>& literal,
                                  std::vector<std::uint8_t>& codes) {
    std::uint8_t pair_codes[256];
    unsigned pairs = 0;
    for (unsigned c = 256; c-- > 0;)
        if (table.left[c] != c) pair_codes[pairs++] = static_cast<std::uint8_t>(c);
    if (pairs == 0) return;
    static constexpr unsigned starts[][2] = {{255, 127}, {127, 255}, {0, 128}, {128, 0}};  // first, then the rest
    TableSteps step;
    std::size_t best_cost = plan_table(table, step);
    std::array<std::uint8_t, 256> best_map{};
    bool moved = false;
    for (const auto& order : starts) {
        // The free codes in this order: from order[0] on in its direction
        // to the end of its half, then from order[1] on.
        std::uint8_t targets[256];
        unsigned found = 0;
        for (unsigned half = 0; half < 2 && found < pairs; ++half) {
            const unsigned first = order[half];
            const bool down = first == 255 || first == 127;
            const unsigned low = first & 0x80;
            for (unsigned n = 0; n < 128 && found < pairs; ++n) {
                const unsigned c = down ? first - n : first + n;
                if (c < low || c > low + 127) break;
                if (!literal[c]) targets[found++] = static_cast<std::uint8_t>(c);
            }
        }
        if (found < pairs) continue;
        std::array<std::uint8_t, 256> map;
        for (unsigned c = 0; c < 256; ++c) map[c] = static_cast<std::uint8_t>(c);
        for (unsigned k = 0; k < pairs; ++k) map[pair_codes[k]] = targets[k];
        PairTable moved_table;
        for (unsigned c = 0; c < 256; ++c) moved_table.left[c] = static_cast<std::uint8_t>(c);
        for (unsigned k = 0; k < pairs; ++k) {
            moved_table.left[targets[k]] = map[table.left[pair_codes[k]]];
            moved_table.right[targets[k]] = map[table.right[pair_codes[k]]];
        }
        const std::size_t cost = plan_table(moved_table, step);
        if (cost < best_cost) {
            best_cost = cost;
            best_map = map;
            moved = true;
        }
    }
    if (!moved) return;
    PairTable moved_table;
    for (unsigned c = 0; c < 256; ++c) {
        moved_table.left[c] = static_cast<std::uint8_t>(c);
        moved_table.right[c] = 0;
        moved_table.depth[c] = 0;
    }
    for (unsigned k = 0; k < pairs; ++k) {
        const std::uint8_t to = best_map[pair_codes[k]];
        moved_table.left[to] = best_map[table.left[pair_codes[k]]];
        moved_table.right[to] = best_map[table.right[pair_codes[k]]];
        moved_table.depth[to] = table.depth[pair_codes[k]];
    }
    table = moved_table;
    for (std::uint8_t& code : codes) code = best_map[code];
}

// Codes one sub-block: its pair table, packed size and packed codes, in
// place of what `out` held. Only a sub-block that is written has its pair
// codes moved (the search compares sizes a byte or two apart at most).
void code_sub_block(BytePairScratch& s, std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out,
                    bool to_be_written = false) {
    PairTable table;
    clear_counts(s);
    s.codes.assign(input.begin(), input.end());
    std::size_t rounds = 0;
    const std::size_t best_rounds = pack_sub_block(s, table, rounds, to_be_written && input.size() <= exact_plan_bytes);
    if (best_rounds < rounds) {
        // Packed again, stopping where it was smallest.
        clear_counts(s);
        s.codes.assign(input.begin(), input.end());
        pack_sub_block(s, table, rounds, false, best_rounds);
    }
    if (to_be_written) {
        clear_counts(s);  // while they still match the codes: moved, they would not
        std::array<bool, 256> literal{};
        for (const std::uint8_t c : input) literal[c] = true;
        move_pairs_to_cheapest_codes(table, literal, s.codes);
    }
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
constexpr std::size_t shorter_cuts[] = {1024, 2048, 4096, 16384};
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

// The cuts are chosen as the cheapest path through a set of cut points: the
// block's start and end, the caller's record edges (at most max_cut_hints),
// where the trial lengths lead when taken greedily from the start and one
// step from every record edge, and a grid inside the greedy sub-blocks that
// coded poorly. A step from one point to another is a sub-block coded (to
// each of the next few points, and every sub-block the greedy passes coded)
// or stored (to any point within a sub-block's reach). The greedy cuts from
// the start are one such path: the search only adds to them. Each sub-block
// is coded once per step that ends it, and the steps are a few per point, so
// the cost stays a small multiple of the greedy pass alone.
constexpr std::size_t max_cut_hints = 64;
constexpr std::size_t grid_step = 256;
constexpr std::size_t max_grid_points = 256;
constexpr std::size_t poor_ratio_of[2] = {8, 10};  // coded bytes per input byte: 8 in 10 or more
constexpr std::size_t coded_steps_ahead = 4;
// Coded steps longer than this were never the cheapest on the kit's archives
// (the greedy's own long sub-blocks are steps anyway), and cost the most.
constexpr std::size_t coded_step_reach = 16384;
constexpr std::size_t unreached = ~std::size_t{0};

// The greedy pass over [from, to), at most `steps` sub-blocks of it: at each
// start the trial length with the fewest coded bytes per input byte; each
// sub-block it codes is noted.
void greedy_cuts(BytePairScratch& s, std::span<const std::uint8_t> decoded, std::size_t from, std::size_t to,
                 std::size_t steps = ~std::size_t{0}) {
    for (std::size_t start = from; start < to && steps > 0; --steps) {
        const std::span<const std::uint8_t> rest = decoded.subspan(start, to - start);
        std::size_t lengths[max_trials];
        const std::size_t trials = trial_lengths(rest, lengths);
        std::size_t chosen = 0;
        std::size_t chosen_size = 0;
        for (std::size_t k = 0; k < trials; ++k) {
            code_sub_block(s, rest.first(lengths[k]), s.trial);
            if (chosen == 0 || s.trial.size() * chosen < chosen_size * lengths[k]) {
                chosen = lengths[k];
                chosen_size = s.trial.size();
            }
        }
        s.known.push_back({start, start + chosen, chosen_size});
        s.points.push_back(start + chosen);
        start += chosen;
    }
}

// The record edges inside the block, in order, at most max_cut_hints of them
// (spread evenly over the ones given when there are more).
void take_hints(BytePairScratch& s, std::span<const std::uint8_t> decoded, std::span<const std::size_t> cut_hints) {
    s.hints.clear();
    std::size_t last = 0;
    for (const std::size_t hint : cut_hints) {
        if (hint <= last || hint >= decoded.size()) continue;
        s.hints.push_back(hint);
        last = hint;
    }
    if (s.hints.size() <= max_cut_hints) return;
    const std::size_t given = s.hints.size();
    for (std::size_t k = 0; k < max_cut_hints; ++k) s.hints[k] = s.hints[k * given / max_cut_hints];
    s.hints.resize(max_cut_hints);
}

std::size_t point_index(const BytePairScratch& s, std::size_t position) {
    return static_cast<std::size_t>(std::lower_bound(s.points.begin(), s.points.end(), position) - s.points.begin());
}

void reach(BytePairScratch& s, std::size_t from, std::size_t to, std::size_t cost, bool stored) {
    if (cost >= s.cost[to]) return;
    s.cost[to] = cost;
    s.came_from[to] = from;
    s.came_stored[to] = stored ? 1 : 0;
}

// The cheapest cost to reach every point, from point 0.
void cheapest_cuts(BytePairScratch& s, std::span<const std::uint8_t> decoded) {
    const std::size_t points = s.points.size();
    s.cost.assign(points, unreached);
    s.came_from.assign(points, 0);
    s.came_stored.assign(points, 0);
    s.cost[0] = 0;
    std::size_t next_known = 0;
    for (std::size_t i = 0; i + 1 < points; ++i) {
        const std::size_t at = s.points[i];
        const std::size_t known_begin = next_known;
        while (next_known < s.known.size() && s.known[next_known].from == at) ++next_known;
        if (s.cost[i] == unreached) continue;
        for (std::size_t j = i + 1; j < points && s.points[j] - at <= byte_pair_sub_block_limit; ++j)
            reach(s, i, j, s.cost[i] + stored_overhead + (s.points[j] - at), true);
        for (std::size_t k = known_begin; k < next_known; ++k)
            reach(s, i, point_index(s, s.known[k].to), s.cost[i] + s.known[k].coded, false);
        for (std::size_t j = i + 1; j <= i + coded_steps_ahead && j < points; ++j) {
            const std::size_t to = s.points[j];
            if (to - at > coded_step_reach) break;
            bool coded_before = false;
            for (std::size_t k = known_begin; k < next_known; ++k) coded_before |= s.known[k].to == to;
            if (coded_before) continue;
            code_sub_block(s, decoded.subspan(at, to - at), s.trial);
            reach(s, i, j, s.cost[i] + s.trial.size(), false);
        }
    }
}

}  // namespace

bool encode_byte_pair(std::span<const std::uint8_t> decoded, std::vector<std::uint8_t>& out, std::string& error,
                      std::span<const std::size_t> cut_hints) {
    if (decoded.size() > encode_max_decoded) {
        error = "block of " + std::to_string(decoded.size()) + " bytes is longer than " +
                std::to_string(encode_max_decoded);
        return false;
    }
    if (decoded.empty()) return true;
    BytePairScratch& s = scratch();
    s.count.resize(65536);  // all zero between calls
    s.listed.resize(65536);
    s.points.assign(1, 0);
    s.known.clear();
    greedy_cuts(s, decoded, 0, decoded.size());
    take_hints(s, decoded, cut_hints);
    // From each record edge, one greedy step that ends at the next edge at
    // the latest; the steps ahead join the other cuts.
    for (std::size_t k = 0; k < s.hints.size(); ++k) {
        const std::size_t next_edge = k + 1 < s.hints.size() ? s.hints[k + 1] : decoded.size();
        s.points.push_back(s.hints[k]);
        greedy_cuts(s, decoded, s.hints[k], next_edge, 1);
    }
    // A grid of cut points inside the sub-blocks that coded poorly: where a
    // picture's content changes between rows of few colours and rows of
    // many, a shorter sub-block often codes part of it well, and a trial
    // length rarely lands on the change.
    const std::size_t grid = std::max(grid_step, decoded.size() / max_grid_points + 1);
    const std::size_t searched = s.known.size();
    for (std::size_t k = 0; k < searched; ++k) {
        const KnownCut cut = s.known[k];
        if (cut.coded * poor_ratio_of[1] < (cut.to - cut.from) * poor_ratio_of[0]) continue;
        for (std::size_t at = (cut.from / grid + 1) * grid; at < cut.to; at += grid) s.points.push_back(at);
    }
    std::sort(s.points.begin(), s.points.end());
    s.points.erase(std::unique(s.points.begin(), s.points.end()), s.points.end());
    std::sort(s.known.begin(), s.known.end(),
              [](const KnownCut& a, const KnownCut& b) { return a.from != b.from ? a.from < b.from : a.to < b.to; });
    cheapest_cuts(s, decoded);

    // The path back from the end, then its sub-blocks written in order.
    s.path.clear();
    for (std::size_t i = s.points.size() - 1; i > 0; i = s.came_from[i]) s.path.push_back(i);
    std::size_t from = 0;
    for (auto step = s.path.rbegin(); step != s.path.rend(); ++step) {
        const std::size_t at = s.points[from];
        const std::span<const std::uint8_t> piece = decoded.subspan(at, s.points[*step] - at);
        // Coded with its pair codes moved, a piece may now beat storing.
        code_sub_block(s, piece, s.trial, true);
        if (s.trial.size() >= stored_overhead + piece.size()) {
            write_stored(piece, out);
        } else {
            out.insert(out.end(), s.trial.begin(), s.trial.end());
        }
        from = *step;
    }
    return true;
}
