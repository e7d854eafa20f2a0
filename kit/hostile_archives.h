// Archives made to be slow: every chunk at its table length, 363 chunks,
// 32 MB, each built around one block that costs much to decode and is named
// again and again. The tool must get through each in about the time of an
// intact disc-sized archive; none holds a picture worth writing.
#pragma once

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
};

// "empty-sub-blocks", "zeros", "nested".
std::optional<HostileKind> hostile_kind_named(std::string_view name);

std::vector<std::uint8_t> hostile_archive(HostileKind kind);

// The blocks they are built from, header included.
std::vector<std::uint8_t> empty_sub_blocks_block(std::size_t bytes);
std::vector<std::uint8_t> zeros_block();
std::vector<std::uint8_t> nested_block();

}  // namespace kit
