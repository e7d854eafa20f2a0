/*
 * Gives layouts and coding methods their short printed names, and tells a block's method from its
 * header alone, before anything is decoded.
 */
#include "layouts/item_kinds.h"

#include "decode/decode_block.h"

std::string_view layout_name(Layout layout) {
    switch (layout) {
        case Layout::split_picture: return "split";
        case Layout::plain_picture: return "plain";
        case Layout::picture_set: return "set";
        case Layout::directory: return "directory";
        case Layout::set_chain: return "set-chain";
        case Layout::split_chain: return "split-chain";
    }
    return "-";
}

BlockMethod block_method(std::span<const std::uint8_t> source) {
    // Byte 3 is read next, so a source of three bytes or fewer, an empty one included, has no
    // known method.
    if (source.size() < 4) return BlockMethod::unknown;
    return source[method_byte_at] == method_lzss ? BlockMethod::lzss : BlockMethod::byte_pair;
}

std::string_view method_name(BlockMethod method) {
    switch (method) {
        case BlockMethod::lzss: return "lzss";
        case BlockMethod::byte_pair: return "byte-pair";
        case BlockMethod::unknown: break;
    }
    return "-";
}
