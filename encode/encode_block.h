// Block encoders: the way back from decoded bytes to a compressed block that
// decode_block turns into exactly those bytes and no more.
//
// A block is an 8-byte header (byte 0 a chain marker, bytes 1-2 unread,
// byte 3 the method: 2 = LZSS, any other value = byte-pair; bytes 4-7 the
// decoded length, little-endian) followed by its coded data.
//
// The encoders keep their working areas between calls (one allocation for the
// largest block, reused), so they are for one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The most bytes a block may decode to: the buffer every block decodes into.
inline constexpr std::size_t encode_max_decoded = 393216;

// Byte-pair sub-blocks: at most this many input bytes each, so the 16-bit
// packed size always holds; pair codes nested at most this deep, so the
// expansion stack (3,584 entries) never holds more than depth + 1.
inline constexpr std::size_t byte_pair_sub_block_limit = 65535;
inline constexpr unsigned byte_pair_depth_limit = 64;

// Codes `decoded` as a whole block: header (byte 0 = 0, bytes 1-2 = 0, byte 3 =
// `method_byte`, bytes 4-7 the length) followed by its coded data, in place of
// what `out` held. Returns false when it cannot (the reason in `error`; `out`
// is then empty).
bool encode_block(std::uint8_t method_byte, std::span<const std::uint8_t> decoded, std::vector<std::uint8_t>& out,
                  std::string& error);

// The same, keeping bytes 0-3 of a block's original header (its marker, the
// two unread bytes and its method); only the length is new.
bool encode_block_like(std::span<const std::uint8_t, 8> original_header, std::span<const std::uint8_t> decoded,
                       std::vector<std::uint8_t>& out, std::string& error);

// The same, with the block's record edges as cut hints for byte-pair (LZSS
// has no cuts and ignores them). A record edge is an offset into `decoded`
// where one record ends and the next begins: a palette's start and end, a
// picture table's, a part's or element's header and its first and last pixel
// row. Bytes on either side of an edge tend to use different byte values (a
// palette's colour words beside a picture's low indices), so a sub-block that
// ends there leaves more codes free for pairs. The edges are a search aid,
// never trusted: any order, offsets outside (0, length), repeats and edges
// that are not record edges at all give a correct block, at worst no smaller.
// They are sorted ascending for best effect (an edge not past the one before
// it is skipped); more than 64 are thinned evenly.
bool encode_block_like(std::span<const std::uint8_t, 8> original_header, std::span<const std::uint8_t> decoded,
                       std::span<const std::size_t> cut_hints, std::vector<std::uint8_t>& out, std::string& error);

// The coded data alone, appended to `out`.
//
// LZSS: the shortest stream for the 4,096-byte ring that starts zero-filled
// with its write position at 4078 (matches of 3-18 bytes, 12-bit positions),
// found by dynamic programming over every position; no match runs past the end.
void encode_lzss(std::span<const std::uint8_t> decoded, std::vector<std::uint8_t>& out);

// Byte-pair: sub-blocks, each with its own pair table, the most frequent pair
// replaced by an unused code until none pays. The cuts between sub-blocks are
// the cheapest found among the encoder's own trial lengths and `cut_hints`
// (record edges, as for encode_block_like); the cost stays a few codings of
// every byte. Returns false (with the reason) only for input longer than
// encode_max_decoded.
bool encode_byte_pair(std::span<const std::uint8_t> decoded, std::vector<std::uint8_t>& out, std::string& error,
                      std::span<const std::size_t> cut_hints = {});
