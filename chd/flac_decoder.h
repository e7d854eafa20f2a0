// FLAC frame decoder for the audio sectors of CHD hunks (the cdfl codec).
//
// Format note: what a cdfl hunk holds and what is assumed about it.
// chdman's cdfl codec hands the sector bytes of a hunk (2,352 per frame, the
// subcode is coded apart with deflate) to libFLAC as 2-channel, 16-bit,
// 44.1 kHz big-endian samples, and keeps only the encoder's frames: no
// "fLaC" marker, no STREAMINFO. The frames themselves say their block size,
// channel assignment and sample size, so this decoder needs nothing from
// outside but how many samples to fill; it turns away frames that are not
// 2-channel 16-bit (unsupported) rather than guess.
// The block size chdman gives its encoder: the hunk's sector bytes divided by
// 4 (bytes per stereo sample), halved while larger than 2,352 (one sector's
// bytes), so that no block spans more than one sector's worth of samples.
// Seen in the hunks of Debian's chdman 0.251 (8 frames a hunk): two frames
// of 2,352 samples, numbered 0 and 1 in each hunk, and each decoded sample
// is the CHD's sector bytes read as big-endian 16-bit (so for an audio track
// the .bin's little-endian sample): to rebuild the hunk's bytes, write each
// sample high byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

enum class FlacFault : std::uint8_t {
    none,
    data_ends_early,   // a frame runs past the input, or the input ends before `out` is full
    bad_frame_header,  // no sync code, a reserved value, or a field out of its range
    bad_crc,           // the header's CRC-8 or the frame's CRC-16 does not match
    unsupported,       // a valid frame that is not 2-channel 16-bit audio
    too_many_samples,  // a frame holds more samples than are left to fill
};

struct FlacResult {
    FlacFault fault = FlacFault::none;
    std::size_t samples = 0;   // per channel, written to `out`
    std::size_t consumed = 0;  // bytes of `in` taken by whole frames
};

inline constexpr std::size_t flac_max_block_size = 65535;

// What the decoder met, counted for the tests (every subframe kind, channel
// assignment and residual coding the encoder makes must show up there).
struct FlacCounts {
    std::uint64_t frames = 0;
    std::array<std::uint64_t, 4> subframes{};      // constant, verbatim, fixed, lpc
    std::array<std::uint64_t, 5> fixed_orders{};   // 0 .. 4
    std::array<std::uint64_t, 4> channel_modes{};  // independent, left/side, right/side, mid/side
    std::uint64_t wasted_bits_subframes = 0;
    std::uint64_t rice_partitions = 0;   // 4-bit parameters
    std::uint64_t rice2_partitions = 0;  // 5-bit parameters
    std::uint64_t escaped_partitions = 0;
    unsigned max_lpc_order = 0;
};

// The two channels of one block, 32-bit because a side channel has 17 bits
// and prediction runs on the full value. Allocated once (512 KiB).
struct FlacState {
    std::vector<std::int32_t> channel[2] = {std::vector<std::int32_t>(flac_max_block_size),
                                            std::vector<std::int32_t>(flac_max_block_size)};
    FlacCounts counts;
};

// The block size chdman's cdfl codec derives for a hunk of `hunk_bytes`
// (the CHD hunk: frames of 2,352 sector bytes and 96 subcode bytes).
std::uint32_t chd_flac_block_size(std::uint32_t hunk_bytes);

// Decodes frames from `in` until `out` (interleaved L,R int16, host order)
// holds `out.size()/2` samples per channel. Reads only `in`, writes only `out`.
FlacResult decode_flac_frames(std::span<const std::uint8_t> in, std::span<std::int16_t> out, FlacState& state);
