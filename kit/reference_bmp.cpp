/*
 * Writes a bitmap front to back by appending: 14 bytes of file header, 40 of info header, 1024 of
 * colour table, then the pixel rows. The first three add up to the 1078 used for the sizes and
 * offsets. bitmap_name is independent of this and turns a picture number into a file name.
 */
#include "kit/reference_bmp.h"

namespace kit {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

char number_char(int value) {
    // 10 + '0' is 58, and 7 more gives 65, 'A'.
    int c = value + '0';
    if (c > '9') c += 7;
    return static_cast<char>(c);
}

}  // namespace

std::vector<std::uint8_t> reference_bmp(int width, int height, std::span<const std::uint8_t> pixels,
                                        std::span<const std::uint8_t, 512> palette) {
    // Width 6 gets 2 pad bytes; the outer % 4 turns the 4 that width 8 would get into 0.
    const int pad = (4 - width % 4) % 4;
    const auto row_bytes = static_cast<std::uint32_t>(width + pad);
    const auto rows = static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> out;
    out.reserve(1078 + row_bytes * rows);

    out.push_back('B');
    out.push_back('M');
    put32(out, 1078 + row_bytes * rows);  // file size
    put32(out, 0);                        // reserved
    put32(out, 1078);                     // offset of the pixel rows
    put32(out, 40);                       // info header size
    put32(out, static_cast<std::uint32_t>(width));
    put32(out, static_cast<std::uint32_t>(height));
    put16(out, 1);    // planes
    put16(out, 8);    // bits per pixel
    put32(out, 0);    // no compression
    put32(out, 0);    // image size
    put32(out, 0);    // horizontal resolution
    put32(out, 0);    // vertical resolution
    put32(out, 256);  // colours used
    put32(out, 0);    // important colours

    for (int i = 0; i < 256; ++i) {
        // Five bits become eight by a shift alone, so 31 gives 248, not 255: 0x7C00 is written as
        // 248, 0, 0, 0.
        const std::uint32_t v = palette[static_cast<std::size_t>(2 * i)] |
                                static_cast<std::uint32_t>(palette[static_cast<std::size_t>(2 * i + 1)]) << 8;
        out.push_back(static_cast<std::uint8_t>(((v >> 10) & 31) << 3));  // blue
        out.push_back(static_cast<std::uint8_t>(((v >> 5) & 31) << 3));   // green
        out.push_back(static_cast<std::uint8_t>((v & 31) << 3));          // red
        out.push_back(0);
    }

    // A positive height in the header means the bottom row comes first. With height 0 the file
    // ends after the colour table.
    for (int row = height - 1; row >= 0; --row) {
        const auto start = static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        for (int x = 0; x < width; ++x) out.push_back(pixels[start + static_cast<std::size_t>(x)]);
        for (int k = 0; k < pad; ++k) out.push_back(0);
    }
    return out;
}

std::string bitmap_name(int number) {
    // Number 26 is 0x01A and gives DATA01A.BMP.
    std::string name = "DATA";
    name += number_char(number >> 8);
    name += number_char((number >> 4) & 15);
    name += number_char(number & 15);
    name += ".BMP";
    return name;
}

}  // namespace kit
