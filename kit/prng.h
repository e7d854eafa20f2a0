// A small deterministic random source for the kit: splitmix64, so the same
// seed gives the same bytes with every compiler and standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kit {

struct Prng {
    std::uint64_t state = 0;

    std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // A value in [0, bound); bound must be at least 1.
    std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }

    // A value in [low, high], both included.
    int between(int low, int high) {
        return low + static_cast<int>(below(static_cast<std::uint32_t>(high - low + 1)));
    }

    std::uint8_t byte() { return static_cast<std::uint8_t>(next() >> 56); }

    // True with a chance of numerator / denominator.
    bool chance(std::uint32_t numerator, std::uint32_t denominator) { return below(denominator) < numerator; }

    void fill(std::span<std::uint8_t> out) {
        std::size_t i = 0;
        while (i + 8 <= out.size()) {
            std::uint64_t v = next();
            for (int k = 0; k < 8; ++k) out[i++] = static_cast<std::uint8_t>(v >> (8 * k));
        }
        std::uint64_t v = next();
        while (i < out.size()) {
            out[i++] = static_cast<std::uint8_t>(v);
            v >>= 8;
        }
    }

    std::vector<std::uint8_t> bytes(std::size_t count) {
        std::vector<std::uint8_t> out(count);
        fill(out);
        return out;
    }

    template <typename T>
    void shuffle(std::vector<T>& items) {
        for (std::size_t i = items.size(); i > 1; --i) {
            std::size_t j = static_cast<std::size_t>(next() % i);
            std::swap(items[i - 1], items[j]);
        }
    }
};

}  // namespace kit
