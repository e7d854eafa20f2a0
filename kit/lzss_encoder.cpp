#include "kit/lzss_encoder.h"

#include <algorithm>
#include <stdexcept>

namespace kit {

namespace {

constexpr int ring_bytes = 4096;
constexpr int ring_write_start = 4078;
constexpr int min_match = 3;
constexpr int max_match = 18;
constexpr int hash_bits = 15;
constexpr int chain_depth = 48;

// The window is modelled as one linear stream: ring_bytes zero bytes (the ring
// as it starts) followed by the data. Stream index s of a byte that is in the
// ring sits at ring position (s - 18) mod 4096, so data byte 0 lands on 4078.
// A match may start at most ring_bytes back; an overlapping match copies bytes
// it has just produced, exactly as a byte-by-byte ring copy does.
int ring_position(int stream_index) { return (stream_index + ring_write_start) & (ring_bytes - 1); }

class ItemWriter {
public:
    std::vector<std::uint8_t> out;

    void literal(std::uint8_t value) {
        begin_item(true);
        out.push_back(value);
    }

    void match(int position, int length) {
        begin_item(false);
        out.push_back(static_cast<std::uint8_t>(position & 0xFF));
        out.push_back(static_cast<std::uint8_t>(((position >> 4) & 0xF0) | (length - min_match)));
    }

private:
    std::size_t flag_at_ = 0;
    int items_in_group_ = 8;

    void begin_item(bool is_literal) {
        if (items_in_group_ == 8) {
            flag_at_ = out.size();
            out.push_back(0);
            items_in_group_ = 0;
        }
        if (is_literal) out[flag_at_] = static_cast<std::uint8_t>(out[flag_at_] | (1u << items_in_group_));
        ++items_in_group_;
    }
};

class MatchFinder {
public:
    explicit MatchFinder(std::span<const std::uint8_t> data)
        : stream_(ring_bytes + data.size(), 0), head_(1u << hash_bits, -1), previous_(stream_.size(), -1) {
        std::copy(data.begin(), data.end(), stream_.begin() + ring_bytes);
        for (int s = 0; s < ring_bytes; ++s) insert(s);
    }

    std::uint8_t at(int s) const { return stream_[static_cast<std::size_t>(s)]; }

    void insert(int s) {
        if (static_cast<std::size_t>(s) + 2 >= stream_.size()) return;
        const std::uint32_t h = hash(s);
        previous_[static_cast<std::size_t>(s)] = head_[h];
        head_[h] = s;
    }

    // Longest match for stream index s, at most `limit` bytes; length 0 if none.
    struct Found {
        int length = 0;
        int source = 0;
    };
    Found find(int s, int limit) const {
        Found best;
        limit = std::min(limit, max_match);
        if (limit < min_match) return best;
        int candidate = head_[hash(s)];
        for (int depth = 0; depth < chain_depth && candidate >= 0; ++depth) {
            if (s - candidate > ring_bytes) break;
            if (candidate < s && at(candidate + best.length) == at(s + best.length)) {
                int length = 0;
                while (length < limit && at(candidate + length) == at(s + length)) ++length;
                if (length > best.length) {
                    best.length = length;
                    best.source = candidate;
                    if (length == limit) break;
                }
            }
            candidate = previous_[static_cast<std::size_t>(candidate)];
        }
        if (best.length < min_match) best.length = 0;
        return best;
    }

private:
    std::vector<std::uint8_t> stream_;
    std::vector<int> head_;
    std::vector<int> previous_;

    std::uint32_t hash(int s) const {
        const std::uint32_t v = static_cast<std::uint32_t>(at(s)) << 16 | static_cast<std::uint32_t>(at(s + 1)) << 8 |
                                static_cast<std::uint32_t>(at(s + 2));
        return (v * 2654435761u) >> (32 - hash_bits);
    }
};

// Greedy coding of data bytes [0, end) into `writer`.
void encode_greedy(MatchFinder& finder, ItemWriter& writer, int end) {
    int i = 0;
    while (i < end) {
        const int s = ring_bytes + i;
        const MatchFinder::Found found = finder.find(s, end - i);
        if (found.length == 0) {
            writer.literal(finder.at(s));
            finder.insert(s);
            ++i;
        } else {
            writer.match(ring_position(found.source), found.length);
            for (int k = 0; k < found.length; ++k) finder.insert(s + k);
            i += found.length;
        }
    }
}

}  // namespace

std::vector<std::uint8_t> lzss_encode(std::span<const std::uint8_t> data) {
    MatchFinder finder(data);
    ItemWriter writer;
    encode_greedy(finder, writer, static_cast<int>(data.size()));
    return std::move(writer.out);
}

LzssOvershoot lzss_encode_with_overshoot(std::span<const std::uint8_t> data, int extra) {
    if (extra < 1 || extra > max_match - 1) throw std::invalid_argument("overshoot must be 1 to 17 bytes");
    const int n = static_cast<int>(data.size());
    MatchFinder finder(data);

    // The last item: the longest match (more than `extra` bytes) that ends
    // exactly at the end of the data. Searched once, over the whole window.
    int tail_length = 0;
    int tail_source = 0;
    for (int length = std::min(max_match, n); length > extra && tail_length == 0; --length) {
        const int s = ring_bytes + n - length;
        for (int candidate = s - 1; candidate >= s - ring_bytes && candidate >= 0; --candidate) {
            int k = 0;
            while (k < length && finder.at(candidate + k) == finder.at(s + k)) ++k;
            if (k == length) {
                tail_length = length;
                tail_source = candidate;
                break;
            }
        }
    }
    if (tail_length == 0) throw std::invalid_argument("the data's last bytes cannot be coded as a long enough match");

    ItemWriter writer;
    encode_greedy(finder, writer, n - tail_length);
    writer.match(ring_position(tail_source), tail_length);
    return LzssOvershoot{std::move(writer.out), n - extra};
}

}  // namespace kit
