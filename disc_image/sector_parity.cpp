#include "disc_image/sector_parity.h"

#include "disc_image/edc_folding.h"

#include <algorithm>
#include <array>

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
// (alpha + 1), done through the log and antilog tables.
constexpr std::uint8_t times_alpha(std::uint8_t value) {
    return static_cast<std::uint8_t>((value << 1) ^ ((value & 0x80) ? 0x1D : 0));
}

struct FieldTables {
    std::array<std::uint8_t, 256> log{};
    std::array<std::uint8_t, 255> exp{};
};
constexpr FieldTables make_field_tables() {
    FieldTables tables;
    std::uint8_t value = 1;
    for (int power = 0; power < 255; ++power) {
        tables.exp[power] = value;
        tables.log[value] = static_cast<std::uint8_t>(power);
        value = times_alpha(value);
    }
    return tables;
}
constexpr FieldTables field = make_field_tables();

std::uint8_t divide_by_alpha_plus_one(std::uint8_t value) {
    if (value == 0) return 0;
    constexpr std::uint8_t alpha_plus_one = 0x03;
    const int power = (field.log[value] - field.log[alpha_plus_one] + 255) % 255;
    return field.exp[power];
}

// The two parity bytes of one vector of `count` data bytes d(0..count-1)
// and parity p0, p1 behind them, such that with n = count + 2
//   sum of all n bytes = 0 and sum of alpha^(n-1-i) * byte(i) = 0.
// S0 = sum d(i), S1 = sum alpha^(n-1-i) d(i) (Horner's rule, times alpha
// for each step, the two parity positions adding two more steps); then
// p0 + p1 = S0 and alpha*p0 + p1 = S1 give p0 = (S0 + S1) / (alpha + 1).
struct ParityPair {
    std::uint8_t p0 = 0;
    std::uint8_t p1 = 0;
};
template <typename ByteAt>
ParityPair vector_parity(std::size_t count, ByteAt byte_at) {
    std::uint8_t s0 = 0;
    std::uint8_t s1 = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t d = byte_at(i);
        s0 ^= d;
        s1 = static_cast<std::uint8_t>(times_alpha(s1) ^ d);
    }
    s1 = times_alpha(times_alpha(s1));
    ParityPair pair;
    pair.p0 = divide_by_alpha_plus_one(static_cast<std::uint8_t>(s0 ^ s1));
    pair.p1 = static_cast<std::uint8_t>(s0 ^ pair.p0);
    return pair;
}

// P then Q over bytes 12..2075 as they stand (Mode 2 callers zero the
// header first).
void fill_parity(std::span<std::uint8_t, sector_parity_raw_bytes> sector) {
    std::uint8_t* const base = sector.data() + parity_start;
    for (std::size_t column = 0; column < p_columns; ++column) {
        const ParityPair pair =
            vector_parity(p_column_bytes, [&](std::size_t row) { return base[row * p_columns + column]; });
        sector[p_parity_at + column] = pair.p0;
        sector[p_parity_at + p_columns + column] = pair.p1;
    }
    // Diagonal d (plane d % 2, word column d / 2) steps 44 words per row,
    // wrapping over the 1118 words of data and P parity.
    constexpr std::size_t span_words = q_span_bytes / 2;
    for (std::size_t diagonal = 0; diagonal < q_diagonals; ++diagonal) {
        const std::size_t plane = diagonal % 2;
        const std::size_t start_word = (diagonal / 2) * 43;
        const ParityPair pair = vector_parity(q_diagonal_bytes, [&](std::size_t row) {
            const std::size_t word = (start_word + row * 44) % span_words;
            return base[word * 2 + plane];
        });
        sector[q_parity_at + diagonal] = pair.p0;
        sector[q_parity_at + q_diagonals + diagonal] = pair.p1;
    }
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
    const std::size_t folded_bytes = edc_fold_blocks(bytes, folded);
    if (folded_bytes == 0) return edc_by_tables(0, bytes);
    return edc_by_tables(edc_by_tables(0, folded), bytes.subspan(folded_bytes));
}

void seal_mode1_sector(std::span<std::uint8_t, sector_parity_raw_bytes> sector) {
    store_edc(sector, mode1_edc_at, sector_edc(sector.first(mode1_edc_at)));
    std::fill_n(sector.begin() + mode1_edc_at + 4, mode1_zero_bytes, std::uint8_t{0});
    fill_parity(sector);
}

void seal_mode2_form1_sector(std::span<std::uint8_t, sector_parity_raw_bytes> sector) {
    store_edc(sector, mode2_edc_at, sector_edc(sector.subspan(mode2_edc_from, mode2_edc_at - mode2_edc_from)));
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
