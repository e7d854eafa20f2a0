// PNG writer. A PNG file is the 8-byte signature and a sequence of chunks,
// each its length (big-endian), a four-letter type, the data and a CRC-32 of
// type and data: IHDR (size, 8 bits per pixel, colour type 3 = indexed),
// PLTE (256 red, green, blue triples), IDAT (the zlib stream of the rows,
// each row behind a filter byte, 0 = none) and IEND.
//
// The rows of a picture are gathered whole and compressed in one call into
// one stream (deflate/), cut into IDAT chunks of at most idat_limit bytes;
// the whole file is built in the output's gathering room and handed to the
// system in one write.

#include "bitmap/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "bitmap/colour_table.h"
#include "deflate/deflate_encoder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DAT2BMP_PNG_CRC_FOLDING 1
#endif

namespace {

// --- CRC-32 of the chunks ---------------------------------------------------
//
// zlib's crc32 goes about 2 GB/s; the chunks of a PNG run are some 17 MB.
// With carry-less multiplication, 16-byte blocks are folded into each
// other as the EDC of raw sectors is (disc_image/edc_folding.cpp): a block
// A followed by 128 bits is replaced by A * x^128 mod P, which leaves the
// message's remainder mod P alone, so the last folded block and the bytes
// after it give the CRC of everything. The CRC's start of all ones is taken
// into the first four bytes (the register and those bytes are added the
// same way), its final inversion done at the end.

#if DAT2BMP_PNG_CRC_FOLDING

// x^32+x^26+x^23+x^22+x^16+x^12+x^11+x^10+x^8+x^7+x^5+x^4+x^2+x+1, the x^32
// term left out, and the same with bits least significant first.
constexpr std::uint32_t crc_polynomial = 0x04C11DB7;
constexpr std::uint32_t crc_reflected_polynomial = 0xEDB88320;

constexpr std::array<std::uint32_t, 256> crc_table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t c = byte;
        for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1) ? crc_reflected_polynomial : 0);
        t[byte] = c;
    }
    return t;
}();

// The register after `bytes`, from `crc`; no inversion on either side.
std::uint32_t crc_of_bytes(std::uint32_t crc, const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) crc = crc_table[(crc ^ bytes[k]) & 255] ^ (crc >> 8);
    return crc;
}

// x^power mod P, bits most significant first.
constexpr std::uint32_t x_to_the_mod_p(int power) {
    std::uint32_t remainder = 1;
    for (int i = 0; i < power; ++i) remainder = (remainder << 1) ^ ((remainder & 0x80000000u) ? crc_polynomial : 0);
    return remainder;
}

// A remainder as the multiplier sees it: bits least significant first, in
// the upper half of a 64-bit lane, so that coefficient x^d sits at bit 63-d.
constexpr std::uint64_t as_reflected_lane(std::uint32_t remainder) {
    std::uint64_t lane = 0;
    for (int d = 0; d < 32; ++d)
        if (remainder & (std::uint32_t{1} << d)) lane |= std::uint64_t{1} << (63 - d);
    return lane;
}

// The multipliers that move a block `distance` bits further on: its first
// eight bytes are the coefficients of x^127..x^64, the next eight those of
// x^63..x^0; the product of two reflected lanes stands one bit short of
// where a block keeps it, so each power is taken one lower.
struct FoldConstants {
    std::uint64_t for_first_half;
    std::uint64_t for_second_half;
};
constexpr FoldConstants fold_constants(int distance) {
    return {as_reflected_lane(x_to_the_mod_p(distance + 63)), as_reflected_lane(x_to_the_mod_p(distance - 1))};
}
constexpr FoldConstants fold_by_one_block = fold_constants(128);
constexpr FoldConstants fold_by_four_blocks = fold_constants(4 * 128);

__attribute__((target("pclmul,sse2"))) inline __m128i multipliers(FoldConstants constants) {
    return _mm_set_epi64x(static_cast<long long>(constants.for_second_half),
                          static_cast<long long>(constants.for_first_half));
}

__attribute__((target("pclmul,sse2"))) inline __m128i load_block(const std::uint8_t* p, std::size_t block) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block));
}

__attribute__((target("pclmul,sse2"))) inline __m128i fold_onto(__m128i block, __m128i k, __m128i onto) {
    const __m128i first = _mm_clmulepi64_si128(block, k, 0x00);
    const __m128i second = _mm_clmulepi64_si128(block, k, 0x11);
    return _mm_xor_si128(onto, _mm_xor_si128(first, second));
}

// The CRC-32 of `n` bytes, at least 64.
__attribute__((target("pclmul,sse2"))) std::uint32_t crc32_folded(const std::uint8_t* p, std::size_t n) {
    const std::size_t blocks = n / 16;
    const __m128i by_one = multipliers(fold_by_one_block);
    const __m128i start = _mm_cvtsi32_si128(-1);  // the register's all ones, on the first four bytes
    __m128i lanes[4] = {_mm_xor_si128(load_block(p, 0), start), load_block(p, 1), load_block(p, 2), load_block(p, 3)};
    std::size_t done = 4;
    if (blocks >= 8) {
        // Four blocks in flight hide the multiplier's latency.
        const __m128i by_four = multipliers(fold_by_four_blocks);
        for (; done + 4 <= blocks; done += 4)
            for (int lane = 0; lane < 4; ++lane) lanes[lane] = fold_onto(lanes[lane], by_four, load_block(p, done + lane));
    }
    __m128i acc = fold_onto(lanes[0], by_one, lanes[1]);
    acc = fold_onto(acc, by_one, lanes[2]);
    acc = fold_onto(acc, by_one, lanes[3]);
    for (; done < blocks; ++done) acc = fold_onto(acc, by_one, load_block(p, done));
    std::uint8_t folded[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), acc);
    const std::uint32_t crc = crc_of_bytes(0, folded, 16);
    return ~crc_of_bytes(crc, p + 16 * blocks, n - 16 * blocks);
}

bool processor_multiplies_without_carries() {
#if defined(__GNUC__)
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

const bool fold_crc = processor_multiplies_without_carries();

#endif

std::uint32_t chunk_crc(const std::uint8_t* bytes, std::size_t n) {
#if DAT2BMP_PNG_CRC_FOLDING
    if (n >= 64 && fold_crc) return crc32_folded(bytes, n);
#endif
    return static_cast<std::uint32_t>(crc32(0L, bytes, static_cast<uInt>(n)));
}

constexpr std::size_t idat_limit = std::size_t{1} << 16;
constexpr std::size_t chunk_frame = 12;  // length and type before the data, CRC after

// The rows behind their filter bytes, and their zlib stream.
std::uint8_t filtered_rows[png_rows_limit];
std::uint8_t row_stream[deflate_output_bound(png_rows_limit)];

void put_u32_be(unsigned char* out, std::uint32_t value) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

// Puts a whole chunk into the file.
bool write_chunk(OutputFile* file, const char (&type)[5], const unsigned char* data, std::size_t size) {
    const std::span<std::uint8_t> room = output_room(file, size + chunk_frame);
    if (room.empty()) return false;
    unsigned char* out = room.data();
    put_u32_be(out, static_cast<std::uint32_t>(size));
    std::memcpy(out + 4, type, 4);
    if (size != 0) std::memcpy(out + 8, data, size);
    put_u32_be(out + 8 + size, chunk_crc(out + 4, size + 4));
    output_used(file, size + chunk_frame);
    return true;
}

bool write_rows(OutputFile* file, const PictureView& picture) {
    const std::size_t width = static_cast<std::size_t>(picture.width);
    const std::size_t rows_bytes = (width + 1) * static_cast<std::size_t>(picture.height);
    if (rows_bytes > png_rows_limit) return false;
    std::uint8_t* out = filtered_rows;
    for (std::int32_t row = 0; row < picture.height; ++row) {
        *out++ = 0;  // filter: none
        std::memcpy(out, picture.pixels + static_cast<std::size_t>(row) * width, width);
        out += width;
    }
    const std::size_t size = deflate_rows(std::span(filtered_rows, rows_bytes), width + 1, row_stream);
    for (std::size_t at = 0; at < size; at += idat_limit) {
        if (!write_chunk(file, "IDAT", row_stream + at, std::min(idat_limit, size - at))) return false;
    }
    return true;
}

// tRNS: alpha 0 for the entries the rule names, up to the last of them (the
// entries after it stay opaque); no chunk when none is transparent.
bool write_transparency(OutputFile* file, const PictureView& picture) {
    unsigned char alpha[256];
    std::size_t count = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        const bool clear = is_transparent_entry(picture.palette, i, picture.transparent);
        alpha[i] = clear ? 0 : 255;
        if (clear) count = i + 1;
    }
    return count == 0 || write_chunk(file, "tRNS", alpha, count);
}

}  // namespace

bool prepare_png_writer() { return true; }

bool write_png(OutputFile* file, const PictureView& picture) {
    static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!write_bytes(file, signature, sizeof signature)) return false;

    unsigned char header[13] = {};
    put_u32_be(header, static_cast<std::uint32_t>(picture.width));
    put_u32_be(header + 4, static_cast<std::uint32_t>(picture.height));
    header[8] = 8;  // bits per palette index
    header[9] = 3;  // indexed colour; compression, filter and interlace stay 0
    if (!write_chunk(file, "IHDR", header, sizeof header)) return false;

    unsigned char palette[256 * 3];
    for (std::size_t i = 0; i < 256; ++i) {
        const Rgb c = palette_colour(picture.palette, i, picture.full_range);
        palette[3 * i] = c.red;
        palette[3 * i + 1] = c.green;
        palette[3 * i + 2] = c.blue;
    }
    if (!write_chunk(file, "PLTE", palette, sizeof palette)) return false;
    if (!write_transparency(file, picture)) return false;
    return write_rows(file, picture) && write_chunk(file, "IEND", nullptr, 0);
}
