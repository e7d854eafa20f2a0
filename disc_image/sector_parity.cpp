#include "disc_image/sector_parity.h"

#include "checksum/crc_folding.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The parity is computed over bytes 12..2075 (header, user data, EDC and the
// reserved bytes): 2064 bytes seen as 1032 16-bit words whose high and low
// bytes are two separate planes. Counted in bytes with the planes
// interleaved, a P vector is one of 86 columns of 24 bytes, 86 bytes apart;
// a Q vector one of 52 diagonals of 43 bytes over those and the P bytes.
constexpr std::size_t parity_start = 12;
constexpr std::size_t p_columns = 86;
constexpr std::size_t p_column_bytes = 24;
constexpr std::size_t q_diagonals = 52;
constexpr std::size_t q_diagonal_bytes = 43;
constexpr std::size_t p_parity_at = parity_start + p_columns * p_column_bytes;  // 2076
constexpr std::size_t q_parity_at = p_parity_at + 2 * p_columns;                // 2248
constexpr std::size_t q_span_bytes = q_parity_at - parity_start;                 // 2236: data and P

constexpr std::size_t mode1_edc_at = 2064;
constexpr std::size_t mode1_zero_bytes = 8;
constexpr std::size_t mode2_edc_from = 16;
constexpr std::size_t mode2_edc_at = 2072;
constexpr std::size_t header_at = 12;
constexpr std::size_t header_bytes = 4;

constexpr std::array<std::uint8_t, 12> sync_pattern = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// The EDC is a CRC-32, run with bits least significant first, from zero and
// with no final inversion: x^32+x^31+x^16+x^15+x^4+x^3+x+1, the x^32 term
// left out, and the same with its bits the other way round.
constexpr std::uint32_t edc_polynomial = 0x8001801B;
constexpr std::uint32_t edc_reflected_polynomial = [] {
    std::uint32_t reflected = 0;
    for (int bit = 0; bit < 32; ++bit)
        if (edc_polynomial & (std::uint32_t{1} << bit)) reflected |= std::uint32_t{1} << (31 - bit);
    return reflected;
}();
constexpr CrcFolding edc_folding = crc_folding(edc_polynomial);

constexpr std::array<std::uint32_t, 256> make_edc_table() {
    constexpr std::uint32_t reflected_polynomial = edc_reflected_polynomial;
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ ((value & 1) ? reflected_polynomial : 0);
        table[i] = value;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> edc_table = make_edc_table();

// Sixteen bytes a step ("slicing by sixteen"): table k gives a byte's
// effect on the CRC after k more zero bytes, so that every sector a reader
// checks costs little more than reading it.
using SlicedTables = std::array<std::array<std::uint32_t, 256>, 16>;
constexpr SlicedTables make_sliced_tables() {
    SlicedTables tables{};
    tables[0] = edc_table;
    for (std::size_t k = 1; k < 16; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ edc_table[tables[k - 1][i] & 0xFF];
    return tables;
}
constexpr SlicedTables sliced = make_sliced_tables();

// GF(2^8) with the field polynomial x^8+x^4+x^3+x^2+1; alpha = x.
// Multiplying by alpha is all the parity sums need, plus one division by
// (alpha + 1), done through a table.
constexpr std::uint8_t times_alpha(std::uint8_t value) {
    return static_cast<std::uint8_t>((value << 1) ^ ((value & 0x80) ? 0x1D : 0));
}

// Eight field elements in one 64-bit word, each multiplied by alpha at
// once: every byte shifted left within itself, the field polynomial added
// where its top bit fell out. Byte-wise, so the word's byte order does not
// matter as long as bytes are loaded and stored with memcpy.
constexpr std::uint64_t low_bits = 0x0101010101010101u;
inline std::uint64_t times_alpha_8(std::uint64_t value) {
    return ((value & (low_bits * 0x7F)) << 1) ^ (((value >> 7) & low_bits) * 0x1D);
}

// x / (alpha + 1) for every x: the inverse of y -> times_alpha(y) ^ y.
constexpr std::array<std::uint8_t, 256> make_divide_by_alpha_plus_one() {
    std::array<std::uint8_t, 256> table{};
    for (int y = 0; y < 256; ++y) {
        const auto value = static_cast<std::uint8_t>(y);
        table[static_cast<std::uint8_t>(times_alpha(value) ^ value)] = value;
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> divide_by_alpha_plus_one = make_divide_by_alpha_plus_one();

// The sums of many vectors at once, one vector a byte lane: after the
// vectors' bytes were added in order (`add`),
//   s0 = sum d(i), s1 = sum alpha^(count-1-i) d(i) (Horner's rule).
// Each vector of `count` data bytes gets parity p0, p1 behind it such that,
// with n = count + 2, the sum of all n bytes is 0 and so is the sum of
// alpha^(n-1-i) * byte(i): the parity positions add two more alpha steps
// to s1, and p0 + p1 = s0, alpha*p0 + p1 = s1 give p0 = (s0 + s1) / (alpha + 1).
template <std::size_t Words>
struct VectorSums {
    std::array<std::uint64_t, Words> s0{};
    std::array<std::uint64_t, Words> s1{};

    void add(const std::uint8_t* bytes) {
        std::array<std::uint64_t, Words> d;
        std::memcpy(d.data(), bytes, sizeof d);
        for (std::size_t w = 0; w < Words; ++w) {
            s0[w] ^= d[w];
            s1[w] = times_alpha_8(s1[w]) ^ d[w];
        }
    }

    // p0 of vector k at p0_at[k], p1 at p1_at[k], for the first `vectors` lanes.
    void store_parity(std::size_t vectors, std::uint8_t* p0_at, std::uint8_t* p1_at) const {
        std::array<std::uint64_t, Words> sum;
        for (std::size_t w = 0; w < Words; ++w) sum[w] = s0[w] ^ times_alpha_8(times_alpha_8(s1[w]));
        std::array<std::uint8_t, Words * 8> sum_bytes, s0_bytes;
        std::memcpy(sum_bytes.data(), sum.data(), sizeof sum);
        std::memcpy(s0_bytes.data(), s0.data(), sizeof s0);
        for (std::size_t k = 0; k < vectors; ++k) {
            const std::uint8_t p0 = divide_by_alpha_plus_one[sum_bytes[k]];
            p0_at[k] = p0;
            p1_at[k] = static_cast<std::uint8_t>(s0_bytes[k] ^ p0);
        }
    }
};

// P then Q over bytes 12..2075 as they stand (Mode 2 callers zero the
// header first).
void fill_parity(std::span<std::uint8_t, sector_parity_raw_bytes> sector) {
    std::uint8_t* const base = sector.data() + parity_start;
    // P: column c of every row of 86 bytes, so a row adds one byte to each
    // of the 86 vectors. Eleven words a row take two bytes of the next
    // row (or of the parity behind the last); their lanes are not stored.
    VectorSums<11> p;
    for (std::size_t row = 0; row < p_column_bytes; ++row) p.add(base + row * p_columns);
    p.store_parity(p_columns, sector.data() + p_parity_at, sector.data() + p_parity_at + p_columns);

    // Q: as 26 rows of 43 words (24 of data, 2 of P parity), diagonal d
    // (plane d % 2, i = d / 2) takes in step j the word of column j in row
    // (i + j) mod 26. Step j gathers those words for all 26 i into one
    // line of 52 bytes, lane d for diagonal d.
    constexpr std::size_t rows = q_span_bytes / (2 * q_diagonal_bytes);  // 26
    static_assert(rows * 2 == q_diagonals);
    VectorSums<7> q;
    std::array<std::uint8_t, 7 * 8> line{};
    for (std::size_t j = 0; j < q_diagonal_bytes; ++j) {
        const std::uint8_t* column = base + 2 * j;
        const std::size_t first_row = j % rows;
        std::size_t i = 0;
        for (std::size_t row = first_row; row < rows; ++row, ++i) std::memcpy(&line[2 * i], column + row * p_columns, 2);
        for (std::size_t row = 0; row < first_row; ++row, ++i) std::memcpy(&line[2 * i], column + row * p_columns, 2);
        q.add(line.data());
    }
    q.store_parity(q_diagonals, sector.data() + q_parity_at, sector.data() + q_parity_at + q_diagonals);
}

std::uint32_t stored_edc(std::span<const std::uint8_t, sector_parity_raw_bytes> sector, std::size_t at) {
    return sector[at] | static_cast<std::uint32_t>(sector[at + 1]) << 8 |
           static_cast<std::uint32_t>(sector[at + 2]) << 16 | static_cast<std::uint32_t>(sector[at + 3]) << 24;
}

void store_edc(std::span<std::uint8_t, sector_parity_raw_bytes> sector, std::size_t at, std::uint32_t edc) {
    for (int i = 0; i < 4; ++i) sector[at + i] = static_cast<std::uint8_t>(edc >> (8 * i));
}

std::uint32_t edc_by_tables(std::uint32_t edc, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 16; left -= 16, p += 16) {
        const std::uint32_t low = edc ^ (p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                         std::uint32_t{p[3]} << 24);
        edc = sliced[15][low & 0xFF] ^ sliced[14][(low >> 8) & 0xFF] ^ sliced[13][(low >> 16) & 0xFF] ^
              sliced[12][low >> 24] ^ sliced[11][p[4]] ^ sliced[10][p[5]] ^ sliced[9][p[6]] ^ sliced[8][p[7]] ^
              sliced[7][p[8]] ^ sliced[6][p[9]] ^ sliced[5][p[10]] ^ sliced[4][p[11]] ^ sliced[3][p[12]] ^
              sliced[2][p[13]] ^ sliced[1][p[14]] ^ sliced[0][p[15]];
    }
    for (; left > 0; --left, ++p) edc = (edc >> 8) ^ edc_table[(edc ^ *p) & 0xFF];
    return edc;
}

}  // namespace

std::uint32_t sector_edc_by_tables(std::span<const std::uint8_t> bytes) {
    return edc_by_tables(0, bytes);
}

std::uint32_t sector_edc(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 16> folded;
    // Reading a raw image checks the EDC of every sector it passes, so this
    // runs over nearly every byte the tool reads.
    const std::size_t folded_bytes = crc_fold_blocks(edc_folding, bytes, 0, folded);
    if (folded_bytes == 0) return edc_by_tables(0, bytes);
    return edc_by_tables(edc_by_tables(0, folded), bytes.subspan(folded_bytes));
}

void seal_mode1_sector(std::span<std::uint8_t, sector_parity_raw_bytes> sector) {
    store_edc(sector, mode1_edc_at, sector_edc(sector.first(mode1_edc_at)));
    std::fill_n(sector.begin() + mode1_edc_at + 4, mode1_zero_bytes, std::uint8_t{0});
    fill_mode1_parity(sector);
}

void seal_mode2_form1_sector(std::span<std::uint8_t, sector_parity_raw_bytes> sector) {
    store_edc(sector, mode2_edc_at, sector_edc(sector.subspan(mode2_edc_from, mode2_edc_at - mode2_edc_from)));
    fill_mode2_form1_parity(sector);
}

void fill_mode1_parity(std::span<std::uint8_t, sector_parity_raw_bytes> sector) { fill_parity(sector); }

void fill_mode2_form1_parity(std::span<std::uint8_t, sector_parity_raw_bytes> sector) {
    std::array<std::uint8_t, header_bytes> header{};
    std::copy_n(sector.begin() + header_at, header_bytes, header.begin());
    std::fill_n(sector.begin() + header_at, header_bytes, std::uint8_t{0});
    fill_parity(sector);
    std::copy(header.begin(), header.end(), sector.begin() + header_at);
}

void restore_sync(std::span<std::uint8_t, sector_parity_raw_bytes> sector) {
    std::copy(sync_pattern.begin(), sync_pattern.end(), sector.begin());
}

bool mode1_edc_holds(std::span<const std::uint8_t, sector_parity_raw_bytes> sector) {
    return stored_edc(sector, mode1_edc_at) == sector_edc(sector.first(mode1_edc_at));
}

bool mode2_form1_edc_holds(std::span<const std::uint8_t, sector_parity_raw_bytes> sector) {
    return stored_edc(sector, mode2_edc_at) ==
           sector_edc(sector.subspan(mode2_edc_from, mode2_edc_at - mode2_edc_from));
}
