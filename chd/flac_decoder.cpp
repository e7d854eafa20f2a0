// FLAC frame decoding after the format's public description (RFC 9639):
// a byte-structured frame header with its CRC-8, one subframe per channel
// (constant, verbatim, fixed or LPC prediction over Rice-coded residuals),
// stereo decorrelation, and a CRC-16 over the whole frame.
//
// Subframes are read through a 64-bit bit cache that pads with zeros past the
// input's end and counts the padding: a read past the end is found at the
// next check (after each residual partition, subframe and frame), and the
// only loop that could spin on padding, the unary part of a Rice code, stops
// itself. Sample arithmetic runs in 64 bits and is narrowed with wrap-around,
// so damaged residuals give wrong samples (caught by the CRC), never
// undefined behaviour.

#include "chd/flac_decoder.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace {

constexpr std::uint32_t cd_frame_bytes = 2448;
constexpr std::uint32_t cd_sector_bytes = 2352;
constexpr unsigned max_lpc_order = 32;

// CRC-16 eight bytes a turn: entry[k][v] is what byte v adds when k more
// bytes follow it (the CRC is linear, so the contributions just add up).
// The frame's CRC is the decoder's longest dependency chain after the
// residuals; byte by byte it took a third of the time.
struct Crc16Table {
    std::array<std::array<std::uint16_t, 256>, 8> entry{};
    constexpr Crc16Table() {
        for (unsigned byte = 0; byte < 256; ++byte) {
            std::uint16_t crc = static_cast<std::uint16_t>(byte << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
            entry[0][byte] = crc;
        }
        for (unsigned k = 1; k < 8; ++k)
            for (unsigned byte = 0; byte < 256; ++byte) {
                const std::uint16_t prior = entry[k - 1][byte];
                entry[k][byte] = static_cast<std::uint16_t>((prior << 8) ^ entry[0][prior >> 8]);
            }
    }
};
constexpr Crc16Table crc16_table;

std::uint8_t crc8(std::span<const std::uint8_t> bytes) {
    std::uint8_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    const auto& t = crc16_table.entry;
    std::uint16_t crc = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        const std::uint8_t* b = bytes.data() + i;
        crc = static_cast<std::uint16_t>(t[7][b[0] ^ (crc >> 8)] ^ t[6][b[1] ^ (crc & 0xFF)] ^ t[5][b[2]] ^
                                         t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]]);
    }
    for (; i < bytes.size(); ++i) crc = static_cast<std::uint16_t>((crc << 8) ^ t[0][(crc >> 8) ^ bytes[i]]);
    return crc;
}

enum class Channels : std::uint8_t { independent, left_side, right_side, mid_side };

struct FrameHeader {
    std::uint32_t block_size = 0;
    Channels channels = Channels::independent;
    std::size_t end = 0;  // offset of the first subframe
};

// The header from `at`: sync code, codes, the UTF-8 coded frame or sample
// number, the block size and sample rate that follow it, and the CRC-8.
FlacFault read_frame_header(std::span<const std::uint8_t> in, std::size_t at, FrameHeader& header) {
    const std::size_t available = in.size() - at;
    if (available < 4) return FlacFault::data_ends_early;
    const std::uint8_t* p = in.data() + at;
    if (p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return FlacFault::bad_frame_header;
    const unsigned block_code = p[2] >> 4, rate_code = p[2] & 15u;
    const unsigned channel_code = p[3] >> 4, size_code = (p[3] >> 1) & 7u;
    if (block_code == 0 || rate_code == 15 || channel_code > 10 || size_code == 3 || (p[3] & 1u) != 0)
        return FlacFault::bad_frame_header;

    if (available == 4) return FlacFault::data_ends_early;
    std::size_t n = 4;
    const std::uint8_t lead = p[n];
    unsigned follow;
    if (lead < 0x80) follow = 0;
    else if ((lead & 0xE0) == 0xC0) follow = 1;
    else if ((lead & 0xF0) == 0xE0) follow = 2;
    else if ((lead & 0xF8) == 0xF0) follow = 3;
    else if ((lead & 0xFC) == 0xF8) follow = 4;
    else if ((lead & 0xFE) == 0xFC) follow = 5;
    else if (lead == 0xFE) follow = 6;
    else return FlacFault::bad_frame_header;
    const unsigned block_extra = block_code == 6 ? 1 : block_code == 7 ? 2 : 0;
    const unsigned rate_extra = rate_code == 12 ? 1 : (rate_code == 13 || rate_code == 14) ? 2 : 0;
    const std::size_t header_bytes = n + 1 + follow + block_extra + rate_extra + 1;
    if (available < header_bytes) return FlacFault::data_ends_early;
    ++n;
    for (unsigned i = 0; i < follow; ++i, ++n)
        if ((p[n] & 0xC0) != 0x80) return FlacFault::bad_frame_header;

    std::uint32_t block_size;
    if (block_code == 1) block_size = 192;
    else if (block_code <= 5) block_size = 576u << (block_code - 2);
    else if (block_code == 6) block_size = p[n] + 1u;
    else if (block_code == 7) block_size = ((std::uint32_t{p[n]} << 8) | p[n + 1]) + 1u;
    else block_size = 256u << (block_code - 8);
    n += block_extra + rate_extra;
    if (crc8({p, n}) != p[n]) return FlacFault::bad_crc;
    if (block_size > flac_max_block_size) return FlacFault::bad_frame_header;
    // Two channels of 16 bits (code 0: as the absent STREAMINFO says, which for
    // a cdfl hunk is 16 bits) are all a CD hunk holds.
    if ((channel_code != 1 && channel_code < 8) || (size_code != 0 && size_code != 4)) return FlacFault::unsupported;

    header.block_size = block_size;
    header.channels = channel_code == 1 ? Channels::independent : static_cast<Channels>(channel_code - 7);
    header.end = at + header_bytes;
    return FlacFault::none;
}

struct BitReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t next;           // next byte to load
    std::uint64_t cache = 0;    // unread bits, most significant first; bits past `count` are zero
    unsigned count = 0;
    std::size_t padding = 0;    // zero bytes loaded past the input's end
    FlacFault fault = FlacFault::none;
};

inline void refill(BitReader& br) {
    if (br.next + 8 <= br.size) {
        // Whole bytes up to a full cache in one load; the bits of a byte only
        // partly taken are cleared, so the cache stays zero past `count`.
        std::uint64_t word = 0;
        for (int i = 0; i < 8; ++i) word = (word << 8) | br.data[br.next + i];
        const unsigned bytes = (64 - br.count) / 8;
        const unsigned filled = br.count + 8 * bytes;
        std::uint64_t incoming = word >> br.count;
        if (filled < 64) incoming &= ~(~std::uint64_t{0} >> filled);
        br.cache |= incoming;
        br.count = filled;
        br.next += bytes;
        return;
    }
    while (br.count <= 56) {
        std::uint64_t byte = 0;
        if (br.next < br.size) byte = br.data[br.next++];
        else ++br.padding;
        br.cache |= byte << (56 - br.count);
        br.count += 8;
    }
}

// True once a bit past the input's end was taken.
inline bool overran(const BitReader& br) { return br.padding * 8 > br.count; }

// 1 .. 32 bits.
inline std::uint32_t read_bits(BitReader& br, unsigned bits) {
    if (br.count < bits) refill(br);
    const auto value = static_cast<std::uint32_t>(br.cache >> (64 - bits));
    br.cache <<= bits;
    br.count -= bits;
    return value;
}

// 1 .. 32 bits, two's complement.
inline std::int32_t read_signed(BitReader& br, unsigned bits) {
    const std::uint32_t value = read_bits(br, bits);
    const std::uint32_t sign = std::uint32_t{1} << (bits - 1);
    return static_cast<std::int32_t>(static_cast<std::int64_t>(value ^ sign) - static_cast<std::int64_t>(sign));
}

// The count of zero bits before the next one bit (the one bit consumed).
inline std::uint64_t read_unary(BitReader& br) {
    std::uint64_t zeros = 0;
    while (br.cache == 0) {
        zeros += br.count;
        br.count = 0;
        if (br.next >= br.size) {
            br.fault = FlacFault::data_ends_early;
            return 0;
        }
        refill(br);
    }
    const unsigned leading = static_cast<unsigned>(std::countl_zero(br.cache));
    br.cache <<= leading;
    br.cache <<= 1;
    br.count -= leading + 1;
    return zeros + leading;
}

inline void align_to_byte(BitReader& br) {
    const unsigned drop = br.count & 7u;
    br.cache <<= drop;
    br.count -= drop;
}

inline std::size_t byte_position(const BitReader& br) { return br.next + br.padding - br.count / 8; }

// Residuals of samples [order, block_size) into `residual`.
FlacFault read_residual(BitReader& br, std::int32_t* residual, std::uint32_t block_size, unsigned order,
                        FlacCounts& counts) {
    const unsigned method = read_bits(br, 2);
    if (method > 1) return FlacFault::bad_frame_header;
    const unsigned parameter_bits = method == 0 ? 4 : 5;
    const unsigned escape = (1u << parameter_bits) - 1;
    const unsigned partition_order = read_bits(br, 4);
    const std::uint32_t partitions = std::uint32_t{1} << partition_order;
    if ((block_size & (partitions - 1)) != 0) return FlacFault::bad_frame_header;
    const std::uint32_t per_partition = block_size >> partition_order;
    if (per_partition < order) return FlacFault::bad_frame_header;

    std::uint32_t at = order;
    for (std::uint32_t partition = 0; partition < partitions; ++partition) {
        const std::uint32_t end = (partition + 1) * per_partition;
        const unsigned parameter = read_bits(br, parameter_bits);
        if (parameter == escape) {
            ++counts.escaped_partitions;
            const unsigned bits = read_bits(br, 5);
            if (bits == 0) std::fill(residual + at, residual + end, 0);
            else
                for (; at < end; ++at) residual[at] = read_signed(br, bits);
            at = end;
        } else {
            ++(method == 0 ? counts.rice_partitions : counts.rice2_partitions);
            for (; at < end; ++at) {
                const std::uint64_t quotient = read_unary(br);
                if (br.fault != FlacFault::none) return br.fault;
                std::uint64_t folded = quotient << parameter;
                if (parameter != 0) folded |= read_bits(br, parameter);
                // A residual must fit 32 bits; a longer one is damage (and would overflow).
                if (quotient > 0xFFFFFFFFu || folded > 0xFFFFFFFFu) return FlacFault::bad_frame_header;
                const auto half = static_cast<std::int64_t>(folded >> 1);
                residual[at] = static_cast<std::int32_t>((folded & 1u) ? -half - 1 : half);
            }
        }
        if (overran(br)) return FlacFault::data_ends_early;
    }
    return FlacFault::none;
}

void predict_fixed(std::int32_t* s, std::uint32_t block_size, unsigned order) {
    using i64 = std::int64_t;
    switch (order) {
    case 1:
        for (std::uint32_t i = 1; i < block_size; ++i) s[i] = static_cast<std::int32_t>(i64{s[i]} + s[i - 1]);
        break;
    case 2:
        for (std::uint32_t i = 2; i < block_size; ++i)
            s[i] = static_cast<std::int32_t>(i64{s[i]} + 2 * i64{s[i - 1]} - s[i - 2]);
        break;
    case 3:
        for (std::uint32_t i = 3; i < block_size; ++i)
            s[i] = static_cast<std::int32_t>(i64{s[i]} + 3 * i64{s[i - 1]} - 3 * i64{s[i - 2]} + s[i - 3]);
        break;
    case 4:
        for (std::uint32_t i = 4; i < block_size; ++i)
            s[i] = static_cast<std::int32_t>(i64{s[i]} + 4 * i64{s[i - 1]} - 6 * i64{s[i - 2]} + 4 * i64{s[i - 3]} -
                                             s[i - 4]);
        break;
    default: break;  // order 0: the residual is the signal
    }
}

// The order known at compile time for the orders encoders use most (libFLAC
// goes to 12 at its highest standard level), so the sum is unrolled.
template <unsigned Order>
void predict_lpc_of_order(std::int32_t* s, std::uint32_t block_size, const std::int32_t* coefficients, unsigned shift) {
    for (std::uint32_t i = Order; i < block_size; ++i) {
        std::int64_t sum = 0;
        for (unsigned j = 0; j < Order; ++j) sum += std::int64_t{coefficients[j]} * s[i - 1 - j];
        s[i] = static_cast<std::int32_t>(s[i] + (sum >> shift));
    }
}

template <unsigned... Orders>
bool predict_lpc_unrolled(std::int32_t* s, std::uint32_t block_size, const std::int32_t* coefficients, unsigned order,
                          unsigned shift, std::integer_sequence<unsigned, Orders...>) {
    return ((order == Orders + 1 && (predict_lpc_of_order<Orders + 1>(s, block_size, coefficients, shift), true)) || ...);
}

void predict_lpc(std::int32_t* s, std::uint32_t block_size, const std::int32_t* coefficients, unsigned order,
                 unsigned shift) {
    if (predict_lpc_unrolled(s, block_size, coefficients, order, shift, std::make_integer_sequence<unsigned, 12>{}))
        return;
    for (std::uint32_t i = order; i < block_size; ++i) {
        std::int64_t sum = 0;
        for (unsigned j = 0; j < order; ++j) sum += std::int64_t{coefficients[j]} * s[i - 1 - j];
        s[i] = static_cast<std::int32_t>(s[i] + (sum >> shift));
    }
}

FlacFault read_subframe(BitReader& br, std::int32_t* s, std::uint32_t block_size, unsigned sample_bits,
                        FlacCounts& counts) {
    const unsigned header = read_bits(br, 8);
    if ((header & 0x80u) != 0) return FlacFault::bad_frame_header;
    const unsigned type = (header >> 1) & 63u;
    unsigned wasted = 0;
    if ((header & 1u) != 0) {
        const std::uint64_t zeros = read_unary(br);
        if (br.fault != FlacFault::none) return br.fault;
        if (zeros + 1 >= sample_bits) return FlacFault::bad_frame_header;
        wasted = static_cast<unsigned>(zeros) + 1;
        ++counts.wasted_bits_subframes;
    }
    const unsigned bits = sample_bits - wasted;

    if (type == 0) {
        ++counts.subframes[0];
        std::fill(s, s + block_size, read_signed(br, bits));
    } else if (type == 1) {
        ++counts.subframes[1];
        for (std::uint32_t i = 0; i < block_size; ++i) s[i] = read_signed(br, bits);
    } else if (type >= 8 && type <= 12) {
        const unsigned order = type - 8;
        if (order > block_size) return FlacFault::bad_frame_header;
        ++counts.subframes[2];
        ++counts.fixed_orders[order];
        for (unsigned i = 0; i < order; ++i) s[i] = read_signed(br, bits);
        if (const FlacFault fault = read_residual(br, s, block_size, order, counts); fault != FlacFault::none)
            return fault;
        predict_fixed(s, block_size, order);
    } else if (type >= 32) {
        const unsigned order = (type & 31u) + 1;
        if (order > block_size) return FlacFault::bad_frame_header;
        ++counts.subframes[3];
        counts.max_lpc_order = std::max(counts.max_lpc_order, order);
        for (unsigned i = 0; i < order; ++i) s[i] = read_signed(br, bits);
        const unsigned precision = read_bits(br, 4) + 1;
        if (precision == 16) return FlacFault::bad_frame_header;
        const std::int32_t shift = read_signed(br, 5);
        if (shift < 0) return FlacFault::bad_frame_header;
        std::int32_t coefficients[max_lpc_order];
        for (unsigned i = 0; i < order; ++i) coefficients[i] = read_signed(br, precision);
        if (const FlacFault fault = read_residual(br, s, block_size, order, counts); fault != FlacFault::none)
            return fault;
        predict_lpc(s, block_size, coefficients, order, static_cast<unsigned>(shift));
    } else {
        return FlacFault::bad_frame_header;
    }
    if (overran(br)) return FlacFault::data_ends_early;
    if (wasted != 0)
        for (std::uint32_t i = 0; i < block_size; ++i)
            s[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s[i]) << wasted);
    return FlacFault::none;
}

void interleave(const std::int32_t* a, const std::int32_t* b, std::uint32_t block_size, Channels channels,
                std::int16_t* out) {
    using i64 = std::int64_t;
    for (std::uint32_t i = 0; i < block_size; ++i) {
        i64 left = a[i], right = b[i];
        switch (channels) {
        case Channels::independent: break;
        case Channels::left_side: right = left - b[i]; break;
        case Channels::right_side: left = a[i] + right; break;
        case Channels::mid_side: {
            const i64 side = b[i];
            const i64 mid = (i64{a[i]} * 2) | (side & 1);
            left = (mid + side) >> 1;
            right = (mid - side) >> 1;
            break;
        }
        }
        out[2 * i] = static_cast<std::int16_t>(left);
        out[2 * i + 1] = static_cast<std::int16_t>(right);
    }
}

}  // namespace

std::uint32_t chd_flac_block_size(std::uint32_t hunk_bytes) {
    std::uint32_t block_size = hunk_bytes / cd_frame_bytes * cd_sector_bytes / 4;
    while (block_size > cd_sector_bytes) block_size /= 2;
    return block_size;
}

FlacResult decode_flac_frames(std::span<const std::uint8_t> in, std::span<std::int16_t> out, FlacState& state) {
    const std::size_t wanted = out.size() / 2;
    std::size_t filled = 0, at = 0;
    std::int32_t* const channel[2] = {state.channel[0].data(), state.channel[1].data()};
    while (filled < wanted) {
        if (at >= in.size()) return {FlacFault::data_ends_early, filled, at};
        FrameHeader header;
        if (const FlacFault fault = read_frame_header(in, at, header); fault != FlacFault::none)
            return {fault, filled, at};
        if (header.block_size > wanted - filled) return {FlacFault::too_many_samples, filled, at};
        ++state.counts.channel_modes[static_cast<unsigned>(header.channels)];

        BitReader br{in.data(), in.size(), header.end};
        for (unsigned c = 0; c < 2; ++c) {
            // The side channel carries one bit more than the samples.
            const bool side = (header.channels == Channels::left_side && c == 1) ||
                              (header.channels == Channels::right_side && c == 0) ||
                              (header.channels == Channels::mid_side && c == 1);
            const FlacFault fault = read_subframe(br, channel[c], header.block_size, side ? 17 : 16, state.counts);
            if (fault != FlacFault::none) return {fault, filled, at};
        }
        align_to_byte(br);
        const std::uint32_t stored_crc = read_bits(br, 16);
        if (overran(br)) return {FlacFault::data_ends_early, filled, at};
        const std::size_t end = byte_position(br);
        if (crc16(in.subspan(at, end - 2 - at)) != stored_crc) return {FlacFault::bad_crc, filled, at};

        interleave(channel[0], channel[1], header.block_size, header.channels, out.data() + 2 * filled);
        ++state.counts.frames;
        filled += header.block_size;
        at = end;
    }
    return {FlacFault::none, filled, at};
}
