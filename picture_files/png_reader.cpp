// PNG reader. A PNG file is an 8-byte signature and a sequence of chunks,
// each its length (big-endian, at most 2^31 - 1), a four-letter type, the
// data and a CRC-32 of type and data. IHDR comes first (width, height, bit
// depth, colour type, compression 0, filter method 0, interlace 0 or 1);
// for an indexed picture PLTE follows before the IDAT chunks, whose data
// joined is one zlib stream of the rows, each row a filter byte and the
// row's bytes; IEND ends the file. An interlaced picture stores seven
// reduced pictures (Adam7 passes) one after another, each filtered on its own.

#include <zlib.h>

#include <cstring>
#include <string>

#include "picture_files/picture_file.h"
#include "picture_files/read_bytes.h"

namespace {

using picture_bytes::be32;

constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned depth = 0;
    unsigned colour_type = 3;
    unsigned channels = 1;  // samples a pixel
    bool interlaced = false;
    // tRNS of a grey or RGB picture: the one colour (samples at the file's
    // depth) that is transparent.
    bool has_key = false;
    std::uint32_t key[3] = {};
};

unsigned pixel_bits(const PngHeader& header) { return header.depth * header.channels; }
// The filters' unit: the bytes of one pixel, at least one.
std::size_t filter_step(const PngHeader& header) { return pixel_bits(header) < 8 ? 1 : pixel_bits(header) / 8; }

// One Adam7 pass: its first column and row and its steps. A picture that is
// not interlaced is the single pass {0, 0, 1, 1}.
struct Pass {
    unsigned x0, y0, dx, dy;
};
constexpr Pass adam7_passes[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass whole_picture = {0, 0, 1, 1};

std::size_t pass_extent(std::uint32_t size, unsigned start, unsigned step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

std::size_t row_bytes(std::size_t pixels, unsigned depth) { return (pixels * depth + 7) / 8; }

// The bytes the inflated stream must hold: every non-empty pass's rows, each
// with its filter byte.
std::size_t raw_bytes(const PngHeader& header) {
    std::span<const Pass> passes = header.interlaced ? std::span<const Pass>(adam7_passes)
                                                     : std::span<const Pass>(&whole_picture, 1);
    std::size_t total = 0;
    for (const Pass& pass : passes) {
        const std::size_t w = pass_extent(header.width, pass.x0, pass.dx);
        const std::size_t h = pass_extent(header.height, pass.y0, pass.dy);
        if (w != 0 && h != 0) total += h * (1 + row_bytes(w, pixel_bits(header)));
    }
    return total;
}

// The inflater and the inflated rows live from one picture to the next, so
// that reading pictures allocates only for one larger than all before. One
// byte more than the picture needs is given to inflate, to see a stream that
// holds more.
z_stream inflater;
bool inflater_ready = false;
std::vector<std::uint8_t> raw;

bool fail(std::string& error, const std::string& reason) {
    error = reason;
    return false;
}

std::string chunk_name(const std::uint8_t* type) {
    for (int i = 0; i < 4; ++i) {
        const bool letter = (type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z');
        if (!letter) return "of a damaged type";
    }
    return std::string(reinterpret_cast<const char*>(type), 4);
}

bool read_header(std::span<const std::uint8_t> data, PngHeader& header, std::string& error) {
    if (data.size() != 13) return fail(error, "PNG with an IHDR of " + std::to_string(data.size()) + " bytes");
    header.width = be32(data, 0);
    header.height = be32(data, 4);
    header.depth = data[8];
    const unsigned colour_type = data[9];
    header.colour_type = colour_type;
    const unsigned d = header.depth;
    const bool low = d == 1 || d == 2 || d == 4 || d == 8;
    switch (colour_type) {
    case 3:
        if (!low) return fail(error, "indexed PNG of bit depth " + std::to_string(d));
        break;
    case 0:
        if (!low && d != 16) return fail(error, "greyscale PNG of bit depth " + std::to_string(d));
        break;
    case 2:
    case 4:
    case 6:
        if (d != 8 && d != 16) return fail(error, "PNG of colour type " + std::to_string(colour_type) +
                                                      " at bit depth " + std::to_string(d));
        header.channels = colour_type == 2 ? 3 : colour_type == 4 ? 2 : 4;
        break;
    default: return fail(error, "PNG of colour type " + std::to_string(colour_type));
    }
    if (data[10] != 0) return fail(error, "PNG of compression method " + std::to_string(data[10]));
    if (data[11] != 0) return fail(error, "PNG of filter method " + std::to_string(data[11]));
    if (data[12] > 1) return fail(error, "PNG of interlace method " + std::to_string(data[12]));
    header.interlaced = data[12] == 1;
    if (header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFF || header.height > 0x7FFFFFFF)
        return fail(error, "PNG of " + std::to_string(header.width) + "x" + std::to_string(header.height) + " pixels");
    if (std::uint64_t{header.width} * header.height > picture_file_max_pixels)
        return fail(error, "PNG of " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                               " pixels, more than " + std::to_string(picture_file_max_pixels));
    return true;
}

bool read_palette(std::span<const std::uint8_t> data, PictureImage& image, std::string& error) {
    if (data.size() % 3 != 0 || data.empty() || data.size() > 768)
        return fail(error, "PNG with a PLTE of " + std::to_string(data.size()) + " bytes");
    image.rgb.fill(0);
    std::memcpy(image.rgb.data(), data.data(), data.size());
    image.palette_entries = static_cast<int>(data.size() / 3);
    return true;
}

// tRNS: an alpha for each of the first palette entries, or the one
// transparent grey or RGB colour.
bool read_transparency(std::span<const std::uint8_t> data, PngHeader& header, PictureImage& image,
                       std::string& error) {
    if (header.colour_type == 3) {
        if (data.size() > 256) return fail(error, "PNG with a tRNS of " + std::to_string(data.size()) + " bytes");
        std::memcpy(image.entry_alpha.data(), data.data(), data.size());
        return true;
    }
    const std::size_t samples = header.colour_type == 0 ? 1 : header.colour_type == 2 ? 3 : 0;
    if (samples == 0) return fail(error, "PNG with alpha and a tRNS");
    if (data.size() != 2 * samples) return fail(error, "PNG with a tRNS of " + std::to_string(data.size()) + " bytes");
    header.has_key = true;
    for (std::size_t i = 0; i < samples; ++i) header.key[i] = std::uint32_t{data[2 * i]} << 8 | data[2 * i + 1];
    return true;
}

// Sample `i` of a row of samples at `depth` bits each.
std::uint32_t sample(const std::uint8_t* row, std::size_t i, unsigned depth) {
    if (depth == 16) return std::uint32_t{row[2 * i]} << 8 | row[2 * i + 1];
    if (depth == 8) return row[i];
    const unsigned per_byte = 8 / depth;
    const unsigned shift = 8 - depth * (1 + unsigned(i % per_byte));
    return row[i / per_byte] >> shift & ((1u << depth) - 1);
}

// A sample as eight bits: the high byte of 16, a low depth scaled to 0..255.
std::uint8_t eight_bits(std::uint32_t value, unsigned depth) {
    if (depth == 16) return static_cast<std::uint8_t>(value >> 8);
    if (depth == 8) return static_cast<std::uint8_t>(value);
    return static_cast<std::uint8_t>(value * 255 / ((1u << depth) - 1));
}

// One pixel of a grey or colour row as red, green, blue and alpha.
void put_colour(const std::uint8_t* row, std::size_t x, const PngHeader& header, std::uint8_t* out) {
    const unsigned d = header.depth;
    const std::size_t first = x * header.channels;
    std::uint32_t s[4] = {};
    for (unsigned c = 0; c < header.channels; ++c) s[c] = sample(row, first + c, d);
    const bool grey = header.colour_type == 0 || header.colour_type == 4;
    out[0] = eight_bits(s[0], d);
    out[1] = eight_bits(grey ? s[0] : s[1], d);
    out[2] = eight_bits(grey ? s[0] : s[2], d);
    out[3] = header.colour_type == 4 ? eight_bits(s[1], d) : header.colour_type == 6 ? eight_bits(s[3], d) : 255;
    if (header.has_key && s[0] == header.key[0] && (grey || (s[1] == header.key[1] && s[2] == header.key[2])))
        out[3] = 0;
}

bool start_inflate(std::size_t size, std::string& error) {
    if (!inflater_ready) {
        if (inflateInit(&inflater) != Z_OK) return fail(error, "no memory to inflate PNG data");
        inflater_ready = true;
    } else if (inflateReset(&inflater) != Z_OK) {
        return fail(error, "no memory to inflate PNG data");
    }
    raw.resize(size + 1);
    inflater.next_out = raw.data();
    inflater.avail_out = static_cast<uInt>(raw.size());
    return true;
}

// Feeds one IDAT chunk's data; `ended` is set at the end of the zlib stream.
// Bytes after the stream's end are ignored, as other readers do.
bool inflate_chunk(std::span<const std::uint8_t> data, bool& ended, std::string& error) {
    if (ended) return true;
    inflater.next_in = const_cast<Bytef*>(data.data());
    inflater.avail_in = static_cast<uInt>(data.size());
    while (inflater.avail_in != 0) {
        const int result = inflate(&inflater, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (result != Z_OK && result != Z_BUF_ERROR)
            return fail(error, std::string("damaged IDAT data (") + (inflater.msg ? inflater.msg : "zlib") + ")");
        if (inflater.avail_out == 0) return fail(error, "IDAT data longer than the picture");
        if (result == Z_BUF_ERROR) break;
    }
    if (inflater.avail_out == 0) return fail(error, "IDAT data longer than the picture");
    return true;
}

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Undoes the filters of one pass in place (a byte is one filter unit at
// these depths) and puts its pixels where the pass places them.
bool unfilter_pass(std::uint8_t* rows, std::size_t w, std::size_t h, const PngHeader& header, const Pass& pass,
                   PictureImage& image, std::string& error) {
    const std::size_t stride = 1 + row_bytes(w, pixel_bits(header));
    const std::size_t n = stride - 1;
    const std::size_t step = filter_step(header);
    for (std::size_t y = 0; y < h; ++y) {
        std::uint8_t* row = rows + y * stride + 1;
        const std::uint8_t* prior = y == 0 ? nullptr : row - stride;
        const unsigned filter = row[-1];
        switch (filter) {
        case 0: break;
        case 1:
            for (std::size_t i = step; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
            break;
        case 2:
            if (prior)
                for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < n; ++i) {
                const unsigned left = i < step ? 0 : row[i - step];
                const unsigned up = prior ? prior[i] : 0;
                row[i] = static_cast<std::uint8_t>(row[i] + (left + up) / 2);
            }
            break;
        case 4:
            for (std::size_t i = 0; i < n; ++i) {
                const int left = i < step ? 0 : row[i - step];
                const int up = prior ? prior[i] : 0;
                const int up_left = prior && i >= step ? prior[i - step] : 0;
                row[i] = static_cast<std::uint8_t>(row[i] + paeth(left, up, up_left));
            }
            break;
        default: return fail(error, "PNG row of filter type " + std::to_string(filter));
        }
        const std::size_t first = (pass.y0 + y * pass.dy) * std::size_t{header.width} + pass.x0;
        if (image.true_colour) {
            std::uint8_t* out = image.colours.data() + 4 * first;
            for (std::size_t x = 0; x < w; ++x) put_colour(row, x, header, out + 4 * x * pass.dx);
        } else {
            std::uint8_t* out = image.pixels.data() + first;
            for (std::size_t x = 0; x < w; ++x) out[x * pass.dx] = static_cast<std::uint8_t>(sample(row, x, header.depth));
        }
    }
    return true;
}

bool place_pixels(const PngHeader& header, PictureImage& image, std::string& error) {
    image.width = static_cast<std::int32_t>(header.width);
    image.height = static_cast<std::int32_t>(header.height);
    image.true_colour = header.colour_type != 3;
    if (image.true_colour) {
        image.colours.resize(4 * std::size_t{header.width} * header.height);
        image.palette_entries = 0;
    } else {
        image.pixels.resize(std::size_t{header.width} * header.height);
    }
    std::span<const Pass> passes = header.interlaced ? std::span<const Pass>(adam7_passes)
                                                     : std::span<const Pass>(&whole_picture, 1);
    std::uint8_t* rows = raw.data();
    for (const Pass& pass : passes) {
        const std::size_t w = pass_extent(header.width, pass.x0, pass.dx);
        const std::size_t h = pass_extent(header.height, pass.y0, pass.dy);
        if (w == 0 || h == 0) continue;
        if (!unfilter_pass(rows, w, h, header, pass, image, error)) return false;
        rows += h * (1 + row_bytes(w, pixel_bits(header)));
    }
    return true;
}

}  // namespace

bool read_png_bytes(std::span<const std::uint8_t> bytes, PictureImage& image, std::string& error) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), png_signature, 8) != 0) return fail(error, "not a PNG file");
    PngHeader header;
    image.entry_alpha.fill(255);
    image.true_colour = false;
    bool have_header = false, have_palette = false, in_idat = false, idat_done = false, ended = false;
    std::size_t at = 8;
    for (;;) {
        if (bytes.size() - at < 12) return fail(error, at == bytes.size() ? "PNG without IEND" : "truncated PNG chunk");
        const std::uint32_t length = be32(bytes, at);
        const std::uint8_t* type = bytes.data() + at + 4;
        const std::string name = chunk_name(type);
        if (length > 0x7FFFFFFF || length > bytes.size() - at - 12) {
            return fail(error, name == "IDAT" ? "truncated IDAT" : "truncated PNG chunk " + name);
        }
        const std::span<const std::uint8_t> data = bytes.subspan(at + 8, length);
        const uLong crc = crc32(0L, type, 4 + length);
        if (crc != be32(bytes, at + 8 + length)) return fail(error, "PNG chunk " + name + " with a bad CRC");
        if (name.size() != 4) return fail(error, "PNG chunk of a damaged type");
        at += 12 + std::size_t{length};

        if (!have_header) {
            if (name != "IHDR") return fail(error, "PNG that does not start with IHDR");
            if (!read_header(data, header, error)) return false;
            have_header = true;
            continue;
        }
        if (in_idat && name != "IDAT") {
            in_idat = false;
            idat_done = true;
        }
        if (name == "PLTE") {
            if (have_palette || idat_done) return fail(error, "PNG with a misplaced PLTE");
            if (!read_palette(data, image, error)) return false;
            have_palette = true;
        } else if (name == "IDAT") {
            if (idat_done) return fail(error, "PNG with IDAT chunks apart");
            if (!have_palette && header.colour_type == 3) return fail(error, "PNG without PLTE");
            if (!in_idat && !start_inflate(raw_bytes(header), error)) return false;
            in_idat = true;
            if (!inflate_chunk(data, ended, error)) return false;
        } else if (name == "tRNS") {
            if (idat_done || in_idat) return fail(error, "PNG with a misplaced tRNS");
            if (!read_transparency(data, header, image, error)) return false;
        } else if (name == "IEND") {
            break;
        } else if (name == "IHDR") {
            return fail(error, "PNG with a second IHDR");
        } else if ((type[0] & 0x20) == 0) {
            return fail(error, "PNG with an unknown critical chunk " + name);
        }
    }
    if (!idat_done && !in_idat)
        return fail(error, have_palette || header.colour_type != 3 ? "PNG without IDAT" : "PNG without PLTE");
    if (!ended) return fail(error, "truncated IDAT");
    const std::size_t produced = raw.size() - inflater.avail_out;
    if (produced != raw.size() - 1) return fail(error, "IDAT data shorter than the picture");
    return place_pixels(header, image, error);
}
