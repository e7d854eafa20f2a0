// Disc images for the tests: a small ISO 9660 writer (for the one case the
// real mastering tools do not make, a file in several extents), raw sectors
// of 2352 bytes with their sync, header, Mode 1 EDC/ECC or Mode 2 Form 1
// subheader, EDC and ECC, audio sectors, and the cue sheet that ties the
// files of a disc together. Independent of the tool's own reader.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

inline constexpr std::size_t iso_sector_bytes = 2048;
inline constexpr std::size_t cd_raw_bytes = 2352;

// Where the kit's ISO image puts things (sector numbers).
inline constexpr std::uint32_t iso_descriptor_sector = 16;   // primary volume descriptor
inline constexpr std::uint32_t iso_terminator_sector = 17;
inline constexpr std::uint32_t iso_path_table_sector = 18;   // little-endian; 19: big-endian
inline constexpr std::uint32_t iso_root_sector = 20;         // the root folder, one sector
inline constexpr std::uint32_t iso_first_data_sector = 21;
inline constexpr std::size_t iso_record_offset = 68;  // the root's first file record (after "." and "..")

// An ISO 9660 image whose root folder holds `file` under `name` (e.g.
// "DATA.DAT;1"), recorded in `extents` extents (1 to 40) of whole sectors
// but the last. Several extents are laid out last to first in the image, so
// only their records' order gives the file's bytes.
std::vector<std::uint8_t> iso_image(std::span<const std::uint8_t> file, int extents, std::string_view name);

enum class SectorMode : std::uint8_t { mode1, mode2_form1 };

// The EDC of a data sector: a 32-bit CRC of polynomial
// x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, bits least significant first.
std::uint32_t sector_edc(std::span<const std::uint8_t> bytes);

// Fills in the P and Q parity bytes (2076..2351) of a 2352-byte sector from
// its bytes 12..2075. Mode 2 sectors are coded with their header taken as
// zeros, so the caller passes them that way and restores the header.
void sector_ecc(std::span<std::uint8_t, cd_raw_bytes> sector);

// One raw sector: 2048 bytes of user data at disc address `address`.
void raw_sector(std::span<const std::uint8_t> user_data, std::uint32_t address, SectorMode mode,
                std::span<std::uint8_t, cd_raw_bytes> out);

// An image of 2048-byte sectors as raw sectors from disc address `first_address`.
std::vector<std::uint8_t> raw_track(std::span<const std::uint8_t> image, std::uint32_t first_address,
                                    SectorMode mode);

// `sectors` sectors of audio (16-bit stereo samples of a tone).
std::vector<std::uint8_t> audio_track(std::uint32_t sectors, std::uint32_t seed);

struct DiscOptions {
    SectorMode mode = SectorMode::mode1;
    int audio_tracks_after = 0;       // audio tracks behind the data track
    std::uint32_t audio_before = 0;   // sectors of one audio track before it (a later-session data track)
    bool file_per_track = false;      // one .bin per track instead of one for the disc
    bool crlf = false;                // the sheet's lines end in CR LF
};

struct DiscFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

struct DiscImage {
    std::vector<DiscFile> files;  // the .bin files, in the sheet's order
    std::string cue;
};

// A raw disc of `iso` as its data track, the audio tracks `options` asks
// for, and its cue sheet; files are named `base` + ".bin" (or + "-NN.bin"
// with one file per track). With audio before the data track, `iso` must be
// addressed from disc address options.audio_before (as mkisofs -C makes it).
DiscImage disc_image(std::span<const std::uint8_t> iso, std::string_view base, const DiscOptions& options);

}  // namespace kit
