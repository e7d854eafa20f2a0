// The disc-sized sample archive as the benchmarks use it: built once, and
// every compressed block in it found and sorted by method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kit/sample_archive.h"

struct BlockRef {
    std::span<const std::uint8_t> bytes;  // from the block's header to its chunk's end
    std::size_t decoded = 0;              // bytes the block decodes to
};

struct DiscBlocks {
    kit::SampleArchive archive;
    std::vector<BlockRef> lzss;
    std::vector<BlockRef> byte_pair;
    std::size_t lzss_bytes = 0;       // decoded bytes of all LZSS blocks
    std::size_t byte_pair_bytes = 0;  // and of all byte-pair blocks
};

// The archive of `dat2bmp-kit sample DIR --disc --seed SEED`, with its blocks
// found by the kit's format reader. Every block is decoded with the reference
// decoder, decode_block and the old decoder (bench/old_decoder.h); a
// difference in bytes, consumed count or a fault stops the program, so no
// benchmark runs on a wrong decoder.
const DiscBlocks& disc_blocks(std::uint32_t seed = 1);
