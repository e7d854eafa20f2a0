// What the inventory and the messages say of an item: the layout of the
// chunk it came from and the coding method of its block.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

enum class Layout : std::uint8_t { split_picture, plain_picture, picture_set, directory, set_chain, split_chain };

// The inventory's name of a layout.
std::string_view layout_name(Layout layout);

enum class BlockMethod : std::uint8_t { unknown, lzss, byte_pair };

inline constexpr std::size_t method_byte_at = 3;  // in a block's header

// The method byte of the block at the start of `source` (byte 3 of its
// header: 2 is LZSS, anything else byte-pair); unknown when it is too short.
BlockMethod block_method(std::span<const std::uint8_t> source);

// "lzss", "byte-pair", or "-" when unknown.
std::string_view method_name(BlockMethod method);
