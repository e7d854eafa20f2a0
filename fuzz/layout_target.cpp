// Fuzz target for one layout handler, chosen when it is built
// (DAT2BMP_FUZZ_LAYOUT): the input is one chunk's bytes, up to the longest
// chunk's length.
//
// The chunk is the input itself, exactly as long, so a read past the chunk's
// end (where the real read buffer holds what earlier chunks left) is an
// AddressSanitizer report rather than a silent read of stale bytes. The block
// and picture buffers are the real ones. The chunk is handled as one of the
// archive's chunks of that layout, picked by the input's first byte (which no
// handler reads: it is a block header's first byte, or unread directory
// bytes), with that chunk's palette map.
//
// Every picture and damaged item the handler hands over is compared with the
// test kit's own reading of the same bytes (kit_comparison.h), and the
// mutator (chunk_mutator.h) changes records behind the coder. The work the
// handler does is held to 32 times the chunk's bytes and the pixels handed
// over, beyond one decode that fills the block buffer and one decode of
// each distinct block the kit's reading decoded whole.

#include <cstdint>

#include "driver/archive_walk.h"
#include "driver/chunk_tables.h"
#include "chunk_mutator.h"
#include "fuzz_run_state.h"
#include "kit_comparison.h"
#include "layouts/records.h"
#include "layouts/extract_pictures.h"

using fuzz::require;

namespace {

#if DAT2BMP_FUZZ_LAYOUT < 0 || DAT2BMP_FUZZ_LAYOUT > 5
#error "DAT2BMP_FUZZ_LAYOUT selects a handler: 0 to 5"
#endif
constexpr kit::Layout target_layout = kit::all_layouts[DAT2BMP_FUZZ_LAYOUT];

int chunk_number(const std::uint8_t* data, std::size_t size) {
    return fuzz::chunk_of_layout(target_layout, size == 0 ? 0 : data[0]);
}

Step handle(int chunk, Bytes bytes) {
    const auto number = static_cast<std::size_t>(chunk);
#if DAT2BMP_FUZZ_LAYOUT == 2
    // A set also says how many bytes its block took.
    const PaletteMap map = palette_map(handler_for_chunk(number).map, chunk_sectors);
    const SetOutcome outcome = extract_picture_set(bytes, run.block_buffer, run.picture_buffer, map,
                                                   {chunk, Layout::picture_set});
    require(outcome.consumed >= 0 && static_cast<std::size_t>(outcome.consumed) <= bytes.size());
    return outcome.step;
#else
    return handle_chunk(number, bytes, chunk_sectors, name_prefix);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > read_buffer_bytes) return -1;  // not a chunk: keep it out of the corpus
    const int chunk = chunk_number(data, size);
    const Bytes bytes(data, size);
    kit::ReadOptions options;
    options.most_work_bytes = fuzz::kit_work_budget;
    const kit::ChunkReading reading = kit::read_chunk(bytes, chunk, 0, options);
    fuzz::start_comparison(reading);

    fuzz::start_input(0, fuzz::observe_item);
    const Step step = handle(chunk, bytes);
    fuzz::SeenBlocks seen;
    const std::uint64_t distinct = fuzz::distinct_decoded_bytes(reading, bytes, seen);
    fuzz::check_work(size, fuzz::output_bytes, 32, block_buffer_bytes + distinct);
    fuzz::check_composed_picture();
    // Nothing is written, so the only failure that stops a run is a number
    // that has no file name: the first one, which is used up.
    if (step == Step::stop_run) require(run.picture_counter == last_nameable_number + 2);
    fuzz::finish_comparison(step == Step::stop_run);
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    max_size = std::min<std::size_t>(max_size, read_buffer_bytes);
    return fuzz::mutate_chunk_input(data, size, max_size, seed, chunk_number(data, size));
}
