// Structure-aware mutation of one chunk's bytes, for the layout and walk
// targets' LLVMFuzzerCustomMutator. Random changes to coded bytes mostly
// break the coded stream, so the records behind the coder are rarely
// reached. This mutator decodes a block of the chunk with the plain decoder
// (through the kit's reader, which also finds where each block starts),
// changes one record field in the decoded bytes (a size, an offset, a count,
// a palette slot, the decoded length) or one byte of the chunk's own
// structure (a directory slot or count, a chain marker), codes the block
// again with the kit's encoders and puts it back in place. Part of the time,
// and whenever the chunk holds no block that decodes, it leaves the change to
// libFuzzer's own mutations.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "kit/archive_tables.h"
#include "kit/block_builder.h"
#include "kit/format_reader.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace fuzz {

using Random = std::minstd_rand;

// The chunk numbers that hold `layout`; `selector` picks one of them.
inline int chunk_of_layout(kit::Layout layout, std::uint8_t selector) {
    std::vector<int> chunks;
    for (int c = 0; c < kit::chunk_count; ++c)
        if (kit::layout_of(c) == layout) chunks.push_back(c);
    return chunks[selector % chunks.size()];
}

struct Field {
    std::size_t at = 0;
    int width = 0;  // bytes, little-endian
};

inline std::size_t get_le(std::span<const std::uint8_t> b, std::size_t at, int width) {
    std::size_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | (at + static_cast<std::size_t>(i) < b.size() ? b[at + static_cast<std::size_t>(i)] : 0);
    return v;
}

inline void put_le(std::span<std::uint8_t> b, std::size_t at, int width, std::size_t value) {
    for (int i = 0; i < width && at + static_cast<std::size_t>(i) < b.size(); ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The record fields of a decoded block of `layout` that lie inside it: the
// offset slots, counts, half-widths and heights a reader follows.
inline std::vector<Field> record_fields(kit::Layout layout, std::span<const std::uint8_t> d, Random& random) {
    std::vector<Field> fields;
    const auto add = [&](std::size_t at, int width) {
        if (at < d.size()) fields.push_back({at, width});
    };
    const auto slot = [&](std::size_t at) { return get_le(d, at, 3); };
    const auto part = [&](std::size_t at) {
        add(at + 4, 2);
        add(at + 6, 2);
    };
    // A few of a table's entries, the first and some at random.
    const auto some = [&](std::size_t count, auto&& visit) {
        for (std::size_t i = 0; i < std::min<std::size_t>(count, 3); ++i) visit(i);
        for (int k = 0; k < 3 && count > 3; ++k) visit(random() % count);
    };
    switch (layout) {
        case kit::Layout::split:
            add(536 + 4, 3);
            add(536 + 8, 3);
            part(536 + slot(536 + 4));
            part(536 + slot(536 + 8));
            break;
        case kit::Layout::plain:
        case kit::Layout::directory:
            add(4, 1);
            for (std::size_t at : {528, 530, 532, 534}) add(at, 2);
            break;
        case kit::Layout::set:
        case kit::Layout::set_chain: {
            add(0, 3);
            add(4, 3);
            const std::size_t palettes = slot(0);
            const std::size_t table = slot(4);
            add(palettes, 2);
            some(get_le(d, palettes, 2), [&](std::size_t k) { add(palettes + 4 + 4 * k, 3); });
            add(table, 2);
            some(get_le(d, table, 2), [&](std::size_t i) {
                add(table + 4 + 4 * i, 3);
                part(table + slot(table + 4 + 4 * i));
            });
            break;
        }
        case kit::Layout::split_chain: {
            add(0, 3);
            add(4, 3);
            const std::size_t palettes = slot(0);
            const std::size_t table = slot(4);
            add(palettes + 4, 3);
            add(table + 4, 3);
            add(table + 8, 3);
            part(table + slot(table + 4));
            part(table + slot(table + 8));
            break;
        }
    }
    return fields;
}

// A new value for a field: near the old one, at an edge, near the block's
// size, another field's value, or anything.
inline std::size_t new_value(std::size_t old, int width, std::size_t block_size, const std::vector<Field>& fields,
                             std::span<const std::uint8_t> d, Random& random) {
    const std::size_t top = (std::size_t{1} << (8 * width)) - 1;
    switch (random() % 7) {
        case 0: return old + 1 + random() % 16;
        case 1: return old - 1 - random() % 16;
        case 2: return (random() % 2) ? 0 : top;
        case 3: return block_size - random() % 16;
        case 4: {
            const Field& other = fields[random() % fields.size()];
            return get_le(d, other.at, other.width);
        }
        case 5: return old * 2 + random() % 2;
        default: return random();
    }
}

// Changes the decoded bytes of one block.
inline void mutate_decoded(kit::Layout layout, std::vector<std::uint8_t>& d, Random& random) {
    const std::vector<Field> fields = record_fields(layout, d, random);
    const unsigned choice = random() % 8;
    if (choice < 5 && !fields.empty()) {
        const Field& f = fields[random() % fields.size()];
        const std::size_t value = new_value(get_le(d, f.at, f.width), f.width, d.size(), fields, d, random);
        put_le(d, f.at, f.width, value);
    } else if (choice == 5) {
        // The decoded length: shorter, or longer by bytes of some pattern.
        if (random() % 2 && !d.empty()) {
            d.resize(random() % d.size());
        } else {
            const std::size_t more = std::min<std::size_t>(1 + random() % 4096, kit::block_buffer_bytes - std::min(d.size(), kit::block_buffer_bytes));
            d.resize(d.size() + more, static_cast<std::uint8_t>(random()));
        }
    } else if (!d.empty()) {
        // Any byte: a colour, a pixel, a flag.
        for (unsigned n = 1 + random() % 4; n > 0; --n) d[random() % d.size()] = static_cast<std::uint8_t>(random());
    }
}

// Codes `d` again as a block like the one it came from (first byte, method),
// now and then with the other method or other sub-blocks.
inline std::vector<std::uint8_t> recode(std::span<const std::uint8_t> d, std::span<const std::uint8_t> old_header,
                                        Random& random) {
    kit::BlockRecipe recipe;
    recipe.first_byte = old_header[0];
    recipe.unread_1 = old_header[1];
    recipe.unread_2 = old_header[2];
    const bool lzss = (old_header[3] == kit::method_lzss) != (random() % 8 == 0);
    recipe.method = lzss ? kit::BlockMethod::lzss : kit::BlockMethod::byte_pair;
    recipe.byte_pair_method = old_header[3] == kit::method_lzss ? 0 : old_header[3];
    static constexpr std::size_t sub_blocks[] = {5000, 5000, 5000, 300, 65535, 17};
    recipe.sub_block_bytes = sub_blocks[random() % std::size(sub_blocks)];
    return kit::build_block(d, recipe);
}

// The chunk's own structure: a directory's count or slots, a chain's marker.
inline void mutate_structure(kit::Layout layout, std::vector<std::uint8_t>& chunk, const kit::ChunkReading& reading,
                             Random& random) {
    if (layout == kit::Layout::directory && chunk.size() >= 12) {
        const std::size_t count = get_le(chunk, 8, 2);
        const std::size_t slots = std::min(count, (chunk.size() - 12) / 4);
        if (random() % 3 == 0 || slots == 0) {
            put_le(chunk, 8, 2, random() % 2 ? count + 1 + random() % 4 : count - 1 - random() % 2);
        } else {
            // A slot aimed where another one points, at a block's start, or just off it.
            const std::size_t k = random() % slots;
            std::size_t value = get_le(chunk, 12 + 4 * (random() % slots), 3);
            if (random() % 3 == 0 && !reading.blocks.empty()) value = reading.blocks[random() % reading.blocks.size()].start;
            if (random() % 4 == 0) value += random() % 9 - 4;
            put_le(chunk, 12 + 4 * k, 3, value);
        }
        return;
    }
    if (reading.blocks.empty()) return;
    const kit::FoundBlock& block = reading.blocks[random() % reading.blocks.size()];
    const std::size_t after = block.start + block.consumed;
    // The byte after a block says whether a chain goes on; a block's own first
    // byte is the marker its predecessor's reader looked at.
    const std::size_t at = random() % 2 ? after : block.start;
    if (at < chunk.size()) chunk[at] = chunk[at] == kit::chain_marker ? static_cast<std::uint8_t>(random()) : kit::chain_marker;
}

// One structure-aware change to `chunk` (of chunk number `chunk_number`),
// kept within `max_size` bytes; false when it found no block to change.
inline bool mutate_chunk(std::vector<std::uint8_t>& chunk, int chunk_number, std::size_t max_size, Random& random) {
    const kit::Layout layout = kit::layout_of(chunk_number);
    kit::ReadOptions options;
    options.keep_decoded = true;
    options.keep_pixels = false;
    options.most_work_bytes = 8u << 20;
    const kit::ChunkReading reading = kit::read_chunk(chunk, chunk_number, 0, options);
    if (random() % 4 == 0) {
        mutate_structure(layout, chunk, reading, random);
        return true;
    }
    if (reading.blocks.empty()) return false;
    const kit::FoundBlock& block = reading.blocks[random() % reading.blocks.size()];
    std::vector<std::uint8_t> decoded = block.decoded;
    // An LZSS block may decode past its length: the reader reads no further.
    decoded.resize(std::min(decoded.size(), block.length));
    mutate_decoded(layout, decoded, random);
    const std::vector<std::uint8_t> coded =
        recode(decoded, std::span<const std::uint8_t>(chunk).subspan(block.start, 8), random);

    std::vector<std::uint8_t> changed(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(block.start));
    changed.insert(changed.end(), coded.begin(), coded.end());
    changed.insert(changed.end(), chunk.begin() + static_cast<std::ptrdiff_t>(block.start + block.consumed), chunk.end());
    // A directory's slots past the block move with what follows it.
    if (layout == kit::Layout::directory && changed.size() >= 12) {
        const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(coded.size()) - static_cast<std::ptrdiff_t>(block.consumed);
        const std::size_t slots = std::min(get_le(changed, 8, 2), (changed.size() - 12) / 4);
        for (std::size_t k = 0; k < slots; ++k) {
            const std::size_t value = get_le(changed, 12 + 4 * k, 3);
            if (value > block.start) put_le(changed, 12 + 4 * k, 3, static_cast<std::size_t>(static_cast<std::ptrdiff_t>(value) + shift));
        }
    }
    if (changed.size() > max_size) changed.resize(max_size);
    chunk = std::move(changed);
    return true;
}

// The custom mutator's body for an input that is one chunk of `chunk_number`.
inline std::size_t mutate_chunk_input(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed,
                                      int chunk_number) {
    Random random(seed);
    if (random() % 3 == 0) return LLVMFuzzerMutate(data, size, max_size);
    std::vector<std::uint8_t> chunk(data, data + size);
    if (!mutate_chunk(chunk, chunk_number, max_size, random)) return LLVMFuzzerMutate(data, size, max_size);
    std::copy(chunk.begin(), chunk.end(), data);
    return chunk.size();
}

}  // namespace fuzz
