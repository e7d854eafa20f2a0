// CHD images as Debian's chdman writes them from the kit's discs, read to the
// same bitmaps as the plain archive; damaged and foreign CHDs, and the other
// containers people keep discs in, each named in one line.
#ifndef _WIN32

#include <algorithm>
#include <chrono>
#include <functional>

#include "chd/chd_huffman.h"
#include "chd/chd_image.h"
#include "disc_image/container_kinds.h"
#include "disc_image_fixture.h"

using namespace test_support;

namespace {

// A kit disc of the sample archive: Mode 1 in one .bin, or Mode 2 Form 1
// with two audio tracks behind it, one .bin per track.
std::filesystem::path kit_disc(const std::filesystem::path& folder, bool mode2) {
    kit::DiscOptions options;
    if (mode2) {
        options.mode = kit::SectorMode::mode2_form1;
        options.audio_tracks_after = 2;
        options.file_per_track = true;
    }
    return write_kit_disc(folder, kit::disc_image(kit_iso(), "game", options), "game");
}

// chdman createcd with `codec` ("" for its default mix); the CHD's path.
std::filesystem::path make_chd(const std::filesystem::path& chdman, const std::filesystem::path& cue,
                               const std::string& codec) {
    const std::filesystem::path chd = cue.parent_path() / ("game-" + (codec.empty() ? "default" : codec) + ".chd");
    std::vector<std::string> arguments = {"createcd", "-i", cue.string(), "-o", chd.string(), "-f"};
    if (!codec.empty()) arguments.insert(arguments.end(), {"-c", codec});
    const ProcessResult r = run_process(chdman, arguments, cue.parent_path());
    EXPECT_EQ(r.exit_status, 0) << "chdman createcd " << codec << ": " << r.err;
    return chd;
}

void expect_chdman_verifies(const std::filesystem::path& chdman, const std::filesystem::path& chd) {
    const ProcessResult r = run_process(chdman, {"verify", "-i", chd.string()}, chd.parent_path());
    EXPECT_EQ(r.exit_status, 0) << "chdman verify " << chd << ": " << r.err;
}

// The codecs whose decoders this build holds.
const std::vector<std::string>& readable_codecs() {
    static const std::vector<std::string> codecs = {"cdzl", "cdlz", "cdfl", "none", ""};
    return codecs;
}

void expect_bitmaps_from_every_codec(bool mode2) {
    REQUIRE_TOOL(chdman, "chdman");
    TempFolder work;
    const std::filesystem::path cue = kit_disc(work.path, mode2);
    for (const std::string& codec : readable_codecs()) {
        const std::filesystem::path chd = make_chd(chdman, cue, codec);
        expect_chdman_verifies(chdman, chd);
        expect_sample_bitmaps_from(chd);
    }
}

ByteVector patched(ByteVector bytes, std::size_t at, std::span<const std::uint8_t> with) {
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

ByteVector be_bytes(std::uint64_t value, int count) {
    ByteVector out(static_cast<std::size_t>(count));
    for (int i = count - 1; i >= 0; --i, value >>= 8) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    return out;
}

std::uint64_t be_value(const ByteVector& bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

// The map of the CHD at `path` as the reader takes it.
ChdImage opened_chd(const std::filesystem::path& path, std::FILE*& file) {
    file = std::fopen(path.c_str(), "rb");
    ChdImage image;
    std::string message;
    EXPECT_EQ(open_chd_image(image, file, std::filesystem::file_size(path), message), ChdOpen::opened) << message;
    return image;
}

// Where hunk `hunk`'s stored bytes lie in the file.
std::uint64_t hunk_offset(const ChdImage& image, std::uint32_t hunk) {
    const std::uint8_t* entry = &image.map[std::size_t{hunk} * 12];
    std::uint64_t offset = 0;
    for (int i = 0; i < 6; ++i) offset = offset << 8 | entry[4 + i];
    return offset;
}

struct RunCase {
    const char* what;
    ByteVector bytes;
    const char* expected;  // the start of the line, after "PATH"
};

// Runs the tool on each case's file and checks the one line, exit 1, and
// that no picture was written before the failure (`pictures_before`).
void expect_one_line_each(const std::vector<RunCase>& cases, const char* prefix) {
    for (const RunCase& c : cases) {
        ToolCopy tool;
        const std::filesystem::path image = tool.folder.path / "game.chd";
        write_file(image, c.bytes);
        const auto started = std::chrono::steady_clock::now();
        const ProcessResult r = tool.run({"-q", image.string()});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(r.exit_status, 1) << c.what << ": " << r.out << r.err;
        EXPECT_EQ(r.out.rfind(std::string(prefix) + image.string() + c.expected, 0), 0u)
            << c.what << ": " << r.out << r.err;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.what << ": " << r.out;
        EXPECT_LT(seconds, 10.0) << c.what;
    }
}

}  // namespace

TEST(ChdImage, Mode1SampleBitmapsFromEveryCodecChdmanWrites) { expect_bitmaps_from_every_codec(false); }

TEST(ChdImage, Mode2Form1WithAudioTracksFromEveryCodecChdmanWrites) { expect_bitmaps_from_every_codec(true); }

TEST(ChdImage, DataTrackBehindAnAudioTrackOfFramesNotAMultipleOfFour) {
    // The audio track is padded to 3,004 frames in the CHD; the file
    // system's addresses are disc addresses, from 3,001 on.
    REQUIRE_TOOL(chdman, "chdman");
    REQUIRE_TOOL(xorriso, "xorriso");
    constexpr std::uint32_t audio_sectors = 3001;
    TempFolder work;
    std::filesystem::create_directories(work.path / "root");
    write_file(work.path / "root" / "DATA.DAT", sample_archive().data);
    const std::string sessions = std::to_string(audio_sectors) + "," + std::to_string(audio_sectors);
    const ProcessResult made = run_process(xorriso,
                                           {"-as", "mkisofs", "-quiet", "-C", sessions, "-o",
                                            (work.path / "later.iso").string(), (work.path / "root").string()},
                                           work.path);
    ASSERT_EQ(made.exit_status, 0) << made.err;
    for (const bool file_per_track : {false, true}) {
        kit::DiscOptions options;
        options.audio_before = audio_sectors;
        options.file_per_track = file_per_track;
        options.mode = file_per_track ? kit::SectorMode::mode2_form1 : kit::SectorMode::mode1;
        const std::filesystem::path cue =
            write_kit_disc(work.path, kit::disc_image(read_file(work.path / "later.iso"), "later", options), "later");
        const std::filesystem::path chd = make_chd(chdman, cue, "");
        expect_chdman_verifies(chdman, chd);
        expect_sample_bitmaps_from(chd);
    }
}

TEST(ChdImage, DamagedHeaderMapAndHunksAreReportedInOneLine) {
    REQUIRE_TOOL(chdman, "chdman");
    TempFolder work;
    const std::filesystem::path chd = make_chd(chdman, kit_disc(work.path, false), "cdzl");
    const std::filesystem::path plain = make_chd(chdman, kit_disc(work.path, false), "none");
    const ByteVector bytes = read_file(chd);
    const ByteVector plain_bytes = read_file(plain);
    std::FILE* file = nullptr;
    const ChdImage image = opened_chd(chd, file);
    std::fclose(file);
    const std::uint64_t map_offset = be_value(bytes, 40, 8);
    // Hunk 1000 holds sectors 8000 to 8007 of the disc, inside DATA.DAT.
    const std::uint64_t hunk_at = hunk_offset(image, 1000);
    ByteVector flipped = bytes;
    flipped[static_cast<std::size_t>(hunk_at + 200)] ^= 0x40;
    ByteVector ecc_cleared = bytes;
    ecc_cleared[static_cast<std::size_t>(hunk_at)] = 0;  // frames left without their sync and parity
    ByteVector map_crc = bytes;
    map_crc[static_cast<std::size_t>(map_offset + 10)] ^= 0x01;
    ByteVector past_end = plain_bytes;  // an uncompressed map: hunk 1000 placed far past the file
    past_end = patched(past_end, static_cast<std::size_t>(be_value(plain_bytes, 40, 8) + 4 * 1000),
                       be_bytes(0x00FFFFFF, 4));
    ByteVector cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(hunk_at + 100));
    // A damaged hunk is damage of the pictures it holds, as a scratched
    // sector's: the others come out whole, exit 2. (Which pictures a damaged
    // sector takes is checked against the kit in the disc image battery.)
    for (const auto& [what, damaged] : {std::pair{"a flipped byte in a hunk", flipped},
                                        std::pair{"frames whose parity the hunk says it keeps", ecc_cleared},
                                        std::pair{"a hunk past the end of the file", past_end}}) {
        SCOPED_TRACE(what);
        ToolCopy tool;
        const std::filesystem::path image = tool.folder.path / "game.chd";
        write_file(image, damaged);
        const ProcessResult r = tool.run({"-q", image.string()});
        EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
        EXPECT_EQ(lines_of(r.err).back(),
                  "dat2bmp: " + image.string() + ": 8 unreadable sectors in DATA.DAT (the first is sector 8000)");
        std::size_t missing = 0;
        for (std::size_t n = 0; n < sample_archive().pictures.size(); ++n) {
            const std::filesystem::path file = tool.folder.path / kit::bitmap_name(static_cast<int>(n));
            if (!std::filesystem::exists(file)) {
                ++missing;
                continue;
            }
            ASSERT_EQ(read_file(file), sample_archive().pictures[n].bmp) << n;
        }
        EXPECT_LE(missing, 8u);  // the sample's chunks leave most of these sectors unused
    }
    const std::vector<RunCase> cases = {
        {"the map's CRC", map_crc, ": the hunk map's CRC does not match"},
        {"the file cut inside DATA.DAT", cut, ": the hunk map lies past the end of the file"},
        {"a huge logical size", patched(bytes, 32, be_bytes(1ull << 60, 8)), ": its size of 1152921504606846976"},
        {"a huge hunk size", patched(bytes, 56, be_bytes(0x7FFFF000, 4)), ": its hunks are not whole CD frames"},
        {"a map far past the file", patched(bytes, 40, be_bytes(1ull << 50, 8)),
         ": the hunk map lies past the end of the file"},
        {"a metadata chain past the file", patched(bytes, 48, be_bytes(1ull << 40, 8)),
         ": the metadata chain is damaged"},
    };
    expect_one_line_each(cases, "disc image is damaged: ");
}

TEST(ChdImage, CopiesOfItselfOrInALoopAndBadOffsetsAreDamageOfTheirHunk) {
    REQUIRE_TOOL(chdman, "chdman");
    TempFolder work;
    const std::filesystem::path chd = make_chd(chdman, kit_disc(work.path, false), "cdzl");
    struct Case {
        const char* what;
        std::function<void(ChdImage&)> damage;
        const char* reason;
    };
    const auto set = [](ChdImage& image, std::uint32_t hunk, std::uint8_t kind, std::uint64_t offset,
                        std::uint32_t length) {
        std::uint8_t* entry = &image.map[std::size_t{hunk} * 12];
        entry[0] = kind;
        for (int i = 0; i < 3; ++i) entry[1 + i] = static_cast<std::uint8_t>(length >> (16 - 8 * i));
        for (int i = 0; i < 6; ++i) entry[4 + i] = static_cast<std::uint8_t>(offset >> (40 - 8 * i));
    };
    constexpr std::uint8_t self = 5;
    const Case cases[] = {
        {"a copy of itself", [&](ChdImage& i) { set(i, 40, self, 40, 0); }, "hunk 40 is damaged: it is a copy of itself"},
        {"copies in a loop", [&](ChdImage& i) { set(i, 40, self, 41, 0); set(i, 41, self, 40, 0); },
         "hunk 40 is damaged: its copies form a loop"},
        {"a copy of a hunk that does not exist", [&](ChdImage& i) { set(i, 40, self, 1u << 30, 0); },
         "hunk 40 is damaged: it copies hunk 1073741824, which does not exist"},
        {"a hunk longer than a hunk", [&](ChdImage& i) { set(i, 40, 0, 200, 0xFFFFFF); },
         "hunk 40 is damaged: it lies past the end of the file"},
        {"a hunk past the end of the file", [&](ChdImage& i) { set(i, 40, 0, i.file_bytes - 10, 100); },
         "hunk 40 is damaged: it lies past the end of the file"},
        {"a codec the header does not name", [&](ChdImage& i) { set(i, 40, 3, 200, 100); },
         "hunk 40 is damaged: its codec is not given in the header"},
        {"a hunk from a parent", [&](ChdImage& i) { set(i, 40, 6, 0, 0); },
         "hunk 40 is damaged: it is taken from a parent CHD"},
    };
    for (const Case& c : cases) {
        std::FILE* file = nullptr;
        ChdImage image = opened_chd(chd, file);
        std::array<std::uint8_t, chd_sector_bytes> sector{};
        std::string damage;
        // A copy of a good hunk reads as that hunk.
        set(image, 40, self, 39, 0);
        ASSERT_TRUE(read_chd_frame(image, 40 * 8, sector, damage)) << damage;
        std::array<std::uint8_t, chd_sector_bytes> original{};
        ASSERT_TRUE(read_chd_frame(image, 39 * 8, original, damage)) << damage;
        EXPECT_EQ(sector, original);
        c.damage(image);
        image.hunk_in_cache = UINT32_MAX;
        EXPECT_FALSE(read_chd_frame(image, 40 * 8 + 3, sector, damage)) << c.what;
        EXPECT_EQ(damage, c.reason) << c.what;
        // The hunks around it still read.
        EXPECT_TRUE(read_chd_frame(image, 42 * 8, sector, damage)) << c.what << ": " << damage;
        std::fclose(file);
    }
}

// --- What damage costs -------------------------------------------------

// A bit stream written most significant bit first, as CHD maps are.
struct MapBits {
    ByteVector bytes;
    std::uint64_t bit = 0;
    void put(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i, ++bit) {
            if (bit % 8 == 0) bytes.push_back(0);
            bytes.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << (7 - bit % 8));
        }
    }
};

// The CHD in `bytes` with its map written anew from `entries` (12 bytes a
// hunk, as the reader holds them; kinds 0 to 5): every hunk that holds data
// copied behind the file in hunk order, so that a hunk turned into a copy
// leaves no gap, then a compressed map over them, which the header then
// names. The code gives all 16 kinds 4 bits and uses no runs; the map's
// CRC is computed over the entries as they will be read.
ByteVector with_new_map(const ByteVector& bytes, const ChdImage& image, ByteVector entries) {
    ByteVector out = bytes;
    const std::uint64_t first_offset = out.size();
    for (std::uint32_t h = 0; h < image.hunk_count; ++h) {
        std::uint8_t* entry = &entries[std::size_t{h} * 12];
        if (entry[0] == 5) {  // a copy has no length and no CRC of its own
            std::fill_n(entry + 1, 3, std::uint8_t{0});
            std::fill_n(entry + 10, 2, std::uint8_t{0});
        }
        if (entry[0] > 4) continue;
        const std::uint32_t length = entry[0] == 4 ? image.hunk_bytes : static_cast<std::uint32_t>(be_value(entries, std::size_t{h} * 12 + 1, 3));
        const std::size_t from = static_cast<std::size_t>(hunk_offset(image, h));
        const std::uint64_t at = out.size();
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                   bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
        const ByteVector offset = be_bytes(at, 6);
        std::copy(offset.begin(), offset.end(), entry + 4);
        if (entry[0] == 4) std::copy_n(be_bytes(length, 3).begin(), 3, entry + 1);
    }
    MapBits bits;
    for (int symbol = 0; symbol < 16; ++symbol) bits.put(4, 4);
    for (std::uint32_t h = 0; h < image.hunk_count; ++h) bits.put(entries[std::size_t{h} * 12], 4);
    for (std::uint32_t h = 0; h < image.hunk_count; ++h) {
        const std::size_t at = std::size_t{h} * 12;
        const std::uint8_t kind = entries[at];
        if (kind <= 3) bits.put(be_value(entries, at + 1, 3), 24);
        if (kind <= 4) bits.put(be_value(entries, at + 10, 2), 16);
        if (kind == 5) bits.put(be_value(entries, at + 4, 6), 32);
    }
    const std::uint64_t map_at = out.size();
    for (const auto& [value, count] : {std::pair{bits.bytes.size(), 4}, std::pair<std::size_t, int>{first_offset, 6},
                                       std::pair<std::size_t, int>{chd_crc16(entries), 2}}) {
        const ByteVector field = be_bytes(value, count);
        out.insert(out.end(), field.begin(), field.end());
    }
    out.insert(out.end(), {24, 32, 0, 0});  // bits of a length, of a copy's hunk number, of a parent's
    out.insert(out.end(), bits.bytes.begin(), bits.bytes.end());
    return patched(out, 40, be_bytes(map_at, 8));
}

struct RunCost {
    int exit_status = -1;
    std::string said;  // what it printed, standard output then error
    double processor_seconds = 0;
    long peak_kib = 0;
};

// One run of the real executable on `image` in a fresh folder. The peak
// memory is what GNU time reports for the tool: the tool's own counter
// would start from this test's memory, which a child takes over until it
// starts the new program; time's is a small program's.
RunCost measured_run(const std::filesystem::path& time_program, const ByteVector& image) {
    ToolCopy tool;
    const std::filesystem::path path = tool.folder.path / "game.chd";
    write_file(path, image);
    const std::filesystem::path report = tool.folder.path / "peak";
    rusage usage{};
    const ProcessResult r = run_process(time_program, {"-f", "%M", "-o", report.string(), tool.exe.string(), "-q", path.string()},
                                        tool.folder.path, nullptr, &usage);
    RunCost cost;
    cost.exit_status = r.exit_status;
    cost.said = r.out + r.err;
    cost.processor_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // The last line; a line saying the exit status comes before it when that is not zero.
    const ByteVector peak = read_file(report);
    const std::vector<std::string> lines = lines_of(std::string(peak.begin(), peak.end()));
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) cost.peak_kib = std::stol(lines.back());
    if (r.exit_status != 1) {
        // The bitmaps that came out are the sample's: damage costs only the
        // pictures of its hunk.
        std::size_t missing = 0;
        for (std::size_t n = 0; n < sample_archive().pictures.size(); ++n) {
            const std::filesystem::path file = tool.folder.path / kit::bitmap_name(static_cast<int>(n));
            if (!std::filesystem::exists(file)) {
                ++missing;
            } else if (read_file(file) != sample_archive().pictures[n].bmp) {
                ADD_FAILURE() << "picture " << n << " differs";
            }
        }
        EXPECT_LE(missing, r.exit_status == 0 ? 0u : 8u);
    }
    return cost;
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each kind of damage is reported, costs at most twice the processor time
// and peak memory of the intact file it was made from (runs taken in turn
// with the intact one's, each first in every other pair; the fastest of
// each, since other work on the machine only ever adds processor time, and
// medians for memory), and the
// pictures outside its hunk come out whole. Prints the table of what it
// measured.
TEST(ChdImage, DamageCostsAtMostTwiceAnIntactChd) {
    REQUIRE_TOOL(chdman, "chdman");
    const std::filesystem::path time_program = "/usr/bin/time";
    if (!std::filesystem::exists(time_program)) GTEST_SKIP() << "GNU time (package time) is not installed";
    TempFolder work;
    const std::filesystem::path cue = kit_disc(work.path, false);
    const ByteVector coded = read_file(make_chd(chdman, cue, ""));
    const ByteVector plain = read_file(make_chd(chdman, cue, "none"));
    std::FILE* file = nullptr;
    const ChdImage image = opened_chd(work.path / "game-default.chd", file);
    std::fclose(file);
    // Hunk 1000 holds sectors 8000 to 8007 of the disc, inside DATA.DAT.
    constexpr std::uint32_t hunk = 1000;
    const std::size_t hunk_at = static_cast<std::size_t>(hunk_offset(image, hunk));
    ASSERT_LE(image.map[hunk * 12], 3) << "hunk 1000 is not compressed";
    ByteVector flipped = coded;
    flipped[hunk_at + 200] ^= 0x40;
    ByteVector crc_wrong = coded;  // decodes, but with its frames' sync and parity left out
    crc_wrong[hunk_at] = 0;
    ByteVector self_copy = image.map;
    self_copy[hunk * 12] = 5;
    std::copy_n(be_bytes(hunk, 6).begin(), 6, self_copy.begin() + hunk * 12 + 4);
    const std::size_t plain_map = static_cast<std::size_t>(be_value(plain, 40, 8));

    struct Case {
        const char* what;
        ByteVector bytes;
        const ByteVector* intact;
        int exit_status;
        std::string reported;
    };
    // A damaged hunk is reported as the unreadable sectors of DATA.DAT it holds.
    const std::string in_hunk = "8 unreadable sectors in DATA.DAT (the first is sector 8000)";
    const Case cases[] = {
        {"the map written anew, intact", with_new_map(coded, image, image.map), &coded, 0, ""},
        {"a flipped byte in a hunk", flipped, &coded, 2, in_hunk},
        {"a hunk whose CRC does not match", crc_wrong, &coded, 2, in_hunk},
        {"a hunk that is a copy of itself", with_new_map(coded, image, self_copy), &coded, 2, in_hunk},
        {"a map pointing past the file", patched(plain, plain_map + 4 * hunk, be_bytes(0x00FFFFFF, 4)), &plain, 2,
         in_hunk},
        {"a huge declared size", patched(coded, 32, be_bytes(1ull << 60, 8)), &coded, 1, "its size of"},
        {"a huge declared hunk size", patched(coded, 56, be_bytes(0x7FFFF000, 4)), &coded, 1,
         "its hunks are not whole CD frames"},
    };
    constexpr int runs = 5;
    std::printf("%-34s %10s %10s %8s %8s %8s %8s\n", "CHD", "min cpu ms", "intact", "ratio", "peak KiB", "intact",
                "ratio");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> seconds, intact_seconds, peak, intact_peak;
        for (int run = 0; run < runs; ++run) {
            // Each goes first in every other pair: the run after another
            // one can pay for the writing back of the bitmaps before it.
            RunCost intact, damaged;
            if (run % 2 == 0) {
                intact = measured_run(time_program, *c.intact);
                damaged = measured_run(time_program, c.bytes);
            } else {
                damaged = measured_run(time_program, c.bytes);
                intact = measured_run(time_program, *c.intact);
            }
            ASSERT_EQ(intact.exit_status, 0) << intact.said;
            ASSERT_EQ(damaged.exit_status, c.exit_status) << damaged.said;
            EXPECT_NE(damaged.said.find(c.reported), std::string::npos) << damaged.said;
            intact_seconds.push_back(intact.processor_seconds);
            seconds.push_back(damaged.processor_seconds);
            intact_peak.push_back(static_cast<double>(intact.peak_kib));
            peak.push_back(static_cast<double>(damaged.peak_kib));
        }
        const double cpu = *std::min_element(seconds.begin(), seconds.end());
        const double intact_cpu = *std::min_element(intact_seconds.begin(), intact_seconds.end());
        const double kib = median_of(peak), intact_kib = median_of(intact_peak);
        std::printf("%-34s %10.1f %10.1f %8.2f %8.0f %8.0f %8.2f\n", c.what, cpu * 1e3, intact_cpu * 1e3,
                    cpu / intact_cpu, kib, intact_kib, kib / intact_kib);
        EXPECT_LE(cpu, 2 * intact_cpu);
        EXPECT_LE(kib, 2 * intact_kib);
    }
}

TEST(ChdImage, KindsTheToolDoesNotReadAreNamedInOneLine) {
    REQUIRE_TOOL(chdman, "chdman");
    TempFolder work;
    const ByteVector bytes = read_file(make_chd(chdman, kit_disc(work.path, false), "cdzl"));
    const std::filesystem::path hard_disk = work.path / "disk.chd";
    const ProcessResult made = run_process(
        chdman, {"createhd", "-o", hard_disk.string(), "-s", "1048576", "-c", "none", "-f"}, work.path);
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const std::uint8_t cdzs[] = {'c', 'd', 'z', 's'};
    const std::size_t meta_offset = static_cast<std::size_t>(be_value(bytes, 48, 8));
    const std::uint8_t gd_rom[] = {'C', 'H', 'G', 'D'};
    const std::uint8_t dvd[] = {'D', 'V', 'D', ' '};
    const std::vector<RunCase> cases = {
        {"version 4", patched(bytes, 12, be_bytes(4, 4)), ": a CHD of version 4, which the tool does not read"},
        {"a parent", patched(bytes, 104, be_bytes(0x1234, 4)), ": a CHD that needs its parent CHD"},
        {"zstd", patched(bytes, 20, cdzs), ": a CHD compressed with zstd (cdzs)"},
        {"a hard disk", read_file(hard_disk), ": a hard-disk CHD, not a CD image"},
        {"a GD-ROM", patched(bytes, meta_offset, gd_rom), ": a GD-ROM CHD, not a CD image"},
        {"a DVD", patched(bytes, meta_offset, dvd), ": a DVD CHD, not a CD image"},
    };
    expect_one_line_each(cases, "");
}

TEST(ChdImage, OlderTrackMetadataReadsAlike) {
    REQUIRE_TOOL(chdman, "chdman");
    TempFolder work;
    const std::filesystem::path chd = make_chd(chdman, kit_disc(work.path, false), "cdzl");
    const ByteVector bytes = read_file(chd);
    const std::uint8_t old_tag[] = {'C', 'H', 'T', 'R'};
    const std::size_t meta_offset = static_cast<std::size_t>(be_value(bytes, 48, 8));
    ASSERT_EQ(be_value(bytes, meta_offset, 4), 0x43485432u);  // CHT2, as chdman writes it
    // CHTR's text is CHT2's without the pregap fields.
    const std::string text = "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:" +
                             std::to_string(std::filesystem::file_size(work.path / "game.bin") / 2352);
    ByteVector older = patched(bytes, meta_offset, old_tag);
    std::size_t length = static_cast<std::size_t>(be_value(bytes, meta_offset + 5, 3));
    ASSERT_LE(text.size() + 1, length);
    std::fill_n(older.begin() + static_cast<std::ptrdiff_t>(meta_offset + 16), length, 0);
    std::copy(text.begin(), text.end(), older.begin() + static_cast<std::ptrdiff_t>(meta_offset + 16));
    write_file(chd, older);
    expect_sample_bitmaps_from(chd);
}

TEST(ChdImage, PackSaysHowToConvertTheChdFirst) {
    REQUIRE_TOOL(chdman, "chdman");
    TempFolder work;
    const std::filesystem::path chd = make_chd(chdman, kit_disc(work.path, false), "none");
    ToolCopy tool;
    std::filesystem::create_directories(tool.folder.path / "edits");
    const ProcessResult r = tool.run({"--pack", "edits", "-o", "new", chd.string()});
    EXPECT_EQ(r.exit_status, 1);
    const std::string shown = chd.string();
    const std::string cue = shown.substr(0, shown.size() - 4) + ".cue";
    EXPECT_EQ(r.out, shown + ": a CHD image, which --pack does not write: convert it first (chdman extractcd -i " +
                         shown + " -o " + cue + "), then pack the cue sheet\n");
    EXPECT_FALSE(std::filesystem::exists(tool.folder.path / "new"));
}

TEST(Containers, EachIsNamedInOneLineUnderExtractionListAndPack) {
    const auto file_of = [](std::string_view signature) {
        ByteVector bytes(signature.begin(), signature.end());
        const ByteVector rest = random_bytes(70000, 7);
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        return bytes;
    };
    using namespace std::string_view_literals;
    const struct {
        std::string_view signature;
        const char* line;
    } cases[] = {
        {"ECM\0"sv, "an ECM file (a disc image with its error codes taken out), not a disc image: restore it first"},
        {"PK\x03\x04"sv, "a zip archive, not a disc image: unpack it first"},
        {"PK\x05\x06"sv, "a zip archive, not a disc image: unpack it first"},
        {"7z\xBC\xAF\x27\x1C"sv, "a 7z archive, not a disc image: unpack it first"},
        {"Rar!\x1A\x07\x00"sv, "a RAR archive, not a disc image: unpack it first"},
        {"Rar!\x1A\x07\x01\x00"sv, "a RAR archive, not a disc image: unpack it first"},
        {"\x1F\x8B\x08\x00"sv, "a gzip-compressed file, not a disc image: unpack it first (gunzip)"},
        {"\xFD" "7zXZ\0"sv, "an xz-compressed file, not a disc image: unpack it first (unxz)"},
        {"\0PBP"sv, "a PSP EBOOT.PBP, not a disc image: convert it back to a BIN/CUE image first"},
    };
    for (const auto& c : cases) {
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, {"--list"}, {"--pack", "edits", "-o", "new"}}) {
            ToolCopy tool;
            std::filesystem::create_directories(tool.folder.path / "edits");
            write_file(tool.folder.path / "disc.img", file_of(c.signature));
            std::vector<std::string> arguments = options;
            arguments.push_back("disc.img");
            const ProcessResult r = tool.run(arguments);
            const std::string line = std::string("disc.img: ") + c.line;
            const std::string& shown = options.size() == 1 ? r.err : r.out;  // --list keeps stdout for the table
            EXPECT_EQ(r.exit_status, 1) << c.line;
            EXPECT_EQ(shown.rfind(line, 0), 0u) << c.line << ": " << r.out << r.err;
            EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
            EXPECT_EQ(tool.written(), (std::vector<std::string>{"disc.img", "edits"})) << c.line;
        }
    }
}

TEST(Containers, AnArchiveThatMerelyStartsLikeOneIsStillRead) {
    // Two bytes of gzip's magic without its method byte, and a prefix of
    // the RAR signature, are no container.
    for (const ByteVector& head : {ByteVector{0x1F, 0x8B, 0x00, 0x00}, ByteVector{'R', 'a', 'r', '!', 0x1A}}) {
        ByteVector bytes = head;
        bytes.resize(100, 0);
        EXPECT_EQ(container_kind(bytes), ContainerKind::none);
    }
    EXPECT_EQ(container_kind(sample_archive().data), ContainerKind::none);
}

TEST(ChdMapHuffman, CanonicalCodesLongestFirstAndBrokenLengthsRefused) {
    // Lengths of 16 symbols, 4 bits each: symbol 0 of 1 bit, 1 and 2 of 2 bits
    // would over-fill; here 0:1, 1:2, 2:3, 3:3, the rest 0, coded as
    // "1 1" (a length of 1), 2, 3, 3, then "0" twelve times via "1 0 9".
    const auto stream = [](std::initializer_list<int> nibbles, std::initializer_list<int> tail_bits) {
        ByteVector bytes;
        int bit = 0;
        const auto put = [&](int value, int count) {
            for (int i = count - 1; i >= 0; --i) {
                if (bit % 8 == 0) bytes.push_back(0);
                if ((value >> i) & 1) bytes.back() |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
                ++bit;
            }
        };
        for (const int n : nibbles) put(n, 4);
        for (const int b : tail_bits) put(b, 1);
        return bytes;
    };
    // Longest codes take the smallest values: 2 and 3 are 000 and 001, 1 is
    // 01, 0 is 1. The tail reads 1, 01, 000, 001: symbols 0, 1, 2, 3.
    const ByteVector good = stream({1, 1, 2, 3, 3, 1, 0, 9}, {1, 0, 1, 0, 0, 0, 0, 0, 1});
    ChdBitReader reader{good};
    MapHuffman code;
    ASSERT_TRUE(read_map_huffman(reader, code));
    EXPECT_EQ(read_map_symbol(reader, code), 0);
    EXPECT_EQ(read_map_symbol(reader, code), 1);
    EXPECT_EQ(read_map_symbol(reader, code), 2);
    EXPECT_EQ(read_map_symbol(reader, code), 3);

    const struct {
        const char* what;
        ByteVector bytes;
    } broken[] = {
        {"a repeat past the last symbol", stream({2, 1, 0, 15}, {})},
        {"over-full lengths", stream({1, 1, 1, 1, 1, 1, 1, 0, 10}, {})},  // three codes of one bit
        {"a length past 8 bits", stream({9, 1, 0, 11, 0}, {})},
        {"lengths cut short", ByteVector{0x22}},
    };
    for (const auto& c : broken) {
        ChdBitReader r{c.bytes};
        MapHuffman m;
        EXPECT_FALSE(read_map_huffman(r, m)) << c.what;
    }
}

#endif
