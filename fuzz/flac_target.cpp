// Fuzz target: the CHD FLAC frame decoder on any bytes.
//
// Input: two bytes little-endian, the samples per channel a hunk holds
// (0 means none are wanted), then the frames. The seed is the FLAC part of a
// real chdman cdfl hunk. Decoded into a heap buffer of exactly that many
// interleaved samples (AddressSanitizer reports any write past it), then:
//   - no count passes its buffer; frames that decode fill the hunk;
//   - decoding again gives the same samples and counts;
//   - the frames cut one byte short of what was consumed fail (every frame
//     ends in a CRC the decoder must have read).

#include <cstdint>
#include <cstring>
#include <memory>

#include "chd/flac_decoder.h"

namespace {

void require(bool holds) {
    if (!holds) __builtin_trap();
}

constexpr std::size_t header_bytes = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < header_bytes) return 0;
    static const auto state = std::make_unique<FlacState>();
    const std::size_t wanted = data[0] | std::size_t{data[1]} << 8;
    const std::span<const std::uint8_t> in(data + header_bytes, size - header_bytes);

    const auto out = std::make_unique<std::int16_t[]>(2 * wanted);
    const FlacResult first = decode_flac_frames(in, {out.get(), 2 * wanted}, *state);
    require(first.consumed <= in.size());
    require(first.samples <= wanted);
    if (first.fault != FlacFault::none) return 0;
    require(first.samples == wanted);

    const auto again = std::make_unique<std::int16_t[]>(2 * wanted);
    const FlacResult second = decode_flac_frames(in, {again.get(), 2 * wanted}, *state);
    require(second.fault == first.fault && second.consumed == first.consumed && second.samples == first.samples);
    require(wanted == 0 || std::memcmp(out.get(), again.get(), 2 * wanted * sizeof(std::int16_t)) == 0);

    if (first.consumed > 0) {
        const FlacResult cut = decode_flac_frames(in.first(first.consumed - 1), {again.get(), 2 * wanted}, *state);
        require(cut.fault != FlacFault::none);
    }
    return 0;
}
