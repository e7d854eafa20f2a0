// Run state for the fuzz targets: the tool's three working buffers at their
// real sizes, each its own heap allocation so that AddressSanitizer reports
// any access past its end, and the counters back at their start values for
// every input. Nothing is written to disk: pictures are composed and checked
// (the output layer only checks them), so an input of thousands of pictures costs no
// files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "bitmap/bitmap_writer.h"
#include "bitmap/picture_name.h"
#include "bitmap/picture_output.h"
#include "driver/shared_state.h"

namespace fuzz {

// Stops the target with a report when an outcome breaks a rule of the tool.
inline void require(bool holds) {
    if (!holds) std::abort();
}

inline std::span<std::uint8_t> heap_buffer(std::size_t bytes) {
    return {new std::uint8_t[bytes], bytes};
}

// Allocated once per process, like the tool's own buffers per run.
inline void allocate_buffers() {
    if (!run.read_buffer.empty()) return;
    run.read_buffer = heap_buffer(read_buffer_bytes);
    run.block_buffer = heap_buffer(block_buffer_bytes);
    run.picture_buffer = heap_buffer(picture_buffer_bytes);
}

// Fresh state for one input. The block and picture buffers are filled with
// `fill` so that nothing one input left behind can change what the next one
// gives; the read buffer is left to the caller.
inline void start_input(std::uint8_t fill = 0, OutputObserver observer = nullptr) {
    allocate_buffers();
    reset_run_counters();
    OutputSettings settings;
    settings.kind = OutputKind::check_only;
    settings.observer = observer;
    start_output(settings);
    run.archive_path = "fuzz-input";
    std::memset(run.block_buffer.data(), fill, run.block_buffer.size());
    std::memset(run.picture_buffer.data(), fill, run.picture_buffer.size());
}

// Checks what the last picture left in the run state, as the bitmap writer
// would read it: a size that fits picture_buffer, a header built from it, and
// every row read once.
inline void check_composed_picture() {
    // The picture that meets the end of the names still uses up its number.
    require(run.picture_counter >= 0);
    require(run.picture_counter <= last_nameable_number + 2);
    require(run.picture_width >= 0 && run.picture_height >= 0);
    const std::size_t width = static_cast<std::size_t>(run.picture_width);
    const std::size_t height = static_cast<std::size_t>(run.picture_height);
    require(width * height <= run.picture_buffer.size());
    std::uint8_t header[bitmap_header_bytes];
    build_bitmap_header(header, run.picture_width, run.picture_height, run.current_palette.data(), false);
    volatile std::uint8_t sum = header[2];
    for (std::size_t row = 0; row < height; ++row) {
        const std::uint8_t* pixels = run.picture_buffer.data() + row * width;
        if (width != 0) sum = static_cast<std::uint8_t>(sum + pixels[0] + pixels[width - 1]);
    }
    (void)sum;
}

}  // namespace fuzz
