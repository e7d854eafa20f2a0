// A deflate encoder for the rows of an indexed picture (RFC 1950 zlib
// stream of RFC 1951 deflate blocks). A general compressor searches for
// repeats everywhere; rows of palette indices repeat mostly in two places,
// the pixel before (runs of one index) and the pixel above (rows copied from
// the row before), so those two are always tried first and a short hash
// chain finds the rest. Each block gets the smallest of its dynamic Huffman
// coding, the fixed one, or stored bytes; after a block that hardly shrank,
// a growing stretch is stored without searching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The most bytes of input (filter bytes and rows) one call takes.
inline constexpr std::size_t deflate_input_limit = std::size_t{1} << 20;

// The most bytes a stream of `input_bytes` can need: every block is written
// stored when that is smaller (a frame of 5 bytes every 65,535 bytes and
// every block of a few thousand symbols), plus the stream's header and check.
constexpr std::size_t deflate_output_bound(std::size_t input_bytes) { return input_bytes + input_bytes / 1024 + 64; }

// Compresses `input` (at most deflate_input_limit bytes, rows of
// `row_bytes` each) into one zlib stream in `output`, which holds at least
// deflate_output_bound(input.size()) bytes. Gives the bytes written.
std::size_t deflate_rows(std::span<const std::uint8_t> input, std::size_t row_bytes, std::span<std::uint8_t> output);
