// Fuzz target for one picture file reader, chosen when it is built
// (DAT2BMP_FUZZ_PICTURE: 0 the BMP reader, 1 the PNG reader): the input is
// the file's bytes, exactly as long, so a read past the file's end is an
// AddressSanitizer report.
//
// Each input is read twice, into images filled beforehand with different
// stale pixels and palettes: both reads must end alike, with the same reason
// or the same picture (so no pixel is left unwritten and nothing one read
// leaves in the readers' own buffers changes the next). A picture read must
// keep the size limit and have 1 to 256 palette entries, none set past them.
// For the PNG reader a copy with every chunk's CRC made right is read as
// well: random changes to a PNG otherwise end at the first CRC.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "fuzz_run_state.h"
#include "picture_files/picture_file.h"

using fuzz::require;

namespace {

bool read_one(std::span<const std::uint8_t> bytes, PictureImage& image, std::string& error) {
#if DAT2BMP_FUZZ_PICTURE == 0
    return read_bmp_bytes(bytes, image, error);
#else
    return read_png_bytes(bytes, image, error);
#endif
}

void stale(PictureImage& image, std::uint8_t fill) {
    image.width = image.height = -1;
    image.pixels.resize(picture_file_max_pixels);
    std::memset(image.pixels.data(), fill, image.pixels.size());
    image.rgb.fill(fill);
    image.palette_entries = -1;
    image.entry_alpha.fill(fill);
    image.true_colour = fill != 0;
    image.colours.assign(64, fill);
}

// An indexed file gives one index a pixel and its palette; a true-colour
// or grey one four bytes a pixel (red, green, blue, alpha) and no indices.
void check_picture(const PictureImage& image) {
    require(image.width >= 0 && image.height >= 0);
    const std::size_t count = std::size_t(image.width) * std::size_t(image.height);
    require(count <= picture_file_max_pixels);
    if (image.true_colour) {
        require(image.colours.size() == 4 * count);
        return;
    }
    require(image.pixels.size() == count);
    require(image.palette_entries >= 1 && image.palette_entries <= 256);
    for (std::size_t i = 3 * std::size_t(image.palette_entries); i < image.rgb.size(); ++i) require(image.rgb[i] == 0);
}

void read_twice(std::span<const std::uint8_t> bytes) {
    static PictureImage first, second;
    stale(first, 0xAA);
    stale(second, 0x55);
    std::string first_error, second_error;
    const bool first_ok = read_one(bytes, first, first_error);
    const bool second_ok = read_one(bytes, second, second_error);
    require(first_ok == second_ok);
    if (!first_ok) {
        require(!first_error.empty() && first_error == second_error);
        require(first_error.find('\n') == std::string::npos);
        return;
    }
    check_picture(first);
    require(first.width == second.width && first.height == second.height);
    require(first.true_colour == second.true_colour);
    if (first.true_colour) {
        require(first.colours == second.colours);
        return;
    }
    require(first.palette_entries == second.palette_entries && first.rgb == second.rgb);
    require(first.entry_alpha == second.entry_alpha);
    require(first.pixels == second.pixels);
}

// The input with the CRC of every whole chunk after the signature rewritten.
[[maybe_unused]] const std::vector<std::uint8_t>& with_right_crcs(std::span<const std::uint8_t> bytes) {
    static std::vector<std::uint8_t> copy;
    copy.assign(bytes.begin(), bytes.end());
    std::size_t at = 8;
    while (copy.size() >= at + 12) {
        const std::uint32_t length = std::uint32_t{copy[at]} << 24 | std::uint32_t{copy[at + 1]} << 16 |
                                     std::uint32_t{copy[at + 2]} << 8 | copy[at + 3];
        if (length > copy.size() - at - 12) break;
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, copy.data() + at + 4, 4 + length));
        for (int i = 0; i < 4; ++i) copy[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at += 12 + std::size_t{length};
    }
    return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    read_twice(bytes);
#if DAT2BMP_FUZZ_PICTURE == 1
    const std::vector<std::uint8_t>& fixed = with_right_crcs(bytes);
    // An exact-sized copy, so reads past its end are reported too.
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[fixed.size()]);
    if (!fixed.empty()) std::memcpy(exact.get(), fixed.data(), fixed.size());
    read_twice({exact.get(), fixed.size()});
#endif
    return 0;
}
