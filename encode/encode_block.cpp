// A whole block: the 8-byte header, then the coded data of its method.

#include "encode/encode_block.h"

#include <string>

namespace {

constexpr std::uint8_t method_lzss = 2;

// Both encoders append to `out`, so the header goes in first and the coded data lands right behind
// it. `decoded` must not view `out`'s own storage, which is overwritten before `decoded` is read.
bool encode_with_header(const std::uint8_t (&first_bytes)[4], std::span<const std::uint8_t> decoded,
                        std::span<const std::size_t> cut_hints, std::vector<std::uint8_t>& out, std::string& error) {
    out.clear();
    // Checked here for both methods, because encode_lzss has no way to report failure.
    if (decoded.size() > encode_max_decoded) {
        error = "block of " + std::to_string(decoded.size()) + " bytes is longer than " +
                std::to_string(encode_max_decoded);
        return false;
    }
    const auto length = static_cast<std::uint32_t>(decoded.size());
    out.assign(first_bytes, first_bytes + 4);
    // Lowest byte first: a length of 393216 (0x60000) is written as 00 00 06 00.
    for (unsigned shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    if (first_bytes[3] == method_lzss) {
        encode_lzss(decoded, out);
        return true;
    }
    if (!encode_byte_pair(decoded, out, error, cut_hints)) {
        // Drops the header already written, so a failed call leaves `out` empty.
        out.clear();
        return false;
    }
    return true;
}

}  // namespace

bool encode_block(std::uint8_t method_byte, std::span<const std::uint8_t> decoded, std::vector<std::uint8_t>& out,
                  std::string& error) {
    const std::uint8_t first_bytes[4] = {0, 0, 0, method_byte};
    return encode_with_header(first_bytes, decoded, {}, out, error);
}

bool encode_block_like(std::span<const std::uint8_t, 8> original_header, std::span<const std::uint8_t> decoded,
                       std::vector<std::uint8_t>& out, std::string& error) {
    // The empty hint list selects the five-argument overload, so this does not call itself.
    return encode_block_like(original_header, decoded, {}, out, error);
}

bool encode_block_like(std::span<const std::uint8_t, 8> original_header, std::span<const std::uint8_t> decoded,
                       std::span<const std::size_t> cut_hints, std::vector<std::uint8_t>& out, std::string& error) {
    // Bytes 4-7 of the original header are ignored, as the length comes from `decoded`.
    const std::uint8_t first_bytes[4] = {original_header[0], original_header[1], original_header[2],
                                         original_header[3]};
    return encode_with_header(first_bytes, decoded, cut_hints, out, error);
}
