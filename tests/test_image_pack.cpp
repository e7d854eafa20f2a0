// --pack into a disc image: the real executable rewrites the archive's
// sectors in every kind of image the reader takes, copies the image's other
// files, and writes a VCDIFF patch that xdelta3 applies. Outside readers
// (xorriso, bchunk, the kit's raw-sector check, a plain de-framing of the
// raw track here) judge the result against the plain DATA.DAT pack writes.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "bitmap/output_file.h"
#include "disc_image_fixture.h"
#include "raw_sector_check.h"

using namespace test_support;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t iso_sector = 2048;

// ---- the edit and what a plain pack makes of it ---------------------------

// An edited bitmap: the first 9 pixels of the first 4 rows take other
// palette indices.
ByteVector edited_bmp(const ByteVector& bmp) {
    ByteVector edited = bmp;
    const std::size_t width = bmp[18] | std::size_t{bmp[19]} << 8;
    const std::size_t height = bmp[22] | std::size_t{bmp[23]} << 8;
    const std::size_t stride = (width + 3) & ~std::size_t{3};
    for (std::size_t y = 0; y < std::min<std::size_t>(height, 4); ++y)
        for (std::size_t x = 0; x < std::min<std::size_t>(width, 9); ++x) edited[1078 + y * stride + x] ^= 0x81;
    return edited;
}

// One picture of each layout, in chunks with room to spare, edited.
struct Edits {
    TempFolder pictures;
    TempFolder plain;  // the plain pack's DATA.DAT
    ByteVector archive;
    Edits() {
        const kit::SampleArchive& sample = sample_archive();
        for (const kit::Layout layout : kit::all_layouts) {
            for (std::size_t n = 0; n < sample.pictures.size(); ++n) {
                const kit::ExpectedPicture& p = sample.pictures[n];
                const kit::ChunkSpan& span = sample.chunks[static_cast<std::size_t>(p.chunk)];
                if (p.layout != layout || p.width < 10 || p.height < 4 || span.length - span.content_bytes < 4096 ||
                    span.has(kit::Feature::overshoot) || span.has(kit::Feature::exact_end))
                    continue;
                write_file(pictures.path / kit::bitmap_name(static_cast<int>(n)), edited_bmp(p.bmp));
                break;
            }
        }
        const ProcessResult r = run_process(DAT2BMP_EXE,
                                            {"--pack", pictures.path.string(), "-o", plain.path.string(),
                                             (sample_folder() / "DATA.DAT").string()},
                                            plain.path);
        if (r.exit_status != 0) ADD_FAILURE() << "plain pack failed: " << r.err;
        if (r.out.rfind("6 pictures replaced", 0) != 0) ADD_FAILURE() << "not one edit per layout: " << r.out;
        archive = read_file(plain.path / "DATA.DAT");
    }
};

const Edits& edits() {
    static const Edits e;
    return e;
}

// The pictures a run of the tool extracts from `archive`, by name.
std::map<std::string, ByteVector> extraction_of(const fs::path& archive) {
    TempFolder out;
    const ProcessResult r = run_process(DAT2BMP_EXE, {"-q", "-o", out.path.string(), archive.string()}, out.path);
    EXPECT_EQ(r.exit_status, 0) << archive << ": " << r.err;
    std::map<std::string, ByteVector> files;
    for (const auto& entry : fs::directory_iterator(out.path)) files[entry.path().filename().string()] = read_file(entry);
    return files;
}

const std::map<std::string, ByteVector>& plain_extraction() {
    static const std::map<std::string, ByteVector> files = extraction_of(edits().plain.path / "DATA.DAT");
    return files;
}

std::map<std::string, ByteVector> folder_files(const fs::path& folder) {
    std::map<std::string, ByteVector> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = read_file(entry);
    }
    return files;
}

ProcessResult pack_into(const fs::path& image, const fs::path& out, const fs::path& pictures,
                        const std::vector<std::string>& more = {"--patch"}) {
    std::vector<std::string> arguments = {"--pack", pictures.string(), "-o", out.string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.push_back(image.string());
    return run_process(DAT2BMP_EXE, arguments, out.parent_path());
}

// ---- images and their readings ---------------------------------------------

// The ISO with DATA.DAT's bytes (one extent, found by its first sector's
// bytes) replaced by `archive`.
ByteVector iso_with_archive(const ByteVector& iso, const ByteVector& old_archive, const ByteVector& archive) {
    for (std::size_t at = 0; at + old_archive.size() <= iso.size(); at += iso_sector) {
        if (std::equal(old_archive.begin(), old_archive.begin() + iso_sector, iso.begin() + static_cast<std::ptrdiff_t>(at)) &&
            std::equal(old_archive.begin(), old_archive.end(), iso.begin() + static_cast<std::ptrdiff_t>(at))) {
            ByteVector replaced = iso;
            std::copy(archive.begin(), archive.end(), replaced.begin() + static_cast<std::ptrdiff_t>(at));
            return replaced;
        }
    }
    ADD_FAILURE() << "the archive is not in the ISO in one piece";
    return {};
}

// The user data of the raw sectors of a data track, as a plain reading of
// each sector's mode byte gives it.
ByteVector deframed(const ByteVector& file, std::size_t track_offset, std::size_t sector_bytes, std::size_t sectors) {
    ByteVector image;
    image.reserve(sectors * iso_sector);
    for (std::size_t s = 0; s < sectors; ++s) {
        const std::size_t at = track_offset + s * sector_bytes;
        const std::size_t data = file[at + 15] == 1 ? 16 : 24;
        image.insert(image.end(), file.begin() + static_cast<std::ptrdiff_t>(at + data),
                     file.begin() + static_cast<std::ptrdiff_t>(at + data + iso_sector));
    }
    return image;
}

// A raw image with 96 bytes of subchannel data behind each sector.
ByteVector with_subchannel(const ByteVector& raw) {
    ByteVector out;
    for (std::size_t at = 0; at + kit::cd_raw_bytes <= raw.size(); at += kit::cd_raw_bytes) {
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + kit::cd_raw_bytes));
        for (int i = 0; i < 96; ++i) out.push_back(static_cast<std::uint8_t>(at / kit::cd_raw_bytes * 7 + i));
    }
    return out;
}

void run_tool(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& folder) {
    const ProcessResult r = run_process(program, arguments, folder);
    ASSERT_EQ(r.exit_status, 0) << program << ": " << r.err;
}

ByteVector xorriso_extract(const fs::path& xorriso, const fs::path& iso, const std::string& name, const fs::path& at) {
    const fs::path out = at / ("extracted-" + iso.filename().string());
    fs::remove(out);
    run_process(xorriso, {"-osirrox", "on", "-indev", iso.string(), "-extract", "/" + name, out.string()}, at);
    return read_file(out);
}

struct DiscKind {
    const char* what;
    // Writes the image's files into the folder; gives the path to pack into.
    std::function<fs::path(const fs::path&)> make;
    std::string patched;  // the file that holds DATA.DAT
    std::size_t sector_bytes = 2048;
    std::size_t track_offset = 0;  // of the data track in that file
    bool standalone_session = true;  // the data track's file system counts from its own start
    bool bchunk = false;             // one 2352-byte .bin with its sheet, data track first
    std::string name_on_disc = "DATA.DAT";
    ByteVector iso{};      // the file system on the data track, before the pack
    ByteVector new_iso{};  // and what it must be after
};

// Every sector of the patched file is the original's but for those whose
// user data changes: in those only user data, EDC and parity differ, and the
// kit finds them sound. Gives the number of rewritten sectors.
std::size_t expect_only_archive_sectors_rewritten(const DiscKind& kind, const ByteVector& before,
                                                  const ByteVector& after) {
    EXPECT_EQ(after.size(), before.size());
    if (after.size() != before.size()) return 0;
    const std::size_t track_end = kind.track_offset + kind.iso.size() / iso_sector * kind.sector_bytes;
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(kind.track_offset), after.begin()))
        << "bytes before the data track";
    EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(track_end), before.end(),
                           after.begin() + static_cast<std::ptrdiff_t>(track_end)))
        << "bytes after the data track";
    std::size_t rewritten = 0;
    const bool raw = kind.sector_bytes != iso_sector;
    for (std::size_t s = 0; s < kind.iso.size() / iso_sector; ++s) {
        const std::size_t at = kind.track_offset + s * kind.sector_bytes;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < kind.sector_bytes; ++i) differing += before[at + i] != after[at + i];
        const bool data_changes = !std::equal(kind.iso.begin() + static_cast<std::ptrdiff_t>(s * iso_sector),
                                              kind.iso.begin() + static_cast<std::ptrdiff_t>((s + 1) * iso_sector),
                                              kind.new_iso.begin() + static_cast<std::ptrdiff_t>(s * iso_sector));
        if (!data_changes) {
            EXPECT_EQ(differing, 0u) << "sector " << s << " of the track";
            continue;
        }
        ++rewritten;
        if (!raw) continue;
        const std::size_t data_at = before[at + 15] == 1 ? 16 : 24;
        EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(at),
                               before.begin() + static_cast<std::ptrdiff_t>(at + data_at),
                               after.begin() + static_cast<std::ptrdiff_t>(at)))
            << "sync, header or subheader of sector " << s;
        EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(at + kit::cd_raw_bytes),
                               before.begin() + static_cast<std::ptrdiff_t>(at + kind.sector_bytes),
                               after.begin() + static_cast<std::ptrdiff_t>(at + kit::cd_raw_bytes)))
            << "subchannel bytes of sector " << s;
        EXPECT_TRUE(raw_sector_check::kit_finds_sector_sound(
            std::span<const std::uint8_t>(after).subspan(at, kit::cd_raw_bytes)))
            << "sector " << s << " fails the kit's EDC/ECC check";
    }
    return rewritten;
}

}  // namespace

TEST(ImagePack, EveryKindOfImageTakesTheEditInPlace) {
    REQUIRE_TOOL(xorriso, "xorriso");
    REQUIRE_TOOL(genisoimage, "genisoimage");
    REQUIRE_TOOL(bchunk, "bchunk");
    REQUIRE_TOOL(xdelta3, "xdelta3");
    const Edits& e = edits();
    ASSERT_FALSE(e.archive.empty());
    const ByteVector& old_archive = sample_archive().data;
    ASSERT_EQ(e.archive.size(), old_archive.size());

    TempFolder work;
    const fs::path sources = work.path / "sources";
    fs::create_directories(sources / "upper");
    fs::create_directories(sources / "lower");
    fs::create_directories(sources / "crowd" / "FOLDER");
    write_file(sources / "upper" / "DATA.DAT", old_archive);
    write_file(sources / "lower" / "data.dat", old_archive);
    write_file(sources / "crowd" / "DATA.DAT", old_archive);
    for (const char* name : {"AAA.TXT", "FOLDER/DATA.DAT", "ZZZ.TXT"})
        write_file(sources / "crowd" / name, ByteVector(5000, static_cast<std::uint8_t>(name[1])));
    const auto mastered = [&](const fs::path& program, std::vector<std::string> options, const std::string& from) {
        const fs::path out = sources / (from + std::to_string(options.size()) + program.filename().string() + ".iso");
        if (program == xorriso) options.insert(options.begin(), {"-as", "mkisofs"});
        options.insert(options.end(), {"-quiet", "-o", out.string(), (sources / from).string()});
        run_tool(program, options, sources);
        return read_file(out);
    };
    const ByteVector xorriso_iso = mastered(xorriso, {"-J", "-R"}, "upper");
    const ByteVector genisoimage_iso = mastered(genisoimage, {}, "crowd");
    const ByteVector lower_iso = mastered(genisoimage, {"-allow-lowercase", "-J"}, "lower");
    constexpr std::uint32_t audio_sectors = 3000;
    const ByteVector later_iso = mastered(
        xorriso, {"-C", std::to_string(audio_sectors) + "," + std::to_string(audio_sectors)}, "upper");
    ASSERT_FALSE(HasFatalFailure());

    const auto iso_file = [](const ByteVector& iso, const std::string& name) {
        return [iso, name](const fs::path& at) {
            write_file(at / name, iso);
            return at / name;
        };
    };
    const auto kit_disc = [](const ByteVector& iso, const std::string& base, kit::DiscOptions options) {
        return [iso, base, options](const fs::path& at) {
            return write_kit_disc(at, kit::disc_image(iso, base, options), base);
        };
    };
    std::vector<DiscKind> kinds;
    // The file system the last kind's data track carries, and what it must be after.
    const auto carrying = [&](const ByteVector& iso) {
        kinds.back().iso = iso;
        kinds.back().new_iso = iso_with_archive(iso, old_archive, e.archive);
    };
    kinds.push_back({"ISO by xorriso", iso_file(xorriso_iso, "game.iso"), "game.iso"});
    carrying(xorriso_iso);
    kinds.push_back({"ISO by genisoimage, files before and after", iso_file(genisoimage_iso, "crowd.iso"), "crowd.iso"});
    carrying(genisoimage_iso);
    kinds.push_back({"ISO by genisoimage, lower-case data.dat", iso_file(lower_iso, "lower.iso"), "lower.iso"});
    carrying(lower_iso);
    kinds.back().name_on_disc = "data.dat";
    kinds.push_back({"ISO by the kit, DATA.DAT in seven extents",
                     iso_file(kit::iso_image(old_archive, 7, "DATA.DAT;1"), "extents.iso"), "extents.iso"});
    kinds.back().iso = kit::iso_image(old_archive, 7, "DATA.DAT;1");
    kinds.back().new_iso = kit::iso_image(e.archive, 7, "DATA.DAT;1");
    kinds.push_back({"raw Mode 1 BIN/CUE", kit_disc(xorriso_iso, "mode1", {}), "mode1.bin", 2352});
    carrying(xorriso_iso);
    kinds.back().bchunk = true;
    kinds.push_back({"raw Mode 1 .bin alone",
                     [&](const fs::path& at) {
                         write_file(at / "alone.bin", kit::disc_image(xorriso_iso, "alone", {}).files[0].bytes);
                         return at / "alone.bin";
                     },
                     "alone.bin", 2352});
    carrying(xorriso_iso);
    kinds.push_back({"raw Mode 2 Form 1, audio tracks after the data track",
                     kit_disc(genisoimage_iso, "mode2", {kit::SectorMode::mode2_form1, 3, 0, false, false}),
                     "mode2.bin", 2352});
    carrying(genisoimage_iso);
    kinds.push_back({"one .bin per track, CRLF sheet",
                     kit_disc(xorriso_iso, "tracks", {kit::SectorMode::mode1, 2, 0, true, true}), "tracks-01.bin", 2352});
    carrying(xorriso_iso);
    kinds.push_back({"audio before a later-session data track",
                     kit_disc(later_iso, "later", {kit::SectorMode::mode1, 0, audio_sectors, false, false}), "later.bin",
                     2352, std::size_t{audio_sectors} * 2352, false});
    carrying(later_iso);
    kinds.push_back({"audio before a later-session data track, one .bin per track, Mode 2",
                     kit_disc(later_iso, "later-tracks", {kit::SectorMode::mode2_form1, 1, audio_sectors, true, true}),
                     "later-tracks-02.bin", 2352, 0, false});
    carrying(later_iso);
    kinds.push_back({"2448-byte sectors, .mdf/.mds",
                     [&](const fs::path& at) {
                         write_file(at / "sub.mdf", with_subchannel(kit::disc_image(xorriso_iso, "sub", {}).files[0].bytes));
                         const std::string descriptor = "MEDIA DESCRIPTOR\x01\x05 the descriptor's bytes";
                         write_file(at / "sub.mds", ByteVector(descriptor.begin(), descriptor.end()));
                         return at / "sub.mdf";
                     },
                     "sub.mdf", 2448});
    carrying(xorriso_iso);
    kinds.push_back({".img/.ccd/.sub (CloneCD)",
                     [&](const fs::path& at) {
                         const ByteVector raw = kit::disc_image(xorriso_iso, "clone", {}).files[0].bytes;
                         write_file(at / "clone.img", raw);
                         const std::string control = "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=4\r\n";
                         write_file(at / "clone.ccd", ByteVector(control.begin(), control.end()));
                         write_file(at / "clone.sub", random_bytes(raw.size() / 2352 * 96, 5));
                         return at / "clone.img";
                     },
                     "clone.img", 2352});
    carrying(xorriso_iso);
    for (const DiscKind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const fs::path in = work.path / "in";
        const fs::path out = work.path / "out";
        fs::remove_all(in);
        fs::remove_all(out);
        fs::create_directories(in);
        const fs::path image = kind.make(in);
        const std::map<std::string, ByteVector> inputs = folder_files(in);

        const ProcessResult r = pack_into(image, out, e.pictures.path);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("; written: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find((out / kind.patched).string() + ".xdelta\n"), std::string::npos) << r.out;
        EXPECT_TRUE(folder_files(in) == inputs) << "the input image was changed";

        // The same files under the same names, and the patch.
        const std::map<std::string, ByteVector> outputs = folder_files(out);
        ASSERT_EQ(outputs.size(), inputs.size() + 1);
        for (const auto& [name, bytes] : inputs) {
            ASSERT_EQ(outputs.count(name), 1u) << name;
            if (name != kind.patched) {
                EXPECT_TRUE(outputs.at(name) == bytes) << name << " is not a byte-for-byte copy";
            }
            EXPECT_NE(r.out.find((out / name).string()), std::string::npos) << name << " is not named: " << r.out;
        }
        const ByteVector& before = inputs.at(kind.patched);
        const ByteVector& after = outputs.at(kind.patched);

        // The tool reads the new image as it reads the plain pack.
        EXPECT_TRUE(extraction_of(out / image.filename()) == plain_extraction()) << "extraction differs";
        // Outside readers read the new archive out of it.
        const std::size_t sectors = kind.iso.size() / iso_sector;
        const ByteVector track = kind.sector_bytes == iso_sector
                                     ? after
                                     : deframed(after, kind.track_offset, kind.sector_bytes, sectors);
        EXPECT_TRUE(track == kind.new_iso) << "the data track's file system is not the expected one";
        if (kind.standalone_session) {
            const fs::path track_iso = work.path / "track.iso";
            write_file(track_iso, track);
            EXPECT_TRUE(xorriso_extract(xorriso, track_iso, kind.name_on_disc, work.path) == e.archive)
                << "xorriso's DATA.DAT differs";
        }
        if (kind.bchunk) {
            run_tool(bchunk, {(out / kind.patched).string(), image.string(), (work.path / "bchunk").string()},
                     work.path);
            EXPECT_TRUE(xorriso_extract(xorriso, work.path / "bchunk01.iso", kind.name_on_disc, work.path) ==
                        e.archive)
                << "DATA.DAT through bchunk and xorriso differs";
        }
        const std::size_t rewritten = expect_only_archive_sectors_rewritten(kind, before, after);
        EXPECT_GT(rewritten, 0u);

        // The patch gives the new file from the old one, and stays small.
        const fs::path applied = work.path / "applied";
        fs::remove(applied);
        run_tool(xdelta3,
                 {"-d", "-f", "-s", (in / kind.patched).string(), (out / (kind.patched + ".xdelta")).string(),
                  applied.string()},
                 work.path);
        EXPECT_TRUE(read_file(applied) == after) << "xdelta3 does not give the patched file";
        const std::size_t patch_bytes = outputs.at(kind.patched + ".xdelta").size();
        EXPECT_LE(patch_bytes, rewritten * kind.sector_bytes + 65536);
        std::printf("%s: %zu sectors rewritten, patch %zu bytes\n", kind.what, rewritten, patch_bytes);
    }
}

TEST(ImagePack, PlainArchiveWithPatch) {
    REQUIRE_TOOL(xdelta3, "xdelta3");
    const Edits& e = edits();
    TempFolder work;
    const fs::path out = work.path / "out";
    const fs::path archive = sample_folder() / "DATA.DAT";
    const ProcessResult r = pack_into(archive, out, e.pictures.path);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out.substr(r.out.find("; written: ")),
              "; written: " + (out / "DATA.DAT").string() + ", " + (out / "DATA.DAT.xdelta").string() + "\n");
    EXPECT_TRUE(read_file(out / "DATA.DAT") == e.archive);
    EXPECT_EQ(folder_files(out).size(), 2u);
    const ProcessResult applied = run_process(
        xdelta3, {"-d", "-s", archive.string(), (out / "DATA.DAT.xdelta").string(), (work.path / "applied").string()},
        work.path);
    ASSERT_EQ(applied.exit_status, 0) << applied.err;
    EXPECT_TRUE(read_file(work.path / "applied") == e.archive);
    // The changed bytes and a little: far below the archive's size.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < e.archive.size(); ++i) changed += e.archive[i] != sample_archive().data[i];
    EXPECT_LE(fs::file_size(out / "DATA.DAT.xdelta"), 2 * changed + 65536);
}

namespace {

std::uint8_t bcd(std::size_t value) { return static_cast<std::uint8_t>((value / 10) << 4 | value % 10); }

// What a refused run may see: the image's files and the output folder.
struct RefusalSetup {
    fs::path in;
    fs::path out;
    fs::path image;
    ByteVector bin;  // the disc's one .bin: its data track first, an audio track behind
    std::vector<std::string> arguments;  // before the image; the usual pack otherwise
};

}  // namespace

TEST(ImagePack, RefusalsWriteNothingAndLeaveTheImageAlone) {
    const Edits& e = edits();
    const ByteVector old_iso = kit::iso_image(sample_archive().data, 1, "DATA.DAT;1");
    const ByteVector new_iso = kit::iso_image(e.archive, 1, "DATA.DAT;1");
    ASSERT_EQ(old_iso.size(), new_iso.size());
    // A sector of DATA.DAT that the edit rewrites, and one it leaves.
    std::size_t changed = 0;
    std::size_t kept = 0;
    for (std::size_t s = kit::iso_first_data_sector; s < old_iso.size() / iso_sector; ++s) {
        const bool same = std::equal(old_iso.begin() + static_cast<std::ptrdiff_t>(s * iso_sector),
                                     old_iso.begin() + static_cast<std::ptrdiff_t>((s + 1) * iso_sector),
                                     new_iso.begin() + static_cast<std::ptrdiff_t>(s * iso_sector));
        if (!same && changed == 0) changed = s;
        if (same && kept == 0) kept = s;
    }
    ASSERT_GT(changed, 0u);
    ASSERT_GT(kept, 0u);
    const std::size_t last = kit::iso_first_data_sector + (e.archive.size() + iso_sector - 1) / iso_sector - 1;
    ASSERT_GT(last, kept);
    const kit::DiscImage disc = kit::disc_image(old_iso, "disc", {kit::SectorMode::mode2_form1, 1, 0, false, false});
    const auto sector = [](RefusalSetup& s, std::size_t n) { return s.bin.data() + n * kit::cd_raw_bytes; };
    // Sectors of DATA.DAT that are not sound data sectors are unreadable, as
    // on a damaged disc; pack takes nothing from such an image.
    const std::string unreadable = "unreadable sector in DATA.DAT (the first is sector " + std::to_string(kept) +
                                   "): an archive with bytes nobody can vouch for cannot be packed";
    const std::string damaged_picture = "is damaged in the archive and cannot be replaced";

    const struct {
        const char* what;
        std::function<void(RefusalSetup&)> prepare;
        std::string says;
    } cases[] = {
        {"a Mode 2 Form 2 sector inside DATA.DAT",
         [&](RefusalSetup& s) { sector(s, kept)[18] |= 0x20, sector(s, kept)[22] |= 0x20; }, unreadable},
        {"an audio sector inside DATA.DAT",
         [&](RefusalSetup& s) {
             const ByteVector audio = kit::audio_track(1, 3);
             std::copy(audio.begin(), audio.end(), sector(s, kept));
         },
         unreadable},
        {"a bad header address inside DATA.DAT",
         [&](RefusalSetup& s) { sector(s, kept)[14] = bcd((kept + 151) % 75); }, "inside DATA.DAT has a bad header"},
        // Far from the edit: every sector of DATA.DAT is checked, not only
        // those rewritten and their neighbours.
        {"a bad header address in DATA.DAT's last sector",
         [&](RefusalSetup& s) { sector(s, last)[14] = bcd((last + 151) % 75); },
         "sector " + std::to_string(last) + " inside DATA.DAT has a bad header"},
        {"a Mode 1 sector among Mode 2 sectors",
         [&](RefusalSetup& s) {
             const std::span<const std::uint8_t> user(sector(s, kept) + 24, iso_sector);
             kit::raw_sector(user, static_cast<std::uint32_t>(kept), kit::SectorMode::mode1,
                             std::span<std::uint8_t, kit::cd_raw_bytes>(sector(s, kept), kit::cd_raw_bytes));
         },
         "is a Mode 1 sector among Mode 2 sectors"},
        // A sector the edit rewrites holds the edited picture's bytes: that
        // picture is damaged on the disc.
        {"a wrong EDC in a sector to be rewritten", [&](RefusalSetup& s) { sector(s, changed)[2072] ^= 1; },
         damaged_picture},
        {"a broken sync in a sector to be rewritten", [&](RefusalSetup& s) { sector(s, changed)[5] = 0; },
         damaged_picture},
        {"the output folder is the image's", [](RefusalSetup& s) { s.out = s.in; }, "a file being read"},
        {"the output folder is a symbolic link to the image's",
         [](RefusalSetup& s) { fs::create_directory_symlink(s.in, s.out); }, "a file being read"},
        {"an output name is a hard link to the cue sheet",
         [](RefusalSetup& s) {
             fs::create_directories(s.out);
             fs::create_hard_link(s.in / "disc.cue", s.out / "disc.cue");
         },
         "would replace " + std::string("IN/disc.cue")},
        {"an output name is a symbolic link to the track file",
         [](RefusalSetup& s) {
             fs::create_directories(s.out);
             fs::create_symlink(s.in / "disc.bin", s.out / "disc.bin");
         },
         "would replace " + std::string("IN/disc.bin")},
        {"an output name is a folder",
         [](RefusalSetup& s) { fs::create_directories(s.out / "disc.bin"); }, "disc.bin is a folder"},
        {"the sheet names its track file in another folder",
         [](RefusalSetup& s) {
             fs::create_directories(s.in / "tracks");
             fs::rename(s.in / "disc.bin", s.in / "tracks" / "disc.bin");
             const ByteVector sheet = read_file(s.in / "disc.cue");
             std::string text(sheet.begin(), sheet.end());
             text.replace(text.find("disc.bin"), 8, "tracks/disc.bin");
             write_file(s.in / "disc.cue", ByteVector(text.begin(), text.end()));
         },
         "outside its own folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder work;
        RefusalSetup s{work.path / "in", work.path / "out", work.path / "in" / "disc.cue", disc.files[0].bytes,
                       {"--patch", "--pack", e.pictures.path.string(), "-o", (work.path / "out").string()}};
        fs::create_directories(s.in);
        write_file(s.in / "disc.bin", s.bin);
        write_file(s.image, ByteVector(disc.cue.begin(), disc.cue.end()));
        c.prepare(s);
        if (s.out == s.in) s.arguments[4] = s.out.string();
        if (fs::exists(s.in / "disc.bin")) write_file(s.in / "disc.bin", s.bin);
        const std::map<std::string, ByteVector> inputs = folder_files(s.in);
        const bool out_existed = fs::exists(s.out);
        const std::map<std::string, ByteVector> outputs = folder_files(s.out);

        std::vector<std::string> arguments = s.arguments;
        arguments.push_back(s.image.string());
        const ProcessResult r = run_process(DAT2BMP_EXE, arguments, work.path);
        EXPECT_EQ(r.exit_status, 1) << r.out;
        EXPECT_EQ(r.out, "");
        std::string says = c.says;
        if (says.rfind("would replace IN/", 0) == 0) says = "would replace " + (s.in / says.substr(17)).string();
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        EXPECT_TRUE(folder_files(s.in) == inputs) << "the image was changed";
        EXPECT_EQ(fs::exists(s.out), out_existed);
        EXPECT_TRUE(folder_files(s.out) == outputs) << "something was written";
        std::printf("%s: %s", c.what, r.err.c_str());
    }
}

TEST(ImagePack, SignalsLeaveNoPartialImageFile) {
    // A disc with one .bin per track and a large audio track, so that a run
    // spends most of its time copying.
    const Edits& e = edits();
    TempFolder work;
    const fs::path in = work.path / "in";
    fs::create_directories(in);
    const kit::DiscImage disc = kit::disc_image(kit::iso_image(sample_archive().data, 1, "DATA.DAT;1"), "big",
                                                {kit::SectorMode::mode1, 1, 0, true, false});
    const fs::path cue = write_kit_disc(in, disc, "big");
    write_file(in / "big-02.bin", kit::audio_track(48u << 20 >> 11, 9));  // some 58 MB
    const std::vector<std::string> arguments = {"--patch", "--pack", e.pictures.path.string(), "-o",
                                                (work.path / "out").string(), cue.string()};
    // The shortest of a few runs into an empty folder, as each step makes
    // them: the first run is slow while the files come into the cache, and a
    // delay past the end of a run tests nothing.
    ASSERT_EQ(run_process(DAT2BMP_EXE, arguments, work.path).exit_status, 0);
    auto run_time = std::chrono::microseconds::max();
    for (int timing = 0; timing < 3; ++timing) {
        fs::remove_all(work.path / "out");
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(run_process(DAT2BMP_EXE, arguments, work.path).exit_status, 0);
        run_time = std::min(run_time, std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - started));
    }
    const std::map<std::string, ByteVector> whole = folder_files(work.path / "out");
    ASSERT_EQ(whole.size(), 4u);  // the sheet, two tracks, the patch

    int ended_by_signal = 0;
    int leftovers = 0;
    constexpr int steps = 10;
    for (const int signal_number : {SIGINT, SIGTERM, SIGKILL}) {
        for (int step = 0; step < steps; ++step) {
            const auto delay = std::chrono::microseconds(300 + run_time.count() * step / steps);
            const std::string what = "signal " + std::to_string(signal_number) + " after " +
                                     std::to_string(delay.count()) + " us";
            fs::remove_all(work.path / "out");
            const int ended_by = run_and_interrupt(DAT2BMP_EXE, arguments, work.path, signal_number, delay);
            ASSERT_GE(ended_by, 0) << what;
            ended_by_signal += ended_by != 0;
            int temporary = 0;
            for (const auto& [name, bytes] : folder_files(work.path / "out")) {
                if (leftover_process_id(name) >= 0) {
                    ++temporary;
                    continue;
                }
                ASSERT_EQ(whole.count(name), 1u) << name << ", " << what;
                EXPECT_TRUE(bytes == whole.at(name)) << name << " is not whole, " << what;
            }
            if (signal_number != SIGKILL) {
                EXPECT_EQ(temporary, 0) << what;
            }
            leftovers += temporary;
            // The next run finishes the job and takes what a killed one left.
            ASSERT_EQ(run_process(DAT2BMP_EXE, arguments, work.path).exit_status, 0) << what;
            EXPECT_TRUE(folder_files(work.path / "out") == whole) << what;
        }
    }
    // The delays spread over the shortest timed run; on a loaded machine a
    // run's time varies, so only a third of the runs are sure to meet their
    // signal.
    EXPECT_GE(ended_by_signal, steps);
    std::printf("a run takes %lld us; %d of %d runs ended by the signal; %d temporary files left by SIGKILL\n",
                static_cast<long long>(run_time.count()), ended_by_signal, 3 * steps, leftovers);
}

TEST(ImagePack, AFullDiskLeavesNoneOfTheNewFiles) {
    // A file size limit stands in for the full disk: writes past it fail
    // (EFBIG) once SIGXFSZ is ignored, in the copies and in the patched file.
    const Edits& e = edits();
    TempFolder work;
    const fs::path in = work.path / "in";
    fs::create_directories(in);
    const kit::DiscImage disc = kit::disc_image(kit::iso_image(sample_archive().data, 1, "DATA.DAT;1"), "disc",
                                                {kit::SectorMode::mode1, 2, 0, true, false});
    const fs::path cue = write_kit_disc(in, disc, "disc");
    for (const char* limit_kib : {"100", "20000"}) {  // below an audio track's size; below the data track's
        SCOPED_TRACE(limit_kib);
        const fs::path out = work.path / ("out" + std::string(limit_kib));
        const ProcessResult r = run_process(
            "/bin/sh",
            {"-c", "trap '' XFSZ; ulimit -f " + std::string(limit_kib) + "; exec \"$0\" \"$@\"", DAT2BMP_EXE,
             "--patch", "--pack", e.pictures.path.string(), "-o", out.string(), cue.string()},
            work.path);
        EXPECT_EQ(r.exit_status, 1) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("dat2bmp: cannot write " + out.string() + "/disc-0", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(out)) << "the folder made for the files was left behind";
    }
}

#endif
