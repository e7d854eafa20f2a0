// Bitmap writer. The file is the 1,078-byte header (file header, info header,
// colour table) followed by the rows bottom-up, each padded with zeros to a
// multiple of four bytes.

#include "bitmap/bitmap_writer.h"

#include <cstdio>
#include <cstring>

#include "bitmap/colour_table.h"
#include "bitmap/output_file.h"

namespace {

// The file's bytes are gathered here, header and rows, and handed to the
// stream in pieces of this size: a few calls a picture instead of one or two
// a row (most pictures fit whole).
std::uint8_t file_image[1 << 17];

bool write_rows(std::FILE* file, const std::uint8_t (&header)[bitmap_header_bytes], const PictureView& picture) {
    const std::size_t width = static_cast<std::size_t>(picture.width);
    const std::size_t pad = (4 - width % 4) % 4;
    const std::size_t row_bytes = width + pad;
    const std::uint8_t* const pixels = picture.pixels;
    std::memcpy(file_image, header, sizeof header);
    std::size_t used = sizeof header;
    for (std::int32_t row = picture.height - 1; row >= 0; --row) {
        const std::uint8_t* source = pixels + static_cast<std::size_t>(row) * width;
        if (sizeof file_image - used < row_bytes) {
            if (!write_bytes(file, file_image, used)) return false;
            used = 0;
            if (row_bytes > sizeof file_image) {
                // A row longer than the gathering buffer goes on its own.
                static constexpr std::uint8_t zeros[3] = {};
                if (!write_bytes(file, source, width) || !write_bytes(file, zeros, pad)) return false;
                continue;
            }
        }
        std::memcpy(file_image + used, source, width);
        for (std::size_t k = 0; k < pad; ++k) file_image[used + width + k] = 0;
        used += row_bytes;
    }
    return write_bytes(file, file_image, used);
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

bool write_bitmap(std::FILE* file, const PictureView& picture) {
    std::uint8_t header[bitmap_header_bytes];
    build_bitmap_header(header, picture.width, picture.height, picture.palette, picture.full_range);
    return write_rows(file, header, picture);
}
