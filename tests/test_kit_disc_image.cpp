// The kit's raw sectors checked against the definitions of their fields:
// the header's address and mode, the Mode 2 subheader, the EDC as a CRC
// whose code word divides by its generator polynomial, and the P and Q
// parity of the Reed-Solomon product code, whose check equations hold over
// GF(2^8). The tool's reader relies on none of this; the images the tests
// make must still be the real thing.
#include <gtest/gtest.h>

#include <array>

#include "kit/disc_image_writer.h"

namespace {

using Sector = std::array<std::uint8_t, kit::cd_raw_bytes>;

// The remainder of the bytes, read as one polynomial over GF(2) with each
// byte's least significant bit first, divided by
// x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1.
std::uint64_t edc_remainder(const std::uint8_t* bytes, std::size_t count) {
    constexpr std::uint64_t generator =
        (1ull << 32) | (1ull << 31) | (1ull << 16) | (1ull << 15) | (1ull << 4) | (1ull << 3) | (1ull << 1) | 1ull;
    std::uint64_t remainder = 0;
    for (std::size_t i = 0; i < count; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            remainder = remainder << 1 | ((bytes[i] >> bit) & 1u);
            if (remainder & (1ull << 32)) remainder ^= generator;
        }
    }
    return remainder;
}

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1, bit by bit.
std::uint8_t gf_multiply(std::uint8_t a, std::uint8_t b) {
    std::uint16_t product = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (b & (1 << bit)) product ^= static_cast<std::uint16_t>(a << bit);
    }
    for (int bit = 15; bit >= 8; --bit) {
        if (product & (1 << bit)) product ^= static_cast<std::uint16_t>(0x11D << (bit - 8));
    }
    return static_cast<std::uint8_t>(product);
}

std::uint8_t gf_power_of_alpha(int exponent) {
    std::uint8_t value = 1;
    for (int i = 0; i < exponent; ++i) value = gf_multiply(value, 2);
    return value;
}

// Both check equations of a code word w[0..n-1] (its two parity bytes last):
// the sum of the w[i] and the sum of w[i] * alpha^(n-1-i) are zero.
bool code_word_checks(const std::vector<std::uint8_t>& word) {
    std::uint8_t plain = 0;
    std::uint8_t weighted = 0;
    const int n = static_cast<int>(word.size());
    for (int i = 0; i < n; ++i) {
        plain ^= word[static_cast<std::size_t>(i)];
        weighted ^= gf_multiply(word[static_cast<std::size_t>(i)], gf_power_of_alpha(n - 1 - i));
    }
    return plain == 0 && weighted == 0;
}

// The 2340 bytes from the header on as 1170 16-bit words, each word's two
// bytes coded apart: P words are the columns of a 43 x 26 matrix of words,
// Q words its diagonals, 26 of 43 words plus two parity words.
std::vector<std::uint8_t> p_word(const Sector& s, int column, int byte) {
    std::vector<std::uint8_t> word;
    for (int row = 0; row < 26; ++row) word.push_back(s[static_cast<std::size_t>(12 + 2 * (43 * row + column) + byte)]);
    return word;
}

std::vector<std::uint8_t> q_word(const Sector& s, int diagonal, int byte) {
    std::vector<std::uint8_t> word;
    for (int k = 0; k < 43; ++k) {
        const int w = (44 * k + 43 * diagonal) % 1118;
        word.push_back(s[static_cast<std::size_t>(12 + 2 * w + byte)]);
    }
    word.push_back(s[static_cast<std::size_t>(12 + 2 * (1118 + diagonal) + byte)]);
    word.push_back(s[static_cast<std::size_t>(12 + 2 * (1144 + diagonal) + byte)]);
    return word;
}

// How many of the 86 P and 52 Q code words fail their checks.
int failing_code_words(const Sector& s) {
    int failing = 0;
    for (int byte = 0; byte < 2; ++byte) {
        for (int column = 0; column < 43; ++column) failing += code_word_checks(p_word(s, column, byte)) ? 0 : 1;
        for (int diagonal = 0; diagonal < 26; ++diagonal)
            failing += code_word_checks(q_word(s, diagonal, byte)) ? 0 : 1;
    }
    return failing;
}

Sector make_sector(kit::SectorMode mode, std::uint32_t address, std::uint32_t seed) {
    std::array<std::uint8_t, kit::iso_sector_bytes> user{};
    std::uint32_t state = seed;
    for (auto& b : user) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 16);
    }
    Sector sector{};
    kit::raw_sector(user, address, mode, sector);
    return sector;
}

}  // namespace

TEST(KitRawSectors, HeaderSubheaderAndUserDataWhereTheFormatPutsThem) {
    const struct {
        kit::SectorMode mode;
        std::uint32_t address;
        std::array<std::uint8_t, 4> header;  // minute, second, frame in BCD, mode
        std::size_t user_at;
    } cases[] = {
        {kit::SectorMode::mode1, 0, {0x00, 0x02, 0x00, 1}, 16},
        {kit::SectorMode::mode1, 16, {0x00, 0x02, 0x16, 1}, 16},
        {kit::SectorMode::mode2_form1, 4500 * 12 + 75 * 34 + 56 - 150, {0x12, 0x34, 0x56, 2}, 24},
    };
    for (const auto& c : cases) {
        const Sector s = make_sector(c.mode, c.address, 7);
        const Sector again = make_sector(c.mode, c.address + 1, 7);
        EXPECT_EQ(s[0], 0x00);
        for (int i = 1; i <= 10; ++i) EXPECT_EQ(s[static_cast<std::size_t>(i)], 0xFF);
        EXPECT_EQ(s[11], 0x00);
        EXPECT_EQ((std::array<std::uint8_t, 4>{s[12], s[13], s[14], s[15]}), c.header) << c.address;
        // The user data is the same bytes at the same place whatever the address.
        EXPECT_TRUE(std::equal(s.begin() + static_cast<std::ptrdiff_t>(c.user_at),
                               s.begin() + static_cast<std::ptrdiff_t>(c.user_at + 2048),
                               again.begin() + static_cast<std::ptrdiff_t>(c.user_at)));
        if (c.mode == kit::SectorMode::mode2_form1) {
            EXPECT_EQ(s[18] & 0x20, 0) << "Form 1";
            EXPECT_TRUE(std::equal(s.begin() + 16, s.begin() + 20, s.begin() + 20)) << "subheader copy";
        } else {
            EXPECT_TRUE(std::all_of(s.begin() + 2068, s.begin() + 2076, [](std::uint8_t b) { return b == 0; }));
        }
    }
}

TEST(KitRawSectors, EdcMakesTheCodeWordDivisibleByItsPolynomial) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        Sector mode1 = make_sector(kit::SectorMode::mode1, seed * 1000, seed);
        Sector mode2 = make_sector(kit::SectorMode::mode2_form1, seed * 1000, seed);
        // Mode 1 covers sync, header and data; Mode 2 Form 1 subheader and data.
        EXPECT_EQ(edc_remainder(mode1.data(), 2068), 0u) << seed;
        EXPECT_EQ(edc_remainder(mode2.data() + 16, 2060), 0u) << seed;
        mode1[100] ^= 0x01;
        mode2[2071] ^= 0x80;
        EXPECT_NE(edc_remainder(mode1.data(), 2068), 0u) << "a flipped bit must show";
        EXPECT_NE(edc_remainder(mode2.data() + 16, 2060), 0u) << "a flipped bit must show";
    }
    // The kit's table-driven EDC against the division, on a short message.
    const std::array<std::uint8_t, 9> digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    std::array<std::uint8_t, 13> word{};
    std::copy(digits.begin(), digits.end(), word.begin());
    const std::uint32_t edc = kit::sector_edc(digits);
    for (int i = 0; i < 4; ++i) word[static_cast<std::size_t>(9 + i)] = static_cast<std::uint8_t>(edc >> (8 * i));
    EXPECT_EQ(edc_remainder(word.data(), word.size()), 0u);
    EXPECT_NE(edc, 0u);
}

TEST(KitRawSectors, PAndQParitySatisfyTheirCheckEquations) {
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        const Sector mode1 = make_sector(kit::SectorMode::mode1, 150 * seed, seed);
        EXPECT_EQ(failing_code_words(mode1), 0) << "Mode 1, seed " << seed;

        // Mode 2 Form 1 parity is computed as if the header were zero.
        Sector mode2 = make_sector(kit::SectorMode::mode2_form1, 150 * seed, seed);
        EXPECT_GT(failing_code_words(mode2), 0) << "with its header the words do not check";
        std::fill(mode2.begin() + 12, mode2.begin() + 16, 0);
        EXPECT_EQ(failing_code_words(mode2), 0) << "Mode 2 Form 1, seed " << seed;

        Sector damaged = mode1;
        damaged[1000] ^= 0x40;
        EXPECT_EQ(failing_code_words(damaged), 2) << "a damaged byte lies in one P word and one Q word";
    }
}
