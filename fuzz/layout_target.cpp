// Fuzz target for one layout handler, chosen when it is built
// (DAT2BMP_FUZZ_LAYOUT): the input is one chunk's bytes.
//
// The chunk is the input itself, exactly as long, so a read past the chunk's
// end (where the real read buffer holds what earlier chunks left) is an
// AddressSanitizer report rather than a silent read of stale bytes. The block
// and picture buffers are the real ones. Inputs longer than the read buffer
// are not chunks and are skipped, and so are directories of more slots than
// the harness fuzzes (see fuzz_run_state.h). The handlers of picture sets take their
// palette map from the input's first byte, which no handler reads (it is a
// block header's first byte, or unread directory bytes).

#include <cstdint>

#include "driver/chunk_tables.h"
#include "fuzz_run_state.h"
#include "layouts/chunk_layouts.h"
#include "layouts/single_block_layouts.h"

using fuzz::require;

namespace {

[[maybe_unused]] PaletteMap map_for(std::uint8_t selector) {
    static constexpr MapName names[] = {MapName::a, MapName::b, MapName::c, MapName::d};
    return palette_map(names[selector % 4], chunk_sectors);
}

Step handle(Bytes chunk) {
#if DAT2BMP_FUZZ_LAYOUT == 0
    return extract_split_picture(chunk, run.block_buffer, run.picture_buffer, {0, Layout::split_picture});
#elif DAT2BMP_FUZZ_LAYOUT == 1
    return extract_plain_picture(chunk, run.block_buffer, run.picture_buffer, {0, Layout::plain_picture});
#elif DAT2BMP_FUZZ_LAYOUT == 2
    const SetOutcome outcome =
        extract_picture_set(chunk, run.block_buffer, run.picture_buffer, map_for(chunk.empty() ? 0 : chunk[0]),
                            {0, Layout::picture_set});
    require(outcome.consumed >= 0 && static_cast<std::size_t>(outcome.consumed) <= chunk.size());
    return outcome.step;
#elif DAT2BMP_FUZZ_LAYOUT == 3
    return extract_directory(chunk, run.block_buffer, run.picture_buffer, {0, Layout::directory});
#elif DAT2BMP_FUZZ_LAYOUT == 4
    return extract_set_chain(chunk, run.block_buffer, run.picture_buffer, map_for(chunk.empty() ? 0 : chunk[0]),
                             {0, Layout::set_chain});
#elif DAT2BMP_FUZZ_LAYOUT == 5
    return extract_split_chain(chunk, run.block_buffer, run.picture_buffer, {0, Layout::split_chain});
#else
#error "DAT2BMP_FUZZ_LAYOUT selects a handler: 0 to 5"
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > read_buffer_bytes) return -1;  // not a chunk: keep it out of the corpus
#if DAT2BMP_FUZZ_LAYOUT == 3
    if (fuzz::directory_too_long_to_fuzz({data, size})) return -1;
#endif
    fuzz::start_input();
    const Step step = handle(Bytes(data, size));
    fuzz::check_composed_picture();
    // Nothing is written, so the only failure that stops a run is a number
    // that has no file name: the first one, which is used up.
    if (step == Step::stop_run) require(run.picture_counter == last_nameable_number + 2);
    return 0;
}
