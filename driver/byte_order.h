// Multi-byte values of the archive and of the files around it (disc images,
// picture files): little-endian, assembled from single bytes at any, also
// odd, offset. The caller has checked that the bytes are there.
#pragma once

#include <cstdint>

inline std::uint32_t le16(const std::uint8_t* p) { return p[0] | std::uint32_t{p[1]} << 8; }
inline std::uint32_t le24(const std::uint8_t* p) { return le16(p) | std::uint32_t{p[2]} << 16; }
inline std::uint32_t le32(const std::uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
