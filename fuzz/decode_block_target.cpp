// Fuzz target: decode_block on any bytes.
//
// The input is one block (header and coded data) exactly as long as the
// input, so a read past its end is an AddressSanitizer report. It is decoded
// into block_buffer and, beside it, by the plain byte-at-a-time reference
// decoder: both must agree on whether the block decodes within its
// bounds and, when it does, on every byte, the bytes consumed and produced.
// A block that decodes is decoded again into a fresh buffer of exactly the
// bytes it produced, which must give the same result (so no stale
// destination byte was read and nothing was written past the last one), and
// into one byte less, which must fail as too large without writing past that
// buffer's end. A byte-pair block that fails in its table or its walk
// (output full, stack full, a table run past code 255) must have come as far
// as the plain walk: so a walk found to repeat itself for ever, stopped at
// once, is held to the count the plain walk reaches at the destination's end.
// The bytes the first decode writes are held to 16 times the block's bytes
// and the bytes of a good decode, beyond what the plain walk writes before
// the failure of a block that fails: LZSS writes at most 8.5
// bytes per coded byte, so only a byte-pair walk that writes far past what
// it can give goes beyond.

#include <cstdint>
#include <cstring>
#include <memory>

#include "decode/reference_decoder.h"
#include "decode/decode_block.h"
#include "fuzz_run_state.h"

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::allocate_buffers();
    const std::span<const std::uint8_t> source(data, size);
    work_counters = {};
    const DecodedBlock first = decode_block(source, run.block_buffer);
    static const std::span<std::uint8_t> reference_out = fuzz::heap_buffer(block_buffer_bytes);
    const ReferenceResult reference = reference_decode(source, reference_out);
    const std::uint64_t good_bytes = first.fault == DecodeFault::none ? static_cast<std::uint64_t>(first.produced) : 0;
    // A block that fails may first write what the plain walk writes before
    // the same failure (a deep expansion that overflows the stack tens of
    // kilobytes in, an expansion that runs past the buffer's end): the
    // format makes any reader pay that once a block. (A cycle, which the
    // plain walk follows to the buffer's end, is held to its first round by
    // the layout targets, where its slots repeat it.)
    const std::uint64_t failing_walk = first.fault == DecodeFault::none ? 0 : reference.produced;
    fuzz::check_work(size, good_bytes, 16, failing_walk);

    require(first.consumed >= 0 && static_cast<std::size_t>(first.consumed) <= size);
    require(first.produced >= 0 && static_cast<std::size_t>(first.produced) <= run.block_buffer.size());
    if (size < block_header_bytes) {
        require(first.fault == DecodeFault::data_ends_early);
        return 0;
    }
    require(first.consumed >= static_cast<std::int32_t>(block_header_bytes));

    require(reference.ok == (first.fault == DecodeFault::none));
    // The length is signed: a "negative" one decodes nothing.
    std::uint32_t length = 0;
    std::memcpy(&length, data + 4, 4);  // the fuzz machine is little-endian, like the format
    if (length >= 0x80000000u) length = 0;
    if (data[3] != method_lzss && length <= run.block_buffer.size() &&
        (first.fault == DecodeFault::output_too_large || first.fault == DecodeFault::pair_stack_overflow ||
         first.fault == DecodeFault::pair_table_overrun))
        require(reference.produced == static_cast<std::size_t>(first.produced));
    if (first.fault != DecodeFault::none) return 0;
    require(reference.consumed == static_cast<std::size_t>(first.consumed));
    require(reference.produced == static_cast<std::size_t>(first.produced));
    require(std::memcmp(reference_out.data(), run.block_buffer.data(), reference.produced) == 0);

    require(static_cast<std::uint32_t>(first.produced) >= length);
    if (length == 0) require(first.consumed == static_cast<std::int32_t>(block_header_bytes) && first.produced == 0);

    const std::size_t produced = static_cast<std::size_t>(first.produced);
    const auto exact = std::make_unique<std::uint8_t[]>(produced);
    const DecodedBlock again = decode_block(source, {exact.get(), produced});
    require(again.fault == DecodeFault::none);
    require(again.consumed == first.consumed && again.produced == first.produced);
    require(produced == 0 || std::memcmp(exact.get(), run.block_buffer.data(), produced) == 0);

    if (produced > 0) {
        const auto tight = std::make_unique<std::uint8_t[]>(produced - 1);
        const DecodedBlock short_of_room = decode_block(source, {tight.get(), produced - 1});
        require(short_of_room.fault == DecodeFault::output_too_large);
    }
    return 0;
}
