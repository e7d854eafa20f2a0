/*
 * Owns the working buffers' memory and lends it to the shared `run` as spans, which are emptied
 * before the memory is freed.
 */
#include "driver/run_buffers.h"

#include <new>

#include "driver/shared_state.h"

namespace {

std::unique_ptr<std::uint8_t[]> allocate(std::size_t bytes) {
    // The bytes start uninitialised; a failed allocation gives null.
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes]);
}

}  // namespace

RunBuffers::RunBuffers()
    : read(allocate(read_buffer_bytes)), picture(allocate(picture_buffer_bytes)), block(allocate(block_buffer_bytes)) {
    reset_run_counters();
    // One failed buffer leaves all three spans unchanged.
    if (!allocated()) return;
    run.read_buffer = {read.get(), read_buffer_bytes};
    run.picture_buffer = {picture.get(), picture_buffer_bytes};
    run.block_buffer = {block.get(), block_buffer_bytes};
}

RunBuffers::~RunBuffers() { run.read_buffer = run.picture_buffer = run.block_buffer = {}; }
