// The deflate encoder against zlib's inflate: every stream decodes to its
// input, whatever the rows hold, and costs what its kind of rows should.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "deflate/deflate_encoder.h"
#include "kit/prng.h"

namespace {

enum class Rows { noise, flat, brightest, runs_and_copies, few_indices, gradient, noise_then_flat };

// Filtered rows (a zero filter byte in front of each) of the given kind.
std::vector<std::uint8_t> make_rows(Rows kind, std::size_t row_bytes, std::size_t rows, kit::Prng& prng) {
    std::vector<std::uint8_t> in(row_bytes * rows);
    for (std::size_t y = 0; y < rows; ++y) {
        for (std::size_t x = 0; x < row_bytes; ++x) {
            std::uint8_t& p = in[y * row_bytes + x];
            const auto noise = static_cast<std::uint8_t>(prng.next());
            if (x == 0) {
                p = 0;
                continue;
            }
            switch (kind) {
                case Rows::noise: p = noise; break;
                case Rows::flat: p = 7; break;
                case Rows::brightest: p = 255; break;
                case Rows::runs_and_copies:
                    if (y > 0 && prng.below(2) == 0) p = in[(y - 1) * row_bytes + x];
                    else p = prng.below(48) == 0 || x == 1 ? noise : in[y * row_bytes + x - 1];
                    break;
                case Rows::few_indices: p = static_cast<std::uint8_t>(prng.below(3)); break;
                case Rows::gradient: p = static_cast<std::uint8_t>(x * 7 + y); break;
                case Rows::noise_then_flat: p = y < rows / 2 ? noise : 9; break;
            }
        }
    }
    return in;
}

std::vector<std::uint8_t> inflate_all(const std::vector<std::uint8_t>& stream, std::size_t expected) {
    std::vector<std::uint8_t> out(expected + 16);
    uLongf size = static_cast<uLongf>(out.size());
    const int result = uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size()));
    if (result != Z_OK) return {};
    out.resize(size);
    return out;
}

}  // namespace

TEST(DeflateEncoder, EveryKindOfRowsDecodesToItselfAtItsCost) {
    const struct {
        Rows kind;
        std::size_t row_bytes, rows;
        double most_ratio;   // the stream's size over the input's, at most
        double least_ratio;  // and at least
    } cases[] = {
        {Rows::noise, 7, 3, 1.6, 1.0},           // tiny: the stream's frame dominates
        {Rows::noise, 301, 200, 1.01, 0.99},     // stored blocks
        {Rows::noise, 7, 65536, 1.01, 0.99},     // stored, but for a few trial blocks
        {Rows::flat, 1, 1, 20, 0},               // one filter byte
        {Rows::flat, 2, 786432 / 2, 0.01, 0},    // the largest input: long runs
        {Rows::flat, 33000, 3, 0.01, 0},         // a row farther back than the window
        {Rows::brightest, 20000, 40, 0.01, 0},   // the stream's check sums at their largest between reductions
        {Rows::runs_and_copies, 321, 240, 0.25, 0},
        {Rows::runs_and_copies, 9, 40000, 0.5, 0},  // many blocks of symbols
        {Rows::few_indices, 100, 500, 0.45, 0.1},   // literals only, a code of 2 bits
        {Rows::gradient, 257, 300, 0.05, 0},
        {Rows::noise_then_flat, 301, 400, 0.75, 0.45},  // searched again after a stored stretch
    };
    kit::Prng prng{3};
    for (const auto& c : cases) {
        const std::string what = "kind " + std::to_string(static_cast<int>(c.kind)) + ", rows of " +
                                 std::to_string(c.row_bytes) + " x " + std::to_string(c.rows);
        const std::vector<std::uint8_t> in = make_rows(c.kind, c.row_bytes, c.rows, prng);
        ASSERT_LE(in.size(), deflate_input_limit) << what;
        std::vector<std::uint8_t> stream(deflate_output_bound(in.size()));
        stream.resize(deflate_rows(in, c.row_bytes, stream));
        EXPECT_EQ(inflate_all(stream, in.size()), in) << what;
        const double ratio = static_cast<double>(stream.size()) / static_cast<double>(in.size());
        EXPECT_LE(ratio, c.most_ratio) << what;
        EXPECT_GE(ratio, c.least_ratio) << what;
    }
}

TEST(DeflateEncoder, StreamsOneAfterAnotherShareNoHistory) {
    // The hash tables outlive each call: the same rows after others, and
    // after a larger input whose positions the tables still hold, give the
    // same stream as the first time.
    kit::Prng prng{5};
    const std::vector<std::uint8_t> small = make_rows(Rows::runs_and_copies, 50, 40, prng);
    const std::vector<std::uint8_t> large = make_rows(Rows::runs_and_copies, 300, 3000, prng);
    std::vector<std::uint8_t> first(deflate_output_bound(large.size()));
    std::vector<std::uint8_t> second(first.size());
    first.resize(deflate_rows(small, 50, first));
    ASSERT_EQ(inflate_all(first, small.size()), small);
    std::vector<std::uint8_t> between(deflate_output_bound(large.size()));
    between.resize(deflate_rows(large, 300, between));
    EXPECT_EQ(inflate_all(between, large.size()), large);
    second.resize(deflate_rows(small, 50, second));
    EXPECT_EQ(second, first);
}

TEST(DeflateEncoder, LengthsAroundTheCheckSumsStepsCarryZlibsAdler32) {
    // The check sum is summed sixteen (or 32) bytes a step and reduced every
    // 5,536 bytes; the last few bytes are matched one by one. Lengths on
    // each side of those bounds, of bytes at their largest (the sums grow
    // fastest) and of noise, must end in the Adler-32 zlib computes and
    // decode to their input.
    const std::size_t lengths[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 5535, 5536, 5537, 5552, 11072, 11073, 70001};
    kit::Prng prng{11};
    for (const bool brightest : {true, false}) {
        for (const std::size_t length : lengths) {
            const std::string what = std::string(brightest ? "bytes of 255" : "noise") + ", " + std::to_string(length);
            std::vector<std::uint8_t> in(length, 255);
            if (!brightest)
                for (auto& b : in) b = static_cast<std::uint8_t>(prng.next());
            std::vector<std::uint8_t> stream(deflate_output_bound(in.size()));
            stream.resize(deflate_rows(in, std::min<std::size_t>(length, 61), stream));
            ASSERT_GE(stream.size(), 6u) << what;
            const uLong expected = adler32(adler32(0L, Z_NULL, 0), in.data(), static_cast<uInt>(in.size()));
            const std::size_t at = stream.size() - 4;
            const uLong trailer = uLong{stream[at]} << 24 | uLong{stream[at + 1]} << 16 | uLong{stream[at + 2]} << 8 | stream[at + 3];
            EXPECT_EQ(trailer, expected) << what;
            EXPECT_EQ(inflate_all(stream, in.size()), in) << what;
        }
    }
}
