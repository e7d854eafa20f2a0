// Fuzz target: the archive walk over a whole archive, every chunk at the
// length the real chunk table gives it.
//
// Input: one byte that may cut the archive short, then entries of a chunk
// number (16 bits little-endian, modulo 363), a length (24 bits
// little-endian) and that many bytes (fewer when the input ends first): the
// content of that chunk, cut at its table length. Chunks no entry names hold
// zeros, which every handler reads quickly as an empty block. The seeds are
// the test kit's sample chunks (all of them at their table lengths), and the
// mutator changes one entry's chunk with the structure-aware chunk mutator
// or moves it to another chunk number. With the cut byte's lowest bit set,
// the archive ends (cut_byte >> 1) KiB before the end of the last chunk an
// entry names, as a damaged disc may.
//
// The walk runs twice, with the buffers first filled with zeros and then with
// chain markers (0x46): what a chunk gives must not depend on the bytes that
// earlier chunks left past its end in the read buffer, nor may a picture keep
// bytes it did not write, so both runs must end alike, with the same last
// picture. Both runs' items are compared with the kit's reading of the
// archive (kit_comparison.h).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "chunk_mutator.h"
#include "driver/archive_walk.h"
#include "driver/chunk_tables.h"
#include "fuzz_run_state.h"
#include "kit_comparison.h"
#include "layouts/records.h"

using fuzz::require;

namespace {

constexpr std::size_t entry_header_bytes = 5;

struct Entry {
    std::size_t chunk = 0;
    std::vector<std::uint8_t> bytes;
};

struct WalkInput {
    std::uint8_t cut = 0;
    std::vector<Entry> entries;
};

WalkInput parse(const std::uint8_t* data, std::size_t size) {
    WalkInput input;
    if (size == 0) return input;
    input.cut = data[0];
    std::size_t at = 1;
    while (size - at >= entry_header_bytes) {
        Entry entry;
        entry.chunk = (data[at] | std::size_t{data[at + 1]} << 8) % chunk_count;
        const std::size_t length = data[at + 2] | std::size_t{data[at + 3]} << 8 | std::size_t{data[at + 4]} << 16;
        at += entry_header_bytes;
        const std::size_t taken = std::min(length, size - at);
        entry.bytes.assign(data + at, data + at + taken);
        at += taken;
        input.entries.push_back(std::move(entry));
    }
    return input;
}

std::vector<std::uint8_t> serialise(const WalkInput& input) {
    std::vector<std::uint8_t> out{input.cut};
    for (const Entry& e : input.entries) {
        const std::size_t n = e.bytes.size();
        const std::uint8_t header[entry_header_bytes] = {
            static_cast<std::uint8_t>(e.chunk), static_cast<std::uint8_t>(e.chunk >> 8), static_cast<std::uint8_t>(n),
            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16)};
        out.insert(out.end(), header, header + entry_header_bytes);
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    }
    return out;
}

std::vector<std::size_t> chunk_offsets() {
    std::vector<std::size_t> offsets(chunk_count + 1, 0);
    for (std::size_t c = 0; c < chunk_count; ++c) offsets[c + 1] = offsets[c] + chunk_sectors[c] * sector_bytes;
    return offsets;
}

// The archive, all zeros but for the chunks the input names (put back to
// zeros after each input): allocated once.
std::vector<std::uint8_t>& archive_image() {
    static std::vector<std::uint8_t> image(chunk_offsets().back());
    return image;
}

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
    const PictureView& picture = fuzz::last_picture;
    if (picture.pixels == nullptr) return h;
    const std::size_t size = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    add(std::span<const std::uint8_t>(picture.pixels, size));
    add(std::span<const std::uint8_t>(picture.palette, palette_bytes));
    return h ^ static_cast<std::uint64_t>(picture.width) << 32 ^ static_cast<std::uint64_t>(picture.height);
}

WalkResult walk_once(std::span<const std::uint8_t> archive_bytes, std::uint8_t stale_byte, OutputObserver observer) {
    fuzz::start_input(stale_byte, observer);
    std::memset(run.read_buffer.data(), stale_byte, run.read_buffer.size());
    // A memory stream cannot be empty: an empty archive is a stream at its end.
    static const char no_bytes[1] = {};
    const bool empty = archive_bytes.empty();
    void* bytes = empty ? static_cast<void*>(const_cast<char*>(no_bytes))
                        : static_cast<void*>(const_cast<std::uint8_t*>(archive_bytes.data()));
    std::FILE* archive = fmemopen(bytes, empty ? 1 : archive_bytes.size(), "rb");
    require(archive != nullptr);
    if (empty) std::fgetc(archive);
    ArchiveReader reader;
    plain_archive_reader(reader, archive, "fuzz-input");
    const WalkEnd end = walk_archive(name_prefix, reader, chunk_sectors);
    close_archive_reader(reader);
    fuzz::check_composed_picture();
    return {end, run.picture_counter, run.damaged_items, hash_last_picture()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::size_t> offsets = chunk_offsets();
    std::vector<std::uint8_t>& image = archive_image();
    const WalkInput input = parse(data, size);
    std::size_t end = image.size();
    std::size_t last_named_end = 0;
    for (const Entry& e : input.entries) {
        const std::size_t length = std::min(e.bytes.size(), offsets[e.chunk + 1] - offsets[e.chunk]);
        std::copy_n(e.bytes.begin(), length, image.begin() + static_cast<std::ptrdiff_t>(offsets[e.chunk]));
        last_named_end = std::max(last_named_end, offsets[e.chunk + 1]);
    }
    if (input.cut & 1) end = last_named_end - std::min<std::size_t>(last_named_end, static_cast<std::size_t>(input.cut >> 1) * 1024);
    const std::span<const std::uint8_t> archive(image.data(), end);

    kit::ReadOptions options;
    options.most_work_bytes = fuzz::kit_work_budget;
    const kit::ArchiveReading reading = kit::read_archive(archive, options);
    const auto compare_with_kit = [&] {
        fuzz::start_comparison(reading);
        if (reading.ends_in_chunk >= 0) fuzz::comparison.chunks_compared = reading.ends_in_chunk;
    };

    compare_with_kit();
    const WalkResult zeros = walk_once(archive, 0x00, fuzz::observe_item);
    // The walk's work, held to 32 times the input's bytes and the pixels
    // handed over, beyond one block filling the block buffer in each chunk
    // the input names (and one for the empty blocks of all the others), and
    // one decode of each distinct block the kit's reading decoded whole.
    fuzz::SeenBlocks seen;
    std::uint64_t distinct = 0;
    for (std::size_t c = 0; c < reading.chunks.size() && offsets[c] < archive.size(); ++c) {
        const std::size_t length = std::min(offsets[c + 1], archive.size()) - offsets[c];
        distinct += fuzz::distinct_decoded_bytes(reading.chunks[c], archive.subspan(offsets[c], length), seen);
    }
    fuzz::check_work(size, fuzz::output_bytes, 32, block_buffer_bytes * (input.entries.size() + 1) + distinct);
    // Without damage the walk is complete, with damage it says so, and a
    // stopped walk is the only other end: at the names' end, or where the
    // archive is cut short.
    if (zeros.end == WalkEnd::complete) require(zeros.damaged == 0);
    if (zeros.end == WalkEnd::complete_with_damage) require(zeros.damaged > 0);
    require((zeros.end == WalkEnd::stopped) ==
            (reading.ends_in_chunk >= 0 || zeros.pictures > last_nameable_number + 1));
    fuzz::finish_comparison(zeros.pictures > last_nameable_number + 1);

    compare_with_kit();
    const WalkResult markers = walk_once(archive, chain_marker, fuzz::observe_item);
    fuzz::finish_comparison(markers.pictures > last_nameable_number + 1);
    require(markers.end == zeros.end && markers.pictures == zeros.pictures && markers.damaged == zeros.damaged);
    require(markers.last_picture == zeros.last_picture);

    // Each chunk put back once, however many entries named it.
    std::vector<bool> named(chunk_count, false);
    for (const Entry& e : input.entries) named[e.chunk] = true;
    for (std::size_t c = 0; c < chunk_count; ++c)
        if (named[c]) std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(offsets[c]), offsets[c + 1] - offsets[c], 0);
    return 0;
}

// Changes one entry's chunk with the chunk mutator, or moves it to another
// chunk number; part of the time, libFuzzer's own change to the whole input.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    fuzz::Random random(seed);
    WalkInput input = parse(data, size);
    if (random() % 3 == 0 || input.entries.empty()) return LLVMFuzzerMutate(data, size, max_size);
    Entry& entry = input.entries[random() % input.entries.size()];
    const std::size_t room = max_size - std::min(max_size, size - entry.bytes.size());
    if (random() % 6 == 0) {
        entry.chunk = random() % chunk_count;
    } else if (!fuzz::mutate_chunk(entry.bytes, static_cast<int>(entry.chunk), room, random)) {
        return LLVMFuzzerMutate(data, size, max_size);
    }
    const std::vector<std::uint8_t> out = serialise(input);
    if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
    std::copy(out.begin(), out.end(), data);
    return out.size();
}
