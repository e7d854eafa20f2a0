/*
 * Builds disc images in memory: an ISO 9660 volume with a single file, and from it a raw
 * 2352-byte-sector disc with a cue sheet and optional audio tracks. iso_image lays out the volume,
 * raw_track wraps each of its 2048-byte sectors through raw_sector, and disc_image joins the
 * tracks into files and writes the cue text beside them. Sector checksums build on each other, so
 * the order in which raw_sector fills a sector matters. The helpers write at fixed offsets without
 * bounds checks and rely on buffers that start out zeroed.
 */
#include "kit/disc_image_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace kit {
namespace {

constexpr std::uint32_t address_lead_in = 150;  // disc address 0 is 00:02:00 on the disc
constexpr std::uint32_t audio_pregap = 150;     // two seconds before each audio track behind the data
constexpr std::uint32_t audio_track_sectors = 225;

// ISO 9660 stores many numbers twice, little-endian first and then big-endian; 2048 becomes 00 08
// 08 00.
void put_both16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void put_both32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    put_le32(b.data() + at, v);
    put_be32(b.data() + at + 4, v);
}

// Fills the whole width, padding with spaces and cutting longer text, so an empty text blanks the
// field.
void put_text(std::vector<std::uint8_t>& b, std::size_t at, std::size_t width, std::string_view text) {
    for (std::size_t i = 0; i < width; ++i) b[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

// A directory record at `at`; returns its length.
std::size_t put_record(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t extent, std::uint32_t bytes,
                       std::uint8_t flags, std::string_view name) {
    // Records must have an even length, so a name of even length gets a pad byte: 1 character
    // gives 34, 10 characters give 33 + 10 + 1 = 44. The pad byte is not written and keeps the
    // buffer's zero.
    const std::size_t length = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
    b[at] = static_cast<std::uint8_t>(length);
    put_both32(b, at + 2, extent);
    put_both32(b, at + 10, bytes);
    const std::array<std::uint8_t, 7> date = {126, 1, 1, 0, 0, 0, 0};  // 2026-01-01 00:00:00 GMT
    std::copy(date.begin(), date.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 18));
    b[at + 25] = flags;
    put_both16(b, at + 28, 1);
    b[at + 32] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 33));
    return length;
}

std::uint32_t sectors_for(std::size_t bytes) {
    return static_cast<std::uint32_t>((bytes + iso_sector_bytes - 1) / iso_sector_bytes);
}

// GF(2^8) of x^8 + x^4 + x^3 + x^2 + 1: multiplication by x, and division
// by x + 1, as tables.
struct GaloisTables {
    std::array<std::uint8_t, 256> times_x{};
    std::array<std::uint8_t, 256> over_x_plus_1{};
    GaloisTables() {
        for (int i = 0; i < 256; ++i) {
            // Shifting out the top bit is undone by the polynomial: 0x80 becomes 0x100 ^ 0x11D =
            // 0x1D, which fits a byte again.
            times_x[i] = static_cast<std::uint8_t>((i << 1) ^ ((i & 0x80) ? 0x11D : 0));
            // i ^ times_x[i] is i times x + 1, so storing i there inverts that product; for i = 1
            // the index is 1 ^ 2 = 3.
            over_x_plus_1[i ^ times_x[i]] = static_cast<std::uint8_t>(i);
        }
    }
};

const GaloisTables& galois() {
    static const GaloisTables tables;
    return tables;
}

// Two parity bytes for each of `vectors` code words of `length` data bytes,
// taken from `data` at `start(v) + k * step` (modulo the data's size), so
// that each word and its parity sum to zero both plainly and weighted by
// descending powers of x.
void product_code_parity(const std::uint8_t* data, std::size_t vectors, std::size_t length, std::size_t major_step,
                         std::size_t step, std::uint8_t* parity) {
    const GaloisTables& gf = galois();
    const std::size_t size = vectors * length;
    for (std::size_t v = 0; v < vectors; ++v) {
        // Code words come in pairs, one for the even and one for the odd byte of each 16-bit word,
        // and `major_step` separates the pairs. For Q, words 0 to 3 start at 0, 1, 86 and 87.
        std::size_t at = (v / 2) * major_step + (v % 2);
        std::uint8_t weighted = 0;
        std::uint8_t sum = 0;
        for (std::size_t k = 0; k < length; ++k) {
            const std::uint8_t byte = data[at];
            at += step;
            // One subtraction is enough because the step is smaller than the data.
            if (at >= size) at -= size;
            // Horner's scheme: the first byte ends up weighted by x to the power `length`, the
            // last by x.
            weighted = gf.times_x[weighted ^ byte];
            sum ^= byte;
        }
        // With parity bytes p and q, the plain sum demands p ^ q = sum and the weighted one p * x
        // ^ q = weighted * x. Adding the two leaves p * (x + 1) = weighted * x ^ sum, hence the
        // division; q then follows from the plain sum. All first parity bytes are stored ahead of
        // all second ones.
        const std::uint8_t first = gf.over_x_plus_1[gf.times_x[weighted] ^ sum];
        parity[v] = first;
        parity[v + vectors] = first ^ sum;
    }
}

// A disc plays 75 frames a second, 4500 a minute, so 375 frames read 00:05:00.
std::string frames_text(std::uint32_t frames) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
    return text;
}

}  // namespace

std::vector<std::uint8_t> iso_image(std::span<const std::uint8_t> file, int extents, std::string_view name) {
    // The root directory has a single sector for all its records. With a 10-character name, 40
    // extents take 40 * 44 bytes plus 2 * 34 for the first two records, 1828 of 2048; longer names
    // leave less room.
    if (extents < 1 || extents > 40) throw std::invalid_argument("extents must be 1 to 40");
    // Parts of whole sectors, but the last.
    const std::size_t part_sectors = file.size() / static_cast<std::size_t>(extents) / iso_sector_bytes + 1;
    // The added sector keeps the count of parts within `extents`, though it can fall below it.
    // 10000 bytes in 2 extents give parts of 6144 and 3856 bytes, but 4096 bytes in 4 extents give
    // only 2 parts.
    const std::size_t part = part_sectors * iso_sector_bytes;
    std::vector<std::span<const std::uint8_t>> parts;
    // The test for no parts gives an empty file one empty part, so that it still gets a directory
    // record.
    for (std::size_t at = 0; at < file.size() || parts.empty(); at += part) {
        parts.push_back(file.subspan(at, std::min(part, file.size() - at)));
    }
    std::uint32_t total = iso_first_data_sector;
    for (const auto& p : parts) total += sectors_for(p.size());

    std::vector<std::uint8_t> image(std::size_t{total} * iso_sector_bytes, 0);
    // Last part first: part k starts behind all parts after it.
    std::vector<std::uint32_t> starts(parts.size());
    std::uint32_t next = iso_first_data_sector;
    for (std::size_t k = parts.size(); k-- > 0;) {
        // Because the parts lie in reverse on the disc, only the order of the directory records
        // tells how the file goes together. In the 10000-byte example the second part takes the
        // first 2 data sectors and the first part the 3 after them.
        starts[k] = next;
        std::copy(parts[k].begin(), parts[k].end(),
                  image.begin() + static_cast<std::ptrdiff_t>(next) * static_cast<std::ptrdiff_t>(iso_sector_bytes));
        next += sectors_for(parts[k].size());
    }

    const std::size_t pvd = std::size_t{iso_descriptor_sector} * iso_sector_bytes;
    image[pvd] = 1;
    put_text(image, pvd + 1, 5, "CD001");
    image[pvd + 6] = 1;
    put_text(image, pvd + 8, 32, "");
    put_text(image, pvd + 40, 32, "DAT2BMP_KIT");
    put_both32(image, pvd + 80, total);
    put_both16(image, pvd + 120, 1);
    put_both16(image, pvd + 124, 1);
    put_both16(image, pvd + 128, iso_sector_bytes);
    // The path table's size in bytes: one root entry of 8 fixed bytes, a 1-byte name and a pad
    // byte.
    put_both32(image, pvd + 132, 10);
    put_le32(image.data() + pvd + 140, iso_path_table_sector);
    put_be32(image.data() + pvd + 148, iso_path_table_sector + 1);
    // The root's name is a single zero byte, so its length is passed explicitly; without it the
    // view would be empty. The record's 34 bytes end at offset 190, where the text fields start.
    put_record(image, pvd + 156, iso_root_sector, iso_sector_bytes, 0x02, std::string_view("\0", 1));
    put_text(image, pvd + 190, 623, "");
    // Four dates of 17 bytes, each 16 zero digits and a zero time zone byte, which means no date
    // is given.
    for (std::size_t date = 813; date < 881; date += 17) put_text(image, pvd + date, 16, "0000000000000000");
    image[pvd + 881] = 1;

    const std::size_t end = std::size_t{iso_terminator_sector} * iso_sector_bytes;
    image[end] = 255;
    put_text(image, end + 1, 5, "CD001");
    image[end + 6] = 1;

    // The same table twice, little-endian and then big-endian in the next sector. The root is its
    // own parent, directory number 1, whose low byte is at offset 6 or 7 according to the byte
    // order.
    for (int big_endian = 0; big_endian < 2; ++big_endian) {
        const std::size_t table =
            (std::size_t{iso_path_table_sector} + static_cast<std::size_t>(big_endian)) * iso_sector_bytes;
        image[table] = 1;
        if (big_endian) {
            put_be32(image.data() + table + 2, iso_root_sector);
            image[table + 7] = 1;
        } else {
            put_le32(image.data() + table + 2, iso_root_sector);
            image[table + 6] = 1;
        }
    }

    const std::size_t root = std::size_t{iso_root_sector} * iso_sector_bytes;
    std::size_t at = root;
    at += put_record(image, at, iso_root_sector, iso_sector_bytes, 0x02, std::string_view("\0", 1));
    at += put_record(image, at, iso_root_sector, iso_sector_bytes, 0x02, std::string_view("\1", 1));
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // Flag 0x80 says that another record of the same file follows; the last part must lack it,
        // or a reader would go on looking for more.
        const std::uint8_t not_final = k + 1 < parts.size() ? 0x80 : 0x00;
        at += put_record(image, at, starts[k], static_cast<std::uint32_t>(parts[k].size()), not_final, name);
    }
    return image;
}

// A bit-reversed CRC handled a byte at a time through a table built on first use. It starts at 0
// and has no final inversion, so all-zero input gives 0.
std::uint32_t sector_edc(std::span<const std::uint8_t> bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t v = i;
            for (int bit = 0; bit < 8; ++bit) v = (v >> 1) ^ ((v & 1) ? 0xD8018001u : 0u);
            t[i] = v;
        }
        return t;
    }();
    std::uint32_t edc = 0;
    for (std::uint8_t b : bytes) edc = (edc >> 8) ^ table[(edc ^ b) & 0xFF];
    return edc;
}

void sector_ecc(std::span<std::uint8_t, cd_raw_bytes> sector) {
    // P: 86 columns of 24 bytes (43 columns of 16-bit words, each byte of a
    // word on its own); Q: 52 diagonals of 43 bytes over the same bytes and P.
    product_code_parity(sector.data() + 12, 86, 24, 2, 86, sector.data() + 2076);
    // Q runs over 52 * 43 = 2236 bytes, the 2064 that P covers and the 172 of P itself, so P has
    // to be in place first.
    product_code_parity(sector.data() + 12, 52, 43, 86, 88, sector.data() + 2248);
}

// Mode 1 keeps user data at byte 16, mode 2 at byte 24 behind two copies of the subheader. User
// data shorter than 2048 bytes is padded with zeros, and anything beyond that is ignored.
void raw_sector(std::span<const std::uint8_t> user_data, std::uint32_t address, SectorMode mode,
                std::span<std::uint8_t, cd_raw_bytes> out) {
    std::fill(out.begin(), out.end(), 0);
    // The sync pattern is ten FF bytes between two zeros, which the fill above has already set.
    std::fill(out.begin() + 1, out.begin() + 11, 0xFF);
    const std::uint32_t frames = address + address_lead_in;
    // Holds two decimal digits, 59 becoming 0x59, so the minutes must stay below 100.
    const auto bcd = [](std::uint32_t v) { return static_cast<std::uint8_t>((v / 10) << 4 | v % 10); };
    const std::array<std::uint8_t, 4> header = {bcd(frames / 4500), bcd(frames / 75 % 60), bcd(frames % 75),
                                                mode == SectorMode::mode1 ? std::uint8_t{1} : std::uint8_t{2}};
    const std::size_t data_at = mode == SectorMode::mode1 ? 16 : 24;
    std::copy_n(user_data.begin(), std::min(user_data.size(), iso_sector_bytes), out.begin() + std::ptrdiff_t(data_at));
    if (mode == SectorMode::mode1) {
        std::copy(header.begin(), header.end(), out.begin() + 12);
        // The EDC covers sync, header and data, and the ECC covers the header, data and EDC, so
        // each step needs the ones before it finished.
        put_le32(out.data() + 2064, sector_edc(out.first(2064)));
        sector_ecc(out);
        return;
    }
    constexpr std::array<std::uint8_t, 4> subheader = {0, 0, 0x08, 0};  // file, channel, submode: data, coding
    std::copy(subheader.begin(), subheader.end(), out.begin() + 16);
    std::copy(subheader.begin(), subheader.end(), out.begin() + 20);
    // Covers the 8 subheader bytes and the 2048 data bytes, but not the header.
    put_le32(out.data() + 2072, sector_edc(out.subspan(16, 2056)));
    sector_ecc(out);  // with the header still zero
    // Only now, so that the parity does not depend on the sector's address.
    std::copy(header.begin(), header.end(), out.begin() + 12);
}

// Sector s carries the address first_address + s, so a track that starts later on the disc must be
// given its real start. An incomplete last sector is padded by raw_sector.
std::vector<std::uint8_t> raw_track(std::span<const std::uint8_t> image, std::uint32_t first_address, SectorMode mode) {
    const std::uint32_t sectors = sectors_for(image.size());
    std::vector<std::uint8_t> track(std::size_t{sectors} * cd_raw_bytes);
    for (std::uint32_t s = 0; s < sectors; ++s) {
        const std::size_t at = std::size_t{s} * iso_sector_bytes;
        const std::span<const std::uint8_t> user = image.subspan(at, std::min(iso_sector_bytes, image.size() - at));
        raw_sector(user, first_address + s, mode,
                   std::span<std::uint8_t, cd_raw_bytes>(track.data() + std::size_t{s} * cd_raw_bytes, cd_raw_bytes));
    }
    return track;
}

std::vector<std::uint8_t> audio_track(std::uint32_t sectors, std::uint32_t seed) {
    std::vector<std::uint8_t> pcm(std::size_t{sectors} * cd_raw_bytes);
    // The seed gives each track its own pitch. Periods stay within 40 to 99, which keeps samples
    // in 16 bits: at 99 the peak is 50 * 800 - 8000 = 32000.
    const int period = 40 + static_cast<int>(seed % 60);
    for (std::size_t i = 0; i + 4 <= pcm.size(); i += 4) {
        const int phase = static_cast<int>((i / 4) % static_cast<std::size_t>(period));
        const int sample = (phase < period / 2 ? phase : period - phase) * 800 - 8000;  // a triangle wave
        for (int channel = 0; channel < 2; ++channel) {
            pcm[i + 2 * channel] = static_cast<std::uint8_t>(sample);
            pcm[i + 2 * channel + 1] = static_cast<std::uint8_t>(sample >> 8);
        }
    }
    return pcm;
}

// Collects all tracks first, since the cue sheet needs their lengths, then appends each to the
// current file while writing its cue lines. Leading audio puts the data track in a second session
// and shifts its sector addresses by `audio_before`.
DiscImage disc_image(std::span<const std::uint8_t> iso, std::string_view base, const DiscOptions& options) {
    struct Track {
        bool audio;
        std::uint32_t pregap;  // sectors before INDEX 01, in the file
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Track> tracks;
    if (options.audio_before > 0) tracks.push_back({true, 0, audio_track(options.audio_before, 0)});
    tracks.push_back({false, 0, raw_track(iso, options.audio_before, options.mode)});
    for (int a = 0; a < options.audio_tracks_after; ++a) {
        const std::uint32_t seed = static_cast<std::uint32_t>(a + 1);
        // The pregap is part of the track's bytes, making 150 + 225 = 375 sectors.
        tracks.push_back({true, audio_pregap, audio_track(audio_pregap + audio_track_sectors, seed)});
    }

    const std::string line_end = options.crlf ? "\r\n" : "\n";
    const std::string data_mode = options.mode == SectorMode::mode1 ? "MODE1/2352" : "MODE2/2352";
    DiscImage disc;
    std::uint32_t frame = 0;  // where the track starts in its file
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        if (options.file_per_track || t == 0) {
            char number[24];
            std::snprintf(number, sizeof number, "-%02zu", t + 1);
            const std::string name = std::string(base) + (options.file_per_track ? number : "") + ".bin";
            disc.files.push_back({name, {}});
            disc.cue += "FILE \"" + name + "\" BINARY" + line_end;
            // Cue times count from the start of the file named last, so each new file starts again
            // at 0.
            frame = 0;
        }
        if (options.audio_before > 0) {
            disc.cue += std::string("REM SESSION 0") + (tracks[t].audio ? "1" : "2") + line_end;
        }
        char track_line[32];
        std::snprintf(track_line, sizeof track_line, "  TRACK %02zu ", t + 1);
        disc.cue += track_line + (tracks[t].audio ? std::string("AUDIO") : data_mode) + line_end;
        if (tracks[t].pregap > 0) disc.cue += "    INDEX 00 " + frames_text(frame) + line_end;
        // In a shared file with 300 data sectors, the next audio track has INDEX 00 at 00:04:00
        // and INDEX 01, 150 frames later, at 00:06:00.
        disc.cue += "    INDEX 01 " + frames_text(frame + tracks[t].pregap) + line_end;
        // Taken afresh for each track, because adding a file may move the earlier ones in memory.
        std::vector<std::uint8_t>& bytes = disc.files.back().bytes;
        bytes.insert(bytes.end(), tracks[t].bytes.begin(), tracks[t].bytes.end());
        frame += static_cast<std::uint32_t>(tracks[t].bytes.size() / cd_raw_bytes);
    }
    return disc;
}

}  // namespace kit
