// BMP reader. A BMP file is a 14-byte file header ("BM", file size, two
// reserved words, offset of the pixel data), an info header that starts with
// its own size (width, height, planes, bits per pixel, compression, image
// size, resolutions, colours used, important colours; the longer headers add
// colour masks and colour space fields after these), the colour table
// (blue, green, red, 0 per entry) and the pixel data. A positive height
// stores the rows bottom-up, a negative one top-down; uncompressed rows are
// padded to four bytes. RLE8 and RLE4 code bottom-up rows as runs (count,
// value) and escapes (0 0 end of line, 0 1 end of picture, 0 2 dx dy
// delta, 0 n: n literal pixels padded to a 16-bit boundary).

#include <bit>
#include <algorithm>
#include <string>

#include "picture_files/picture_file.h"
#include "picture_files/read_bytes.h"

namespace {

using picture_bytes::le16;
using picture_bytes::le32;

constexpr std::size_t file_header_bytes = 14;

enum Compression : std::uint32_t { bi_rgb = 0, bi_rle8 = 1, bi_rle4 = 2, bi_bitfields = 3, bi_jpeg = 4, bi_png = 5 };

struct BmpLayout {
    std::int32_t width = 0;
    std::int32_t height = 0;  // rows, always positive here
    bool top_down = false;
    unsigned bits = 0;
    std::uint32_t compression = 0;
    std::size_t pixel_offset = 0;
    // 32 bits: where red, green, blue and alpha stand (alpha 0: none).
    std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
};

bool is_true_colour(const BmpLayout& layout) { return layout.bits == 24 || layout.bits == 32; }

bool fail(std::string& error, const std::string& reason) {
    error = reason;
    return false;
}

bool describe_unread_depth(unsigned bits, std::uint32_t compression, std::string& error) {
    if (compression == bi_jpeg) return fail(error, "JPEG-compressed BMP");
    if (compression == bi_png) return fail(error, "PNG-compressed BMP");
    if (compression == bi_bitfields && bits != 16 && bits != 32)
        return fail(error, "BMP with colour masks at " + std::to_string(bits) + " bits per pixel");
    if (bits == 24 || bits == 32) return fail(error, std::to_string(bits) + "-bit true-colour BMP");
    if (bits == 16) return fail(error, "16-bit BMP");
    return fail(error, std::to_string(bits) + "-bit BMP");
}

// The headers, checked against the file's length and the size limit before
// any pixel is touched.
bool read_layout(std::span<const std::uint8_t> bytes, BmpLayout& layout, std::string& error) {
    if (bytes.size() < file_header_bytes + 4) return fail(error, "truncated BMP header");
    const std::uint32_t info_size = le32(bytes, file_header_bytes);
    if (info_size == 12 || info_size == 64) return fail(error, "OS/2 BMP (" + std::to_string(info_size) + "-byte header)");
    if (info_size != 40 && info_size != 52 && info_size != 56 && info_size != 108 && info_size != 124)
        return fail(error, "BMP with a " + std::to_string(info_size) + "-byte info header");
    if (bytes.size() < file_header_bytes + info_size) return fail(error, "truncated BMP header");

    const std::size_t at = file_header_bytes;
    const std::int32_t width = static_cast<std::int32_t>(le32(bytes, at + 4));
    const std::int32_t height = static_cast<std::int32_t>(le32(bytes, at + 8));
    layout.bits = le16(bytes, at + 14);
    layout.compression = le32(bytes, at + 16);
    const bool masked_32 = layout.bits == 32 && layout.compression == bi_bitfields;
    if (masked_32) {
        // The masks stand in the longer headers, or in 12 bytes after the 40-byte one.
        if (bytes.size() < file_header_bytes + 40 + 12) return fail(error, "truncated BMP header");
        for (int i = 0; i < 3; ++i) layout.masks[i] = le32(bytes, at + 40 + 4 * i);
        layout.masks[3] = info_size >= 56 ? le32(bytes, at + 52) : 0;
        layout.compression = bi_rgb;
    } else if (layout.bits == 32 && layout.compression == bi_rgb && info_size >= 56) {
        layout.masks[3] = le32(bytes, at + 52);  // a version 4 or 5 header may name an alpha byte
    }
    if (layout.bits != 1 && layout.bits != 4 && layout.bits != 8 && layout.bits != 24 && layout.bits != 32)
        return describe_unread_depth(layout.bits, layout.compression, error);
    if (layout.compression == bi_bitfields || layout.compression == bi_jpeg || layout.compression == bi_png)
        return describe_unread_depth(layout.bits, layout.compression, error);
    if (is_true_colour(layout) && layout.compression != bi_rgb)
        return fail(error, std::to_string(layout.bits) + "-bit BMP of compression " + std::to_string(layout.compression));
    for (const std::uint32_t mask : layout.masks)
        if (mask != 0 && (mask >> std::countr_zero(mask)) != 0xFF)
            return fail(error, "32-bit BMP with colour masks other than whole bytes");
    if (layout.compression > bi_rle4) return fail(error, "BMP of compression " + std::to_string(layout.compression));
    if ((layout.compression == bi_rle8 && layout.bits != 8) || (layout.compression == bi_rle4 && layout.bits != 4))
        return fail(error, std::string(layout.compression == bi_rle8 ? "RLE8" : "RLE4") + " BMP of " +
                               std::to_string(layout.bits) + " bits per pixel");

    if (width < 0) return fail(error, "BMP of negative width " + std::to_string(width));
    if (height == INT32_MIN) return fail(error, "BMP of height " + std::to_string(height));
    layout.width = width;
    layout.top_down = height < 0;
    layout.height = height < 0 ? -height : height;
    if (layout.top_down && layout.compression != bi_rgb) return fail(error, "top-down RLE BMP");
    // Each side is bounded too: rows of no pixels still cost a step each.
    const std::uint64_t pixels = std::uint64_t(layout.width) * std::uint64_t(layout.height);
    if (pixels > picture_file_max_pixels || std::size_t(layout.width) > picture_file_max_pixels ||
        std::size_t(layout.height) > picture_file_max_pixels)
        return fail(error, "BMP of " + std::to_string(layout.width) + "x" + std::to_string(layout.height) +
                               " pixels, more than " + std::to_string(picture_file_max_pixels));

    layout.pixel_offset = le32(bytes, 10);
    return true;
}

// The colour table follows the info header: `colours used` entries, or all
// that the depth allows when that field is 0.
bool read_colour_table(std::span<const std::uint8_t> bytes, const BmpLayout& layout, PictureImage& image,
                       std::string& error) {
    image.true_colour = is_true_colour(layout);
    image.entry_alpha.fill(255);
    if (image.true_colour) {
        image.palette_entries = 0;
        return true;  // a colour table beside true colour is only a hint for displays
    }
    const std::size_t table_at = file_header_bytes + le32(bytes, file_header_bytes);
    const std::uint32_t used = le32(bytes, file_header_bytes + 32);
    if (used > 256) return fail(error, "BMP palette of " + std::to_string(used) + " entries");
    const std::size_t entries = used != 0 ? used : std::size_t{1} << layout.bits;
    if (table_at + 4 * entries > bytes.size()) return fail(error, "truncated BMP palette");
    image.rgb.fill(0);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = bytes.data() + table_at + 4 * i;
        image.rgb[3 * i] = entry[2];
        image.rgb[3 * i + 1] = entry[1];
        image.rgb[3 * i + 2] = entry[0];
    }
    image.palette_entries = static_cast<int>(entries);
    return true;
}

// The image row that the n-th stored row is.
std::size_t image_row(const BmpLayout& layout, std::size_t stored) {
    return layout.top_down ? stored : std::size_t(layout.height) - 1 - stored;
}

bool read_uncompressed(std::span<const std::uint8_t> bytes, const BmpLayout& layout, PictureImage& image,
                       std::string& error) {
    const std::size_t width = std::size_t(layout.width);
    const std::size_t row_bits = width * layout.bits;
    const std::size_t stride = (row_bits + 31) / 32 * 4;
    const std::size_t row_bytes = (row_bits + 7) / 8;
    // The last row's padding may be missing: some writers stop at its last pixel.
    if (layout.height > 0 &&
        (bytes.size() - layout.pixel_offset) < stride * (std::size_t(layout.height) - 1) + row_bytes)
        return fail(error, "truncated BMP pixel rows");
    if (is_true_colour(layout)) {
        const std::size_t step = layout.bits / 8;
        for (std::size_t stored = 0; stored < std::size_t(layout.height); ++stored) {
            const std::uint8_t* in = bytes.data() + layout.pixel_offset + stored * stride;
            std::uint8_t* out = image.colours.data() + 4 * image_row(layout, stored) * width;
            for (std::size_t x = 0; x < width; ++x, in += step, out += 4) {
                if (step == 3) {
                    out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = 255;
                    continue;
                }
                const std::uint32_t v = le32(std::span<const std::uint8_t>(in, 4), 0);
                for (int c = 0; c < 4; ++c) {
                    const std::uint32_t m = layout.masks[c];
                    out[c] = m == 0 ? 255 : static_cast<std::uint8_t>((v & m) >> std::countr_zero(m));
                }
            }
        }
        return true;
    }
    const unsigned per_byte = 8 / layout.bits;
    const unsigned mask = (1u << layout.bits) - 1;
    for (std::size_t stored = 0; stored < std::size_t(layout.height); ++stored) {
        const std::uint8_t* in = bytes.data() + layout.pixel_offset + stored * stride;
        std::uint8_t* out = image.pixels.data() + image_row(layout, stored) * width;
        if (layout.bits == 8) {
            std::copy(in, in + width, out);
            continue;
        }
        for (std::size_t x = 0; x < width; ++x) {
            const unsigned shift = 8 - layout.bits * (1 + unsigned(x % per_byte));
            out[x] = static_cast<std::uint8_t>(in[x / per_byte] >> shift & mask);
        }
    }
    return true;
}

// RLE8 (bits 8) and RLE4 (bits 4): a run or a literal that would pass the end
// of its row, a delta that leaves the picture and pixels after the last row
// are damage, as is data that ends before its end-of-picture escape. A row
// ends where its uncompressed form would, padding included: ImageMagick codes
// the padding bytes as pixels. Those are dropped.
bool read_run_length(std::span<const std::uint8_t> bytes, const BmpLayout& layout, PictureImage& image,
                     std::string& error) {
    const char* name = layout.bits == 8 ? "RLE8" : "RLE4";
    const std::size_t width = std::size_t(layout.width);
    const std::size_t height = std::size_t(layout.height);
    const std::size_t row_end = (width * layout.bits + 31) / 32 * 32 / layout.bits;
    std::fill(image.pixels.begin(), image.pixels.end(), std::uint8_t{0});
    std::size_t at = layout.pixel_offset;
    std::size_t x = 0;
    std::size_t y = 0;  // stored row, from the bottom
    auto put = [&](std::uint8_t value) {
        if (x < width) image.pixels[(height - 1 - y) * width + x] = value;
        ++x;
    };
    for (;;) {
        if (bytes.size() - at < 2) return fail(error, std::string("truncated ") + name + " data");
        const unsigned count = bytes[at];
        const unsigned value = bytes[at + 1];
        at += 2;
        if (count != 0) {
            if (y >= height) return fail(error, std::string(name) + " data past the last row");
            if (count > row_end - x) return fail(error, std::string(name) + " run past the end of a row");
            for (unsigned i = 0; i < count; ++i)
                put(layout.bits == 8 ? value : i % 2 == 0 ? value >> 4 : value & 15);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
            continue;
        }
        if (value == 1) return true;  // end of picture
        if (value == 2) {
            if (bytes.size() - at < 2) return fail(error, std::string("truncated ") + name + " data");
            const std::size_t dx = bytes[at];
            const std::size_t dy = bytes[at + 1];
            at += 2;
            if (y >= height) return fail(error, std::string(name) + " data past the last row");
            if (dy >= height - y || dx > row_end - x)
                return fail(error, std::string(name) + " delta past the picture");
            x += dx;
            y += dy;
            continue;
        }
        // A literal of `value` pixels, its bytes padded to a 16-bit boundary.
        const std::size_t literal_bytes = layout.bits == 8 ? value : (value + 1) / 2;
        const std::size_t padded = (literal_bytes + 1) / 2 * 2;
        if (y >= height) return fail(error, std::string(name) + " data past the last row");
        if (value > row_end - x) return fail(error, std::string(name) + " literal past the end of a row");
        if (bytes.size() - at < padded) return fail(error, std::string("truncated ") + name + " data");
        for (unsigned i = 0; i < value; ++i) {
            const std::uint8_t byte = bytes[at + (layout.bits == 8 ? i : i / 2)];
            put(layout.bits == 8 ? byte : i % 2 == 0 ? byte >> 4 : byte & 15);
        }
        at += padded;
    }
}

}  // namespace

bool read_bmp_bytes(std::span<const std::uint8_t> bytes, PictureImage& image, std::string& error) {
    if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') return fail(error, "not a BMP file");
    BmpLayout layout;
    if (!read_layout(bytes, layout, error) || !read_colour_table(bytes, layout, image, error)) return false;
    if (layout.pixel_offset > bytes.size()) return fail(error, "BMP pixel data offset past the end of the file");
    image.width = layout.width;
    image.height = layout.height;
    if (image.true_colour) {
        image.colours.resize(4 * std::size_t(layout.width) * std::size_t(layout.height));
    } else {
        image.pixels.resize(std::size_t(layout.width) * std::size_t(layout.height));
    }
    return layout.compression == bi_rgb ? read_uncompressed(bytes, layout, image, error)
                                        : read_run_length(bytes, layout, image, error);
}
