// CD images in MAME's compressed hunks of data (CHD), version 5, as
// `chdman createcd` writes them: a 124-byte big-endian header, the hunk map
// (compressed, or a plain table in an uncompressed file), the metadata
// chain with one text entry per track, and the hunks: each a run of CD
// frames of 2352 bytes of sector plus 96 bytes of subcode, stored raw,
// coded by one of the header's four codecs, or a copy of another hunk.
//
// Only what reading one file needs is checked: each hunk's CRC16, the map's
// own CRC16, every offset and length against the file. The whole disc's
// SHA-1 is not computed.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

inline constexpr std::uint32_t chd_frame_bytes = 2448;   // sector and subcode
inline constexpr std::uint32_t chd_sector_bytes = 2352;
inline constexpr std::uint32_t chd_subcode_bytes = 96;
inline constexpr std::size_t chd_header_bytes = 124;
// Limits that no CD image reaches: a hunk of at most 256 frames (chdman
// makes 8), at most 100 tracks, a disc of at most 100 minutes.
inline constexpr std::uint32_t chd_most_hunk_frames = 256;
inline constexpr std::size_t chd_most_tracks = 99;
inline constexpr std::uint64_t chd_most_frames = 100 * 60 * 75;

enum class ChdTrackKind : std::uint8_t {
    cooked,  // MODE1 or MODE2_FORM1: 2048 bytes of user data at the frame's start
    raw,     // MODE1_RAW or MODE2_RAW: whole 2352-byte sectors
    other,   // audio, or a Mode 2 form this reader does not take
};

struct ChdTrack {
    int number = 0;
    ChdTrackKind kind = ChdTrackKind::other;
    std::uint64_t frames = 0;        // as stored, its pregap included when stored
    std::uint64_t stored_pregap = 0;  // frames of pregap held in `frames`
    std::uint64_t first_frame = 0;   // its first frame in the CHD (tracks are padded to 4 frames)
};

struct ChdCodecState;  // the decoders' buffers and zlib stream

struct ChdImage {
    std::FILE* file = nullptr;  // not owned
    std::uint64_t file_bytes = 0;
    std::uint32_t hunk_bytes = 0;
    std::uint32_t hunk_count = 0;
    std::uint64_t logical_bytes = 0;
    std::array<std::uint32_t, 4> codecs{};
    bool compressed = false;  // the map is the compressed form with 12-byte entries
    // The map as 12 bytes a hunk: kind, compressed length (24 bits), offset
    // (48 bits), CRC16; an uncompressed file's map is turned into this form.
    std::vector<std::uint8_t> map;
    std::vector<ChdTrack> tracks;

    // The one hunk decoded last.
    std::vector<std::uint8_t> hunk;
    std::uint32_t hunk_in_cache = UINT32_MAX;
    // The hunk found damaged last and why: its other frames are asked for
    // next, and are damaged for the same reason without decoding it again.
    std::uint32_t hunk_damaged = UINT32_MAX;
    std::string hunk_damage;
    std::vector<std::uint8_t> coded;  // a hunk's stored bytes
    std::shared_ptr<ChdCodecState> codec_state;
};

enum class ChdOpen : std::uint8_t {
    opened,
    not_read,  // a CHD this reader does not take (`message` says what it is and what to do)
    damaged,   // `message` says why
};

// Reads the header, map and track metadata of the CHD in `file`, which is
// `file_bytes` long. Nothing is allocated before the sizes are checked
// against the file and the limits above.
ChdOpen open_chd_image(ChdImage& image, std::FILE* file, std::uint64_t file_bytes, std::string& message);

// The first data track the reader takes (cooked or raw), or -1.
int chd_first_data_track(const ChdImage& image);

// The bytes of frame `frame` (the CHD's frame number) that hold its sector:
// the first `into.size()` bytes (at most 2352) are copied into `into`.
// False with `damage` set when its hunk cannot be read or is damaged.
bool read_chd_frame(ChdImage& image, std::uint64_t frame, std::span<std::uint8_t> into, std::string& damage);

// CRC-16/CCITT (polynomial 0x1021, starting at 0xFFFF), as CHD checks hunks.
std::uint16_t chd_crc16(std::span<const std::uint8_t> bytes);
