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
#include "checksum/crc_folding.h"
#include "deflate/deflate_encoder.h"

namespace {

// --- CRC-32 of the chunks ---------------------------------------------------
//
// zlib's crc32 goes about 2 GB/s; the chunks of a PNG run are some 17 MB.
// Where the processor multiplies without carries, the leading blocks of a
// chunk are folded first (checksum/), the CRC's start of all ones taken
// into its first four bytes; zlib's crc32 then goes on over the folded
// block and the rest. zlib's crc32(c, bytes) is the register after the bytes
// from ~c, inverted, so the register from zero after the folded block,
// inverted, is crc32(0xFFFFFFFF, folded), and the CRC of the whole chunk
// goes on from there.

// x^32+x^26+x^23+x^22+x^16+x^12+x^11+x^10+x^8+x^7+x^5+x^4+x^2+x+1, the x^32
// term left out.
constexpr CrcFolding png_crc_folding = crc_folding(0x04C11DB7);

std::uint32_t chunk_crc(const std::uint8_t* bytes, std::size_t n) {
    // Below a few blocks the fold saves less than it costs to set up.
    constexpr std::size_t fold_from = 64;
    std::array<std::uint8_t, 16> folded;
    const std::size_t folded_bytes =
        n >= fold_from ? crc_fold_blocks(png_crc_folding, std::span(bytes, n), 0xFFFFFFFFu, folded) : 0;
    if (folded_bytes == 0) return static_cast<std::uint32_t>(crc32(0L, bytes, static_cast<uInt>(n)));
    const uLong after_fold = crc32(0xFFFFFFFFul, folded.data(), static_cast<uInt>(folded.size()));
    return static_cast<std::uint32_t>(
        crc32(after_fold, bytes + folded_bytes, static_cast<uInt>(n - folded_bytes)));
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
