// Archives made to be slow: every chunk at its table length, 363 chunks,
// 32 MB, each built around one block that costs much to decode and is named
// again and again. The tool must get through each in about the time of an
// intact disc-sized archive; none holds a picture worth writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kit {

enum class HostileKind : std::uint8_t {
    // A byte-pair block of tens of thousands of sub-blocks that produce
    // nothing (an all-literal table, packed size 0) up to the chunk's end,
    // behind directories whose thousands of slots all point at it.
    empty_sub_blocks,
    // One 53-byte byte-pair block that expands to 393,216 zeros (a 0 x 0
    // picture) behind every slot of every directory, repeated end to end in
    // every chain.
    zeros,
    // A block whose pairs nest 255 deep, expanding to 393,216 zeros, behind
    // every slot and repeated in every chain.
    nested,
    // The kinds below spend the 9,216 names exactly. Where a chunk holds
    // nothing of the kind, a split or plain chunk holds a block whose length
    // is past the block buffer (a damaged picture, rejected unread), a set
    // or chain chunk the same (an item without a number) and a directory no
    // slots.
    //
    // Directory slots alternating between two copies of a 17-byte byte-pair
    // block whose one pair code is its own right half: its walk never ends,
    // and fails only at the end of the block buffer.
    cycle_alternating,
    // The same block, a copy of its own behind every slot.
    cycle_distinct,
    // Directory slots alternating between two copies of an LZSS block of
    // distance-2 matches of 18 bytes, as long as two fit the chunk (up to
    // the block buffer): a valid 2 x 1 picture.
    lzss_distance_2,
    // Directory slots alternating between two copies of a byte-pair block of
    // sub-blocks that each nest 255 deep and expand one code: 256 zeros per
    // 516 coded bytes, a valid picture of no pixels.
    deep_sub_blocks,
    // Split pictures of two parts 2 pixels wide and 98,163 rows (the whole
    // block buffer), in every split chunk and as blocks of the split chains.
    split_halves,
    // Pictures 6 pixels wide and 65,447 rows of random pixels (the whole
    // block buffer) behind every slot of the four directories that hold one
    // uncompressed.
    random_narrow,
};

// "empty-sub-blocks", "zeros", "nested", "cycle-alternating",
// "cycle-distinct", "lzss-distance-2", "deep-sub-blocks", "split-halves",
// "random-narrow".
std::optional<HostileKind> hostile_kind_named(std::string_view name);

std::vector<std::uint8_t> hostile_archive(HostileKind kind);

// The blocks they are built from, header included.
std::vector<std::uint8_t> empty_sub_blocks_block(std::size_t bytes);
std::vector<std::uint8_t> zeros_block();
std::vector<std::uint8_t> nested_block();
std::vector<std::uint8_t> cycle_block();
// At most `bytes` long, and no longer than the block buffer allows.
std::vector<std::uint8_t> lzss_distance_2_block(std::size_t bytes);
std::vector<std::uint8_t> deep_sub_blocks_block(std::size_t bytes);
// A split picture's block; `chained` lays it out as a split chain's block.
std::vector<std::uint8_t> split_halves_block(bool chained);
std::vector<std::uint8_t> random_narrow_block(std::uint64_t seed);

}  // namespace kit
