#include "kit/hostile_archives.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "kit/archive_tables.h"
#include "kit/block_builder.h"
#include "kit/prng.h"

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

// A header whose length is past the block buffer and no coded data: a
// picture or an item damaged before anything is decoded.
Bytes filler_block() {
    BlockHeaderFields header;
    header.method = method_lzss;
    header.length = 0x7FFFFFFF;
    return wrap_block(header, {});
}

// A directory of `slots` slots, slot k pointing at blocks[k % blocks.size()],
// the blocks laid one after another behind the slot table.
void fill_directory_blocks(Bytes& chunk, const std::vector<Bytes>& blocks, std::size_t slots) {
    put_u16(chunk, 8, slots);
    std::vector<std::size_t> block_at;
    std::size_t at = directory_slots_at + 4 * slots;
    for (const Bytes& block : blocks) {
        block_at.push_back(at);
        std::copy(block.begin(), block.end(), chunk.begin() + static_cast<std::ptrdiff_t>(at));
        at += block.size();
    }
    for (std::size_t k = 0; k < slots; ++k) put_u32(chunk, directory_slots_at + 4 * k, block_at[k % blocks.size()]);
}

// Byte-pair codes for `decoded`: a table in which code 200 + j stands for
// 2^(j + 1) zeros, and packed codes that give runs of zeros by their binary
// digits and any other byte as itself (none of them may be 200 to 217).
constexpr unsigned first_doubling_code = 200;
constexpr unsigned doubling_codes = 18;  // up to 2^18 zeros in one code

void put_zero_run(Bytes& packed, std::size_t run) {
    if (run & 1u) packed.push_back(0);
    for (unsigned j = doubling_codes; j >= 1; --j) {
        if (run >> j & 1u) packed.push_back(static_cast<std::uint8_t>(first_doubling_code + j - 1));
    }
}

Bytes zero_runs_block(const Bytes& decoded) {
    Bytes coded = {0xFF, 0x80, static_cast<std::uint8_t>(127 + first_doubling_code - 129), 0x00, 0x00,
                   static_cast<std::uint8_t>(doubling_codes - 2)};
    for (unsigned j = 1; j < doubling_codes; ++j) {
        coded.push_back(static_cast<std::uint8_t>(first_doubling_code + j - 1));
        coded.push_back(static_cast<std::uint8_t>(first_doubling_code + j - 1));
    }
    skip_to_end(coded, first_doubling_code + doubling_codes);
    Bytes packed;
    for (std::size_t i = 0; i < decoded.size();) {
        std::size_t run = 0;
        while (i + run < decoded.size() && decoded[i + run] == 0) ++run;
        if (run != 0) {
            put_zero_run(packed, run);
            i += run;
        } else {
            packed.push_back(decoded[i++]);
        }
    }
    coded.push_back(static_cast<std::uint8_t>(packed.size() >> 8));
    coded.push_back(static_cast<std::uint8_t>(packed.size()));
    coded.insert(coded.end(), packed.begin(), packed.end());
    return byte_pair_block(static_cast<std::uint32_t>(decoded.size()), coded);
}

// The slots spent on directories when every split and plain chunk takes one
// name and nothing else does.
constexpr int directory_names = picture_names - single_picture_chunks;

}  // namespace

std::optional<HostileKind> hostile_kind_named(std::string_view name) {
    if (name == "empty-sub-blocks") return HostileKind::empty_sub_blocks;
    if (name == "zeros") return HostileKind::zeros;
    if (name == "nested") return HostileKind::nested;
    if (name == "cycle-alternating") return HostileKind::cycle_alternating;
    if (name == "cycle-distinct") return HostileKind::cycle_distinct;
    if (name == "lzss-distance-2") return HostileKind::lzss_distance_2;
    if (name == "deep-sub-blocks") return HostileKind::deep_sub_blocks;
    if (name == "split-halves") return HostileKind::split_halves;
    if (name == "random-narrow") return HostileKind::random_narrow;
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

// Code 0 is 'x' then code 0 itself; every other code is literal (skip 128
// codes to 129, given as itself, then skip past 255); one packed code 0.
// 8 + 9 bytes.
Bytes cycle_block() {
    const Bytes coded = {0x00, 'x', 0x00, 0xFF, 0x81, 0xFD, 0x00, 0x01, 0x00};
    return byte_pair_block(decoded_buffer_bytes, coded);
}

// Literals 1 and 0, then matches 2 back of 18 bytes: 1 0 1 0 ..., which
// reads as a plain picture of 2 x 1 (flag 1 at byte 4, half-width 1 and
// height 1 at 532).
Bytes lzss_distance_2_block(std::size_t bytes) {
    constexpr std::size_t ring_start = 4078;
    constexpr std::size_t match_bytes = 18;
    Bytes coded = {0x03, 1, 0};
    std::size_t op = 2;
    unsigned item = 2;  // items under the last flag byte
    for (;;) {
        const std::size_t need = item == 8 ? 3 : 2;
        if (8 + coded.size() + need > bytes || op + match_bytes > decoded_buffer_bytes) break;
        if (item == 8) {
            coded.push_back(0x00);
            item = 0;
        }
        const std::size_t position = (ring_start + op - 2) & 0xFFF;
        coded.push_back(static_cast<std::uint8_t>(position));
        coded.push_back(static_cast<std::uint8_t>((position >> 4 & 0xF0) | (match_bytes - 3)));
        op += match_bytes;
        ++item;
    }
    BlockHeaderFields header;
    header.method = method_lzss;
    header.length = static_cast<std::int32_t>(op);
    return wrap_block(header, coded);
}

// Sub-blocks whose code k is code k - 1 then a zero (code 1 two zeros), each
// packing code 255 once: 256 zeros from a walk 255 deep, 516 coded bytes.
Bytes deep_sub_blocks_block(std::size_t bytes) {
    Bytes sub_block = {0x80, 0x00, 0x00};  // skip to code 1: "0 0"
    for (unsigned code = 2; code <= 255;) {
        const unsigned run = std::min(128u, 256 - code);
        sub_block.push_back(static_cast<std::uint8_t>(run - 1));
        for (unsigned i = 0; i < run; ++i, ++code) {
            sub_block.push_back(static_cast<std::uint8_t>(code - 1));
            sub_block.push_back(0x00);
        }
    }
    sub_block.insert(sub_block.end(), {0x00, 0x01, 0xFF});
    const std::size_t count = std::min((bytes - 8) / sub_block.size(), decoded_buffer_bytes / 256);
    Bytes coded;
    for (std::size_t k = 0; k < count; ++k) coded.insert(coded.end(), sub_block.begin(), sub_block.end());
    return byte_pair_block(static_cast<std::uint32_t>(256 * count), coded);
}

// Two parts 2 pixels wide and 65,535 rows (the most the height field
// holds), zero pixels and a zero palette. The same bytes serve a split
// chunk (palette at 24, part table at 536) and a split chain (palette table
// at 8, its first slot 0: the palette at 16; part table at the slot at 4).
Bytes split_halves_block(bool chained) {
    constexpr std::size_t rows = 65535;
    constexpr std::size_t table = 536;
    constexpr std::size_t left = table + 12;
    constexpr std::size_t right = left + 8 + 2 * rows;
    Bytes decoded(right + 8 + 2 * rows, 0);
    if (chained) {
        decoded[0] = 8;
        put_u16(decoded, 4, table);
    }
    put_u16(decoded, table + 4, left - table);
    put_u32(decoded, table + 8, right - table);
    for (const std::size_t part : {left, right}) {
        put_u16(decoded, part + 4, 1);
        put_u16(decoded, part + 6, rows);
    }
    return zero_runs_block(decoded);
}

// A plain picture 6 x 65,447 (flag 0: half-width and height at 528) of
// random pixels and palette, in literal-only sub-blocks of 65,535 codes.
Bytes random_narrow_block(std::uint64_t seed) {
    constexpr std::size_t width = 6;
    constexpr std::size_t rows = 65447;
    Bytes decoded(532 + width * rows, 0);
    Prng rng{seed};
    rng.fill(std::span<std::uint8_t>(decoded).subspan(8, 512));
    rng.fill(std::span<std::uint8_t>(decoded).subspan(532));
    put_u16(decoded, 528, width / 2);
    put_u16(decoded, 530, rows);
    Bytes coded;
    for (std::size_t at = 0; at < decoded.size(); at += 0xFFFF) {
        const std::size_t n = std::min<std::size_t>(0xFFFF, decoded.size() - at);
        coded.insert(coded.end(), {0xFF, 0x80, 0xFF, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        coded.insert(coded.end(), decoded.begin() + static_cast<std::ptrdiff_t>(at),
                     decoded.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return byte_pair_block(static_cast<std::uint32_t>(decoded.size()), coded);
}

namespace {

// The blocks behind a directory's slots for the kinds built around them.
std::vector<Bytes> slot_blocks(HostileKind kind, std::size_t chunk_bytes, std::size_t slots) {
    const std::size_t half = (chunk_bytes - directory_slots_at - 4 * slots) / 2;
    switch (kind) {
        case HostileKind::cycle_alternating: return {cycle_block(), cycle_block()};
        case HostileKind::cycle_distinct: return std::vector<Bytes>(slots, cycle_block());
        case HostileKind::lzss_distance_2: return {lzss_distance_2_block(half), lzss_distance_2_block(half)};
        case HostileKind::deep_sub_blocks: return {deep_sub_blocks_block(half), deep_sub_blocks_block(half)};
        default: return {};
    }
}

// The chunks with a random picture, each behind a quarter of the slots.
constexpr int random_chunks[] = {199, 346, 347, 348};

std::size_t random_slots(int chunk) {
    for (std::size_t k = 0; k < std::size(random_chunks); ++k) {
        if (random_chunks[k] == chunk)
            return directory_names / 4 + (static_cast<int>(k) < directory_names % 4 ? 1 : 0);
    }
    return 0;
}

// Split chains share out the names left after the split and plain chunks.
constexpr int split_chain_chunks = 7;
constexpr int first_split_chain = chunk_count - split_chain_chunks;

std::size_t split_chain_pictures(int chunk) {
    const int k = chunk - first_split_chain;
    return static_cast<std::size_t>(directory_names / split_chain_chunks +
                                    (k < directory_names % split_chain_chunks ? 1 : 0));
}

Bytes names_exact_archive(HostileKind kind) {
    Bytes archive;
    archive.reserve(archive_bytes);
    const Bytes filler = filler_block();
    for (int c = 0; c < chunk_count; ++c) {
        Bytes chunk(chunk_sectors[static_cast<std::size_t>(c)] * sector_bytes, 0x00);
        const Layout layout = layout_of(c);
        if (kind == HostileKind::split_halves && layout == Layout::split) {
            const Bytes block = split_halves_block(false);
            std::copy(block.begin(), block.end(), chunk.begin());
        } else if (kind == HostileKind::split_halves && layout == Layout::split_chain) {
            const Bytes block = split_halves_block(true);
            const std::size_t count = split_chain_pictures(c);
            for (std::size_t k = 0; k < count; ++k)
                std::copy(block.begin(), block.end(), chunk.begin() + static_cast<std::ptrdiff_t>(k * block.size()));
        } else if (layout == Layout::directory) {
            if (kind == HostileKind::random_narrow) {
                const std::size_t slots = random_slots(c);
                if (slots != 0) fill_directory_blocks(chunk, {random_narrow_block(static_cast<std::uint64_t>(c))}, slots);
            } else if (kind != HostileKind::split_halves) {
                const std::size_t slots = directory_slots(c, directory_names);
                fill_directory_blocks(chunk, slot_blocks(kind, chunk.size(), slots), slots);
            }
        } else {
            std::copy(filler.begin(), filler.end(), chunk.begin());
        }
        archive.insert(archive.end(), chunk.begin(), chunk.end());
    }
    return archive;
}

}  // namespace

Bytes hostile_archive(HostileKind kind) {
    switch (kind) {
        case HostileKind::empty_sub_blocks:
        case HostileKind::zeros:
        case HostileKind::nested: break;
        default: return names_exact_archive(kind);
    }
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
