// Run state for the fuzz targets: the tool's three working buffers at their
// real sizes, each its own heap allocation so that AddressSanitizer reports
// any access past its end, and the counters back at their start values for
// every input. Nothing is written to disk: pictures are composed and checked
// (the output layer only checks them), so an input of thousands of pictures costs no
// files.
#pragma once

#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "bitmap/bitmap_writer.h"
#include "bitmap/picture_name.h"
#include "bitmap/picture_output.h"
#include "decode/work_counter.h"
#include "driver/run_buffers.h"
#include "driver/shared_state.h"
#include "layouts/block_memo.h"

namespace fuzz {

// Stops the target with a report when an outcome breaks a rule of the tool.
inline void require(bool holds) {
    if (!holds) std::abort();
}

// The same, with a line that says which rule. libFuzzer has closed the
// target's stderr (-close_fd_mask), so the line goes where the sanitizers
// report.
inline void require(bool holds, const char* message) {
    if (holds) return;
    __sanitizer_report_error_summary(message);
    std::abort();
}

inline std::span<std::uint8_t> heap_buffer(std::size_t bytes) {
    return {new std::uint8_t[bytes], bytes};
}

// The run's buffers, allocated once per process like the tool's own per run.
inline void allocate_buffers() {
    static RunBuffers buffers;
    require(buffers.allocated());
}

// Pixels of the pictures handed to the output layer since the input started.
inline std::uint64_t output_bytes = 0;

// The last picture the output layer was handed, and the observer the
// target asked for, which sees every item after it is noted.
inline PictureView last_picture;
inline OutputObserver target_observer = nullptr;

inline void note_item(const PictureFacts& facts, std::int32_t number, std::optional<Damage> damage,
                      const PictureView* picture) {
    if (picture != nullptr) {
        last_picture = *picture;
        if (picture->width > 0 && picture->height > 0)
            output_bytes += static_cast<std::uint64_t>(picture->width) * static_cast<std::uint64_t>(picture->height);
    }
    if (target_observer != nullptr) target_observer(facts, number, damage, picture);
}

// Fresh state for one input. The block and picture buffers (and the block
// memo's spares) are filled with `fill` so that nothing one input left
// behind can change what the next one gives; the read buffer is left to the
// caller.
inline void start_input(std::uint8_t fill = 0, OutputObserver observer = nullptr) {
    allocate_buffers();
    reset_run_counters();
    last_picture = {};
    output_bytes = 0;
    work_counters = {};
    target_observer = observer;
    OutputSettings settings;
    settings.kind = OutputKind::check_only;
    settings.observer = note_item;
    start_output(settings);
    std::memset(run.block_buffer.data(), fill, run.block_buffer.size());
    std::memset(memo_spare_bytes().data(), fill, memo_spare_bytes().size());
    std::memset(run.picture_buffer.data(), fill, run.picture_buffer.size());
}

// Checks the last picture handed over, as the bitmap writer would read it:
// pixels in the picture buffer, a size that fits it, a header built from it,
// and every row read once.
inline void check_composed_picture() {
    // The picture that meets the end of the names still uses up its number.
    require(run.picture_counter >= 0);
    require(run.picture_counter <= last_nameable_number + 2);
    const PictureView& picture = last_picture;
    if (picture.pixels == nullptr) return;
    require(picture.pixels == run.picture_buffer.data() && picture.palette == run.current_palette.data());
    require(picture.width >= 0 && picture.height >= 0);
    const std::size_t width = static_cast<std::size_t>(picture.width);
    const std::size_t height = static_cast<std::size_t>(picture.height);
    require(width * height <= run.picture_buffer.size());
    std::uint8_t header[bitmap_header_bytes];
    build_bitmap_header(header, picture.width, picture.height, picture.palette, false);
    volatile std::uint8_t sum = header[2];
    for (std::size_t row = 0; row < height; ++row) {
        const std::uint8_t* pixels = picture.pixels + row * width;
        if (width != 0) sum = static_cast<std::uint8_t>(sum + pixels[0] + pixels[width - 1]);
    }
    (void)sum;
}

// ---- work bounded by the input ------------------------------------------------
//
// The work an input causes: the bytes the decoder wrote (failed decodes
// included) and, for each block visited and item handed over, 16 bytes (a
// record's read and the call that takes it cost about as much as copying
// that many bytes). A slow pattern repeated, a block decoded again for every
// slot that names it or a walk that runs far past what its bytes can say,
// shows here as work out of all proportion to the bytes read and written,
// long before it shows as time.
constexpr std::uint64_t record_work_bytes = 16;

inline std::uint64_t work_done() {
    return work_counters.decoded_bytes + work_counters.walk_records * record_work_bytes;
}

// The largest ratio of one input's work to its bytes in and out, kept over
// the run and written at exit to the file DAT2BMP_FUZZ_WORK_FILE names
// (scripts/fuzz_smoke.sh reads it), else to stderr.
struct WorkRecord {
    double ratio = 0;
    std::uint64_t work = 0, input = 0, output = 0;
};
inline WorkRecord largest_work;

inline void write_largest_work() {
    const char* path = std::getenv("DAT2BMP_FUZZ_WORK_FILE");
    std::FILE* f = path != nullptr ? std::fopen(path, "w") : stderr;
    if (f == nullptr) return;
    using Wide = unsigned long long;
    std::fprintf(f, "largest work ratio %.2f (work %llu bytes, input %llu, output %llu)\n", largest_work.ratio,
                 Wide{largest_work.work}, Wide{largest_work.input}, Wide{largest_work.output});
    if (f != stderr) std::fclose(f);
}

// Holds the work counted since the input started to `multiple` times the
// input's and the output's bytes, beyond `allowance` bytes that any one
// input may spend whatever its size (for a chunk, one block that fills the
// block buffer before it fails: a decode costs at most that, once).
inline void check_work(std::uint64_t input, std::uint64_t output, std::uint64_t multiple, std::uint64_t allowance) {
    static const bool registered = (std::atexit(write_largest_work), true);
    (void)registered;
    const std::uint64_t work = work_done();
    const std::uint64_t beyond = work > allowance ? work - allowance : 0;
    const std::uint64_t justified = std::max<std::uint64_t>(input + output, 1);
    const double ratio = static_cast<double>(beyond) / static_cast<double>(justified);
    if (ratio > largest_work.ratio || (ratio == largest_work.ratio && work > largest_work.work))
        largest_work = {ratio, work, input, output};
    if (beyond > multiple * justified) {
        char line[200];
        using Wide = unsigned long long;
        std::snprintf(line, sizeof line,
                      "SUMMARY: work counter: %llu bytes is %.1f x the input's and output's %llu bytes, past %llu x",
                      Wide{work}, ratio, Wide{justified}, Wide{multiple});
        write_largest_work();
        require(false, line);
    }
}

}  // namespace fuzz
