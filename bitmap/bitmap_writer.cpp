// Bitmap writer. The file is the 1,078-byte header (file header, info header,
// colour table) followed by the rows bottom-up, each padded with zeros to a
// multiple of four bytes.

#include "bitmap/bitmap_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bitmap/colour_table.h"
#include "bitmap/row_copy.h"
#include "bitmap/output_file.h"

namespace {

// The file is built in the output's gathering room, header and rows, and
// handed to the system whole: one write call a picture. A picture larger
// than the room (none the archive can hold) goes in room-sized pieces.
bool write_rows(OutputFile* file, const std::uint8_t (&header)[bitmap_header_bytes], const PictureView& picture) {
    const std::size_t width = static_cast<std::size_t>(picture.width);
    const std::size_t pad = (4 - width % 4) % 4;
    const std::size_t row_bytes = width + pad;
    if (!write_bytes(file, header, sizeof header)) return false;
    if (row_bytes == 0) return true;  // a picture no pixels wide has rows of no bytes
    if (row_bytes > output_room_limit) {
        static constexpr std::uint8_t zeros[3] = {};
        for (std::int32_t row = picture.height - 1; row >= 0; --row) {
            const std::uint8_t* source = picture.pixels + static_cast<std::size_t>(row) * width;
            if (!write_bytes(file, source, width) || !write_bytes(file, zeros, pad)) return false;
        }
        return true;
    }
    std::int32_t row = picture.height - 1;
    while (row >= 0) {
        const std::span<std::uint8_t> room = output_room(file, row_bytes);
        if (room.empty()) return false;
        std::uint8_t* out = room.data();
        const std::size_t rows = std::min(room.size() / row_bytes, static_cast<std::size_t>(row) + 1);
        // Each row's last four bytes zeroed first (they hold its padding),
        // then the pixels over them.
        if (pad != 0) {
            static constexpr std::uint8_t zeros[4] = {};
            for (std::size_t k = 0; k < rows; ++k) std::memcpy(out + (k + 1) * row_bytes - 4, zeros, 4);
        }
        const auto stride = static_cast<std::ptrdiff_t>(width);
        copy_rows(out, static_cast<std::ptrdiff_t>(row_bytes), picture.pixels + static_cast<std::size_t>(row) * width,
                  -stride, width, rows);
        row -= static_cast<std::int32_t>(rows);
        output_used(file, rows * row_bytes);
    }
    return true;
}

}  // namespace

void put_u16(std::uint8_t*& out, std::uint32_t value) {
    *out++ = static_cast<std::uint8_t>(value);
    *out++ = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t*& out, std::uint32_t value) {
    put_u16(out, value & 0xFFFFu);
    put_u16(out, value >> 16);
}

void build_bitmap_header(std::uint8_t (&header)[bitmap_header_bytes], std::int32_t width, std::int32_t height,
                         const std::uint8_t* palette, bool full_range) {
    const std::uint32_t pad = (4 - static_cast<std::uint32_t>(width) % 4) % 4;
    const std::uint32_t row_bytes = static_cast<std::uint32_t>(width) + pad;
    std::uint8_t* out = header;
    *out++ = 'B';
    *out++ = 'M';
    put_u32(out, static_cast<std::uint32_t>(bitmap_header_bytes + row_bytes * static_cast<std::uint32_t>(height)));
    put_u32(out, 0);  // two reserved fields
    put_u32(out, bitmap_header_bytes);
    put_u32(out, 40);  // info header size
    put_u32(out, static_cast<std::uint32_t>(width));
    put_u32(out, static_cast<std::uint32_t>(height));  // positive: rows stored bottom-up
    put_u16(out, 1);                                    // planes
    put_u16(out, 8);                                    // bits per pixel
    put_u32(out, 0);                                    // no compression
    put_u32(out, 0);                                    // image size
    put_u32(out, 0);                                    // horizontal resolution
    put_u32(out, 0);                                    // vertical resolution
    put_u32(out, 256);                                  // colours used
    put_u32(out, 0);                                    // important colours
    // Each entry stored as one 4-byte word (blue, green, red, 0).
    for (std::size_t i = 0; i < 256; ++i, out += 4) {
        const Rgb colour = palette_colour(palette, i, full_range);
        const std::uint8_t entry[4] = {colour.blue, colour.green, colour.red, 0};
        std::memcpy(out, entry, sizeof entry);
    }
}

bool write_bitmap(OutputFile* file, const PictureView& picture) {
    std::uint8_t header[bitmap_header_bytes];
    build_bitmap_header(header, picture.width, picture.height, picture.palette, picture.full_range);
    return write_rows(file, header, picture);
}
