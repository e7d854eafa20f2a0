// Fuzz target: the CHD FLAC frame decoder on any bytes.
//
// Input: two bytes little-endian, the samples per channel a hunk holds
// (0 means none are wanted), then the frames. The seed is the FLAC part of a
// real chdman cdfl hunk. Decoded into a heap buffer of exactly that many
// interleaved samples (AddressSanitizer reports any write past it), then:
//   - no count passes its buffer; frames that decode fill the hunk;
//   - decoding again gives the same samples and counts;
//   - the frames cut one byte short of what was consumed fail (every frame
//     ends in a CRC the decoder must have read);
//   - with libFLAC in the build, frames that decode give libFLAC's samples
//     (its decoder is handed them behind a STREAMINFO of 2 channels, 16 bits).

#include <cstdint>
#include <cstring>
#include <memory>

#include "chd/flac_decoder.h"

#ifdef DAT2BMP_FUZZ_LIBFLAC
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <vector>
#endif

namespace {

void require(bool holds) {
    if (!holds) __builtin_trap();
}

constexpr std::size_t header_bytes = 2;

#ifdef DAT2BMP_FUZZ_LIBFLAC
struct LibflacRun {
    std::vector<std::uint8_t> stream;
    std::size_t at = 0;
    std::vector<std::int16_t> samples;
    bool error = false;
};

FLAC__StreamDecoderReadStatus read_stream(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client) {
    auto* run = static_cast<LibflacRun*>(client);
    const std::size_t n = std::min(*bytes, run->stream.size() - run->at);
    std::memcpy(buffer, run->stream.data() + run->at, n);
    run->at += n;
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus write_samples(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const buffer[], void* client) {
    auto* run = static_cast<LibflacRun*>(client);
    for (unsigned i = 0; i < frame->header.blocksize; ++i) {
        run->samples.push_back(static_cast<std::int16_t>(buffer[0][i]));
        run->samples.push_back(static_cast<std::int16_t>(buffer[1][i]));
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void note_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
    static_cast<LibflacRun*>(client)->error = true;
}

// "fLaC", a STREAMINFO of 2 channels, 16 bits, 44.1 kHz, blocks 16 .. 65535, then the frames.
void libflac_decode(std::span<const std::uint8_t> frames, LibflacRun& run) {
    static const std::uint8_t header[4 + 4 + 34] = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34,
                                                     0x00, 0x10, 0xFF, 0xFF,        // block sizes 16 .. 65535
                                                     0, 0, 0, 0, 0, 0,              // frame sizes unknown
                                                     0x0A, 0xC4, 0x42, 0xF0, 0, 0, 0, 0};  // 44.1 kHz, 2 x 16 bits
    run.stream.assign(header, header + sizeof header);
    run.stream.insert(run.stream.end(), frames.begin(), frames.end());
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (FLAC__stream_decoder_init_stream(decoder, read_stream, nullptr, nullptr, nullptr, nullptr, write_samples,
                                         nullptr, note_error, &run) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        run.error = true;
    else if (!FLAC__stream_decoder_process_until_end_of_stream(decoder))
        run.error = true;
    FLAC__stream_decoder_delete(decoder);
}
#endif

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

#ifdef DAT2BMP_FUZZ_LIBFLAC
    LibflacRun run;
    libflac_decode(in.first(first.consumed), run);
    if (!run.error) {
        require(run.samples.size() == 2 * wanted);
        require(wanted == 0 || std::memcmp(run.samples.data(), out.get(), 2 * wanted * sizeof(std::int16_t)) == 0);
    }
#endif
    return 0;
}
