// Compares what the tool hands to its output layer with the test kit's own
// reading of the same bytes: every composed picture (number, chunk, layout,
// method, palette number, size, pixels, palette) and every damaged item
// (number, chunk, kind of damage), in the order both meet them. The output
// observer checks each item as it comes, against the kit's item at the same
// place, so nothing of the tool's is kept.
//
// Both sides may stop early, and then only what both read is compared: the
// kit stops at its work budget (its plain decoder is not linear in hostile
// chunks), the tool where the file names run out, and the harness caps the
// pixels composed per input by making the names run out (see note_picture).
#pragma once

#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bitmap/picture_name.h"
#include "bitmap/picture_output.h"
#include "driver/shared_state.h"
#include "fuzz_run_state.h"
#include "kit/format_reader.h"

namespace fuzz {

// The kit's plain reader gives up past this much work on one input.
inline constexpr std::size_t kit_work_budget = 24u << 20;

// The bytes any reader must decode for the blocks the kit's reading of
// `chunk` decoded whole: each block of its own coded bytes once. A chain of
// distinct blocks that each fill the block buffer from a few dozen coded
// bytes costs that much whoever reads it; a block decoded again for a slot
// or a link that repeats it, at its own place or as a copy, is not in it.
// `seen` carries the blocks met in earlier chunks of the same input. Places
// are told apart first, so that thousands of slots on one block compare
// its bytes once.
struct SeenBlocks {
    std::set<std::pair<const std::uint8_t*, std::size_t>> places;
    std::unordered_set<std::string_view> coded;
};
inline std::uint64_t distinct_decoded_bytes(const kit::ChunkReading& reading, std::span<const std::uint8_t> chunk,
                                            SeenBlocks& seen) {
    std::uint64_t bytes = 0;
    for (const kit::FoundBlock& block : reading.blocks) {
        if (block.start > chunk.size() || block.consumed > chunk.size() - block.start) continue;
        const std::uint8_t* at = chunk.data() + block.start;
        if (!seen.places.emplace(at, block.consumed).second) continue;
        if (seen.coded.emplace(reinterpret_cast<const char*>(at), block.consumed).second) bytes += block.produced;
    }
    return bytes;
}

// Pixels composed per input before the harness makes the names run out: a
// full-size directory can aim thousands of slots at one large picture.
inline constexpr std::size_t most_composed_pixels = 16u << 20;

inline void require_same(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "differs from the kit's reading: %s\n", what);
    std::abort();
}

inline kit::Layout kit_layout(Layout layout) {
    switch (layout) {
        case Layout::split_picture: return kit::Layout::split;
        case Layout::plain_picture: return kit::Layout::plain;
        case Layout::picture_set: return kit::Layout::set;
        case Layout::directory: return kit::Layout::directory;
        case Layout::set_chain: return kit::Layout::set_chain;
        case Layout::split_chain: return kit::Layout::split_chain;
    }
    return kit::Layout::split;
}

// The kit's plain decoder tells only whether a block decodes: the tool's
// three ways for the coded data to go wrong are its block_unreadable, and so
// is a block that decodes past the block buffer, which the tool calls too
// large (the kit's block_too_large is only a header length past the buffer).
inline kit::Damage kit_damage(Damage damage);
inline bool same_damage(kit::Damage kit_says, Damage damage) {
    if (kit_says == kit::Damage::block_unreadable && damage == Damage::block_too_large) return true;
    return kit_says == kit_damage(damage);
}

inline kit::Damage kit_damage(Damage damage) {
    switch (damage) {
        case Damage::block_data_ends_early:
        case Damage::pair_table_overrun:
        case Damage::pair_stack_overflow: return kit::Damage::block_unreadable;
        case Damage::block_too_large: return kit::Damage::block_too_large;
        case Damage::record_outside_block: return kit::Damage::record_outside_block;
        case Damage::table_outside_block: return kit::Damage::picture_table_outside_block;
        case Damage::directory_outside_chunk: return kit::Damage::directory_outside_chunk;
        case Damage::picture_too_large: return kit::Damage::picture_too_large;
        case Damage::no_palette_number: return kit::Damage::no_palette_number;
    }
    return kit::Damage::block_unreadable;
}

struct Comparison {
    const std::vector<kit::FoundPicture>* pictures = nullptr;
    const std::vector<kit::DamagedItem>* damaged = nullptr;
    bool kit_stopped = false;
    int chunks_compared = INT_MAX;  // items of this chunk and later are not compared (the archive ends inside it)
    std::size_t pictures_seen = 0;
    std::size_t damaged_seen = 0;
    std::size_t pixels_composed = 0;
    bool capped = false;  // the harness made the names run out: later numbers are not the tool's own
};

inline Comparison comparison;

// Past the pixel cap the next numbered item finds no name, and the tool
// stops as it does at the end of the names.
inline void note_picture(const PictureView& picture) {
    comparison.pixels_composed +=
        static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    if (comparison.pixels_composed > most_composed_pixels && run.picture_counter <= last_nameable_number) {
        run.picture_counter = last_nameable_number + 1;
        comparison.capped = true;
    }
}

inline void check_picture(const PictureFacts& facts, std::int32_t number, const PictureView& picture) {
    const std::size_t at = comparison.pictures_seen++;
    if (at >= comparison.pictures->size()) return require_same(comparison.kit_stopped, "a picture the kit has not");
    const kit::FoundPicture& p = (*comparison.pictures)[at];
    require_same(p.number == number, "picture number");
    require_same(p.chunk == facts.origin.chunk, "picture chunk");
    require_same(p.layout == kit_layout(facts.origin.layout), "picture layout");
    require_same((p.method == kit::BlockMethod::lzss ? BlockMethod::lzss : BlockMethod::byte_pair) == facts.method,
                 "picture method");
    require_same(p.palette_number == facts.palette, "palette number");
    require_same(p.width == picture.width && p.height == picture.height, "picture size");
    require_same(p.pixels.size() == static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height),
                 "kit pixels");
    require_same(p.pixels.empty() || std::memcmp(p.pixels.data(), picture.pixels, p.pixels.size()) == 0, "pixels");
    require_same(std::memcmp(p.palette.data(), picture.palette, 512) == 0, "palette");
}

inline void check_damage(const PictureFacts& facts, std::int32_t number, Damage damage) {
    const std::size_t at = comparison.damaged_seen++;
    if (at >= comparison.damaged->size() || (*comparison.damaged)[at].chunk != facts.origin.chunk ||
        (*comparison.damaged)[at].number != (number == no_picture_number ? -1 : number) ||
        !same_damage((*comparison.damaged)[at].damage, damage)) {
        std::fprintf(stderr, "tool: chunk %d, number %d, %.*s\n", static_cast<int>(facts.origin.chunk),
                     static_cast<int>(number), static_cast<int>(damage_phrase(damage).size()), damage_phrase(damage).data());
        if (at < comparison.damaged->size()) {
            const kit::DamagedItem& d = (*comparison.damaged)[at];
            std::fprintf(stderr, "kit: chunk %d, number %d, %s\n", d.chunk, d.number, kit::damage_phrase(d.damage).data());
        }
    }
    if (at >= comparison.damaged->size()) return require_same(comparison.kit_stopped, "damage the kit has not");
    const kit::DamagedItem& d = (*comparison.damaged)[at];
    require_same(d.chunk == facts.origin.chunk, "damaged item's chunk");
    require_same(d.number == (number == no_picture_number ? -1 : number), "damaged item's number");
    require_same(same_damage(d.damage, damage), "kind of damage");
}

inline void observe_item(const PictureFacts& facts, std::int32_t number, std::optional<Damage> damage,
                         const PictureView* picture) {
    if (comparison.capped || facts.origin.chunk >= comparison.chunks_compared) return;
    // The item that meets the end of the names is not the kit's concern.
    if (number > last_nameable_number) return;
    if (damage) {
        check_damage(facts, number, *damage);
    } else {
        check_picture(facts, number, *picture);
        note_picture(*picture);
    }
}

// Starts a comparison with `reading` (kept by the caller until finish_comparison).
template <typename Reading>
void start_comparison(const Reading& reading) {
    comparison = {};
    comparison.pictures = &reading.pictures;
    comparison.damaged = &reading.damaged;
    comparison.kit_stopped = reading.stopped;
}

// After the tool is done: when neither side stopped early, both met the same
// number of items.
inline void finish_comparison(bool tool_stopped) {
    if (comparison.kit_stopped || tool_stopped || comparison.capped) return;
    require_same(comparison.pictures_seen == comparison.pictures->size(), "the kit has more pictures");
    require_same(comparison.damaged_seen == comparison.damaged->size(), "the kit has more damaged items");
}

}  // namespace fuzz
