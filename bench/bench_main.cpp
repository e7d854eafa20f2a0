// Benchmarks on the disc-sized sample archive: the block decoder beside the
// plain reference decoder on the same blocks, the bitmap writer alone, and a
// whole walk in-process. Files go to $DAT2BMP_BENCH_DIR, by default a folder
// in /dev/shm, so that disk write-back does not hide the cost.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "bench/disc_blocks.h"
#include "bench/old_decoder.h"
#include "decode/reference_decoder.h"
#include "bitmap/bitmap_writer.h"
#include "bitmap/picture_output.h"
#include "decode/decode_block.h"
#include "encode/encode_block.h"
#include "driver/archive_walk.h"
#include "driver/chunk_tables.h"
#include "driver/run_buffers.h"
#include "driver/shared_state.h"
#include "kit/hostile_archives.h"

namespace {

std::filesystem::path bench_folder() {
    static const std::filesystem::path folder = [] {
        const char* chosen = std::getenv("DAT2BMP_BENCH_DIR");
        std::filesystem::path p = chosen && *chosen ? chosen
                                  : std::filesystem::is_directory("/dev/shm") ? "/dev/shm/dat2bmp-bench/in-process"
                                                                              : "/tmp/dat2bmp-bench/in-process";
        std::filesystem::create_directories(p);
        return p;
    }();
    return folder;
}

std::uint8_t* destination() {
    static std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[block_buffer_bytes]);
    return buffer.get();
}

// Decodes every block once per iteration with `decode` (the tool's decoder or
// the reference), counting decoded bytes and blocks.
template <typename Decode>
void decode_each(benchmark::State& state, const std::vector<BlockRef>& blocks, std::size_t decoded_bytes,
                 Decode decode) {
    std::uint8_t* out = destination();
    for (auto _ : state) {
        for (const BlockRef& b : blocks) {
            const auto r = decode(b.bytes, std::span<std::uint8_t>(out, block_buffer_bytes));
            benchmark::DoNotOptimize(r);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * decoded_bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blocks.size()));  // blocks
}

void decode_all(benchmark::State& state, const std::vector<BlockRef>& blocks, std::size_t decoded_bytes) {
    decode_each(state, blocks, decoded_bytes, [](auto source, auto destination) {
        return decode_block(source, destination);
    });
}

void reference_all(benchmark::State& state, const std::vector<BlockRef>& blocks, std::size_t decoded_bytes) {
    decode_each(state, blocks, decoded_bytes, [](auto source, auto destination) {
        return reference_decode(source, destination);
    });
}

// The decoder of commit c933c71, the comparison point for the present one.
void old_all(benchmark::State& state, const std::vector<BlockRef>& blocks, std::size_t decoded_bytes) {
    decode_each(state, blocks, decoded_bytes, [](auto source, auto destination) {
        return old_decode_block(source, destination);
    });
}

void BM_old_decoder_lzss(benchmark::State& state) {
    old_all(state, disc_blocks().lzss, disc_blocks().lzss_bytes);
}
void BM_old_decoder_byte_pair(benchmark::State& state) {
    old_all(state, disc_blocks().byte_pair, disc_blocks().byte_pair_bytes);
}
void BM_decode_block_lzss(benchmark::State& state) {
    decode_all(state, disc_blocks().lzss, disc_blocks().lzss_bytes);
}
void BM_reference_lzss(benchmark::State& state) {
    reference_all(state, disc_blocks().lzss, disc_blocks().lzss_bytes);
}
void BM_decode_block_byte_pair(benchmark::State& state) {
    decode_all(state, disc_blocks().byte_pair, disc_blocks().byte_pair_bytes);
}
void BM_reference_byte_pair(benchmark::State& state) {
    reference_all(state, disc_blocks().byte_pair, disc_blocks().byte_pair_bytes);
}

// Blocks made to be slow per decoded byte, as the kit's hostile archives
// hold them behind thousands of slots: a 255-deep pair table in every
// sub-block, LZSS matches two bytes back, and a pair code that is its own
// right half (an endless walk that fails at the block buffer's end).
const std::vector<std::uint8_t>& hostile_block(int which) {
    static const std::vector<std::uint8_t> blocks[] = {
        kit::deep_sub_blocks_block(60000), kit::lzss_distance_2_block(50000), kit::cycle_block()};
    return blocks[which];
}
const char* const hostile_block_names[] = {"deep-sub-blocks", "lzss-distance-2", "cycle"};

template <typename Decode>
void decode_hostile(benchmark::State& state, Decode decode) {
    const std::vector<std::uint8_t>& block = hostile_block(static_cast<int>(state.range(0)));
    std::uint8_t* out = destination();
    std::size_t produced = 0;
    for (auto _ : state) {
        const auto r = decode(block, std::span<std::uint8_t>(out, block_buffer_bytes));
        produced = static_cast<std::size_t>(r.produced);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetLabel(hostile_block_names[state.range(0)]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * produced));
}

void BM_decode_block_hostile(benchmark::State& state) {
    decode_hostile(state, [](auto source, auto out) { return decode_block(source, out); });
}
void BM_old_decoder_hostile(benchmark::State& state) {
    decode_hostile(state, [](auto source, auto out) { return old_decode_block(source, out); });
}
void BM_reference_hostile(benchmark::State& state) {
    decode_hostile(state, [](auto source, auto out) {
        const ReferenceResult r = reference_decode(source, out);
        return DecodedBlock{static_cast<std::int32_t>(r.consumed), static_cast<std::int32_t>(r.produced),
                            r.ok ? DecodeFault::none : DecodeFault::output_too_large};
    });
}

// Every block of one method decoded once, kept whole, for the encoders.
struct DecodedSet {
    std::vector<std::uint8_t> bytes;      // the blocks' decoded bytes, one after another
    std::vector<std::size_t> ends;        // where each block's bytes end in `bytes`
    std::vector<std::uint8_t> headers;    // each block's original 8 header bytes
    std::size_t original_coded = 0;       // the original blocks' bytes, headers included
};

DecodedSet decoded_set(const std::vector<BlockRef>& blocks) {
    DecodedSet set;
    std::uint8_t* out = destination();
    for (const BlockRef& b : blocks) {
        const DecodedBlock r = decode_block(b.bytes, std::span<std::uint8_t>(out, block_buffer_bytes));
        set.bytes.insert(set.bytes.end(), out, out + b.decoded);
        set.ends.push_back(set.bytes.size());
        set.headers.insert(set.headers.end(), b.bytes.begin(), b.bytes.begin() + 8);
        set.original_coded += static_cast<std::size_t>(r.consumed);
    }
    return set;
}

const DecodedSet& lzss_set() {
    static const DecodedSet set = decoded_set(disc_blocks().lzss);
    return set;
}
const DecodedSet& byte_pair_set() {
    static const DecodedSet set = decoded_set(disc_blocks().byte_pair);
    return set;
}

// Codes every block of the set again with its own header, as --pack does. The
// first pass also decodes each new block and stops the program if it does not
// give back its bytes exactly, so no size is reported for a wrong encoder.
void encode_each(benchmark::State& state, const DecodedSet& set, const char* method) {
    std::vector<std::uint8_t> block;
    std::string error;
    std::uint8_t* out = destination();
    std::size_t coded = 0;
    bool checked = false;
    for (auto _ : state) {
        coded = 0;
        std::size_t start = 0;
        for (std::size_t k = 0; k < set.ends.size(); ++k) {
            const std::span<const std::uint8_t> decoded(set.bytes.data() + start, set.ends[k] - start);
            const std::span<const std::uint8_t, 8> header(set.headers.data() + 8 * k, 8);
            if (!encode_block_like(header, decoded, block, error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            coded += block.size();
            if (!checked) {
                state.PauseTiming();
                const DecodedBlock r = decode_block(block, std::span<std::uint8_t>(out, decoded.size()));
                if (r.fault != DecodeFault::none || static_cast<std::size_t>(r.consumed) != block.size() ||
                    static_cast<std::size_t>(r.produced) != decoded.size() ||
                    std::memcmp(out, decoded.data(), decoded.size()) != 0) {
                    std::fprintf(stderr, "block %zu: the re-encoded block does not decode to its bytes\n", k);
                    std::exit(1);
                }
                state.ResumeTiming();
            }
            start = set.ends[k];
        }
        checked = true;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set.bytes.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * set.ends.size()));  // blocks
    // The counters round to six digits in the reports: the exact sizes here.
    std::fprintf(stderr, "re-encoded %s: %zu blocks, %zu bytes decoded, coded again %zu bytes, originally %zu\n",
                 method, set.ends.size(), set.bytes.size(), coded, set.original_coded);
    state.counters["original"] = static_cast<double>(set.original_coded);
    state.counters["coded"] = static_cast<double>(coded);
    state.counters["coded/original"] = static_cast<double>(coded) / static_cast<double>(set.original_coded);
}

void BM_encode_lzss(benchmark::State& state) { encode_each(state, lzss_set(), "LZSS"); }
void BM_encode_byte_pair(benchmark::State& state) { encode_each(state, byte_pair_set(), "byte-pair"); }

// The run's buffers as the entry sets them up, with bitmaps written into
// the bench folder.
struct BenchRun {
    RunBuffers buffers;
    BenchRun() {
        OutputSettings settings;
        settings.kind = OutputKind::files;
        settings.folder = (bench_folder() / "").string();
        start_output(settings);
    }
};

// One picture through the output layer (named, written as a bitmap, closed): one picture of the split pictures' size (300 x 200, a
// row padding of 0) or of an odd width (padding 1), under 64 rotating names.
void BM_write_bitmap(benchmark::State& state) {
    BenchRun bench_run;
    PictureView picture;
    picture.width = static_cast<std::int32_t>(state.range(0));
    picture.height = static_cast<std::int32_t>(state.range(1));
    picture.pixels = run.picture_buffer.data();
    picture.palette = run.current_palette.data();
    for (std::size_t i = 0; i < picture_buffer_bytes; ++i) run.picture_buffer[i] = static_cast<std::uint8_t>(i * 7 / 5);
    for (std::size_t i = 0; i < palette_bytes; ++i) run.current_palette[i] = static_cast<std::uint8_t>(i * 13);
    std::int32_t number = 0;
    for (auto _ : state) {
        run.picture_counter = number;
        if (output_picture(PictureFacts{}, picture) != Step::go_on) {
            state.SkipWithError("the bitmap was not written");
            break;
        }
        number = (number + 1) & 63;
    }
    const std::int64_t row = (picture.width + 3) / 4 * 4;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bitmap_header_bytes + row * picture.height));
    state.SetItemsProcessed(state.iterations());  // files
}

// A whole walk of the disc archive, read from a file in the bench folder,
// every bitmap written; the count-down goes to /dev/null.
void BM_walk_archive(benchmark::State& state) {
    const std::filesystem::path archive_path = bench_folder() / "DATA.DAT";
    {
        const std::vector<std::uint8_t>& data = disc_blocks().archive.data;
        std::FILE* f = std::fopen(archive_path.c_str(), "wb");
        if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
            state.SkipWithError("cannot write the archive");
            return;
        }
    }
    BenchRun bench_run;
    const int null_fd = ::open("/dev/null", O_WRONLY);
    const int saved_stdout = ::dup(STDOUT_FILENO);
    WalkEnd end = WalkEnd::complete;
    for (auto _ : state) {
        ArchiveReader archive;
        if (open_archive_reader(archive, archive_path.string()) != OpenEnd::opened) {
            state.SkipWithError("cannot open the archive");
            break;
        }
        std::fflush(stdout);
        ::dup2(null_fd, STDOUT_FILENO);
        end = walk_archive(name_prefix, archive, chunk_sectors);
        std::fflush(stdout);
        ::dup2(saved_stdout, STDOUT_FILENO);
        close_archive_reader(archive);
        if (end != WalkEnd::complete) {
            state.SkipWithError("the walk did not complete cleanly");
            break;
        }
    }
    ::close(saved_stdout);
    ::close(null_fd);
    std::size_t bitmap_bytes = 0;
    for (const kit::ExpectedPicture& p : disc_blocks().archive.pictures) bitmap_bytes += p.bmp.size();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bitmap_bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * disc_blocks().archive.pictures.size()));
}

}  // namespace

BENCHMARK(BM_reference_lzss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_old_decoder_lzss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_block_lzss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_reference_byte_pair)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_old_decoder_byte_pair)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_block_byte_pair)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_reference_hostile)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_old_decoder_hostile)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_decode_block_hostile)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_encode_lzss)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_encode_byte_pair)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_write_bitmap)->Args({300, 200})->Args({301, 200})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_walk_archive)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const DiscBlocks& blocks = disc_blocks();  // built and checked before any timing
    std::fprintf(stderr, "disc archive: %zu pictures, %zu LZSS blocks (%zu bytes decoded), %zu byte-pair blocks (%zu bytes)\n",
                 blocks.archive.pictures.size(), blocks.lzss.size(), blocks.lzss_bytes, blocks.byte_pair.size(),
                 blocks.byte_pair_bytes);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
