#include "deflate/deflate_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// --- The code tables of RFC 1951 ----------------------------------------------

constexpr int literal_codes = 286;  // 0..255 bytes, 256 end of block, 257..285 lengths
constexpr int fixed_literal_codes = 288;
constexpr int distance_codes = 30;
constexpr int length_codes_count = 19;
constexpr int end_of_block = 256;
constexpr int max_code_bits = 15;
constexpr int max_length_code_bits = 7;

constexpr std::uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t distance_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                             33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code lengths of the code-length code are sent.
constexpr std::uint8_t length_code_order[length_codes_count] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

struct CodeTables {
    std::array<std::uint8_t, 259> length_code{};        // match length -> index into length_base
    std::array<std::uint8_t, 512> distance_code_near{};  // distance - 1 < 256
    std::array<std::uint8_t, 256> distance_code_far{};   // (distance - 1) >> 7 for the rest
};

constexpr CodeTables make_code_tables() {
    CodeTables t;
    for (int code = 0; code < 29; ++code) {
        const int end = code + 1 < 29 ? length_base[code + 1] : 259;
        for (int length = length_base[code]; length < end; ++length) t.length_code[length] = static_cast<std::uint8_t>(code);
    }
    t.length_code[258] = 28;
    for (int code = 0; code < 30; ++code) {
        const int end = code + 1 < 30 ? distance_base[code + 1] : 32769;
        for (int distance = distance_base[code]; distance < end; ++distance) {
            if (distance <= 256) t.distance_code_near[distance - 1] = static_cast<std::uint8_t>(code);
            else t.distance_code_far[(distance - 1) >> 7] = static_cast<std::uint8_t>(code);
        }
    }
    return t;
}

constexpr CodeTables tables = make_code_tables();

int distance_code(unsigned distance) {
    return distance <= 256 ? tables.distance_code_near[distance - 1] : tables.distance_code_far[(distance - 1) >> 7];
}

// --- Bits out, least significant first ----------------------------------------

struct BitWriter {
    std::uint8_t* out;
    std::size_t at = 0;
    std::uint64_t bits = 0;
    int count = 0;
};

// At most 56 bits at a time. The eight bytes at w.out + w.at are stored on
// every call and the whole bytes among them kept, so that no branch waits on
// the count; the stream's bound leaves room past its end for that store.
// Fewer than eight bits are held between calls.
void put_bits(BitWriter& w, std::uint64_t value, int n) {
    w.bits |= value << w.count;
    w.count += n;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(w.out + w.at, &w.bits, 8);
    } else {
        std::uint8_t bytes[8];
        for (int k = 0; k < 8; ++k) bytes[k] = static_cast<std::uint8_t>(w.bits >> (8 * k));
        std::memcpy(w.out + w.at, bytes, 8);
    }
    const int whole = w.count >> 3;
    w.at += static_cast<std::size_t>(whole);
    w.bits >>= 8 * whole;
    w.count &= 7;
}

// Writes out the bits held, the last byte padded with zeros.
void align_to_byte(BitWriter& w) {
    while (w.count > 0) {
        w.out[w.at++] = static_cast<std::uint8_t>(w.bits);
        w.bits >>= 8;
        w.count = w.count > 8 ? w.count - 8 : 0;
    }
    w.bits = 0;
}

// --- Huffman code lengths -------------------------------------------------------

// Code lengths for `n` symbols of `freq`, none longer than `limit`: Moffat and
// Katajainen's in-place computation over the used symbols sorted by
// frequency, then lengths over the limit folded back as zlib and others do
// (the Kraft sum restored by lengthening the longest codes under the limit).
// Fewer than two used symbols get two codes of one bit, as every decoder
// takes.
void build_code_lengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* lengths) {
    // The used symbols by frequency, equal ones in the order of the
    // symbols: a stable sort by the frequency's low byte, then by its high
    // byte (a block's symbols number fewer than 2^16), whose counted
    // placements take no branch on the data as a comparison sort does. No
    // array is cleared first: each is written as far as it is read.
    std::array<std::uint16_t, literal_codes> symbols;
    std::array<int, literal_codes> order;
    std::array<std::uint32_t, literal_codes> a;
    int used = 0;
    std::uint32_t all_counts = 0;
    for (int s = 0; s < n; ++s) {
        lengths[s] = 0;
        symbols[used] = static_cast<std::uint16_t>(s);
        used += freq[s] != 0;
        all_counts |= freq[s];
    }
    if (used < 2) {
        const int first = used == 1 ? symbols[0] : 0;
        lengths[first] = 1;
        lengths[first == 0 ? 1 : 0] = 1;
        return;
    }
    std::array<std::uint16_t, literal_codes> low_sorted;
    std::array<int, 257> starts{};
    for (int i = 0; i < used; ++i) ++starts[(freq[symbols[i]] & 255) + 1];
    for (int b = 0; b < 256; ++b) starts[b + 1] += starts[b];
    for (int i = 0; i < used; ++i) low_sorted[starts[freq[symbols[i]] & 255]++] = symbols[i];
    if (all_counts < 256) {
        for (int i = 0; i < used; ++i) order[i] = low_sorted[i];
    } else {
        starts = {};
        for (int i = 0; i < used; ++i) ++starts[(freq[low_sorted[i]] >> 8) + 1];
        for (int b = 0; b < 256; ++b) starts[b + 1] += starts[b];
        for (int i = 0; i < used; ++i) order[starts[freq[low_sorted[i]] >> 8]++] = low_sorted[i];
    }
    for (int i = 0; i < used; ++i) a[i] = freq[order[i]];

    // Parents and depths in place.
    const int m = used;
    a[0] += a[1];
    int root = 0;
    int leaf = 2;
    for (int next = 1; next < m - 1; ++next) {
        if (leaf >= m || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = static_cast<std::uint32_t>(next);
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= m || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = static_cast<std::uint32_t>(next);
        } else {
            a[next] += a[leaf++];
        }
    }
    a[m - 2] = 0;
    for (int next = m - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
    int available = 1, taken = 0, depth = 0;
    int internal = m - 2, next = m - 1;
    while (available > 0) {
        while (internal >= 0 && a[internal] == static_cast<std::uint32_t>(depth)) {
            ++taken;
            --internal;
        }
        while (available > taken) {
            a[next--] = static_cast<std::uint32_t>(depth);
            --available;
        }
        available = 2 * taken;
        ++depth;
        taken = 0;
    }

    // a[i] is now the length of order[i], longest first.
    std::array<int, 32> count{};
    int longest = 0;
    for (int i = 0; i < m; ++i) {
        const int length = static_cast<int>(a[i]);
        longest = std::max(longest, length);
        ++count[std::min(length, 31)];
    }
    if (longest > limit) {
        for (int length = limit + 1; length < 32; ++length) {
            count[limit] += count[length];
            count[length] = 0;
        }
        std::uint32_t kraft = 0;
        for (int length = 1; length <= limit; ++length) kraft += static_cast<std::uint32_t>(count[length]) << (limit - length);
        while (kraft > (1u << limit)) {
            --count[limit];
            for (int length = limit - 1; length > 0; --length) {
                if (count[length] != 0) {
                    --count[length];
                    count[length + 1] += 2;
                    break;
                }
            }
            --kraft;
        }
    }
    // The most frequent symbols get the shortest codes.
    int i = m - 1;
    for (int length = 1; length <= std::min(longest, limit); ++length) {
        for (int k = 0; k < count[length]; ++k) lengths[order[i--]] = static_cast<std::uint8_t>(length);
    }
}

// Each byte with its bits in the opposite order.
constexpr std::array<std::uint8_t, 256> reversed_bytes = [] {
    std::array<std::uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        for (int b = 0; b < 8; ++b) t[v] |= static_cast<std::uint8_t>(((v >> b) & 1) << (7 - b));
    }
    return t;
}();

// Canonical codes for `lengths`, bit-reversed for writing least significant
// bit first.
void build_codes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
    std::array<std::uint16_t, max_code_bits + 2> count{};
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    std::array<std::uint16_t, max_code_bits + 2> next{};
    std::uint16_t code = 0;
    for (int length = 1; length <= max_code_bits; ++length) {
        code = static_cast<std::uint16_t>((code + count[length - 1]) << 1);
        next[length] = code;
    }
    for (int s = 0; s < n; ++s) {
        const int length = lengths[s];
        if (length == 0) continue;
        const std::uint16_t value = next[length]++;
        const unsigned reversed = static_cast<unsigned>(reversed_bytes[value & 255]) << 8 | reversed_bytes[value >> 8];
        codes[s] = static_cast<std::uint16_t>(reversed >> (16 - length));
    }
}

// --- The encoder's state ------------------------------------------------------

constexpr int window_bits = 15;
constexpr unsigned window_size = 1u << window_bits;
constexpr int hash_bits = 15;
// The search, measured on the disc-sized archive against zlib's level 6 with
// the same short search (its best setting there): files 0.1% larger, about
// 1.5 times faster. Deeper chains or hashing inside longer matches gained
// almost nothing for their time; shallower ones or hashing less cost 1 to 3%.
// Looking on a second byte after a longer match was found at the first
// gains 0.2%, which pays for the rest: a shallower chain for the look on, no
// chain past a run or a row repeat of four, and a run of four taken as it is
// (together 5% fewer instructions than looking on once with a chain of four
// past repeats shorter than eight, and files 0.05% smaller in total).
// Looking on after a match of eight or more found on the chain finds a
// longer one 4% of the time (after a shorter one, half the time): not
// looking there, and a chain of one for the look on, take 6% of the time
// for files 0.3% larger.
constexpr int chain_depth = 4;         // hash candidates tried at a position
constexpr int lazy_chain_depth = 1;    // ... and at the position after a match, to see whether it is longer
constexpr unsigned chain_skip = 4;     // a match this long before or above is not searched past
constexpr unsigned lazy_limit = 24;    // a match this long is taken without looking one byte on
constexpr unsigned lazy_run_limit = 4; // and a run of one index this long
constexpr unsigned lazy_chain_limit = 8;  // and a match found on the chain this long
constexpr int lazy_steps = 2;          // bytes looked on, each after a longer match found at the one before
constexpr unsigned insert_limit = 64;  // the positions inside longer matches are not hashed
// ... and inside a run or a row repeat only its last ones: the others hold
// the same bytes as the positions just before or above them, already hashed.
// Skipping them costs nothing in size and spares the slowest inserts, those
// into one chain over and over (a run's four-byte strings are all one).
constexpr unsigned run_hashed = 8;
constexpr unsigned row_repeat_hashed = 16;
constexpr unsigned max_match = 258;
constexpr std::size_t block_symbols = 16384;
// A few symbols past it end a block: its counts stay within the two bytes
// that build_code_lengths sorts by.
static_assert(block_symbols + 8 < 65536);
// After a block that shrank by less than an eighth, this many bytes are
// stored without a search, twice as many after each further such block: so
// rows that do not compress cost little more than a copy, and rows that
// compress again after a stretch that did not are found.
constexpr std::size_t first_stored_stretch = std::size_t{1} << 16;
// A block whose first this many symbols are nearly all literals ends there,
// so that rows that do not compress are found after this many searches
// rather than a whole block's.
constexpr std::size_t probe_symbols = 2048;

// A literal (distance 0) or a match, with the codes of its length and
// distance as counted for the block's Huffman codes.
struct Symbol {
    std::uint16_t value;  // the byte, or the match length
    std::uint16_t distance;
    std::uint8_t length_code;
    std::uint8_t distance_code;
};

struct Encoder {
    // Positions are counted across calls, so that neither table needs
    // clearing for each picture: an entry below `base` is from an earlier one.
    std::uint32_t head[1u << hash_bits];
    std::uint32_t previous[window_size];
    std::uint32_t base = 1;
    Symbol symbols[block_symbols];
    std::size_t symbol_count = 0;
    std::uint32_t literal_freq[literal_codes];
    std::uint32_t distance_freq[distance_codes];
};

Encoder encoder;

std::uint32_t hash_at(const std::uint8_t* p) {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return (word * 2654435761u) >> (32 - hash_bits);
}

// How far input[i..] repeats input[j..], at most `limit` bytes, given that
// the first `length` bytes repeat.
unsigned match_length(const std::uint8_t* in, std::size_t i, std::size_t j, unsigned limit, unsigned length = 0) {
#if defined(__SSE2__)
    while (length + 16 <= limit) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + length));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j + length));
        const unsigned differ = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) ^ 0xFFFFu;
        if (differ != 0) return length + static_cast<unsigned>(__builtin_ctz(differ));
        length += 16;
    }
#endif
    while (length + 8 <= limit) {
        std::uint64_t a, b;
        std::memcpy(&a, in + i + length, 8);
        std::memcpy(&b, in + j + length, 8);
        if (a != b) return length + static_cast<unsigned>(__builtin_ctzll(a ^ b) >> 3);
        length += 8;
    }
    while (length < limit && in[i + length] == in[j + length]) ++length;
    return length;
}

struct Match {
    unsigned length = 0;
    unsigned distance = 0;
};

// The longest repeat at `i` within its last few bytes (fewer than eight
// left), measured byte by byte.
Match find_match_at_end(const std::uint8_t* in, std::size_t n, std::size_t i, std::size_t row_bytes) {
    Match best;
    const unsigned limit = static_cast<unsigned>(n - i);
    if (limit < 3) return best;
    const auto consider = [&](std::size_t j) {
        const unsigned length = match_length(in, i, j, limit);
        if (length > best.length) best = {length, static_cast<unsigned>(i - j)};
    };
    if (i >= 1) consider(i - 1);
    if (row_bytes > 1 && row_bytes <= window_size && i >= row_bytes) consider(i - row_bytes);
    if (best.length < 3) best.length = 0;
    return best;
}

std::uint64_t load_u64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// The longest repeat at `i`: the byte before, the row above, then the hash
// chain of `hash` (the hash of the four bytes at `i`) unless one of those two
// repeats chain_skip bytes. Ties go to the one tried first. Each candidate's
// first eight bytes are compared as one word, whose lowest differing byte
// gives its length there without a branch; only a candidate that repeats all
// eight is followed further. `must_beat` (the match a caller already holds,
// which takes this one only when it is longer) makes the chain shorter.
Match find_match(const std::uint8_t* in, std::size_t n, std::size_t i, std::size_t row_bytes, std::uint32_t hash,
                 unsigned must_beat = 0) {
    if (n - i < 8) return find_match_at_end(in, n, i, row_bytes);
    const unsigned limit = static_cast<unsigned>(std::min<std::size_t>(max_match, n - i));
    const std::uint64_t here_bytes = load_u64(in + i);
    const auto length_at = [&](std::size_t j) {
        const unsigned length = static_cast<unsigned>(std::countr_zero(here_bytes ^ load_u64(in + j)) >> 3);
        return length < 8 ? length : match_length(in, i, j, limit, 8);
    };
    Match best;
    if (i >= 1) best = {length_at(i - 1), 1};
    if (row_bytes > 1 && row_bytes <= window_size && i >= row_bytes) {
        const unsigned length = length_at(i - row_bytes);
        if (length > best.length) best = {length, static_cast<unsigned>(row_bytes)};
    }
    if (best.length < chain_skip && must_beat < limit) {
        std::uint32_t candidate = encoder.head[hash];
        const std::uint32_t here = encoder.base + static_cast<std::uint32_t>(i);
        const int depth_limit = must_beat == 0 ? chain_depth : lazy_chain_depth;
        for (int depth = 0; depth < depth_limit && candidate >= encoder.base && candidate < here; ++depth) {
            if (here - candidate > window_size) break;
            const unsigned distance = here - candidate;
            if (distance != 1 && distance != row_bytes) {
                const unsigned length = length_at(i - distance);
                if (length > best.length) best = {length, distance};
                if (best.length == limit) break;
            }
            candidate = encoder.previous[candidate & (window_size - 1)];
        }
    }
    if (best.length < 3) best.length = 0;
    return best;
}

// The hash of the four bytes at `i`; 0 where fewer are left (never looked up).
std::uint32_t hash_of(const std::uint8_t* in, std::size_t n, std::size_t i) { return i + 4 <= n ? hash_at(in + i) : 0; }

void insert_hashed(std::size_t n, std::size_t i, std::uint32_t hash) {
    if (i + 4 > n) return;
    const std::uint32_t position = encoder.base + static_cast<std::uint32_t>(i);
    std::uint32_t& slot = encoder.head[hash];
    encoder.previous[position & (window_size - 1)] = slot;
    slot = position;
}

// Hashes the positions from `first` up to `end`, those with four bytes left.
void insert_range(const std::uint8_t* in, std::size_t n, std::size_t first, std::size_t end) {
    end = std::min(end, n < 3 ? 0 : n - 3);
    std::uint32_t position = encoder.base + static_cast<std::uint32_t>(first);
    for (std::size_t k = first; k < end; ++k, ++position) {
        std::uint32_t& slot = encoder.head[hash_at(in + k)];
        encoder.previous[position & (window_size - 1)] = slot;
        slot = position;
    }
}

void add_literal(std::uint8_t byte) {
    encoder.symbols[encoder.symbol_count++] = {byte, 0, 0, 0};
    ++encoder.literal_freq[byte];
}

void add_match(const Match& m) {
    const std::uint8_t lc = tables.length_code[m.length];
    const std::uint8_t dc = static_cast<std::uint8_t>(distance_code(m.distance));
    encoder.symbols[encoder.symbol_count++] = {static_cast<std::uint16_t>(m.length), static_cast<std::uint16_t>(m.distance), lc, dc};
    ++encoder.literal_freq[257 + lc];
    ++encoder.distance_freq[dc];
}

// --- Blocks --------------------------------------------------------------------

// The code-length sequence of a dynamic header, run-length coded: a symbol
// 0..18 and, for 16, 17 and 18, the repeat count's extra bits.
struct LengthRun {
    std::uint8_t symbol;
    std::uint8_t extra;
};

std::size_t code_length_runs(const std::uint8_t* lengths, int n, LengthRun* runs) {
    std::size_t count = 0;
    int i = 0;
    while (i < n) {
        const std::uint8_t value = lengths[i];
        int run = 1;
        while (i + run < n && lengths[i + run] == value) ++run;
        i += run;
        if (value == 0) {
            while (run >= 11) {
                const int r = std::min(run, 138);
                runs[count++] = {18, static_cast<std::uint8_t>(r - 11)};
                run -= r;
            }
            if (run >= 3) {
                runs[count++] = {17, static_cast<std::uint8_t>(run - 3)};
                run = 0;
            }
        } else {
            runs[count++] = {value, 0};
            --run;
            while (run >= 3) {
                const int r = std::min(run, 6);
                runs[count++] = {16, static_cast<std::uint8_t>(r - 3)};
                run -= r;
            }
        }
        while (run-- > 0) runs[count++] = {value, 0};
    }
    return count;
}

constexpr int run_extra_bits(int symbol) { return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0; }

// The bits of the block's symbols under the given lengths.
std::uint64_t symbol_bits(const std::uint8_t* literal_lengths, const std::uint8_t* distance_lengths) {
    std::uint64_t bits = 0;
    for (int s = 0; s < literal_codes; ++s) {
        const int extra = s > 256 ? length_extra[s - 257] : 0;
        bits += static_cast<std::uint64_t>(encoder.literal_freq[s]) * (literal_lengths[s] + extra);
    }
    for (int s = 0; s < distance_codes; ++s) {
        bits += static_cast<std::uint64_t>(encoder.distance_freq[s]) * (distance_lengths[s] + distance_extra[s]);
    }
    return bits;
}

// The bits of each literal (0..255) and each match length (256 + 3..258,
// the length's code with its extra bits), under a block's codes.
struct CodeWords {
    std::uint32_t bits[256 + max_match + 1];
    std::uint8_t count[256 + max_match + 1];
};

// Literals and matches go through one path of selects, not two branches:
// which comes next follows the pictures' bytes and is guessed wrong often.
// The words of the lengths are made once a block, so that a symbol takes
// one look-up for its literal or length, one for its distance's code.
void write_symbols(BitWriter& writer, const std::uint8_t* literal_lengths, const std::uint16_t* literal_codes_,
                   const std::uint8_t* distance_lengths, const std::uint16_t* distance_codes_) {
    static CodeWords words;
    for (int byte = 0; byte < 256; ++byte) {
        words.bits[byte] = literal_codes_[byte];
        words.count[byte] = literal_lengths[byte];
    }
    for (unsigned length = 3; length <= max_match; ++length) {
        const int lc = tables.length_code[length];
        const int code_bits = literal_lengths[257 + lc];
        words.bits[256 + length] = literal_codes_[257 + lc] | (length - length_base[lc]) << code_bits;
        words.count[256 + length] = static_cast<std::uint8_t>(code_bits + length_extra[lc]);
    }
    // Held in locals: the bytes stored through `out` could otherwise be the
    // writer's own fields, to be read again after every store.
    BitWriter w = writer;
    const std::size_t symbol_count = encoder.symbol_count;
    for (std::size_t k = 0; k < symbol_count; ++k) {
        const Symbol s = encoder.symbols[k];
        const bool match = s.distance != 0;
        const std::uint64_t match_mask = 0 - static_cast<std::uint64_t>(match);
        // The literal or the length, then the distance's code and extra
        // bits: at most 15 + 5 and 15 + 13 bits.
        const unsigned word = s.value + (256 & static_cast<unsigned>(match_mask));
        std::uint64_t bits = words.bits[word];
        int count = words.count[word];
        const int dc = s.distance_code;
        const int distance_bits = distance_lengths[dc];
        const std::uint64_t distance_part =
            distance_codes_[dc] | static_cast<std::uint64_t>(s.distance - distance_base[dc]) << distance_bits;
        bits |= (distance_part & match_mask) << count;
        count += (distance_bits + distance_extra[dc]) & static_cast<int>(match_mask);
        put_bits(w, bits, count);
    }
    put_bits(w, literal_codes_[end_of_block], literal_lengths[end_of_block]);
    writer = w;
}

void write_stored(BitWriter& w, const std::uint8_t* bytes, std::size_t size, bool last) {
    do {
        const std::size_t piece = std::min<std::size_t>(size, 65535);
        const bool final_piece = last && piece == size;
        put_bits(w, final_piece ? 1 : 0, 3);
        align_to_byte(w);
        const std::uint8_t frame[4] = {static_cast<std::uint8_t>(piece), static_cast<std::uint8_t>(piece >> 8),
                                       static_cast<std::uint8_t>(~piece), static_cast<std::uint8_t>(~piece >> 8)};
        std::memcpy(w.out + w.at, frame, 4);
        std::memcpy(w.out + w.at + 4, bytes, piece);
        w.at += 4 + piece;
        bytes += piece;
        size -= piece;
    } while (size != 0);
}

// The fixed code of RFC 1951. It has 288 literal codes; the two never used
// still count in the canonical numbering of the others.
struct FixedCode {
    std::uint8_t literal_lengths[fixed_literal_codes];
    std::uint16_t literal_bits[fixed_literal_codes];
    std::uint8_t distance_lengths[distance_codes];
    std::uint16_t distance_bits[distance_codes];
};

const FixedCode& fixed_code() {
    static const FixedCode code = [] {
        FixedCode c{};
        for (int s = 0; s < fixed_literal_codes; ++s) c.literal_lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        std::fill(std::begin(c.distance_lengths), std::end(c.distance_lengths), std::uint8_t{5});
        build_codes(c.literal_lengths, fixed_literal_codes, c.literal_bits);
        build_codes(c.distance_lengths, distance_codes, c.distance_bits);
        return c;
    }();
    return code;
}

// Ends the block of the symbols gathered, which code `input` bytes, in the
// smallest of its three forms; gives the bits it took.
std::uint64_t write_block(BitWriter& w, const std::uint8_t* input, std::size_t input_bytes, bool last) {
    ++encoder.literal_freq[end_of_block];
    std::uint8_t literal_lengths[literal_codes], distance_lengths[distance_codes];
    build_code_lengths(encoder.literal_freq, literal_codes, max_code_bits, literal_lengths);
    build_code_lengths(encoder.distance_freq, distance_codes, max_code_bits, distance_lengths);
    int literal_count = literal_codes;
    while (literal_count > 257 && literal_lengths[literal_count - 1] == 0) --literal_count;
    int distance_count = distance_codes;
    while (distance_count > 1 && distance_lengths[distance_count - 1] == 0) --distance_count;

    std::uint8_t all_lengths[literal_codes + distance_codes];
    std::memcpy(all_lengths, literal_lengths, static_cast<std::size_t>(literal_count));
    std::memcpy(all_lengths + literal_count, distance_lengths, static_cast<std::size_t>(distance_count));
    LengthRun runs[literal_codes + distance_codes];
    const std::size_t run_count = code_length_runs(all_lengths, literal_count + distance_count, runs);
    std::uint32_t run_freq[length_codes_count] = {};
    for (std::size_t k = 0; k < run_count; ++k) ++run_freq[runs[k].symbol];
    std::uint8_t run_lengths[length_codes_count];
    build_code_lengths(run_freq, length_codes_count, max_length_code_bits, run_lengths);
    int order_count = length_codes_count;
    while (order_count > 4 && run_lengths[length_code_order[order_count - 1]] == 0) --order_count;

    std::uint64_t dynamic_bits = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(order_count);
    for (std::size_t k = 0; k < run_count; ++k) dynamic_bits += run_lengths[runs[k].symbol] + run_extra_bits(runs[k].symbol);
    dynamic_bits += symbol_bits(literal_lengths, distance_lengths);

    const FixedCode& fixed = fixed_code();
    const std::uint64_t fixed_bits = 3 + symbol_bits(fixed.literal_lengths, fixed.distance_lengths);
    const std::uint64_t stored_bits = (input_bytes + 5 * (input_bytes / 65535 + 1)) * 8 + 10;

    std::uint64_t taken;
    if (stored_bits <= dynamic_bits && stored_bits <= fixed_bits) {
        write_stored(w, input, input_bytes, last);
        taken = stored_bits;
    } else if (fixed_bits <= dynamic_bits) {
        put_bits(w, (last ? 1 : 0) | (1 << 1), 3);
        write_symbols(w, fixed.literal_lengths, fixed.literal_bits, fixed.distance_lengths, fixed.distance_bits);
        taken = fixed_bits;
    } else {
        std::uint16_t literal_codes_[literal_codes] = {}, distance_codes_[distance_codes] = {};
        std::uint16_t run_codes[length_codes_count] = {};
        build_codes(literal_lengths, literal_codes, literal_codes_);
        build_codes(distance_lengths, distance_codes, distance_codes_);
        build_codes(run_lengths, length_codes_count, run_codes);
        put_bits(w, (last ? 1 : 0) | (2 << 1), 3);
        put_bits(w, static_cast<std::uint32_t>(literal_count - 257), 5);
        put_bits(w, static_cast<std::uint32_t>(distance_count - 1), 5);
        put_bits(w, static_cast<std::uint32_t>(order_count - 4), 4);
        for (int k = 0; k < order_count; ++k) put_bits(w, run_lengths[length_code_order[k]], 3);
        for (std::size_t k = 0; k < run_count; ++k) {
            put_bits(w, run_codes[runs[k].symbol], run_lengths[runs[k].symbol]);
            const int extra = run_extra_bits(runs[k].symbol);
            if (extra != 0) put_bits(w, runs[k].extra, extra);
        }
        write_symbols(w, literal_lengths, literal_codes_, distance_lengths, distance_codes_);
        taken = dynamic_bits;
    }
    encoder.symbol_count = 0;
    std::fill(std::begin(encoder.literal_freq), std::end(encoder.literal_freq), 0u);
    std::fill(std::begin(encoder.distance_freq), std::end(encoder.distance_freq), 0u);
    return taken;
}

// Adler-32 (RFC 1950) of `bytes`. Over a step of k bytes the second sum
// grows by k times the first plus the bytes weighted k down to 1, so a
// stretch is summed in steps of independent sums and products, and both
// sums are reduced after each stretch of 5,536 bytes, well before the vector
// lanes or the first sum can pass 32 bits (the second is held in 64).
constexpr std::uint32_t adler_modulus = 65521;
constexpr std::size_t adler_stretch = 173 * 32;

#if defined(__SSE2__)
// 16 bytes a step: psadbw sums them, pmaddwd weighs them 16 down to 1.
// Gives what the steps add to the second sum; adds their bytes to `a`.
std::uint64_t adler_steps(const std::uint8_t* bytes, std::size_t steps, std::uint32_t& a) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i first_weights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i second_weights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i sums = zero;         // the bytes so far, in lanes 0 and 2
    __m128i sums_before = zero;  // over the steps, the bytes before each
    __m128i weighted = zero;
    for (std::size_t k = 0; k < steps; ++k, bytes += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        sums_before = _mm_add_epi32(sums_before, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), first_weights));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), second_weights));
    }
    std::uint32_t lanes[3][4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[0]), sums);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[1]), sums_before);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[2]), weighted);
    const std::uint64_t b = 16 * (steps * std::uint64_t{a} + lanes[1][0] + lanes[1][2]) + lanes[2][0] + lanes[2][1] +
                            lanes[2][2] + lanes[2][3];
    a += lanes[0][0] + lanes[0][2];
    return b;
}
constexpr std::size_t adler_step = 16;
#else
// 32 bytes a step, sums the compiler does side by side.
std::uint64_t adler_steps(const std::uint8_t* bytes, std::size_t steps, std::uint32_t& a) {
    std::uint64_t b = 0;
    for (std::size_t k = 0; k < steps; ++k, bytes += 32) {
        std::uint32_t sum = 0, weighted = 0;
        for (std::size_t j = 0; j < 32; ++j) {
            sum += bytes[j];
            weighted += static_cast<std::uint32_t>(32 - j) * bytes[j];
        }
        b += 32 * std::uint64_t{a} + weighted;
        a += sum;
    }
    return b;
}
constexpr std::size_t adler_step = 32;
#endif

std::uint32_t adler32_of(const std::uint8_t* bytes, std::size_t n) {
    std::uint32_t a = 1;
    std::uint64_t b = 0;
    while (n != 0) {
        std::size_t left = std::min(n, adler_stretch);
        n -= left;
        const std::size_t steps = left / adler_step;
        b += adler_steps(bytes, steps, a);
        bytes += steps * adler_step;
        for (left -= steps * adler_step; left != 0; --left) {
            a += *bytes++;
            b += a;
        }
        a %= adler_modulus;
        b %= adler_modulus;
    }
    return static_cast<std::uint32_t>(b) << 16 | a;
}

}  // namespace

std::size_t deflate_rows(std::span<const std::uint8_t> input, std::size_t row_bytes, std::span<std::uint8_t> output) {
    const std::uint8_t* in = input.data();
    const std::size_t n = input.size();
    // Fresh position numbers for this input, clear of every earlier one.
    if (encoder.base > 0x7FFFFFFFu - deflate_input_limit - window_size) {
        std::fill(std::begin(encoder.head), std::end(encoder.head), 0u);
        std::fill(std::begin(encoder.previous), std::end(encoder.previous), 0u);
        encoder.base = 1;
    }
    encoder.base += static_cast<std::uint32_t>(window_size);
    encoder.symbol_count = 0;
    std::fill(std::begin(encoder.literal_freq), std::end(encoder.literal_freq), 0u);
    std::fill(std::begin(encoder.distance_freq), std::end(encoder.distance_freq), 0u);

    BitWriter w{output.data()};
    output[0] = 0x78;  // deflate, 32 KiB window
    output[1] = 0x9C;  // no dictionary; check bits
    w.at = 2;

    std::size_t block_start = 0;
    std::size_t i = 0;
    std::size_t store_until = 0;  // the end of a stretch stored unsearched
    std::size_t stretch = first_stored_stretch;
    bool ended = false;
    while (i < n) {
        if (store_until > i) {
            ended = store_until == n;
            write_stored(w, in + i, store_until - i, ended);
            i = block_start = store_until;
            continue;
        }
        const std::uint32_t hash = hash_of(in, n, i);
        Match m = find_match(in, n, i, row_bytes, hash);
        insert_hashed(n, i, hash);
        if (m.length == 0) {
            add_literal(in[i++]);
        } else {
            for (int step = 0; step < lazy_steps; ++step) {
                if (m.length >= lazy_limit || i + 1 >= n || (m.distance == 1 && m.length >= lazy_run_limit)) break;
                if (m.length >= lazy_chain_limit && m.distance != 1 && m.distance != row_bytes) break;
                const std::uint32_t next_hash = hash_of(in, n, i + 1);
                const Match later = find_match(in, n, i + 1, row_bytes, next_hash, m.length);
                if (later.length <= m.length) break;
                add_literal(in[i++]);
                insert_hashed(n, i, next_hash);
                m = later;
            }
            add_match(m);
            if (m.length <= insert_limit) {
                const bool repeat = m.distance == 1 || m.distance == row_bytes;
                const unsigned tail = m.distance == 1 ? run_hashed : row_repeat_hashed;
                const std::size_t first = repeat && m.length > tail ? i + m.length - tail : i + 1;
                insert_range(in, n, first, i + m.length);
            }
            i += m.length;
        }
        const bool nearly_all_literals =
            encoder.symbol_count == probe_symbols && i - block_start < probe_symbols + probe_symbols / 16;
        if ((encoder.symbol_count >= block_symbols - 1 || nearly_all_literals) && i < n) {
            const std::size_t block_bytes = i - block_start;
            const std::uint64_t bits = write_block(w, in + block_start, block_bytes, false);
            if (bits > block_bytes * 8 - block_bytes) {
                // Hardly shrank: what follows is stored unsearched, for
                // longer each time the search fails again.
                store_until = std::min(n, i + stretch);
                stretch *= 2;
            } else {
                stretch = first_stored_stretch;
            }
            block_start = i;
        }
    }
    encoder.base += static_cast<std::uint32_t>(n);
    if (!ended) write_block(w, in + block_start, n - block_start, true);
    align_to_byte(w);
    const std::uint32_t check = adler32_of(in, n);
    const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(check >> 24), static_cast<std::uint8_t>(check >> 16),
                                     static_cast<std::uint8_t>(check >> 8), static_cast<std::uint8_t>(check)};
    std::memcpy(output.data() + w.at, trailer, 4);
    return w.at + 4;
}
