// The sample archive read out of disc images that real mastering tools made
// (xorriso, genisoimage), as they are and as raw discs the kit frames around
// them; bchunk checks the kit's raw framing.
#ifndef _WIN32

#include <functional>

#include "disc_image_fixture.h"

using namespace test_support;

namespace {

struct ImageFolders {
    // Must stay the first member: members are initialised in declaration order, and the three
    // paths below are built from work.path.
    TempFolder work;
    std::filesystem::path upper = work.path / "upper";  // DATA.DAT alone
    std::filesystem::path lower = work.path / "lower";  // data.dat alone
    std::filesystem::path crowd = work.path / "crowd";  // files and folders before DATA.DAT, and after
    ImageFolders() {
        std::filesystem::create_directories(upper);
        std::filesystem::create_directories(lower);
        std::filesystem::create_directories(crowd / "AAA_FOLDER" / "INNER");
        write_file(upper / "DATA.DAT", sample_archive().data);
        write_file(lower / "data.dat", sample_archive().data);
        write_file(crowd / "DATA.DAT", sample_archive().data);
        // Each file is filled with the second character of its name, 'U' for AUTORUN.INF, and its
        // 5000 bytes take three 2048-byte sectors. AAA_FOLDER/INNER/DATA.DAT is a decoy: it has
        // the archive's name but holds only 'A's, so a reader that took it would not give the
        // sample's bitmaps.
        for (const char* name : {"AAA.TXT", "AUTORUN.INF", "BOOT.BIN", "AAA_FOLDER/INNER/DATA.DAT", "ZZZ.TXT"}) {
            write_file(crowd / name, ByteVector(5000, static_cast<std::uint8_t>(name[1])));
        }
    }
};

// ASSERT_EQ returns from this helper only: the failure is recorded and the caller runs on. A
// caller that wants to stop there asks HasFatalFailure(), as the loop over the cases does.
void run_tool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
              const std::filesystem::path& folder) {
    const ProcessResult r = run_process(program, arguments, folder);
    ASSERT_EQ(r.exit_status, 0) << program << ": " << r.err;
}

// A raw copy of a 2352-byte image with 96 bytes of subchannel data behind
// each sector, as an .mdf holds it.
ByteVector with_subchannel(const ByteVector& raw) {
    ByteVector out;
    // 2448 is 2352 + 96, so three sectors of 7056 bytes become 7344.
    out.reserve(raw.size() / kit::cd_raw_bytes * 2448);
    // Only whole sectors are copied; a shorter rest at the end would be dropped.
    for (std::size_t at = 0; at + kit::cd_raw_bytes <= raw.size(); at += kit::cd_raw_bytes) {
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + kit::cd_raw_bytes));
        // The filler is the sector's number cut to a byte (sector 257 gives 1), so neighbouring
        // sectors carry different subchannel bytes.
        out.insert(out.end(), 96, static_cast<std::uint8_t>(at / kit::cd_raw_bytes));
    }
    return out;
}

}  // namespace

TEST(DiscImageTools, SampleBitmapsFromEveryKindOfImage) {
    REQUIRE_TOOL(xorriso, "xorriso");
    REQUIRE_TOOL(genisoimage, "genisoimage");
    ImageFolders folders;
    const std::filesystem::path& at = folders.work.path;
    // Returns the path of the image even when the tool failed, since run_tool cannot stop its
    // caller. The source folder goes last, after the case's options.
    const auto mkisofs = [&](const std::string& out, std::vector<std::string> options,
                             const std::filesystem::path& from) {
        std::vector<std::string> arguments = {"-as", "mkisofs", "-quiet"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"-o", (at / out).string(), from.string()});
        run_tool(xorriso, arguments, at);
        return at / out;
    };
    const auto genisoimage_image = [&](const std::string& out, std::vector<std::string> options,
                                       const std::filesystem::path& from) {
        std::vector<std::string> arguments = {"-quiet"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"-o", (at / out).string(), from.string()});
        run_tool(genisoimage, arguments, at);
        return at / out;
    };
    const auto kit_disc = [&](const std::filesystem::path& iso, const std::string& base, const kit::DiscOptions& o) {
        return write_kit_disc(at, kit::disc_image(read_file(iso), base, o), base);
    };
    // Made once and shared by the plain case and the raw ones. A failure here is recorded and
    // stops the test at the first case's HasFatalFailure() check.
    const std::filesystem::path plain_iso = mkisofs("xorriso.iso", {}, folders.upper);
    // Files before the later-session data track's: addresses count from the disc's start.
    constexpr std::uint32_t audio_sectors = 3000;
    // The second number of -C is where the new session starts, and the addresses written count
    // from it. The same constant goes to the kit below, so that the data track lies where those
    // addresses point; the two must stay equal.
    const std::filesystem::path later_iso = mkisofs(
        "later.iso", {"-C", std::to_string(audio_sectors) + "," + std::to_string(audio_sectors)}, folders.upper);

    struct Case {
        const char* what;
        std::function<std::filesystem::path()> make;
    };
    // The lambdas capture this test's locals by reference, which holds because they run in the
    // loop below, within the same scope. Each image is made only when its turn comes, under its
    // own trace.
    const Case cases[] = {
        {"ISO by xorriso", [&] { return plain_iso; }},
        {"ISO by xorriso, Joliet and Rock Ridge",
         [&] {
             return mkisofs("xorriso-jr.iso", {"-J", "-R"}, folders.upper);
         }},
        {"ISO by xorriso, files and folders before it",
         [&] {
             return mkisofs("xorriso-crowd.iso", {"-J", "-R"}, folders.crowd);
         }},
        {"ISO by genisoimage, lower-case data.dat",
         [&] { return genisoimage_image("lower.iso", {"-allow-lowercase"}, folders.lower); }},
        {"ISO by genisoimage, lower case with Joliet and Rock Ridge",
         [&] {
             return genisoimage_image("lower-jr.iso", {"-allow-lowercase", "-J", "-R"}, folders.lower);
         }},
        {"ISO by genisoimage, files and folders before it",
         [&] { return genisoimage_image("crowd.iso", {}, folders.crowd); }},
        {"ISO by the kit, DATA.DAT in seven extents",
         [&] {
             write_file(at / "extents.iso", kit_iso(7));
             return at / "extents.iso";
         }},
        {"raw Mode 1 BIN/CUE", [&] { return kit_disc(plain_iso, "mode1", {}); }},
        {"raw Mode 1 .bin alone",
         [&] {
             kit_disc(plain_iso, "alone", {});
             // The .bin is handed over instead of the path kit_disc returns, so the reader gets no
             // sheet to open.
             return at / "alone.bin";
         }},
        {"raw Mode 2 Form 1 BIN/CUE, audio tracks after the data track",
         [&] {
             return kit_disc(plain_iso, "mode2", {kit::SectorMode::mode2_form1, 3, 0, false, false});
         }},
        {"one .bin per track, CRLF sheet",
         [&] {
             return kit_disc(plain_iso, "tracks", {kit::SectorMode::mode1, 2, 0, true, true});
         }},
        {"audio before a later-session data track",
         [&] {
             return kit_disc(later_iso, "later", {kit::SectorMode::mode1, 0, audio_sectors, false, false});
         }},
        {"audio before a later-session data track, one .bin per track",
         [&] {
             return kit_disc(later_iso, "later-tracks", {kit::SectorMode::mode2_form1, 1, audio_sectors, true, true});
         }},
        {"raw sectors with subchannel data (.mdf)",
         [&] {
             // The disc stays in memory and only its first file is written out, with the
             // subchannel bytes added and no sheet beside it.
             const kit::DiscImage disc = kit::disc_image(read_file(plain_iso), "sub", {});
             write_file(at / "sub.mdf", with_subchannel(disc.files[0].bytes));
             return at / "sub.mdf";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path image = c.make();
        // Without this a failed mastering tool would go on to the reader with a missing image, and
        // the reader would seem to be at fault.
        if (HasFatalFailure()) return;
        expect_sample_bitmaps_from(image);
    }
}

TEST(DiscImageTools, LaterSessionImageIsReadOnlyThroughItsTrackStart) {
    // A session addressed from 20000 on, framed as a disc's first track: its
    // root folder's address lies past the track, which shows that the
    // later-session case above works by the mapping through the track's start.
    REQUIRE_TOOL(xorriso, "xorriso");
    TempFolder at;
    std::filesystem::create_directories(at.path / "upper");
    write_file(at.path / "upper" / "DATA.DAT", sample_archive().data);
    // The relative names work because the tool runs in at.path.
    run_tool(xorriso, {"-as", "mkisofs", "-quiet", "-C", "20000,20000", "-o", "later.iso", "upper"}, at.path);
    // Default options put no audio before the data track, so addresses counted from 20000 have
    // nothing to make up for them.
    const std::filesystem::path cue =
        write_kit_disc(at.path, kit::disc_image(read_file(at.path / "later.iso"), "first", {}), "first");
    ToolCopy tool;
    const ProcessResult r = tool.run({cue.string()});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "disc image is damaged: " + cue.string() + ": root folder lies outside the image\n");
}

TEST(DiscImageTools, BchunkTurnsTheKitsModeOneDiscBackIntoItsIso) {
    REQUIRE_TOOL(xorriso, "xorriso");
    REQUIRE_TOOL(bchunk, "bchunk");
    TempFolder at;
    std::filesystem::create_directories(at.path / "upper");
    write_file(at.path / "upper" / "DATA.DAT", sample_archive().data);
    run_tool(xorriso, {"-as", "mkisofs", "-quiet", "-o", "disc.iso", "upper"}, at.path);
    const ByteVector iso = read_file(at.path / "disc.iso");
    write_kit_disc(at.path, kit::disc_image(iso, "disc", {}), "disc");
    // bchunk adds the track's number to the base name given last: track 1 of "back" becomes
    // back01.iso.
    run_tool(bchunk, {"disc.bin", "disc.cue", "back"}, at.path);
    const ByteVector back = read_file(at.path / "back01.iso");
    EXPECT_EQ(back.size(), iso.size());
    // Compared inside EXPECT_TRUE so that a difference gives one sentence and no dump of bytes;
    // the sizes above are reported as numbers.
    EXPECT_TRUE(back == iso) << "bchunk's ISO differs from the one the disc was made of";
}

#endif
