/*
 * Turns decoded bytes into a complete archive block. build_block picks the encoder the recipe
 * names, works out the length field, and hands both to wrap_block, which puts the 8-byte header in
 * front.
 */
#include "kit/block_builder.h"

#include <stdexcept>

#include "kit/byte_pair_encoder.h"
#include "kit/lzss_encoder.h"

namespace kit {

std::vector<std::uint8_t> wrap_block(const BlockHeaderFields& header, std::span<const std::uint8_t> coded) {
    std::vector<std::uint8_t> out;
    out.reserve(8 + coded.size());
    // Unsigned, so that the shifts below work on plain bits; a length of 5000 (0x1388) is written
    // as 88 13 00 00.
    const auto length = static_cast<std::uint32_t>(header.length);
    out.push_back(header.first_byte);
    out.push_back(header.unread_1);
    out.push_back(header.unread_2);
    out.push_back(header.method);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(length >> (8 * k)));
    out.insert(out.end(), coded.begin(), coded.end());
    return out;
}

std::vector<std::uint8_t> build_block(std::span<const std::uint8_t> decoded, const BlockRecipe& recipe) {
    BlockHeaderFields header;
    header.first_byte = recipe.first_byte;
    header.unread_1 = recipe.unread_1;
    header.unread_2 = recipe.unread_2;
    if (recipe.method == BlockMethod::lzss) {
        header.method = method_lzss;
        if (recipe.lzss_overshoot > 0) {
            LzssOvershoot coded = lzss_encode_with_overshoot(decoded, recipe.lzss_overshoot);
            // The encoder supplies the length here, because the last match runs past it and
            // decoded.size() would be too large.
            header.length = coded.length;
            return wrap_block(header, coded.coded);
        }
        header.length = static_cast<std::int32_t>(decoded.size());
        return wrap_block(header, lzss_encode(decoded));
    }
    // The method byte alone tells a decoder which coding follows, so byte-pair data must not carry
    // the LZSS value.
    if (recipe.byte_pair_method == method_lzss) throw std::invalid_argument("method byte 2 means LZSS");
    header.method = recipe.byte_pair_method;
    // The tail counts as decoded data: 1000 bytes with a tail of 20 give a length of 1020, while
    // the coded data grows by 25, the tail and its 5 bytes of framing.
    header.length = static_cast<std::int32_t>(decoded.size() + recipe.literal_tail.size());
    std::vector<std::uint8_t> coded = byte_pair_encode(decoded, recipe.sub_block_bytes);
    if (!recipe.literal_tail.empty()) {
        const std::vector<std::uint8_t> tail = byte_pair_literal_sub_block(recipe.literal_tail);
        coded.insert(coded.end(), tail.begin(), tail.end());
    }
    return wrap_block(header, coded);
}

std::size_t block_decoded_bytes(std::span<const std::uint8_t> decoded, const BlockRecipe& recipe) {
    return decoded.size() + (recipe.method == BlockMethod::byte_pair ? recipe.literal_tail.size() : 0);
}

}  // namespace kit
