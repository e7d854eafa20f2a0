/*
 * Builds the sample archive on first use, then turns each compressed block the kit's reader finds
 * into a span over the archive's own bytes. On the way every block passes through three decoders,
 * whose results must match before it is filed by method. The first mismatch or damage ends the
 * process, so callers have no error to handle.
 */
#include "bench/disc_blocks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench/old_decoder.h"
#include "decode/reference_decoder.h"
#include "decode/decode_block.h"
#include "kit/format_reader.h"
#include "driver/shared_state.h"

namespace {

[[noreturn]] void fail(const char* what, int chunk) {
    std::fprintf(stderr, "disc archive, chunk %d: %s\n", chunk, what);
    std::exit(1);
}

// Decodes the block with both decoders, checks that they agree and files it
// under its method.
void take_block(DiscBlocks& out, std::span<const std::uint8_t> bytes, int chunk) {
    // Both scratch buffers are shared by all calls, so this function is not reentrant.
    static std::unique_ptr<std::uint8_t[]> expected(new std::uint8_t[block_buffer_bytes]);
    static std::unique_ptr<std::uint8_t[]> actual(new std::uint8_t[block_buffer_bytes]);
    const ReferenceResult ref = reference_decode(bytes, {expected.get(), block_buffer_bytes});
    if (!ref.ok) fail("the reference decoder finds the block damaged", chunk);
    // The fill replaces the previous block's output, so bytes the decoder fails to write cannot
    // match by luck.
    std::memset(actual.get(), 0xA5, block_buffer_bytes);
    const DecodedBlock got = decode_block(bytes, {actual.get(), block_buffer_bytes});
    if (got.fault != DecodeFault::none) fail("decode_block reports a fault", chunk);
    if (static_cast<std::size_t>(got.consumed) != ref.consumed || static_cast<std::size_t>(got.produced) != ref.produced)
        fail("decode_block's consumed or produced count differs from the reference", chunk);
    if (std::memcmp(expected.get(), actual.get(), ref.produced) != 0)
        fail("decode_block's bytes differ from the reference", chunk);
    // Without this second fill, the correct bytes left by decode_block would hide an old decoder
    // that wrote nothing.
    std::memset(actual.get(), 0x5A, block_buffer_bytes);
    const DecodedBlock old = old_decode_block(bytes, {actual.get(), block_buffer_bytes});
    if (old.fault != DecodeFault::none || old.consumed != got.consumed || old.produced != got.produced ||
        std::memcmp(expected.get(), actual.get(), ref.produced) != 0)
        fail("the old decoder differs from the reference", chunk);
    const BlockRef block{bytes, ref.produced};
    // Any method byte other than method_lzss counts as byte-pair.
    if (bytes[3] == method_lzss) {
        out.lzss.push_back(block);
        out.lzss_bytes += ref.produced;
    } else {
        out.byte_pair.push_back(block);
        out.byte_pair_bytes += ref.produced;
    }
}

// The blocks as the kit's format reader finds them through the chunks' layouts.
void find_blocks(DiscBlocks& out) {
    const std::span<const std::uint8_t> data(out.archive.data);
    kit::ReadOptions options;
    options.keep_pixels = false;
    const kit::ArchiveReading reading = kit::read_archive(data, options);
    if (!reading.damaged.empty()) fail("the kit's reader finds damage", reading.damaged.front().chunk);
    for (const kit::ChunkSpan& c : out.archive.chunks) {
        const std::span<const std::uint8_t> chunk = data.subspan(c.offset, c.length);
        // The block's end is not known here, so the span runs on to the chunk's end: start 100 in
        // a 2048-byte chunk gives 1948 bytes.
        for (const kit::FoundBlock& block : reading.chunks[static_cast<std::size_t>(c.chunk)].blocks)
            take_block(out, chunk.subspan(block.start), c.chunk);
    }
}

}  // namespace

const DiscBlocks& disc_blocks(std::uint32_t seed) {
    // Only the first call's seed counts: disc_blocks(1) followed by disc_blocks(2) returns the
    // seed 1 archive both times.
    static const DiscBlocks blocks = [seed] {
        DiscBlocks b;
        kit::SampleOptions options;
        options.disc = true;
        b.archive = kit::build_sample_archive(seed, options);
        // Needs the archive in place first, as the spans point into its data; copying b afterwards
        // would leave them pointing at the old storage.
        find_blocks(b);
        return b;
    }();
    return blocks;
}
