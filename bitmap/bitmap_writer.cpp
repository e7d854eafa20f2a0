// Bitmap writer. The file is the 1,078-byte header (file header, info header,
// colour table) followed by the rows bottom-up, each padded with zeros to a
// multiple of four bytes.

#include "bitmap/bitmap_writer.h"

#include <cstdio>

#include "bitmap/bitmap_name.h"
#include "bitmap/colour_table.h"
#include "bitmap/output_file.h"

namespace {

BitmapName bitmap_name;

Step name_bitmap(std::string_view prefix, std::int32_t number) {
    prepare_bitmap_name(bitmap_name, run.program_dir, prefix);
    return set_bitmap_number(bitmap_name, number) ? Step::go_on : report_unnameable(prefix, number, ".BMP");
}

bool write_rows(std::FILE* file, const std::uint8_t (&header)[bitmap_header_bytes]) {
    static constexpr std::uint8_t zeros[3] = {};
    const std::size_t width = static_cast<std::size_t>(run.picture_width);
    const std::size_t pad = (4 - width % 4) % 4;
    if (!write_bytes(file, header, sizeof header)) return false;
    for (std::int32_t row = run.picture_height - 1; row >= 0; --row) {
        if (!write_bytes(file, run.picture_buffer.data() + static_cast<std::size_t>(row) * width, width)) return false;
        if (!write_bytes(file, zeros, pad)) return false;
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
                         const std::uint8_t* palette) {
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
    for (std::size_t i = 0; i < 256; ++i) {
        const Rgb colour = palette_colour(palette, i, run.full_range);
        *out++ = colour.blue;
        *out++ = colour.green;
        *out++ = colour.red;
        *out++ = 0;
    }
}

Step write_bitmap(std::string_view prefix, std::int32_t number) {
    if (name_bitmap(prefix, number) == Step::stop_run) return Step::stop_run;
    if (!run.write_files) return Step::go_on;

    std::uint8_t header[bitmap_header_bytes];
    build_bitmap_header(header, run.picture_width, run.picture_height, run.current_palette.data());

    const char* path = bitmap_name.path.c_str();
    std::FILE* file = open_output_file(path);
    if (file == nullptr) return Step::stop_run;
    return close_output_file(file, path, write_rows(file, header));
}

Step discard_bitmap(std::string_view prefix, std::int32_t number) {
    if (name_bitmap(prefix, number) == Step::stop_run) return Step::stop_run;
    if (run.write_files) std::remove(bitmap_name.path.c_str());
    return Step::go_on;
}
