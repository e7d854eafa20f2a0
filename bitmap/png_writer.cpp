// PNG writer. A PNG file is the 8-byte signature and a sequence of chunks,
// each its length (big-endian), a four-letter type, the data and a CRC-32 of
// type and data: IHDR (size, 8 bits per pixel, colour type 3 = indexed),
// PLTE (256 red, green, blue triples), IDAT (the zlib stream of the rows,
// each row behind a filter byte, 0 = none) and IEND.
//
// The whole file is built in the output's gathering room and handed to the
// system in one write. The rows go to one deflate stream per picture in
// large pieces, not a call or two a row; deflate writes straight into the
// room, each IDAT chunk holding at most idat_limit bytes of the stream.

#include "bitmap/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "bitmap/colour_table.h"

namespace {

constexpr std::size_t idat_limit = std::size_t{1} << 16;
constexpr std::size_t chunk_frame = 12;  // length and type before the data, CRC after

// Rows are gathered behind their filter bytes into pieces of this size
// before deflate sees them. After each piece the stream is brought to a
// block boundary, so that what the piece cost is known; once a piece hardly
// shrinks, the rest of the picture goes out as stored blocks (a copy), so
// that pixels that do not compress cost little more than storing them.
// Pieces this large cut hardly a block that deflate would not have ended
// anyway: halving them made the disc-sized archive's files 0.3% larger.
constexpr std::size_t piece_bytes = png_piece_bytes;
unsigned char piece[piece_bytes];

// zlib's settings, measured on the disc-sized archive. Level 6 (lazy
// matching) with its search cut short: hash chains followed 6 deep instead
// of 128, and any match of 258 bytes (the longest deflate has) taken at once
// instead of one of 128. Rows copied from the row above and runs of one
// index give long matches near at hand, so the short search loses nothing
// and the long ones save bytes: 2.4 times faster than plain level 6 for
// files 1.4% smaller. Levels 1 to 3 (no lazy matching) were faster still but
// gave files 6 to 10% larger; a smaller window, the filtered and run-length
// strategies only made them larger, a larger hash (memory level 9) gained
// nothing. zlib takes a chain under 4 as no limit at all.
constexpr int png_level = 6;
constexpr int png_good_length = 8;
constexpr int png_lazy_length = 24;
constexpr int png_nice_length = 258;
constexpr int png_chain_length = 6;
constexpr int png_strategy = Z_DEFAULT_STRATEGY;
constexpr int png_window_bits = 15;
constexpr int png_memory_level = 8;

// The deflate state lives for the whole run and is reset for each picture,
// so that no picture allocates.
z_stream deflater;
bool deflater_ready = false;
int deflater_level = 0;  // the level the stream runs at now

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
    put_u32_be(out + 8 + size, static_cast<std::uint32_t>(crc32(0L, out + 4, static_cast<uInt>(size + 4))));
    output_used(file, size + chunk_frame);
    return true;
}

// The IDAT chunk that deflate is writing into: its place in the room.
struct IdatChunk {
    unsigned char* start = nullptr;  // its length field
    std::size_t capacity = 0;        // of its data
};

bool open_idat(OutputFile* file, IdatChunk& chunk) {
    const std::span<std::uint8_t> room = output_room(file, idat_limit + chunk_frame);
    if (room.empty()) return false;
    chunk.start = room.data();
    chunk.capacity = std::min(idat_limit, room.size() - chunk_frame);
    deflater.next_out = chunk.start + 8;
    deflater.avail_out = static_cast<uInt>(chunk.capacity);
    return true;
}

// Seals the chunk deflate has filled so far (nothing when it is empty).
void close_idat(OutputFile* file, const IdatChunk& chunk) {
    const std::size_t size = chunk.capacity - deflater.avail_out;
    if (size == 0) return;
    put_u32_be(chunk.start, static_cast<std::uint32_t>(size));
    std::memcpy(chunk.start + 4, "IDAT", 4);
    put_u32_be(chunk.start + 8 + size, static_cast<std::uint32_t>(crc32(0L, chunk.start + 4, static_cast<uInt>(size + 4))));
    output_used(file, size + chunk_frame);
}

// Runs deflate over the pending input with `flush`, opening a new chunk
// whenever one is full.
bool deflate_into_chunks(OutputFile* file, IdatChunk& chunk, int flush) {
    for (;;) {
        const int result = deflate(&deflater, flush);
        if (result == Z_STREAM_ERROR) return false;
        if (flush == Z_FINISH ? result == Z_STREAM_END : deflater.avail_in == 0 && deflater.avail_out != 0) return true;
        if (deflater.avail_out == 0) {
            close_idat(file, chunk);
            if (!open_idat(file, chunk)) return false;
        }
    }
}

bool set_level(int level) {
    if (level == deflater_level) return true;
    if (deflateParams(&deflater, level, png_strategy) != Z_OK) return false;
    deflater_level = level;
    return true;
}

// Deflates one gathered piece; once one has not shrunk by an eighth, the
// rest are stored. (Random indices in rows of six shrink by a sixteenth,
// most of it the filter bytes, at the full cost of deflating them.)
bool deflate_piece(OutputFile* file, IdatChunk& chunk, std::size_t size, bool& storing) {
    const uLong out_before = deflater.total_out;
    deflater.next_in = piece;
    deflater.avail_in = static_cast<uInt>(size);
    if (!deflate_into_chunks(file, chunk, Z_BLOCK)) return false;
    if (!storing && deflater.total_out - out_before > size - size / 8) {
        storing = true;
        return set_level(0);
    }
    return true;
}

struct PieceFiller {
    OutputFile* file;
    IdatChunk& chunk;
    std::size_t gathered = 0;
    bool storing = false;
};

// Adds bytes of the filtered rows to the piece, deflating each full one.
bool add_to_piece(PieceFiller& filler, const unsigned char* bytes, std::size_t count) {
    while (count != 0) {
        const std::size_t taken = std::min(count, piece_bytes - filler.gathered);
        std::memcpy(piece + filler.gathered, bytes, taken);
        filler.gathered += taken;
        bytes += taken;
        count -= taken;
        if (filler.gathered == piece_bytes) {
            if (!deflate_piece(filler.file, filler.chunk, filler.gathered, filler.storing)) return false;
            filler.gathered = 0;
        }
    }
    return true;
}

}  // namespace

bool prepare_png_writer() {
    if (!deflater_ready) {
        deflater_ready = deflateInit2(&deflater, png_level, Z_DEFLATED, png_window_bits, png_memory_level,
                                      png_strategy) == Z_OK;
        deflater_level = png_level;
    }
    return deflater_ready;
}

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

    // Reset and level change both load the level's own search limits.
    if (deflateReset(&deflater) != Z_OK || !set_level(png_level) ||
        deflateTune(&deflater, png_good_length, png_lazy_length, png_nice_length, png_chain_length) != Z_OK) {
        return false;
    }
    IdatChunk chunk;
    if (!open_idat(file, chunk)) return false;
    PieceFiller filler{file, chunk, 0, false};
    const std::size_t width = static_cast<std::size_t>(picture.width);
    static constexpr unsigned char no_filter = 0;
    for (std::int32_t row = 0; row < picture.height; ++row) {
        if (!add_to_piece(filler, &no_filter, 1) ||
            !add_to_piece(filler, picture.pixels + static_cast<std::size_t>(row) * width, width)) {
            return false;
        }
    }
    // The last piece ends the stream: nothing follows that its cost could
    // decide, and most pictures are this one piece, deflated in one call.
    deflater.next_in = piece;
    deflater.avail_in = static_cast<uInt>(filler.gathered);
    if (!deflate_into_chunks(file, chunk, Z_FINISH)) return false;
    close_idat(file, chunk);
    return write_chunk(file, "IEND", nullptr, 0);
}
