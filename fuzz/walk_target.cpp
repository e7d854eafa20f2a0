// Fuzz target: the archive walk over a small archive with a chunk table of
// the fuzzer's making.
//
// Input: a count byte k (taken modulo 9), then k entries of three bytes (a
// chunk number, 16 bits little-endian modulo 363, and its length in sectors,
// modulo 201 so that no chunk is longer than the read buffer); the rest is
// the archive, read through a memory stream. Every other chunk of the
// 363-entry table is 0 sectors long, so the chunks the input names are the
// ones read, and each gets the handler its number selects; a palette map that
// runs out reads on into this table. An archive shorter than the table says
// is cut short, as a damaged disc may be. Directories of more slots than the
// harness fuzzes (see fuzz_run_state.h) are skipped.
//
// The walk runs twice, with the buffers first filled with zeros and then with
// chain markers (0x46): what a chunk gives must not depend on the bytes that
// earlier chunks left past its end in the read buffer, nor may a picture keep
// bytes it did not write, so both runs must end alike, with the same last
// picture.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/archive_walk.h"
#include "driver/chunk_tables.h"
#include "fuzz_run_state.h"
#include "layouts/chunk_layouts.h"

using fuzz::require;

namespace {

constexpr std::size_t most_entries = 8;
constexpr std::size_t entry_bytes = 3;

struct WalkResult {
    WalkEnd end;
    std::int32_t pictures;
    int damaged;
    std::uint64_t last_picture;  // a hash of the last composed picture and its palette
};

std::uint64_t hash_last_picture() {
    std::uint64_t h = 14695981039346656037ull;
    const auto add = [&h](std::span<const std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    };
    const std::size_t size = static_cast<std::size_t>(run.picture_width) * static_cast<std::size_t>(run.picture_height);
    add(run.picture_buffer.first(size));
    add(run.current_palette);
    return h ^ static_cast<std::uint64_t>(run.picture_width) << 32 ^ static_cast<std::uint64_t>(run.picture_height);
}

WalkResult walk_once(const std::uint8_t* archive_bytes, std::size_t archive_size,
                     std::span<const std::uint8_t> chunk_table, std::uint8_t stale_byte) {
    fuzz::start_input(stale_byte);
    std::memset(run.read_buffer.data(), stale_byte, run.read_buffer.size());
    // A memory stream cannot be empty: an empty archive is a stream at its end.
    static const char no_bytes[1] = {};
    std::FILE* archive = archive_size == 0
                             ? fmemopen(const_cast<char*>(no_bytes), 1, "rb")
                             : fmemopen(const_cast<std::uint8_t*>(archive_bytes), archive_size, "rb");
    require(archive != nullptr);
    if (archive_size == 0) std::fgetc(archive);
    ArchiveReader reader;
    plain_archive_reader(reader, archive, "fuzz-input");
    const WalkEnd end = walk_archive(name_prefix, reader, chunk_table);
    close_archive_reader(reader);
    fuzz::check_composed_picture();
    return {end, run.picture_counter, run.damaged_items, hash_last_picture()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t entries = data[0] % (most_entries + 1);
    const std::size_t header = 1 + entries * entry_bytes;
    if (size < header) return 0;
    std::uint8_t chunk_table[chunk_count] = {};
    for (std::size_t k = 0; k < entries; ++k) {
        const std::uint8_t* entry = data + 1 + k * entry_bytes;
        const std::size_t chunk = (entry[0] | std::size_t{entry[1]} << 8) % chunk_count;
        chunk_table[chunk] = static_cast<std::uint8_t>(entry[2] % (read_buffer_bytes / sector_bytes + 1));
    }

    // Directories too long to fuzz, wherever the table puts them.
    const std::uint8_t* archive = data + header;
    const std::size_t archive_size = size - header;
    std::size_t offset = 0;
    for (std::size_t chunk = 0; chunk < chunk_count && offset < archive_size; ++chunk) {
        const std::size_t length = std::min<std::size_t>(chunk_table[chunk] * sector_bytes, archive_size - offset);
        if (length > 0 && handler_for_chunk(chunk).layout == Layout::directory &&
            fuzz::directory_too_long_to_fuzz({archive + offset, length})) {
            return -1;
        }
        offset += length;
    }

    const WalkResult zeros = walk_once(data + header, size - header, chunk_table, 0x00);
    // Without damage the walk is complete, with damage it says so, and a
    // stopped walk is the only other end.
    if (zeros.end == WalkEnd::complete) require(zeros.damaged == 0);
    if (zeros.end == WalkEnd::complete_with_damage) require(zeros.damaged > 0);

    const WalkResult markers = walk_once(data + header, size - header, chunk_table, chain_marker);
    require(markers.end == zeros.end && markers.pictures == zeros.pictures && markers.damaged == zeros.damaged);
    require(markers.last_picture == zeros.last_picture);
    return 0;
}
