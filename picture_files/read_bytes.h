// Multi-byte fields of picture files, read at any offset. The caller has
// checked that the bytes are there.
#pragma once

#include <cstdint>
#include <span>

#include "driver/byte_order.h"

namespace picture_bytes {

inline std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) { return ::le16(b.data() + at); }
inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) { return ::le32(b.data() + at); }
inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

}  // namespace picture_bytes
