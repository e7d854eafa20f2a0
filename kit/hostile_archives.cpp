#include "kit/hostile_archives.h"

#include <algorithm>
#include <cstring>

#include "kit/archive_tables.h"
#include "kit/block_builder.h"

namespace kit {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t decoded_buffer_bytes = 393216;  // the tool's block buffer
constexpr std::size_t directory_slots_at = 12;
constexpr std::uint8_t method_byte_pair = 0;

// A sub-block whose table leaves every code literal (skip 128 codes, code 128
// as itself, skip past 255) and whose packed size is 0.
constexpr std::uint8_t empty_sub_block[] = {0xFF, 0x80, 0xFF, 0x00, 0x00};

Bytes byte_pair_block(std::uint32_t length, const Bytes& coded) {
    BlockHeaderFields header;
    header.first_byte = chain_marker;  // a chain's blocks may all start so; the first one's is not read
    header.method = method_byte_pair;
    header.length = static_cast<std::int32_t>(length);
    return wrap_block(header, coded);
}

// The pair table's skips: a count byte of 128 + k - 1 skips k codes, and is
// followed by one entry, here the code reached given as itself.
void skip_to_end(Bytes& table, unsigned code) {
    while (256 - code > 128) {
        table.push_back(0xFF);
        code += 128;
        table.push_back(static_cast<std::uint8_t>(code));
        ++code;
    }
    if (code < 256) table.push_back(static_cast<std::uint8_t>(127 + 256 - code));
}

void put_u16(Bytes& bytes, std::size_t at, std::size_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(Bytes& bytes, std::size_t at, std::size_t value) {
    put_u16(bytes, at, value & 0xFFFF);
    put_u16(bytes, at + 2, value >> 16);
}

// A directory of `slots` slots, all pointing at `block`, which follows the
// slot table.
void fill_directory(Bytes& chunk, const Bytes& block, std::size_t slots) {
    const std::size_t block_at = directory_slots_at + 4 * slots;
    put_u16(chunk, 8, slots);
    for (std::size_t k = 0; k < slots; ++k) put_u32(chunk, directory_slots_at + 4 * k, block_at);
    std::copy(block.begin(), block.end(), chunk.begin() + static_cast<std::ptrdiff_t>(block_at));
}

// `block` end to end from the chunk's start, as often as it fits whole in
// `bytes`; the zero byte after the last ends the chain.
void fill_chain(Bytes& chunk, const Bytes& block, std::size_t bytes) {
    for (std::size_t at = 0; at + block.size() <= std::min(bytes, chunk.size() - 1); at += block.size()) {
        std::copy(block.begin(), block.end(), chunk.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

bool is_directory(int chunk) { return layout_of(chunk) == Layout::directory; }
bool is_set_chain(int chunk) { return layout_of(chunk) == Layout::set_chain; }
bool is_split_chain(int chunk) { return layout_of(chunk) == Layout::split_chain; }

// The names run from DATA000 to DATAZFF: a run that comes to a picture past
// them stops there. The archive spends them all, and no more, so that the
// tool goes through every chunk: one for each split and plain chunk, one for
// each block of a split chain, the rest for the directories' slots, spread
// over them evenly.
constexpr int picture_names = 36 * 256;
constexpr int single_picture_chunks = 153;  // chunks 0 to 152
constexpr int directory_chunks = 163;       // chunks 187 to 349
constexpr std::size_t split_chain_blocks = 8;

std::size_t directory_slots(int chunk, int slots_in_all) {
    const int k = chunk - 187;
    return static_cast<std::size_t>(slots_in_all / directory_chunks + (k < slots_in_all % directory_chunks ? 1 : 0));
}

}  // namespace

std::optional<HostileKind> hostile_kind_named(std::string_view name) {
    if (name == "empty-sub-blocks") return HostileKind::empty_sub_blocks;
    if (name == "zeros") return HostileKind::zeros;
    if (name == "nested") return HostileKind::nested;
    return std::nullopt;
}

// The length asks for one byte, which none of the sub-blocks gives: the
// decoder reads them all, up to the end of its source.
Bytes empty_sub_blocks_block(std::size_t bytes) {
    Bytes coded;
    while (coded.size() + sizeof empty_sub_block <= bytes - 8) {
        coded.insert(coded.end(), std::begin(empty_sub_block), std::end(empty_sub_block));
    }
    return byte_pair_block(1, coded);
}

// Code 1 is two zeros, code k two of code k - 1: code 18 is 262,144 zeros and
// code 17 131,072, together the whole buffer. 8 + 45 bytes.
Bytes zeros_block() {
    Bytes coded = {0x80, 0x00, 0x00, 16};  // skip to code 1: "0 0"; then a run of 17 entries
    for (unsigned k = 2; k <= 18; ++k) {
        coded.push_back(static_cast<std::uint8_t>(k - 1));
        coded.push_back(static_cast<std::uint8_t>(k - 1));
    }
    skip_to_end(coded, 19);
    coded.insert(coded.end(), {0x00, 0x02, 18, 17});
    return byte_pair_block(decoded_buffer_bytes, coded);
}

// Code k is code k - 1 then a zero, for k from 1 to 255: code 255 is 256
// zeros whose walk goes 255 pairs deep. 1,536 of them fill the buffer.
Bytes nested_block() {
    Bytes coded = {0x80, 0x00, 0x00};  // skip to code 1: "0 0"
    for (unsigned code = 2; code <= 255;) {
        const unsigned run = std::min(128u, 256 - code);
        coded.push_back(static_cast<std::uint8_t>(run - 1));
        for (unsigned i = 0; i < run; ++i, ++code) {
            coded.push_back(static_cast<std::uint8_t>(code - 1));
            coded.push_back(0x00);
        }
    }
    const std::size_t packed = decoded_buffer_bytes / 256;
    coded.push_back(static_cast<std::uint8_t>(packed >> 8));
    coded.push_back(static_cast<std::uint8_t>(packed));
    coded.insert(coded.end(), packed, 255);
    return byte_pair_block(decoded_buffer_bytes, coded);
}

Bytes hostile_archive(HostileKind kind) {
    Bytes archive;
    archive.reserve(archive_bytes);
    const bool empty = kind == HostileKind::empty_sub_blocks;
    const Bytes small_block = kind == HostileKind::zeros ? zeros_block() : nested_block();
    // Where the block is damaged (empty sub-blocks never reach their length)
    // a split chain ends after its first block, listed without a number.
    const int chain_pictures = empty ? 0 : 7 * static_cast<int>(split_chain_blocks);
    const int slots_in_all = picture_names - single_picture_chunks - chain_pictures;
    for (int c = 0; c < chunk_count; ++c) {
        Bytes chunk(chunk_sectors[static_cast<std::size_t>(c)] * sector_bytes, 0x00);
        if (is_directory(c)) {
            const std::size_t slots = directory_slots(c, slots_in_all);
            const Bytes block = empty ? empty_sub_blocks_block(chunk.size() - directory_slots_at - 4 * slots)
                                      : small_block;
            fill_directory(chunk, block, slots);
        } else if (empty) {
            const Bytes block = empty_sub_blocks_block(chunk.size());
            std::copy(block.begin(), block.end(), chunk.begin());
        } else if (is_set_chain(c)) {
            fill_chain(chunk, small_block, chunk.size());  // no pictures in them: as often as it fits
        } else if (is_split_chain(c)) {
            fill_chain(chunk, small_block, split_chain_blocks * small_block.size());
        } else {
            std::copy(small_block.begin(), small_block.end(), chunk.begin());
        }
        archive.insert(archive.end(), chunk.begin(), chunk.end());
    }
    return archive;
}

}  // namespace kit
