// PNG writer. A PNG file is the 8-byte signature and a sequence of chunks,
// each its length (big-endian), a four-letter type, the data and a CRC-32 of
// type and data: IHDR (size, 8 bits per pixel, colour type 3 = indexed),
// PLTE (256 red, green, blue triples), IDAT (the zlib stream of the rows,
// each row behind a filter byte, 0 = none) and IEND.

#include "bitmap/png_writer.h"

#include <zlib.h>

#include <cstdio>

#include "bitmap/colour_table.h"
#include "bitmap/output_file.h"

namespace {

// The deflate state lives for the whole run and is reset for each picture,
// so that no picture allocates.
z_stream deflater;
bool deflater_ready = false;
unsigned char compressed[1 << 16];

void put_u32_be(unsigned char* out, std::uint32_t value) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

bool write_chunk(std::FILE* file, const char (&type)[5], const unsigned char* data, std::size_t size) {
    unsigned char head[8];
    put_u32_be(head, static_cast<std::uint32_t>(size));
    for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<unsigned char>(type[i]);
    uLong crc = crc32(0L, head + 4, 4);
    if (size != 0) crc = crc32(crc, data, static_cast<uInt>(size));
    unsigned char tail[4];
    put_u32_be(tail, static_cast<std::uint32_t>(crc));
    return write_bytes(file, head, sizeof head) && write_bytes(file, data, size) && write_bytes(file, tail, 4);
}

// Feeds `bytes` to the deflater; every full output buffer becomes an IDAT chunk.
bool deflate_into_chunks(std::FILE* file, const unsigned char* bytes, std::size_t size, int flush) {
    deflater.next_in = const_cast<unsigned char*>(bytes);
    deflater.avail_in = static_cast<uInt>(size);
    for (;;) {
        deflater.next_out = compressed;
        deflater.avail_out = sizeof compressed;
        const int result = deflate(&deflater, flush);
        if (result == Z_STREAM_ERROR) return false;
        const std::size_t produced = sizeof compressed - deflater.avail_out;
        if (produced != 0 && !write_chunk(file, "IDAT", compressed, produced)) return false;
        if (flush == Z_FINISH ? result == Z_STREAM_END : deflater.avail_out != 0) return true;
    }
}

// tRNS: alpha 0 for the entries the rule names, up to the last of them (the
// entries after it stay opaque); no chunk when none is transparent.
bool write_transparency(std::FILE* file, const PictureView& picture) {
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

bool prepare_png_writer() {
    if (!deflater_ready) deflater_ready = deflateInit(&deflater, Z_DEFAULT_COMPRESSION) == Z_OK;
    return deflater_ready;
}

bool write_png(std::FILE* file, const PictureView& picture) {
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

    if (deflateReset(&deflater) != Z_OK) return false;
    static constexpr unsigned char no_filter = 0;
    const std::size_t width = static_cast<std::size_t>(picture.width);
    for (std::int32_t row = 0; row < picture.height; ++row) {
        const unsigned char* pixels = picture.pixels + static_cast<std::size_t>(row) * width;
        if (!deflate_into_chunks(file, &no_filter, 1, Z_NO_FLUSH)) return false;
        if (!deflate_into_chunks(file, pixels, width, Z_NO_FLUSH)) return false;
    }
    if (!deflate_into_chunks(file, nullptr, 0, Z_FINISH)) return false;
    return write_chunk(file, "IEND", nullptr, 0);
}
