// Hostile and damaged disc images: each one gives one clear line on standard
// output and exit status 1, reads nothing outside the image and writes no
// picture it cannot vouch for.
#ifndef _WIN32

#include <functional>

#include "disc_image_fixture.h"

using namespace test_support;

namespace {

constexpr std::size_t sector = kit::iso_sector_bytes;
constexpr std::size_t descriptor = kit::iso_descriptor_sector * sector;
constexpr std::size_t root_record = descriptor + 156;
constexpr std::size_t first_record = kit::iso_root_sector * sector + kit::iso_record_offset;
constexpr std::size_t record_bytes = 44;  // a record named "DATA.DAT;1"

const ByteVector& one_extent_iso() {
    static const ByteVector iso = kit_iso(1);
    return iso;
}

const ByteVector& three_extent_iso() {
    static const ByteVector iso = kit_iso(3);
    return iso;
}

ByteVector patched(ByteVector image, const std::function<void(ByteVector&)>& patch) {
    patch(image);
    return image;
}

// The kit's Mode 1 (or Mode 2 Form 1) disc of the one-extent ISO, as one .bin.
ByteVector raw_disc(kit::SectorMode mode) {
    kit::DiscOptions options;
    options.mode = mode;
    return kit::disc_image(one_extent_iso(), "disc", options).files[0].bytes;
}

std::string sheet(const std::string& file, const std::string& mode, const std::string& index = "00:00:00") {
    return "FILE \"" + file + "\" BINARY\n  TRACK 01 " + mode + "\n    INDEX 01 " + index + "\n";
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    write_file(path, ByteVector(text.begin(), text.end()));
}

struct HostileCase {
    const char* what;
    // Writes the image into the folder and returns the path to give the tool.
    std::function<std::filesystem::path(const std::filesystem::path&)> make;
    const char* line;  // after "disc image is damaged: PATH: ", or "" for the line without DATA.DAT
};

std::function<std::filesystem::path(const std::filesystem::path&)> iso_with(
    const ByteVector& iso, const std::function<void(ByteVector&)>& patch) {
    return [&iso, patch](const std::filesystem::path& folder) {
        write_file(folder / "hostile.iso", patched(iso, patch));
        return folder / "hostile.iso";
    };
}

}  // namespace

TEST(DiscImageBattery, HostileImagesGiveOneLineAndExitStatusOne) {
    const std::uint32_t iso_sectors = static_cast<std::uint32_t>(one_extent_iso().size() / sector);
    const HostileCase cases[] = {
        {"root folder past the end",
         iso_with(one_extent_iso(), [](ByteVector& b) { put_le32(b, root_record + 2, 0xFFFFFF); }),
         "root folder lies outside the image"},
        {"root folder of a huge size",
         iso_with(one_extent_iso(), [](ByteVector& b) { put_le32(b, root_record + 10, 0xFFFFFFFF); }),
         "root folder lies outside the image"},
        {"root folder pointing back at the volume descriptor",
         iso_with(one_extent_iso(), [](ByteVector& b) { put_le32(b, root_record + 2, kit::iso_descriptor_sector); }),
         "root folder has a broken record"},
        {"a folder named DATA.DAT pointing back at the root",
         iso_with(one_extent_iso(),
                  [](ByteVector& b) {
                      b[first_record + 25] = 0x02;
                      put_le32(b, first_record + 2, kit::iso_root_sector);
                      put_le32(b, first_record + 10, sector);
                  }),
         ""},
        {"DATA.DAT past the end",
         iso_with(one_extent_iso(), [=](ByteVector& b) { put_le32(b, first_record + 2, iso_sectors - 10); }),
         "DATA.DAT lies past the end of the image"},
        {"DATA.DAT of a huge declared size",
         iso_with(one_extent_iso(), [](ByteVector& b) { put_le32(b, first_record + 10, 0xFFFFFFF0); }),
         "DATA.DAT lies past the end of the image"},
        {"DATA.DAT before the track's first address",
         [](const std::filesystem::path& folder) {
             kit::DiscOptions later;
             later.audio_before = 5000;  // an image addressed from 0, framed as a later session
             return write_kit_disc(folder, kit::disc_image(one_extent_iso(), "later", later), "later");
         },
         "root folder lies outside the image"},
        {"several extents, the last one missing",
         iso_with(three_extent_iso(), [](ByteVector& b) { b[first_record + 2 * record_bytes + 25] = 0x80; }),
         "DATA.DAT's last extent is missing"},
        {"several extents, another file's record among them",
         iso_with(three_extent_iso(), [](ByteVector& b) { b[first_record + record_bytes + 33] = 'X'; }),
         "DATA.DAT's last extent is missing"},
        {"more extents than the reader keeps",
         iso_with(one_extent_iso(),
                  [](ByteVector& b) {
                      // A root folder of two sectors laid over DATA.DAT's
                      // first bytes: 46 and 20 records of one extent each, all
                      // but the last "not final".
                      constexpr std::size_t root = kit::iso_first_data_sector * sector;
                      put_le32(b, root_record + 2, kit::iso_first_data_sector);
                      put_le32(b, root_record + 10, 2 * sector);
                      std::fill(b.begin() + root, b.begin() + root + 2 * sector, 0);
                      for (std::size_t r = 0; r < 66; ++r) {
                          const std::size_t at = root + (r / 46) * sector + (r % 46) * record_bytes;
                          std::copy_n(b.begin() + first_record, record_bytes, b.begin() + at);
                          put_le32(b, at + 10, sector);
                          b[at + 25] = r + 1 < 66 ? 0x80 : 0x00;
                      }
                  }),
         "DATA.DAT has more than 64 extents"},
        {"an interleaved file", iso_with(one_extent_iso(), [](ByteVector& b) { b[first_record + 26] = 1; }),
         "DATA.DAT is recorded interleaved"},
        {"blocks of 512 bytes", iso_with(one_extent_iso(), [](ByteVector& b) { put_le16(b, descriptor + 128, 512); }),
         "logical blocks are not 2048 bytes"},
        {"no primary volume descriptor", iso_with(one_extent_iso(), [](ByteVector& b) { b[descriptor] = 2; }),
         "no primary volume descriptor"},
        {"descriptors without a terminator or a primary one",
         iso_with(one_extent_iso(),
                  [](ByteVector& b) {
                      b[descriptor] = 2;
                      b[kit::iso_terminator_sector * sector + 1] = 'X';
                  }),
         "volume descriptors end without a primary one"},
        {"a record shorter than its fields", iso_with(one_extent_iso(), [](ByteVector& b) { b[first_record] = 20; }),
         "root folder has a broken record"},
        {"a name longer than its record", iso_with(one_extent_iso(), [](ByteVector& b) { b[first_record + 32] = 200; }),
         "root folder has a broken record"},
        {"a record running past the folder's end",
         iso_with(one_extent_iso(), [](ByteVector& b) { put_le32(b, root_record + 10, kit::iso_record_offset + 10); }),
         "root folder has a broken record"},
        {"no DATA.DAT", iso_with(one_extent_iso(), [](ByteVector& b) { b[first_record + 38] = 'B'; }), ""},
        {"an image cut short",
         [](const std::filesystem::path& folder) {
             write_file(folder / "short.iso",
                        ByteVector(one_extent_iso().begin(), one_extent_iso().begin() + 40 * sector));
             return folder / "short.iso";
         },
         "DATA.DAT lies past the end of the image"},
        {"a raw descriptor sector of mode 0",
         [](const std::filesystem::path& folder) {
             ByteVector bin = raw_disc(kit::SectorMode::mode1);
             bin[16 * kit::cd_raw_bytes + 15] = 0;
             write_file(folder / "mode0.bin", bin);
             return folder / "mode0.bin";
         },
         "sector 16 is not a Mode 1 or Mode 2 Form 1 data sector"},
        {"a raw descriptor sector of Mode 2 Form 2",
         [](const std::filesystem::path& folder) {
             ByteVector bin = raw_disc(kit::SectorMode::mode2_form1);
             bin[16 * kit::cd_raw_bytes + 18] |= 0x20;
             write_file(folder / "form2.bin", bin);
             return folder / "form2.bin";
         },
         "sector 16 is not a Mode 1 or Mode 2 Form 1 data sector"},
        {"a cue sheet naming a folder",
         [](const std::filesystem::path& folder) {
             std::filesystem::create_directory(folder / "folder.bin");
             write_text(folder / "folder.cue", sheet("folder.bin", "MODE1/2352"));
             return folder / "folder.cue";
         },
         "track file is a folder: folder.bin"},
        {"a cue sheet naming itself",
         [](const std::filesystem::path& folder) {
             write_text(folder / "self.cue", sheet("self.cue", "MODE1/2048"));
             return folder / "self.cue";
         },
         "no primary volume descriptor"},
        {"a cue sheet of audio alone",
         [](const std::filesystem::path& folder) {
             write_file(folder / "audio.bin", kit::audio_track(100, 1));
             write_text(folder / "audio.cue", sheet("audio.bin", "AUDIO"));
             return folder / "audio.cue";
         },
         "cue sheet has no data track"},
        {"a data track past the end of its file",
         [](const std::filesystem::path& folder) {
             write_file(folder / "late.bin", raw_disc(kit::SectorMode::mode1));
             write_text(folder / "late.cue", sheet("late.bin", "MODE1/2352", "90:00:00"));
             return folder / "late.cue";
         },
         "cue sheet's data track lies outside its file"},
        {"a data track without a file system",
         [](const std::filesystem::path& folder) {
             write_file(folder / "zeros.iso", ByteVector(100 * sector, 0));
             write_text(folder / "zeros.cue", sheet("zeros.iso", "MODE1/2048"));
             return folder / "zeros.cue";
         },
         "no ISO 9660 file system in the data track"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::filesystem::path image = c.make(folder.path);
        ToolCopy tool;
        const ProcessResult r = tool.run({image.string()});
        const std::string expected = *c.line == '\0'
                                         ? "disc image has no DATA.DAT in its root folder: " + image.string() + "\n"
                                         : "disc image is damaged: " + image.string() + ": " + c.line + "\n";
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(tool.written().empty());
    }
}

// A sheet's file names are found in any case, as a folder's DATA.DAT is; a
// file it names that is not there is said to be missing, not damaged.
TEST(DiscImageBattery, CueSheetFilesFoundInAnyCaseAndMissingOnesNamed) {
    TempFolder folder;
    write_file(folder.path / "Game.BIN", raw_disc(kit::SectorMode::mode1));
    write_text(folder.path / "game.cue", sheet("game.bin", "MODE1/2352"));
    write_text(folder.path / "missing.cue", sheet("missing.bin", "MODE1/2352"));
    ToolCopy tool;
    const ProcessResult found = tool.run({"--list", (folder.path / "game.cue").string()});
    EXPECT_EQ(found.exit_status, 0) << found.err;
    EXPECT_GT(lines_of(found.out).size(), 1u);
    const ProcessResult missing = tool.run({(folder.path / "missing.cue").string()});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.out, "cue sheet names missing.bin, which cannot be opened: No such file or directory\n");
    EXPECT_TRUE(tool.written().empty());
}

TEST(DiscImageBattery, DamagedSectorInsideDataDatStopsTheWalkThere) {
    // Raw sector 100 of the kit's disc lies in DATA.DAT (it starts at sector
    // 21): the chunks before it are extracted, then the walk stops.
    constexpr std::size_t damaged_sector = 100;
    const std::size_t archive_offset = (damaged_sector - kit::iso_first_data_sector) * sector;
    int chunk = 0;
    for (const kit::ChunkSpan& span : sample_archive().chunks) {
        if (span.offset <= archive_offset && archive_offset < span.offset + span.length) chunk = span.chunk;
    }
    TempFolder folder;
    ByteVector bin = raw_disc(kit::SectorMode::mode1);
    bin[damaged_sector * kit::cd_raw_bytes + 5] = 0x12;  // the sync pattern broken
    write_file(folder.path / "damaged.bin", bin);
    ToolCopy tool;
    const std::string image = (folder.path / "damaged.bin").string();
    const ProcessResult r = tool.run({image});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, count_down_to(chunk) + "\ndisc image is damaged: " + image + ": sector " +
                         std::to_string(damaged_sector) + " is not a Mode 1 or Mode 2 Form 1 data sector\n");
    const int before = sample_archive().chunks[static_cast<std::size_t>(chunk)].first_picture;
    ASSERT_GT(before, 0);
    for (int n = 0; n < before; ++n) {
        EXPECT_EQ(read_file(tool.folder.path / kit::bitmap_name(n)),
                  sample_archive().pictures[static_cast<std::size_t>(n)].bmp);
    }
}

TEST(DiscImageBattery, ShortDataDatEndsLikeAShortArchiveUnderTheImagesName) {
    // DATA.DAT recorded shorter than the chunk table: the archive's own end,
    // named as the image's DATA.DAT.
    const kit::ChunkSpan& chunk = sample_archive().chunks[27];
    const ByteVector cut(sample_archive().data.begin(),
                         sample_archive().data.begin() + static_cast<std::ptrdiff_t>(chunk.offset + 1000));
    TempFolder folder;
    const std::string cue =
        write_kit_disc(folder.path, kit::disc_image(kit::iso_image(cut, 2, "DATA.DAT;1"), "game", {}), "game").string();
    ToolCopy tool;
    const ProcessResult r = tool.run({cue});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, count_down_to(27) + "\narchive ends in chunk 27: " + cue + ":DATA.DAT\n");
}

TEST(DiscImageBattery, SectorsOutsideWhatIsReadMayHoldAnything) {
    // Past the first two sectors' sync patterns, which tell a raw image, the
    // reader takes the primary descriptor, the root folder and DATA.DAT's
    // extents, nothing else: broken sectors in the rest of the system area,
    // behind the descriptor and in the path tables change nothing.
    ByteVector bin = raw_disc(kit::SectorMode::mode1);
    for (std::size_t s = 2; s < kit::iso_root_sector; ++s) {
        if (s != kit::iso_descriptor_sector) bin[s * kit::cd_raw_bytes + 3] = 0x42;
    }
    TempFolder folder;
    write_file(folder.path / "broken-around.bin", bin);
    expect_sample_bitmaps_from(folder.path / "broken-around.bin");
}

TEST(DiscImageOptions, ListPngAndOutputFolderGiveTheSameFromAnImageAsFromTheFile) {
    TempFolder folder;
    const std::string plain = (folder.path / "DATA.DAT").string();
    write_file(plain, sample_archive().data);
    kit::DiscOptions options;
    options.mode = kit::SectorMode::mode2_form1;
    options.audio_tracks_after = 1;
    const std::string cue =
        write_kit_disc(folder.path, kit::disc_image(one_extent_iso(), "game", options), "game").string();
    const std::vector<std::vector<std::string>> option_sets = {
        {"--list"}, {"--png", "--full-range"}, {"-o", "pictures"}};
    for (const std::vector<std::string>& set : option_sets) {
        SCOPED_TRACE(set[0]);
        ToolCopy from_file;
        ToolCopy from_image;
        std::vector<std::string> file_arguments = set;
        std::vector<std::string> image_arguments = set;
        file_arguments.push_back(plain);
        image_arguments.push_back(cue);
        const ProcessResult a = from_file.run(file_arguments);
        const ProcessResult b = from_image.run(image_arguments);
        EXPECT_EQ(a.exit_status, 0);
        EXPECT_EQ(b.exit_status, a.exit_status);
        EXPECT_EQ(b.out, a.out);
        EXPECT_EQ(b.err, a.err);
        const std::vector<std::string> names = from_file.written();
        EXPECT_EQ(names.empty(), set[0] == "--list");  // the list writes no file
        ASSERT_EQ(from_image.written(), names);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(from_file.folder.path)) {
            if (!entry.is_regular_file() || entry.path().filename() == "dat2bmp") continue;
            const std::filesystem::path relative = std::filesystem::relative(entry.path(), from_file.folder.path);
            ASSERT_EQ(read_file(from_image.folder.path / relative), read_file(entry.path())) << relative;
        }
    }
}

#endif
