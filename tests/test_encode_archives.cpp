// Every block of the kit's sample archives (three seeds) and of its
// disc-sized archive coded again by the tool's encoders with the block's own
// header, as --pack codes a changed block: each coding must decode back
// exactly, with the fast and the plain decoder, and be no larger than the
// block the archive holds, so that a chunk whose pictures are put back as
// they were always fits. The byte-pair encoder is given the block's record
// edges as the kit's own reader finds them.
//
// The table printed (and recorded as the test's "table" property) gives,
// per archive and method, the stored bytes against the tool's, the ratio's
// median, 90th percentile and worst block, and the encoders' time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "decode/decode_block.h"
#include "decode/reference_decoder.h"
#include "encode/encode_block.h"
#include "kit/archive_tables.h"
#include "kit/format_reader.h"
#include "kit/sample_archive.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Recoded {
    int chunk = 0;
    std::size_t block = 0;  // in its chunk, in the order read
    kit::BlockMethod method = kit::BlockMethod::lzss;
    std::size_t stored = 0;  // the archive's coded bytes, header included
    std::size_t ours = 0;
    bool decodes_back = false;
};

struct ArchiveRecoding {
    std::vector<Recoded> blocks;
    double lzss_seconds = 0;
    double byte_pair_seconds = 0;
};

bool decodes_back(const Bytes& block, std::span<const std::uint8_t> decoded) {
    Bytes fast(decoded.size());
    const DecodedBlock f = decode_block(block, fast);
    if (f.fault != DecodeFault::none || static_cast<std::size_t>(f.consumed) != block.size() ||
        static_cast<std::size_t>(f.produced) != decoded.size() || !std::equal(fast.begin(), fast.end(), decoded.begin()))
        return false;
    Bytes plain(decoded.size());
    const ReferenceResult r = reference_decode(block, plain);
    return r.ok && r.consumed == block.size() && r.produced == decoded.size() &&
           std::equal(plain.begin(), plain.end(), decoded.begin());
}

ArchiveRecoding recode_every_block(const Bytes& archive) {
    kit::ReadOptions options;
    options.keep_decoded = true;
    options.keep_pixels = false;
    const kit::ArchiveReading reading = kit::read_archive(archive, options);
    ArchiveRecoding result;
    Bytes coded;
    std::string error;
    std::size_t chunk_start = 0;
    for (std::size_t c = 0; c < reading.chunks.size(); ++c) {
        const kit::ChunkReading& chunk = reading.chunks[c];
        for (std::size_t b = 0; b < chunk.blocks.size(); ++b) {
            const kit::FoundBlock& found = chunk.blocks[b];
            const std::span<const std::uint8_t, 8> header(archive.data() + chunk_start + found.start, 8);
            // An LZSS block that overshoots decoded more than its length: only
            // the length is the block's.
            const std::span<const std::uint8_t> decoded(found.decoded.data(), found.length);
            const auto began = std::chrono::steady_clock::now();
            const bool ok = encode_block_like(header, decoded, found.record_edges, coded, error);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            (found.method == kit::BlockMethod::lzss ? result.lzss_seconds : result.byte_pair_seconds) += seconds;
            Recoded r{static_cast<int>(c), b, found.method, found.consumed, coded.size(), false};
            r.decodes_back = ok && decodes_back(coded, decoded);
            result.blocks.push_back(r);
        }
        chunk_start += kit::chunk_sectors[c] * kit::sector_bytes;
    }
    return result;
}

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

// One row: blocks, bytes stored and ours, ratio median, p90, worst, blocks
// larger than stored, seconds.
void table_row(std::ostringstream& table, const std::string& archive, kit::BlockMethod method,
               const ArchiveRecoding& recoding) {
    std::vector<double> ratios;
    std::size_t stored = 0, ours = 0, larger = 0;
    const Recoded* worst = nullptr;
    for (const Recoded& r : recoding.blocks) {
        if (r.method != method) continue;
        ratios.push_back(static_cast<double>(r.ours) / static_cast<double>(r.stored));
        stored += r.stored;
        ours += r.ours;
        if (r.ours > r.stored) ++larger;
        if (worst == nullptr || r.ours * worst->stored > worst->ours * r.stored) worst = &r;
    }
    char line[256];
    std::snprintf(line, sizeof line, "%-10s %-9s %6zu %11zu %11zu %7.3f %7.3f %7.3f %7zu %8.2f  chunk %d\n",
                  archive.c_str(), std::string(kit::method_name(method)).c_str(), ratios.size(), stored, ours,
                  quantile(ratios, 0.5), quantile(ratios, 0.9), ratios.empty() ? 0.0 : quantile(ratios, 1.0), larger,
                  method == kit::BlockMethod::lzss ? recoding.lzss_seconds : recoding.byte_pair_seconds,
                  worst ? worst->chunk : -1);
    table << line;
}

TEST(EncodeArchives, EveryBlockCodesNoLargerThanStoredAndDecodesBack) {
    struct Archive {
        std::string name;
        std::uint32_t seed;
        bool disc;
    };
    const Archive archives[] = {{"sample 1", 1, false}, {"sample 2", 2, false}, {"sample 3", 3, false},
                                {"disc", 1, true}};
    std::ostringstream table;
    table << "archive    method    blocks      stored        ours  median     p90   worst  larger  seconds  worst in\n";
    for (const Archive& a : archives) {
        kit::SampleOptions options;
        options.disc = a.disc;
        const ArchiveRecoding recoding = recode_every_block(kit::build_sample_archive(a.seed, options).data);
        ASSERT_FALSE(recoding.blocks.empty()) << a.name;
        for (const Recoded& r : recoding.blocks) {
            const std::string where = a.name + ", chunk " + std::to_string(r.chunk) + ", block " +
                                      std::to_string(r.block) + " (" + std::string(kit::method_name(r.method)) + ")";
            EXPECT_TRUE(r.decodes_back) << where << ": the coding does not decode back to the block's bytes";
            EXPECT_LE(r.ours, r.stored) << where;
        }
        for (const kit::BlockMethod method : {kit::BlockMethod::lzss, kit::BlockMethod::byte_pair})
            table_row(table, a.name, method, recoding);
    }
    std::cout << table.str();
    ::testing::Test::RecordProperty("table", table.str());
}

}  // namespace
