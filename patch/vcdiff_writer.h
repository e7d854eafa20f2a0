// A VCDIFF delta (RFC 3284) between a file and its patched copy of the same
// length, for sharing an edit as a patch that xdelta3 and other VCDIFF
// decoders apply: `xdelta3 -d -s ORIGINAL PATCH OUT`. The caller knows
// where the copy differs (the rewritten sectors), so nothing is searched:
// unchanged bytes are copied from the source, changed ones added.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// `length` bytes of the target from byte `offset` on differ from the source;
// the new bytes are at `bytes_at` of the store the runs go with.
struct ChangedRun {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::size_t bytes_at = 0;
};

// Each window's target is at most this long: xdelta3's decoder refuses
// larger windows unless told otherwise.
inline constexpr std::uint64_t vcdiff_window_bytes = 8u << 20;

// Appends the runs where `now` differs from `before` (both the bytes at file
// offset `offset`, equally long) to `runs`, their new bytes to `store`. Two
// runs fewer than a copy instruction's worth of equal bytes apart become one.
void add_changed_runs(std::uint64_t offset, std::span<const std::uint8_t> before, std::span<const std::uint8_t> now,
                      std::vector<ChangedRun>& runs, std::vector<std::uint8_t>& store);

// The delta from a source of `file_bytes` bytes to the target that equals it
// but for `runs` (ascending, not overlapping, inside the file). Windows of
// at most vcdiff_window_bytes, each with the source segment at its own
// offset; no secondary compression, no application header, no checksum.
std::vector<std::uint8_t> same_length_delta(std::uint64_t file_bytes, std::span<const ChangedRun> runs,
                                            std::span<const std::uint8_t> store);
