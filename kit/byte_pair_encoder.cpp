#include "kit/byte_pair_encoder.h"

#include <array>
#include <stdexcept>

namespace kit {

namespace {

constexpr std::size_t max_sub_block_bytes = 65535;
// A pair replaced fewer times than this saves nothing once its table entry
// (up to 3 bytes) is paid for.
constexpr int min_pair_count = 4;

struct PairTable {
    std::array<std::uint8_t, 256> left{};
    std::array<std::uint8_t, 256> right{};
    std::array<bool, 256> is_pair{};
};

void put_entry(std::vector<std::uint8_t>& out, const PairTable& table, int code) {
    if (table.is_pair[static_cast<std::size_t>(code)]) {
        out.push_back(table.left[static_cast<std::size_t>(code)]);
        out.push_back(table.right[static_cast<std::size_t>(code)]);
    } else {
        out.push_back(static_cast<std::uint8_t>(code));  // a code that stands for itself
    }
}

// The table as the decoder reads it: groups of a count byte n < 128 and n + 1
// entries, or a skip byte 127 + k (k codes that stand for themselves, 1..128)
// followed by one entry unless the skip reaches code 256.
void put_table(std::vector<std::uint8_t>& out, const PairTable& table) {
    int code = 0;
    while (code < 256) {
        int literal_run = 0;
        while (code + literal_run < 256 && !table.is_pair[static_cast<std::size_t>(code + literal_run)]) ++literal_run;
        if (literal_run > 0) {
            const int skip = literal_run < 128 ? literal_run : 128;
            out.push_back(static_cast<std::uint8_t>(127 + skip));
            code += skip;
            if (code >= 256) break;
            put_entry(out, table, code);
            ++code;
        } else {
            int pairs = 0;
            while (code + pairs < 256 && pairs < 128 && table.is_pair[static_cast<std::size_t>(code + pairs)]) ++pairs;
            out.push_back(static_cast<std::uint8_t>(pairs - 1));
            for (int k = 0; k < pairs; ++k) put_entry(out, table, code + k);
            code += pairs;
        }
    }
}

void put_sub_block(std::vector<std::uint8_t>& out, const PairTable& table, std::span<const std::uint8_t> packed) {
    put_table(out, table);
    out.push_back(static_cast<std::uint8_t>(packed.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(packed.size() & 0xFF));
    out.insert(out.end(), packed.begin(), packed.end());
}

// `counts` is a zeroed 65536-entry work table, left zeroed again.
void encode_sub_block(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> input, std::vector<int>& counts) {
    std::vector<std::uint8_t> codes(input.begin(), input.end());
    std::vector<std::uint8_t> next;
    PairTable table;
    // A code is taken once it occurs in the input or names a pair: a code that
    // has vanished from the buffer may still be inside an earlier pair.
    std::array<bool, 256> taken{};
    for (std::uint8_t c : codes) taken[c] = true;
    std::vector<int> touched;

    for (;;) {
        int free_code = -1;
        for (int c = 0; c < 256; ++c) {
            if (!taken[static_cast<std::size_t>(c)]) {
                free_code = c;
                break;
            }
        }
        if (free_code < 0 || codes.size() < 2) break;

        int best = -1;
        int best_count = 0;
        for (std::size_t i = 0; i + 1 < codes.size(); ++i) {
            const int pair = codes[i] << 8 | codes[i + 1];
            if (counts[static_cast<std::size_t>(pair)]++ == 0) touched.push_back(pair);
            if (counts[static_cast<std::size_t>(pair)] > best_count) {
                best_count = counts[static_cast<std::size_t>(pair)];
                best = pair;
            }
        }
        for (int pair : touched) counts[static_cast<std::size_t>(pair)] = 0;
        touched.clear();
        if (best_count < min_pair_count) break;

        const auto a = static_cast<std::uint8_t>(best >> 8);
        const auto b = static_cast<std::uint8_t>(best & 0xFF);
        next.clear();
        for (std::size_t i = 0; i < codes.size();) {
            if (i + 1 < codes.size() && codes[i] == a && codes[i + 1] == b) {
                next.push_back(static_cast<std::uint8_t>(free_code));
                i += 2;
            } else {
                next.push_back(codes[i]);
                ++i;
            }
        }
        codes.swap(next);
        table.left[static_cast<std::size_t>(free_code)] = a;
        table.right[static_cast<std::size_t>(free_code)] = b;
        table.is_pair[static_cast<std::size_t>(free_code)] = true;
        taken[static_cast<std::size_t>(free_code)] = true;
    }
    put_sub_block(out, table, codes);
}

}  // namespace

std::vector<std::uint8_t> byte_pair_encode(std::span<const std::uint8_t> data, std::size_t sub_block_bytes) {
    if (sub_block_bytes == 0 || sub_block_bytes > max_sub_block_bytes)
        throw std::invalid_argument("sub-block size must be 1 to 65535 bytes");
    std::vector<std::uint8_t> out;
    std::vector<int> counts(65536, 0);
    for (std::size_t start = 0; start < data.size(); start += sub_block_bytes) {
        const std::size_t size = data.size() - start < sub_block_bytes ? data.size() - start : sub_block_bytes;
        encode_sub_block(out, data.subspan(start, size), counts);
    }
    return out;
}

std::vector<std::uint8_t> byte_pair_literal_sub_block(std::span<const std::uint8_t> data) {
    if (data.size() > max_sub_block_bytes) throw std::invalid_argument("a sub-block holds at most 65535 bytes");
    std::vector<std::uint8_t> out;
    put_sub_block(out, PairTable{}, data);
    return out;
}

}  // namespace kit
