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
#include <optional>
#include <span>

#include "bitmap/bitmap_writer.h"
#include "bitmap/picture_name.h"
#include "bitmap/picture_output.h"
#include "driver/run_buffers.h"
#include "driver/shared_state.h"

namespace fuzz {

// Stops the target with a report when an outcome breaks a rule of the tool.
inline void require(bool holds) {
    if (!holds) std::abort();
}

inline std::span<std::uint8_t> heap_buffer(std::size_t bytes) {
    return {new std::uint8_t[bytes], bytes};
}

// The run's buffers, allocated once per process like the tool's own per run.
inline void allocate_buffers() {
    static RunBuffers buffers;
    require(buffers.allocated());
}

// The last picture the output layer was handed, and the observer the
// target asked for, which sees every item after it is noted.
inline PictureView last_picture;
inline OutputObserver target_observer = nullptr;

inline void note_item(const PictureFacts& facts, std::int32_t number, std::optional<Damage> damage,
                      const PictureView* picture) {
    if (picture != nullptr) last_picture = *picture;
    if (target_observer != nullptr) target_observer(facts, number, damage, picture);
}

// Fresh state for one input. The block and picture buffers are filled with
// `fill` so that nothing one input left behind can change what the next one
// gives; the read buffer is left to the caller.
inline void start_input(std::uint8_t fill = 0, OutputObserver observer = nullptr) {
    allocate_buffers();
    reset_run_counters();
    last_picture = {};
    target_observer = observer;
    OutputSettings settings;
    settings.kind = OutputKind::check_only;
    settings.observer = note_item;
    start_output(settings);
    std::memset(run.block_buffer.data(), fill, run.block_buffer.size());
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

}  // namespace fuzz
