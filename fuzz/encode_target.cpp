// Fuzz target: the block encoders on any bytes.
//
// The input is the decoded bytes of a block. It is coded with both methods,
// byte-pair also with cut hints taken from the input (every offset whose byte
// equals the first one, more than the encoder keeps when the input is long
// and uniform), and each block must decode, with decode_block and with the plain reference
// decoder, into a destination of exactly the input's length (so no item runs
// past the end) to exactly the input, taking every byte of the block.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode/decode_block.h"
#include "decode/reference_decoder.h"
#include "encode/encode_block.h"
#include "fuzz_run_state.h"

using fuzz::require;

namespace {

void check_round_trip(std::uint8_t method, std::span<const std::uint8_t> decoded,
                      std::span<const std::size_t> cut_hints = {}) {
    static std::vector<std::uint8_t> block;
    std::string error;
    const std::uint8_t header[8] = {0, 0, 0, method, 0, 0, 0, 0};
    require(encode_block_like(std::span<const std::uint8_t, 8>(header), decoded, cut_hints, block, error));
    static const std::span<std::uint8_t> fast_out = fuzz::heap_buffer(block_buffer_bytes);
    static const std::span<std::uint8_t> plain_out = fuzz::heap_buffer(block_buffer_bytes);

    // Destinations that end where the input does: AddressSanitizer would
    // report a write past them, the decoders report it as too large.
    const std::span<std::uint8_t> fast = fast_out.last(decoded.size());
    const DecodedBlock f = decode_block(block, fast);
    require(f.fault == DecodeFault::none);
    require(static_cast<std::size_t>(f.consumed) == block.size());
    require(static_cast<std::size_t>(f.produced) == decoded.size());
    require(decoded.empty() || std::memcmp(fast.data(), decoded.data(), decoded.size()) == 0);

    const std::span<std::uint8_t> plain = plain_out.last(decoded.size());
    const ReferenceResult r = reference_decode(block, plain);
    require(r.ok && r.consumed == block.size() && r.produced == decoded.size());
    require(decoded.empty() || std::memcmp(plain.data(), decoded.data(), decoded.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > encode_max_decoded) return 0;
    const std::span<const std::uint8_t> decoded(data, size);
    check_round_trip(method_lzss, decoded);
    check_round_trip(1, decoded);
    static std::vector<std::size_t> hints;
    hints.clear();
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] == data[0]) hints.push_back(i);
    if (!hints.empty()) check_round_trip(1, decoded, hints);
    return 0;
}
