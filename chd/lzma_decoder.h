// LZMA decoder for the sector data of CHD hunks: a raw LZMA stream (no .lzma
// header, no properties byte), decoded whole into one buffer that is both the
// output and the window.
//
// Format note: what the stream's properties are when nothing in it says so.
// chdman's LZMA codec sets the LZMA SDK's encoder properties to level 9 with
// reduceSize = the hunk's bytes and lets LzmaEncProps_Normalize settle the
// rest; the decoder side derives the same properties from the hunk size:
//   - lc 3, lp 0, pb 2 (the SDK's defaults; level 9 does not change them);
//   - level 9 asks for a 64 MiB dictionary; when that exceeds reduceSize the
//     SDK takes instead the smallest of 2 << i and 3 << i, for i = 11, 12, ...
//     30 in that order (4 KiB, 6 KiB, 8 KiB, 12 KiB, ...), that is at least
//     reduceSize. A CD hunk of 8 frames (19,584 bytes) gets 24 KiB.
// (As in LzmaEncProps_Normalize of the public-domain LZMA SDK.) The stream
// has no end marker: it ends where the hunk is full. Checked on the hunks of
// Debian's chdman 0.251: a cdlz hunk's LZMA part decodes with these
// properties and takes exactly the length the hunk stores for it.
// A cdlz hunk's LZMA part codes only the sector bytes (2,352 of each 2,448-byte
// frame), so the size its encoder was told may be that smaller figure; the
// rule never gives a smaller dictionary for a larger size, so passing the
// CHD's hunk size bounds distances safely (for 8-frame hunks both give 24 KiB).
// The dictionary only bounds how far back a match may reach; since a hunk is
// decoded whole into its own buffer, every legal distance lies inside what
// was already produced, and no separate window is allocated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

struct LzmaProperties {
    unsigned lc = 3, lp = 0, pb = 2;
    std::uint32_t dictionary_bytes = 0;  // 0: no bound but what was produced
};

enum class LzmaFault : std::uint8_t {
    none,
    data_ends_early,  // the stream needs bytes past its end, or its end marker comes before `out` is full
    bad_distance,     // a match reaches before the first byte produced, or past the dictionary
    bad_properties,   // lc > 8, lp > 4, pb > 4 or lc + lp > 4 (more literal tables than the state holds)
    output_full,      // a match runs past the end of `out` (not an error when `out` is exactly filled)
    bad_stream,       // the range coder's first byte is not zero (no LZMA encoder writes one)
};

struct LzmaResult {
    LzmaFault fault = LzmaFault::none;
    std::size_t produced = 0;  // bytes of `out` decoded (on a fault, bytes after these may be overwritten)
    std::size_t consumed = 0;  // bytes of `in` the range coder took
};

// The probability tables, sized once for lc + lp <= 4 (CHD uses lc 3, lp 0).
// Large (about 28 KiB): allocate one per reader and pass it to every call;
// decode_lzma sets it up itself each time.
inline constexpr unsigned lzma_max_lc_plus_lp = 4;
inline constexpr std::size_t lzma_probability_count =
    1847 + (std::size_t{0x300} << lzma_max_lc_plus_lp);
struct LzmaState {
    std::array<std::uint16_t, lzma_probability_count> probabilities{};
};

// The dictionary size chdman's LZMA settings give for a hunk of `hunk_bytes`
// (level 9 normalised for that size, see the note above).
std::uint32_t chd_lzma_dictionary(std::uint32_t hunk_bytes);

// Decodes a raw LZMA stream (range coder starts at in[0]; with or without an
// end marker) until `out` is full. Reads only `in`, writes only `out`.
LzmaResult decode_lzma(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, const LzmaProperties& props,
                       LzmaState& state);
