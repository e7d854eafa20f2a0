// Fuzz target: the CHD LZMA decoder on any bytes.
//
// Input: the properties byte as an .lzma header codes it (lc + 9 * (lp + 5 * pb)),
// three bytes little-endian: the hunk's size (at most 1 MiB, as a CHD hunk),
// then the raw stream. The seeds are the LZMA streams of real chdman cdlz
// hunks. The stream is decoded into a heap buffer of exactly the hunk's size
// (AddressSanitizer reports any write past it), then:
//   - properties past what the state holds are refused, and nothing is read;
//   - no count passes its buffer; a stream that decodes fills the hunk;
//   - decoding again gives the same result, byte for byte;
//   - the stream cut one byte short of what was consumed fails: the decoder
//     took only bytes it needed;
//   - with liblzma in the build, a stream both decoders finish gives the
//     same bytes.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "chd/lzma_decoder.h"

#ifdef DAT2BMP_FUZZ_LIBLZMA
#include <lzma.h>
#endif

namespace {

void require(bool holds) {
    if (!holds) __builtin_trap();
}

constexpr std::size_t header_bytes = 4;
constexpr std::size_t largest_hunk = 1 << 20;

#ifdef DAT2BMP_FUZZ_LIBLZMA
// liblzma's raw decoder told the size, an end marker allowed: true when it finishes the hunk.
bool liblzma_decode(std::span<const std::uint8_t> in, const LzmaProperties& props, std::vector<std::uint8_t>& out) {
    lzma_options_lzma options{};
    options.dict_size = std::max<std::uint32_t>(props.dictionary_bytes, 4096);
    options.lc = props.lc;
    options.lp = props.lp;
    options.pb = props.pb;
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = static_cast<std::uint32_t>(out.size());
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return false;
    stream.next_in = in.data();
    stream.avail_in = in.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    const bool whole = (ret == LZMA_STREAM_END || ret == LZMA_OK) && stream.avail_out == 0;
    lzma_end(&stream);
    return whole;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < header_bytes) return 0;
    static const auto state = std::make_unique<LzmaState>();
    const unsigned code = data[0];
    LzmaProperties props{code % 9, (code / 9) % 5, code / 45, 0};
    const std::size_t hunk = (data[1] | data[2] << 8 | std::size_t{data[3]} << 16) % (largest_hunk + 1);
    props.dictionary_bytes = chd_lzma_dictionary(static_cast<std::uint32_t>(hunk));
    const std::span<const std::uint8_t> in(data + header_bytes, size - header_bytes);

    const auto out = std::make_unique<std::uint8_t[]>(hunk);
    const LzmaResult first = decode_lzma(in, {out.get(), hunk}, props, *state);
    require(first.consumed <= in.size());
    require(first.produced <= hunk);
    const bool fits = props.lc + props.lp <= 4 && props.pb <= 4;
    require((first.fault == LzmaFault::bad_properties) == !fits);
    if (!fits) {
        require(first.consumed == 0 && first.produced == 0);
        return 0;
    }
    if (first.fault != LzmaFault::none) return 0;
    require(first.produced == hunk);

    const auto again = std::make_unique<std::uint8_t[]>(hunk);
    const LzmaResult second = decode_lzma(in, {again.get(), hunk}, props, *state);
    require(second.fault == first.fault && second.consumed == first.consumed && second.produced == first.produced);
    require(hunk == 0 || std::memcmp(out.get(), again.get(), hunk) == 0);

    if (first.consumed > 0) {
        const LzmaResult cut = decode_lzma(in.first(first.consumed - 1), {again.get(), hunk}, props, *state);
        require(cut.fault != LzmaFault::none);
    }

#ifdef DAT2BMP_FUZZ_LIBLZMA
    std::vector<std::uint8_t> reference(hunk);
    if (hunk > 0 && liblzma_decode(in, props, reference)) require(std::memcmp(reference.data(), out.get(), hunk) == 0);
#endif
    return 0;
}
