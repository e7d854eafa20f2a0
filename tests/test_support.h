// Helpers shared by the test suites: files and folders, little-endian
// readers and writers, line splitting, the random source, hand-made blocks,
// the damage-line pattern and run-state setup. The kit's sample archive as
// the suites read it is in sample_fixture.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap/picture_output.h"
#include "driver/run_buffers.h"
#include "driver/shared_state.h"
#include "kit/prng.h"
#include "platform/platform.h"  // own_process_id()

namespace test_support {

using ByteVector = std::vector<std::uint8_t>;

inline ByteVector read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline void write_file(const std::filesystem::path& path, const ByteVector& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian values at any offset; the caller keeps them inside the bytes.
inline std::uint32_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes[at] | std::uint32_t{bytes[at + 1]} << 8;
}
inline std::uint32_t le24(std::span<const std::uint8_t> bytes, std::size_t at) {
    return le16(bytes, at) | std::uint32_t{bytes[at + 2]} << 16;
}
inline std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return le16(bytes, at) | le16(bytes, at + 2) << 16;
}

// The suites' one random source: the kit's, so a seed gives the same bytes
// with every compiler.
inline ByteVector random_bytes(std::size_t count, std::uint64_t seed) {
    kit::Prng prng{seed};
    return prng.bytes(count);
}

inline void put_le16(ByteVector& bytes, std::size_t at, std::uint32_t value) {
    if (bytes.size() < at + 2) bytes.resize(at + 2);
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_le24(ByteVector& bytes, std::size_t at, std::uint32_t value) {
    put_le16(bytes, at, value & 0xFFFF);
    if (bytes.size() < at + 3) bytes.resize(at + 3);
    bytes[at + 2] = static_cast<std::uint8_t>(value >> 16);
}

inline void put_le32(ByteVector& bytes, std::size_t at, std::uint32_t value) {
    put_le16(bytes, at, value & 0xFFFF);
    put_le16(bytes, at + 2, value >> 16);
}

// An 8-byte block header: marker, two junk bytes, method, length.
inline ByteVector block_header(std::uint8_t method, std::uint32_t length, std::uint8_t marker = 0x46) {
    ByteVector header = {marker, 0xA5, 0x5A, method};
    put_le32(header, 4, length);
    return header;
}

// An LZSS block that stores `data` as literals only: a flag byte 0xFF before
// every eight of them.
inline ByteVector literal_block(const ByteVector& data, std::uint8_t marker = 0x46) {
    ByteVector block = block_header(2, static_cast<std::uint32_t>(data.size()), marker);
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i % 8 == 0) block.push_back(0xFF);
        block.push_back(data[i]);
    }
    return block;
}

// The tool's fixed list of damage reasons.
inline constexpr const char* damage_reasons[] = {
    "block data ends early",     "block too large",  "pair table runs past code 255",   "pair expansion too deep",
    "record outside its block", "picture table outside its block", "directory outside its chunk",
    "picture too large",        "no palette number",
};

// The closing line of a run that skipped `count` damaged items.
inline std::string damaged_items_line(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " damaged item skipped" : " damaged items skipped");
}

// Checks standard error of a run that met damage only in chunk `chunk`:
// damage lines "chunk N[, picture M]: REASON", then the summary that counts
// them, each ending in a bare line feed; nothing at all when nothing was
// skipped. Returns how many damage lines there were.
inline std::size_t check_damage_lines(const std::string& err, int chunk) {
    if (err.empty()) return 0;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(err.find('\r'), std::string::npos);
    std::string reasons;
    for (const char* reason : damage_reasons) reasons += (reasons.empty() ? "" : "|") + std::string(reason);
    const std::regex damage_line("chunk " + std::to_string(chunk) + "(, picture [0-9]+)?: (" + reasons + ")");
    const std::vector<std::string> lines = lines_of(err);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], damage_line)) << lines[i];
    EXPECT_EQ(lines.back(), damaged_items_line(lines.size() - 1));
    return lines.size() - 1;
}

// A fresh folder under the system's temporary folder, removed at the end.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        static int serial = 0;
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            path = base / ("dat2bmp-test-" + std::to_string(own_process_id()) + "-" + std::to_string(serial++));
            if (std::filesystem::create_directory(path)) break;
        }
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

// The picture the output layer was last handed, as its observer saw it.
struct HandedPicture {
    std::int32_t width = -1;
    std::int32_t height = -1;
    const std::uint8_t* pixels = nullptr;
    const std::uint8_t* palette = nullptr;
};
inline HandedPicture last_handed;

inline void note_handed(const PictureFacts&, std::int32_t, std::optional<Damage>, const PictureView* picture) {
    if (picture != nullptr) last_handed = {picture->width, picture->height, picture->pixels, picture->palette};
}

// The output layer writing bitmaps into `folder`.
inline void write_bitmaps_into(const TempFolder& folder) {
    OutputSettings settings;
    settings.kind = OutputKind::files;
    settings.folder = (folder.path / "").string();  // with the platform's own separator
    settings.observer = note_handed;
    last_handed = {};
    start_output(settings);
}

// The output layer composing, naming and counting pictures, writing nothing.
inline void check_pictures_only() {
    OutputSettings settings;
    settings.kind = OutputKind::check_only;
    settings.observer = note_handed;
    last_handed = {};
    start_output(settings);
}

// Where test handlers' pictures come from: chunk 0 of `layout`, prefix "DATA".
inline ChunkOrigin test_origin(Layout layout) { return {0, layout, "DATA"}; }

// Hands the picture of `width` x `height` in the run's picture buffer, with
// the run's current palette, to the output layer as picture `number`.
inline Step output_as(std::int32_t number, std::int32_t width, std::int32_t height) {
    run.picture_counter = number;
    PictureView picture;
    picture.pixels = run.picture_buffer.data();
    picture.width = width;
    picture.height = height;
    picture.palette = run.current_palette.data();
    return output_picture(PictureFacts{}, picture);
}

// Run state with real buffers, writing bitmaps into a temporary folder.
struct RunSetup {
    RunBuffers buffers;
    TempFolder folder;

    RunSetup() {
        std::fill_n(buffers.read.get(), read_buffer_bytes, 0);
        std::fill_n(buffers.block.get(), block_buffer_bytes, 0);
        std::fill_n(buffers.picture.get(), picture_buffer_bytes, 0);
        write_bitmaps_into(folder);
    }
    ~RunSetup() { start_output({}); }
    std::filesystem::path bitmap(const std::string& name) const { return folder.path / name; }
};

}  // namespace test_support
