/*
 * Opens a version 5 CHD that holds a CD and reads single sectors out of it. open_chd_image checks
 * the header, collects the tracks from the metadata chain and brings either form of hunk map into
 * one table of 12-byte entries; it has to succeed before a frame is read. read_chd_frame then
 * turns a frame number into a hunk, and load_hunk follows copies, decodes the hunk and checks its
 * CRC. The image keeps one decoded hunk and the number of one damaged hunk, so neighbouring frames
 * cost one decode. Decoding goes through buffers held by the image, so two reads of one image must
 * not run at the same time.
 */
#include "chd/chd_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "chd/chd_huffman.h"
#include "chd/flac_decoder.h"
#include "chd/lzma_decoder.h"
#include "disc_image/sector_parity.h"
#include "platform/file_offsets.h"

// The codec buffers and the one zlib stream every hunk's deflate parts go
// through: made once per image, reset per use.
struct ChdCodecState {
    z_stream stream{};
    // Set once inflateInit2 has succeeded. The destructor ends the stream only then, and
    // inflate_raw uses it to choose between setting up and resetting.
    bool stream_ready = false;
    std::vector<std::uint8_t> sectors;  // a hunk's sector bytes, frame after frame
    std::vector<std::uint8_t> subcode;  // and its subcode bytes
    LzmaState lzma;
    FlacState flac;
    std::vector<std::int16_t> samples;  // a cdfl hunk's sector bytes as 16-bit stereo samples
    ChdCodecState() = default;
    // A copy would hold the same zlib state, and both destructors would end it.
    ChdCodecState(const ChdCodecState&) = delete;
    ChdCodecState& operator=(const ChdCodecState&) = delete;
    ~ChdCodecState() {
        if (stream_ready) inflateEnd(&stream);
    }
};

namespace {

// Packs four letters big-endian, as the file stores them, so that a tag compares directly with
// be32: "cdzl" is 0x63647A6C. Each char passes through uint8_t first, or a negative one would
// spread its sign over the higher bytes.
constexpr std::uint32_t tag(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3]));
}

constexpr std::uint32_t codec_cd_zlib = tag("cdzl");
constexpr std::uint32_t codec_cd_lzma = tag("cdlz");
constexpr std::uint32_t codec_cd_flac = tag("cdfl");
constexpr std::uint32_t codec_cd_zstd = tag("cdzs");
constexpr std::uint32_t codec_zstd = tag("zstd");
constexpr std::uint32_t codec_zlib = tag("zlib");

constexpr std::uint32_t meta_track = tag("CHT2");
constexpr std::uint32_t meta_old_track = tag("CHTR");
constexpr std::uint32_t meta_old_cd = tag("CHCD");
constexpr std::uint32_t meta_gd_track = tag("CHGD");
constexpr std::uint32_t meta_hard_disk = tag("GDDD");
// The space belongs to the tag, which has to be four characters long.
constexpr std::uint32_t meta_dvd = tag("DVD ");

// A hunk's kind in the map.
enum : std::uint8_t {
    hunk_codec_0 = 0,  // 0 to 3: coded with the header's codec of that number
    hunk_codec_3 = 3,
    hunk_stored = 4,  // as it is
    hunk_self = 5,    // a copy of the hunk its offset names
    hunk_parent = 6,  // taken from the parent CHD
    // Only in the coded map: runs of the previous kind, and kinds whose
    // offset follows from the one before.
    hunk_rle_small = 7,
    hunk_rle_large = 8,
    hunk_self_0 = 9,
    hunk_self_1 = 10,
    hunk_parent_self = 11,
    hunk_parent_0 = 12,
    hunk_parent_1 = 13,
    // Only in the map as read here: a hunk an uncompressed file leaves out, all zeros.
    hunk_zeros = 15,
};

// One entry: the kind in byte 0, the length in bytes 1 to 3, the offset in 4 to 9 and the CRC16 in
// 10 and 11, all big-endian. set_entry writes this layout; decode_hunk and resolve_copies read it.
constexpr std::size_t map_entry_bytes = 12;
constexpr std::size_t map_header_bytes = 16;
constexpr int most_self_hops = 64;  // chdman points a copy at a hunk holding data: one hop
// Bounds the walk in read_tracks, which would not end on a chain whose next offset leads back to
// an earlier entry.
constexpr int most_metadata_entries = 1024;
constexpr std::uint32_t most_track_text = 256;

std::uint32_t be16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) << 8 | p[1]; }
std::uint32_t be24(const std::uint8_t* p) { return be16(p) << 8 | p[2]; }
std::uint32_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
std::uint64_t be48(const std::uint8_t* p) { return std::uint64_t{be16(p)} << 32 | be32(p + 2); }
std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t{be32(p)} << 32 | be32(p + 4); }

// Stores the lowest `bytes` bytes, last byte first, and drops whatever is above them. Callers
// therefore limit a value to its field beforehand.
void put_be(std::uint8_t* p, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

// Seeks before each read, so no caller depends on where the last one left the file. A short read
// counts as a failure.
bool read_exact(std::FILE* file, std::uint64_t offset, std::span<std::uint8_t> into) {
    if (!seek_file(file, offset)) return false;
    return std::fread(into.data(), 1, into.size(), file) == into.size();
}

// Whether `bytes` bytes from `offset` lie inside the file.
bool inside_file(const ChdImage& image, std::uint64_t offset, std::uint64_t bytes) {
    // Offsets come from the file and may be near the top of 64 bits. Subtracting after the first
    // test cannot wrap, while offset + bytes could.
    return offset <= image.file_bytes && bytes <= image.file_bytes - offset;
}

std::string codec_name(std::uint32_t codec) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(codec >> shift);
        // The codec number comes from the file, so bytes that cannot be printed are shown as
        // question marks in the message.
        name += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return name;
}

// Why a codec of the header is not read, or empty when it is.
std::string refused_codec(std::uint32_t codec) {
    // 0 stands for an unused codec slot and is accepted here; decode_hunk reports a hunk that
    // names such a slot.
    if (codec == 0 || codec == codec_cd_zlib || codec == codec_cd_lzma || codec == codec_cd_flac ||
        codec == codec_zlib) {
        return {};
    }
    if (codec == codec_cd_zstd || codec == codec_zstd) {
        return "a CHD compressed with zstd (" + codec_name(codec) +
               "), which the tool does not read: recompress it first "
               "(chdman copy -i game.chd -o new.chd -c cdlz,cdzl,cdfl)";
    }
    return "a CHD compressed with " + codec_name(codec) + ", which is no CD codec the tool reads";
}

// --- The map -------------------------------------------------------------

void set_entry(std::uint8_t* entry, std::uint8_t kind, std::uint32_t length, std::uint64_t offset,
               std::uint32_t crc) {
    // The order and widths of these fields also matter to read_coded_map, which takes its CRC over
    // the finished entries.
    entry[0] = kind;
    put_be(entry + 1, length, 3);
    put_be(entry + 4, offset, 6);
    put_be(entry + 10, crc, 2);
}

// An uncompressed file's map: one 32-bit hunk number a hunk, 0 for none.
ChdOpen read_plain_map(ChdImage& image, std::uint64_t map_offset, std::string& message) {
    const std::uint64_t bytes = std::uint64_t{image.hunk_count} * 4;
    if (!inside_file(image, map_offset, bytes)) {
        message = "the hunk map lies past the end of the file";
        return ChdOpen::damaged;
    }
    std::vector<std::uint8_t> table(static_cast<std::size_t>(bytes));
    if (!read_exact(image.file, map_offset, table)) {
        message = "the hunk map cannot be read";
        return ChdOpen::damaged;
    }
    image.map.assign(std::size_t{image.hunk_count} * map_entry_bytes, 0);
    for (std::uint32_t h = 0; h < image.hunk_count; ++h) {
        // The table counts in hunks from the start of the file: with hunks of 19584 bytes, block 3
        // lies at byte 58752.
        const std::uint64_t block = be32(&table[std::size_t{h} * 4]);
        std::uint8_t* entry = &image.map[std::size_t{h} * map_entry_bytes];
        // An offset past the entry's 48 bits lies past any file: kept as
        // the largest one rather than cut to a place inside the file.
        const std::uint64_t offset = std::min<std::uint64_t>(block * image.hunk_bytes, (std::uint64_t{1} << 48) - 1);
        if (block == 0) {
            set_entry(entry, hunk_zeros, 0, 0, 0);
        } else {
            // This form of map has no CRCs. The 0 is not compared with anything, because
            // decode_hunk checks CRCs only when image.compressed is set.
            set_entry(entry, hunk_stored, image.hunk_bytes, offset, 0);
        }
    }
    return ChdOpen::opened;
}

// The compressed map: its kinds Huffman-coded with runs, then each hunk's
// length, CRC16 and offset (copies and parent hunks by reference to the
// one before), and the CRC16 of the map as entries of 12 bytes.
ChdOpen read_coded_map(ChdImage& image, std::uint64_t map_offset, std::string& message) {
    std::array<std::uint8_t, map_header_bytes> header{};
    if (!inside_file(image, map_offset, header.size()) || !read_exact(image.file, map_offset, header)) {
        message = "the hunk map lies past the end of the file";
        return ChdOpen::damaged;
    }
    // The map's header: the coded length (4 bytes), the file offset of the first hunk's data (6),
    // the CRC16 of the expanded map (2), then the bit widths of the length, self and parent
    // fields. The last byte is not used.
    const std::uint64_t coded_bytes = be32(header.data());
    const std::uint64_t first_offset = be48(header.data() + 4);
    const std::uint32_t map_crc = be16(header.data() + 10);
    const int length_bits = header[12];
    const int self_bits = header[13];
    const int parent_bits = header[14];
    // read_bits gathers its result in 32 bits, so a wider field would lose its top bits.
    if (length_bits > 32 || self_bits > 32 || parent_bits > 32) {
        message = "the hunk map's header is damaged";
        return ChdOpen::damaged;
    }
    // The sum cannot wrap: the header at map_offset has just been found to lie inside the file.
    if (!inside_file(image, map_offset + map_header_bytes, coded_bytes)) {
        message = "the hunk map lies past the end of the file";
        return ChdOpen::damaged;
    }
    std::vector<std::uint8_t> coded(static_cast<std::size_t>(coded_bytes));
    if (!read_exact(image.file, map_offset + map_header_bytes, coded)) {
        message = "the hunk map cannot be read";
        return ChdOpen::damaged;
    }
    ChdBitReader bits{coded};
    MapHuffman code;
    if (!read_map_huffman(bits, code)) {
        message = "the hunk map's code is damaged";
        return ChdOpen::damaged;
    }
    // The table is filled in two passes because the stream holds the kinds of all hunks before the
    // first length. This pass sets byte 0 of each entry; the next one reads it and completes the
    // entry.
    image.map.assign(std::size_t{image.hunk_count} * map_entry_bytes, 0);
    // A run that comes before any plain kind repeats kind 0.
    std::uint8_t last_kind = 0;
    std::uint32_t repeats = 0;
    for (std::uint32_t h = 0; h < image.hunk_count; ++h) {
        std::uint8_t& kind = image.map[std::size_t{h} * map_entry_bytes];
        // A hunk inside a run takes no bits from the stream.
        if (repeats > 0) {
            kind = last_kind;
            --repeats;
            continue;
        }
        const int symbol = read_map_symbol(bits, code);
        if (symbol == hunk_rle_small) {
            kind = last_kind;
            // Counts the hunks after this one, which has its kind already: a following symbol 1
            // gives 3 repeats, so the run covers 4 hunks.
            repeats = 2 + static_cast<std::uint32_t>(read_map_symbol(bits, code));
        } else if (symbol == hunk_rle_large) {
            kind = last_kind;
            // Two symbols form the count, high half first: 1 and then 2 give 2 + 16 + 16 + 2 = 36
            // repeats, 37 hunks with this one. The 18 is where the small form, with at most 2 +
            // 15, leaves off.
            repeats = 2 + 16 + (static_cast<std::uint32_t>(read_map_symbol(bits, code)) << 4);
            repeats += static_cast<std::uint32_t>(read_map_symbol(bits, code));
        } else {
            // Run symbols do not become last_kind, so a second run straight after the first goes
            // on with the same kind.
            kind = last_kind = static_cast<std::uint8_t>(symbol);
        }
    }

    // Hunk data lies back to back in hunk order, so the map stores lengths and no offsets for it.
    // Each hunk that has data of its own starts where the previous such hunk ended.
    std::uint64_t next_offset = first_offset;
    std::uint64_t last_self = 0;
    std::uint64_t last_parent = 0;
    // Parent offsets count frames, not hunks or bytes; one hunk further on is this many units. The
    // division is exact because open_chd_image checks the hunk size before it reads the map.
    const std::uint64_t units_per_hunk = image.hunk_bytes / chd_frame_bytes;
    for (std::uint32_t h = 0; h < image.hunk_count; ++h) {
        std::uint8_t* entry = &image.map[std::size_t{h} * map_entry_bytes];
        std::uint8_t kind = entry[0];
        // Taken before the cases below move next_offset on, so it is this hunk's start and not its
        // end.
        std::uint64_t offset = next_offset;
        std::uint32_t length = 0;
        std::uint32_t crc = 0;
        switch (kind) {
            case 0: case 1: case 2: case 3: {
                // The entry's field holds 24 bits; a longer length (damage: no
                // hunk is stored longer than it is) stays too long for the hunk.
                const std::uint32_t stored = read_bits(bits, length_bits);
                length = std::min<std::uint32_t>(stored, 0xFFFFFF);
                // Advances by the length as stored, not as cut, so that a cut length does not
                // shift the hunks behind it.
                next_offset += stored;
                crc = read_bits(bits, 16);
                break;
            }
            case hunk_stored:
                length = image.hunk_bytes;
                next_offset += length;
                crc = read_bits(bits, 16);
                break;
            // For a copy the offset field holds a hunk number, not a place in the file. No CRC
            // follows in the stream, and the entry's CRC stays 0.
            case hunk_self: last_self = offset = read_bits(bits, self_bits); break;
            case hunk_parent: last_parent = offset = read_bits(bits, parent_bits); break;
            // After a copy of hunk 40, hunk_self_0 names 40 again, while hunk_self_1 names 41 and
            // makes that the new reference. Both are stored as plain hunk_self, the one copy kind
            // resolve_copies knows.
            case hunk_self_1: ++last_self; [[fallthrough]];
            case hunk_self_0:
                kind = hunk_self;
                offset = last_self;
                break;
            case hunk_parent_self:
                kind = hunk_parent;
                // The same place in the parent: hunk 5 with 8 frames a hunk gives unit 40. It also
                // becomes the reference for the two kinds below.
                last_parent = offset = std::uint64_t{h} * units_per_hunk;
                break;
            case hunk_parent_1: last_parent += units_per_hunk; [[fallthrough]];
            case hunk_parent_0:
                kind = hunk_parent;
                offset = last_parent;
                break;
            // Symbols 14 and 15 end here, so a coded map cannot bring in hunk_zeros, which has the
            // value 15. The run symbols do not arrive, since the first pass replaced them.
            default:
                message = "the hunk map names a kind of hunk that does not exist";
                return ChdOpen::damaged;
        }
        // The offset field has 48 bits and put_be would drop the rest; the limit keeps a too large
        // offset large.
        set_entry(entry, kind, length, std::min<std::uint64_t>(offset, (std::uint64_t{1} << 48) - 1), crc);
    }
    // One test after both passes is enough: reads past the end give zeros, and the loops are
    // bounded by hunk_count, not by the data.
    if (bits.overrun) {
        message = "the hunk map ends early";
        return ChdOpen::damaged;
    }
    // The CRC covers the expanded entries, not the coded bytes, so it also confirms the runs,
    // references and offsets worked out above. The short kinds must have been replaced by their
    // full ones by now, or it would not match.
    if (chd_crc16(image.map) != map_crc) {
        message = "the hunk map's CRC does not match";
        return ChdOpen::damaged;
    }
    return ChdOpen::opened;
}

// --- The tracks ----------------------------------------------------------

// The value of `key` ("FRAMES:") in a track's text, or empty.
std::string_view field(std::string_view text, std::string_view key) {
    // Goes word by word and compares at the start of each word, so that "TYPE:" does not match
    // inside "SUBTYPE:" or "PGTYPE:". A missing key and a key without a value both come back
    // empty.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        if (word.substr(0, key.size()) == key) return word.substr(key.size());
        at = end + 1;
    }
    return {};
}

bool number(std::string_view text, std::uint64_t most, std::uint64_t& value) {
    // Nine digits stay below 1000000000, so the sum cannot overflow. Empty text is refused, which
    // makes a missing field fail like a malformed one.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= most;
}

ChdTrackKind track_kind(std::string_view type) {
    if (type == "MODE1" || type == "MODE2_FORM1") return ChdTrackKind::cooked;
    if (type == "MODE1_RAW" || type == "MODE2_RAW") return ChdTrackKind::raw;
    // Audio and types not listed above count as `other`; chd_first_data_track passes over them.
    return ChdTrackKind::other;
}

// One CHT2 or CHTR entry: "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:1234"
// and, in CHT2, "PREGAP:150 PGTYPE:VAUDIO PGSUB:RW POSTGAP:0". A pregap
// type starting with V is held in the track's frames.
bool parse_track(std::string_view text, ChdTrack& track) {
    // The stored text may end in a zero byte, which would otherwise stick to the last value and
    // make number() refuse it. Without one, find gives npos and the whole text stays.
    text = text.substr(0, text.find('\0'));
    std::uint64_t value = 0;
    if (!number(field(text, "TRACK:"), chd_most_tracks, value) || value == 0) return false;
    track.number = static_cast<int>(value);
    track.kind = track_kind(field(text, "TYPE:"));
    if (!number(field(text, "FRAMES:"), chd_most_frames, track.frames)) return false;
    const std::string_view pregap = field(text, "PREGAP:");
    if (!pregap.empty()) {
        if (!number(pregap, chd_most_frames, value)) return false;
        const std::string_view pregap_type = field(text, "PGTYPE:");
        // Without the V the pregap is not part of FRAMES, and stored_pregap keeps its default.
        if (!pregap_type.empty() && pregap_type[0] == 'V') {
            // A pregap held in the frames cannot be longer than the track, so code that subtracts
            // it from `frames` does not wrap.
            if (value > track.frames) return false;
            track.stored_pregap = value;
        }
    }
    return true;
}

// Walks the metadata chain: the tracks, or what kind of CHD this is.
ChdOpen read_tracks(ChdImage& image, std::uint64_t meta_offset, std::string& message) {
    bool hard_disk = false, dvd = false, gd_rom = false, old_cd = false;
    std::vector<ChdTrack> found;
    std::uint64_t at = meta_offset;
    // An offset of 0 ends the chain. Each entry has a 16-byte header: tag, one byte not used here,
    // 24-bit length and the 64-bit offset of the next entry; its data follows.
    for (int entries = 0; at != 0; ++entries) {
        std::array<std::uint8_t, 16> header{};
        if (entries == most_metadata_entries || !inside_file(image, at, header.size()) ||
            !read_exact(image.file, at, header)) {
            message = "the metadata chain is damaged";
            return ChdOpen::damaged;
        }
        const std::uint32_t kind = be32(header.data());
        const std::uint32_t length = be24(header.data() + 5);
        const std::uint64_t next = be64(header.data() + 8);
        // Checked for entries of every kind, including those whose data is not read.
        if (!inside_file(image, at + header.size(), length)) {
            message = "the metadata chain is damaged";
            return ChdOpen::damaged;
        }
        if (kind == meta_track || kind == meta_old_track) {
            std::array<std::uint8_t, most_track_text> text{};
            ChdTrack track;
            // The length test has to come first, since `text` has room for 256 bytes and
            // first(length) must stay within it.
            if (length > text.size() || found.size() == chd_most_tracks ||
                !read_exact(image.file, at + header.size(), std::span(text).first(length)) ||
                !parse_track({reinterpret_cast<const char*>(text.data()), length}, track)) {
                message = "a track's metadata is damaged";
                return ChdOpen::damaged;
            }
            found.push_back(track);
        }
        // These marks matter only when no track is found: they choose the message. A CHD with
        // usable tracks opens whatever other entries it has.
        hard_disk |= kind == meta_hard_disk;
        dvd |= kind == meta_dvd;
        gd_rom |= kind == meta_gd_track;
        old_cd |= kind == meta_old_cd;
        at = next;
    }
    if (found.empty()) {
        message = gd_rom     ? "a GD-ROM CHD, not a CD image"
                  : hard_disk ? "a hard-disk CHD, not a CD image"
                  : dvd       ? "a DVD CHD, not a CD image"
                  : old_cd    ? "a CHD with CD metadata of an older form: make a new one first "
                                "(chdman copy -i game.chd -o new.chd)"
                              : "a CHD without CD track metadata, not a CD image";
        // not_read rather than damaged: the chain was walked without a fault, but it describes
        // something other than a CD this code can open.
        return ChdOpen::not_read;
    }
    // Entries may be chained in any order, while the frame positions below add up in track order.
    std::sort(found.begin(), found.end(), [](const ChdTrack& a, const ChdTrack& b) { return a.number < b.number; });
    std::uint64_t frame = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // After sorting, track i has to carry number i + 1. Numbers 1, 2, 2 fail at the third
        // track, and 1, 3 at the second.
        if (found[i].number != static_cast<int>(i) + 1) {
            message = "the tracks' metadata skips or repeats a track";
            return ChdOpen::damaged;
        }
        found[i].first_frame = frame;
        // A track of 1001 frames takes up 1004, so a track after it at frame 0 + 1004 starts there
        // and not at 1001. The `frames` field keeps the unpadded 1001.
        frame += (found[i].frames + 3) / 4 * 4;  // every track padded to 4 frames
    }
    // Keeps every track's frames below the limit that read_chd_frame tests against logical_bytes.
    if (frame * chd_frame_bytes > image.logical_bytes) {
        message = "the tracks run past the end of the CHD";
        return ChdOpen::damaged;
    }
    image.tracks = std::move(found);
    return ChdOpen::opened;
}

// --- Hunks ---------------------------------------------------------------

bool inflate_raw(ChdCodecState& state, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    if (!state.stream_ready) {
        // Negative window bits select raw deflate: the parts carry no zlib header or checksum.
        // Later calls reset the stream, which keeps the memory zlib has allocated.
        if (inflateInit2(&state.stream, -MAX_WBITS) != Z_OK) return false;
        state.stream_ready = true;
    } else if (inflateReset(&state.stream) != Z_OK) {
        return false;
    }
    // zlib declares next_in without const by default; inflate does not write through it.
    state.stream.next_in = const_cast<Bytef*>(in.data());
    state.stream.avail_in = static_cast<uInt>(in.size());
    state.stream.next_out = out.data();
    state.stream.avail_out = static_cast<uInt>(out.size());
    // The whole input and the whole output are given at once, so one call has to finish. Output
    // that ends short of `out` is a failure too, as each part has a size known beforehand.
    const int result = inflate(&state.stream, Z_FINISH);
    return result == Z_STREAM_END && state.stream.avail_out == 0;
}

// The sync pattern and P/Q parity of a frame whose parity chdman found to
// regenerate exactly and took out. Everything else, the EDC included, stayed
// in the frame, so only the parity is computed again: the frame comes back
// as it was, its hunk's CRC checks it, and the reader's EDC check still
// finds a sector whose stored EDC was wrong before it was compressed.
void restore_parity(std::span<std::uint8_t, sector_parity_raw_bytes> sector) {
    restore_sync(sector);
    // Byte 15 of a raw sector is its mode, behind 12 sync bytes and 3 address bytes. It stays in
    // the frame when the parity is taken out, so it can choose the way back.
    if (sector[15] == 2) {
        fill_mode2_form1_parity(sector);
    } else {
        fill_mode1_parity(sector);
    }
}

// Frames interleaved back from the sector and subcode parts; a frame whose
// bit in `ecc_map` is set had its sync pattern and parity taken out.
void assemble_frames(ChdImage& image, std::span<const std::uint8_t> ecc_map) {
    // Both parts must already be decoded: state.sectors holds the sector bytes of all frames and
    // state.subcode all their subcode. In the hunk each frame's sector is followed by its own
    // subcode.
    const ChdCodecState& state = *image.codec_state;
    const std::uint32_t frames = image.hunk_bytes / chd_frame_bytes;
    for (std::uint32_t f = 0; f < frames; ++f) {
        std::uint8_t* frame = image.hunk.data() + std::size_t{f} * chd_frame_bytes;
        std::memcpy(frame, state.sectors.data() + std::size_t{f} * chd_sector_bytes, chd_sector_bytes);
        std::memcpy(frame + chd_sector_bytes, state.subcode.data() + std::size_t{f} * chd_subcode_bytes,
                    chd_subcode_bytes);
        // Bits count from the lowest: frame 10 is bit 2 of byte 1. An empty map, as the FLAC path
        // passes, leaves every frame as decoded.
        if (!ecc_map.empty() && (ecc_map[f / 8] >> (f % 8) & 1) != 0) {
            restore_parity(std::span<std::uint8_t, sector_parity_raw_bytes>(frame, sector_parity_raw_bytes));
        }
    }
}

// A hunk of a CD codec: the ECC bitmap (one bit a frame), the length of the
// sector part (2 bytes, 3 for hunks of 64 KiB or more), the sector part,
// then the subcode part, deflated.
bool decode_cd_hunk(ChdImage& image, std::uint32_t codec, std::span<const std::uint8_t> coded, std::string& why) {
    ChdCodecState& state = *image.codec_state;
    const std::uint32_t frames = image.hunk_bytes / chd_frame_bytes;
    // A hunk of 8 frames and 19584 bytes has 1 byte of bitmap and 2 of length, so its sector part
    // starts at byte 3.
    const std::size_t ecc_bytes = (frames + 7) / 8;
    const std::size_t length_bytes = image.hunk_bytes < 65536 ? 2 : 3;
    const std::size_t header_bytes = ecc_bytes + length_bytes;
    if (coded.size() < header_bytes) {
        why = "its data ends early";
        return false;
    }
    std::size_t sector_part = be16(coded.data() + ecc_bytes);
    // be16 has read the two higher bytes; the third goes below them, so 01 02 03 becomes 0x010203.
    if (length_bytes == 3) sector_part = sector_part << 8 | coded[ecc_bytes + 2];
    // The size test above keeps this subtraction from wrapping. It also bounds both subspans
    // below; the subcode part simply takes what is left.
    if (sector_part > coded.size() - header_bytes) {
        why = "its data ends early";
        return false;
    }
    const std::span<const std::uint8_t> sectors = coded.subspan(header_bytes, sector_part);
    const std::span<const std::uint8_t> subcode = coded.subspan(header_bytes + sector_part);
    if (codec == codec_cd_lzma) {
        // The stream carries no properties: chdman's encoder settles them
        // for the sector bytes of one hunk, and so does the decoder.
        const std::uint32_t sector_bytes = frames * chd_sector_bytes;
        const LzmaProperties properties{3, 0, 2, chd_lzma_dictionary(sector_bytes)};
        const LzmaResult result = decode_lzma(sectors, state.sectors, properties, state.lzma);
        // A stream that decodes without a fault but gives too few bytes is refused as well, or the
        // rest of the buffer would still show an earlier hunk.
        if (result.fault != LzmaFault::none || result.produced != state.sectors.size()) {
            why = "its LZMA data is damaged";
            return false;
        }
    } else if (codec == codec_cd_zlib) {
        if (!inflate_raw(state, sectors, state.sectors)) {
            why = "its deflate data is damaged";
            return false;
        }
    } else {
        // decode_hunk deals with the other accepted codecs itself, so this branch guards against
        // one that refused_codec lets through without a decoder here.
        why = "its codec " + codec_name(codec) + " is not read by this build";
        return false;
    }
    if (!inflate_raw(state, subcode, state.subcode)) {
        why = "its subcode's deflate data is damaged";
        return false;
    }
    assemble_frames(image, coded.first(ecc_bytes));
    return true;
}

// A cdfl hunk: FLAC frames of the sector bytes taken as big-endian 16-bit
// stereo samples, then the subcode, deflated. It has no ECC bitmap: chdman
// keeps every byte of the sectors it codes this way.
bool decode_cd_flac_hunk(ChdImage& image, std::span<const std::uint8_t> coded, std::string& why) {
    ChdCodecState& state = *image.codec_state;
    const FlacResult result = decode_flac_frames(coded, state.samples, state.flac);
    // result.samples counts stereo pairs, while the buffer counts single 16-bit values; hence the
    // factor of two.
    if (result.fault != FlacFault::none || result.samples * 2 != state.samples.size()) {
        why = "its FLAC data is damaged";
        return false;
    }
    // Written byte by byte, high byte first, so the result does not depend on the machine's byte
    // order: a sample of -2 becomes FF FE.
    for (std::size_t i = 0; i < state.samples.size(); ++i) {
        const auto sample = static_cast<std::uint16_t>(state.samples[i]);
        state.sectors[2 * i] = static_cast<std::uint8_t>(sample >> 8);
        state.sectors[2 * i + 1] = static_cast<std::uint8_t>(sample);
    }
    // No length is stored for the FLAC part. The subcode starts where the FLAC decoder stopped, so
    // this has to come after it.
    if (!inflate_raw(state, coded.subspan(result.consumed), state.subcode)) {
        why = "its subcode's deflate data is damaged";
        return false;
    }
    assemble_frames(image, {});
    return true;
}

// Decodes hunk `number` (not a copy) into image.hunk.
bool decode_hunk(ChdImage& image, std::uint32_t number, std::string& why) {
    // Expects that resolve_copies has already followed any copy: a hunk_self entry holds a hunk
    // number where this code reads a file offset. On failure image.hunk may be partly overwritten.
    const std::uint8_t* entry = &image.map[std::size_t{number} * map_entry_bytes];
    const std::uint8_t kind = entry[0];
    const std::uint32_t length = be24(entry + 1);
    const std::uint64_t offset = be48(entry + 4);
    if (kind == hunk_zeros) {
        std::fill(image.hunk.begin(), image.hunk.end(), 0);
        return true;
    }
    // Has to come before the range test, because a parent entry's offset is a unit number in
    // another file.
    if (kind == hunk_parent) {
        why = "it is taken from a parent CHD";
        return false;
    }
    // Besides the file's end this guards image.coded, which has room for hunk_bytes bytes: a
    // longer hunk could not be read into it.
    if (length > image.hunk_bytes || !inside_file(image, offset, length)) {
        why = "it lies past the end of the file";
        return false;
    }
    const std::span<std::uint8_t> coded = std::span(image.coded).first(length);
    // A stored hunk goes straight into its final place; coded data goes to image.coded first.
    if (!read_exact(image.file, offset, kind == hunk_stored ? std::span(image.hunk) : coded)) {
        why = "it cannot be read";
        return false;
    }
    if (kind != hunk_stored) {
        // Zeros, parent and stored hunks are dealt with above and copies are resolved before the
        // call, so `kind` is 0 to 3 here and fits the four codecs.
        const std::uint32_t codec = image.codecs[kind];
        if (codec == codec_zlib) {
            if (!inflate_raw(*image.codec_state, coded, image.hunk)) {
                why = "its deflate data is damaged";
                return false;
            }
        } else if (codec == 0) {
            why = "its codec is not given in the header";
            return false;
        } else if (codec == codec_cd_flac) {
            if (!decode_cd_flac_hunk(image, coded, why)) return false;
        } else if (!decode_cd_hunk(image, codec, coded, why)) {
            return false;
        }
    }
    // Taken over the decoded bytes, whatever the codec, after the parity has been put back. It
    // finds damage that a decoder accepted.
    if (image.compressed && chd_crc16(image.hunk) != be16(entry + 10)) {
        why = "its CRC does not match";
        return false;
    }
    return true;
}

// The hunk whose bytes hunk `number` holds: itself, or the end of its copies.
bool resolve_copies(const ChdImage& image, std::uint32_t number, std::uint32_t& source, std::string& why) {
    source = number;
    // Follows at most 64 links: a chain that reaches a hunk with content at the 64th is accepted,
    // and a longer one is reported as a loop.
    for (int hops = 0; hops <= most_self_hops; ++hops) {
        const std::uint8_t* entry = &image.map[std::size_t{source} * map_entry_bytes];
        if (entry[0] != hunk_self) return true;
        const std::uint64_t target = be48(entry + 4);
        if (target >= image.hunk_count) {
            why = "it copies hunk " + std::to_string(target) + ", which does not exist";
            return false;
        }
        // Caught apart from longer loops to give a clearer message.
        if (target == source) {
            why = "it is a copy of itself";
            return false;
        }
        // The cast loses nothing, since target is below the 32-bit hunk_count.
        source = static_cast<std::uint32_t>(target);
    }
    why = "its copies form a loop";
    return false;
}

bool load_hunk(ChdImage& image, std::uint32_t number, std::string& damage) {
    // The cache goes by the number asked for, not by the hunk behind it, so two copies of one hunk
    // are each decoded when read in turn.
    if (image.hunk_in_cache == number) return true;
    // A damaged hunk is read frame by frame too; remembering it gives each of those reads the same
    // message without decoding again.
    if (image.hunk_damaged == number) {
        damage = image.hunk_damage;
        return false;
    }
    std::string why;
    std::uint32_t source = number;
    // Cleared before decoding, which overwrites image.hunk. After a failure the old number would
    // otherwise pass half-decoded bytes off as a good hunk.
    image.hunk_in_cache = UINT32_MAX;
    if (!resolve_copies(image, number, source, why) || !decode_hunk(image, source, why)) {
        // Names the hunk that was asked for, even if the fault lies in the one it copies.
        damage = "hunk " + std::to_string(number) + " is damaged: " + why;
        image.hunk_damaged = number;
        image.hunk_damage = damage;
        return false;
    }
    image.hunk_in_cache = number;
    return true;
}

}  // namespace

namespace {

// CRC tables for eight bytes at a time: table[k][b] is the CRC of byte b
// followed by k zero bytes, so a step of eight bytes is eight lookups that
// do not wait on each other.
using Crc16Tables = std::array<std::array<std::uint16_t, 256>, 8>;

Crc16Tables make_crc16_tables() {
    Crc16Tables tables{};
    // Shifts one byte through the polynomial 0x1021, highest bit first. Bits pushed above the 16th
    // do not affect the test and fall away in the cast; byte 1 gives 0x1021.
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i << 8;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
        tables[0][i] = static_cast<std::uint16_t>(crc);
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint16_t previous = tables[k - 1][i];
            // Adds one zero byte to the CRC in the table before: tables[1][1] is 0x2100 ^
            // tables[0][0x10] = 0x2100 ^ 0x1231 = 0x3331.
            tables[k][i] = static_cast<std::uint16_t>(previous << 8 ^ tables[0][previous >> 8]);
        }
    }
    return tables;
}

}  // namespace

std::uint16_t chd_crc16(std::span<const std::uint8_t> bytes) {
    // Built on the first call and shared by all later ones.
    static const Crc16Tables tables = make_crc16_tables();
    // No bytes at all give 0xFFFF.
    std::uint32_t crc = 0xFFFF;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        const std::uint8_t* p = bytes.data() + at;
        // The 16-bit register reaches into the first two bytes alone, so the other six are looked
        // up as they are. p[0] uses tables[7] because seven bytes follow it in the step.
        crc = tables[7][(crc >> 8 ^ p[0]) & 0xFF] ^ tables[6][(crc ^ p[1]) & 0xFF] ^ tables[5][p[2]] ^
              tables[4][p[3]] ^ tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^ tables[0][p[7]];
    }
    // The last 0 to 7 bytes, one at a time; the mask keeps the register at 16 bits, as the table
    // entries do above.
    for (; at < bytes.size(); ++at) crc = (crc << 8 ^ tables[0][(crc >> 8 ^ bytes[at]) & 0xFF]) & 0xFFFF;
    return static_cast<std::uint16_t>(crc);
}

ChdOpen open_chd_image(ChdImage& image, std::FILE* file, std::uint64_t file_bytes, std::string& message) {
    // Drops everything left from an image opened before, including its cached hunk and its
    // remembered damage. `file` is kept and read again for later hunks, so it has to stay open as
    // long as frames are read.
    image = ChdImage{};
    image.file = file;
    image.file_bytes = file_bytes;
    std::array<std::uint8_t, chd_header_bytes> header{};
    // The version comes before everything that differs between versions.
    if (file_bytes < 16 || !read_exact(file, 0, std::span(header).first(16))) {
        message = "the CHD header ends early";
        return ChdOpen::damaged;
    }
    const std::uint32_t version = be32(header.data() + 12);
    if (version != 5) {
        message = "a CHD of version " + std::to_string(version) +
                  ", which the tool does not read: make a version 5 file first (chdman copy -i game.chd -o new.chd)";
        return ChdOpen::not_read;
    }
    // Now the whole header is read, once its own length field and the file's size both allow it.
    if (be32(header.data() + 8) != chd_header_bytes || file_bytes < chd_header_bytes ||
        !read_exact(file, 0, header)) {
        message = "the CHD header is damaged";
        return ChdOpen::damaged;
    }
    for (std::size_t i = 0; i < 4; ++i) image.codecs[i] = be32(header.data() + 16 + 4 * i);
    image.logical_bytes = be64(header.data() + 32);
    const std::uint64_t map_offset = be64(header.data() + 40);
    const std::uint64_t meta_offset = be64(header.data() + 48);
    image.hunk_bytes = be32(header.data() + 56);
    const std::uint32_t unit_bytes = be32(header.data() + 60);
    const std::span<const std::uint8_t> parent_sha1 = std::span(header).subspan(104, 20);
    // Any byte set in the parent's SHA-1 means that hunks may lie in another file. decode_hunk
    // still refuses a parent hunk when this field is zero.
    if (std::any_of(parent_sha1.begin(), parent_sha1.end(), [](std::uint8_t b) { return b != 0; })) {
        message = "a CHD that needs its parent CHD, which the tool does not read: make one whole file first "
                  "(chdman copy -i game.chd -ip parent.chd -o whole.chd)";
        return ChdOpen::not_read;
    }
    // Comes before the codec and hunk tests so that a hard disk or DVD image is named as such,
    // rather than refused for its codec or its unit size.
    if (const ChdOpen kind = read_tracks(image, meta_offset, message); kind != ChdOpen::opened) return kind;
    for (const std::uint32_t codec : image.codecs) {
        // Leaves `message` empty for a codec that is accepted.
        message = refused_codec(codec);
        if (!message.empty()) return ChdOpen::not_read;
    }
    // The steps below rely on this: they divide by hunk_bytes, and since a hunk holds whole
    // frames, no frame is split between two hunks.
    if (unit_bytes != chd_frame_bytes || image.hunk_bytes == 0 || image.hunk_bytes % chd_frame_bytes != 0 ||
        image.hunk_bytes / chd_frame_bytes > chd_most_hunk_frames) {
        message = "its hunks are not whole CD frames";
        return ChdOpen::damaged;
    }
    // The four extra frames a track leave room for the padding that read_tracks counts. The limit
    // also bounds hunk_count, and with it the memory taken for the map.
    constexpr std::uint64_t most_logical_bytes = (chd_most_frames + 4 * chd_most_tracks) * chd_frame_bytes;
    if (image.logical_bytes == 0 || image.logical_bytes > most_logical_bytes) {
        message = "its size of " + std::to_string(image.logical_bytes) + " bytes is no CD's";
        return ChdOpen::damaged;
    }
    // Rounds up so that a last, partly used hunk counts: 20000 bytes in hunks of 19584 make 2
    // hunks.
    image.hunk_count = static_cast<std::uint32_t>((image.logical_bytes + image.hunk_bytes - 1) / image.hunk_bytes);
    // An empty first codec slot marks an uncompressed file. This decides which form of map is read
    // and whether hunks have CRCs to check.
    image.compressed = image.codecs[0] != 0;
    const ChdOpen map = image.compressed ? read_coded_map(image, map_offset, message)
                                         : read_plain_map(image, map_offset, message);
    if (map != ChdOpen::opened) return map;
    const std::uint32_t frames = image.hunk_bytes / chd_frame_bytes;
    // These sizes are part of the decoding rules, not just room: the decoders' output has to fill
    // its buffer exactly, or the hunk is reported as damaged.
    image.hunk.resize(image.hunk_bytes);
    image.coded.resize(image.hunk_bytes);
    image.codec_state = std::make_shared<ChdCodecState>();
    image.codec_state->sectors.resize(std::size_t{frames} * chd_sector_bytes);
    image.codec_state->subcode.resize(std::size_t{frames} * chd_subcode_bytes);
    // Two sector bytes make one sample value, hence half the size of `sectors`.
    image.codec_state->samples.resize(std::size_t{frames} * chd_sector_bytes / 2);
    return ChdOpen::opened;
}

int chd_first_data_track(const ChdImage& image) {
    for (std::size_t i = 0; i < image.tracks.size(); ++i) {
        // Gives an index into image.tracks, not a track number: track 1 is index 0. Without a data
        // track the result is -1.
        if (image.tracks[i].kind != ChdTrackKind::other) return static_cast<int>(i);
    }
    return -1;
}

bool read_chd_frame(ChdImage& image, std::uint64_t frame, std::span<std::uint8_t> into, std::string& damage) {
    // `frame` counts from the start of the CHD with the padding between tracks included, as
    // first_frame does.
    const std::uint64_t at = frame * chd_frame_bytes;
    // The product may have wrapped for a huge frame number, so the frame itself is tested first.
    if (frame >= chd_most_frames + 4 * chd_most_tracks || at >= image.logical_bytes) {
        damage = "frame " + std::to_string(frame) + " lies past the end of the CHD";
        return false;
    }
    const auto hunk = static_cast<std::uint32_t>(at / image.hunk_bytes);
    if (!load_hunk(image, hunk, damage)) return false;
    // With frames of 2448 bytes and hunks of 19584, frame 10 starts at byte 24480, which is byte
    // 4896 of hunk 1. At most the sector bytes are copied, without the subcode; a shorter `into`
    // gets the sector's start, and a longer one keeps its remaining bytes.
    std::copy_n(image.hunk.begin() + static_cast<std::ptrdiff_t>(at % image.hunk_bytes),
                std::min<std::size_t>(into.size(), chd_sector_bytes), into.begin());
    return true;
}
