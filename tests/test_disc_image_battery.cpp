// Hostile and damaged disc images: each one gives one clear line on standard
// output and exit status 1, reads nothing outside the image and writes no
// picture it cannot vouch for.
#ifndef _WIN32

#include <functional>

#include "disc_image_fixture.h"
#include "kit/format_reader.h"

using namespace test_support;

namespace {

constexpr std::size_t sector = kit::iso_sector_bytes;
constexpr std::size_t descriptor = kit::iso_descriptor_sector * sector;
// The descriptor holds a copy of the root folder's own directory record at byte 156. In any such
// record the start sector is at byte 2, the size at 10, the flags at 25, the name's length at 32
// and the name at 33; the patches below use these offsets.
constexpr std::size_t root_record = descriptor + 156;
// DATA.DAT's first record in the root folder, past whatever records the kit puts ahead of it.
constexpr std::size_t first_record = kit::iso_root_sector * sector + kit::iso_record_offset;
// 33 fixed bytes and the 10 of the name make 43, padded to an even 44. In the image with three
// extents the records follow each other at this distance.
constexpr std::size_t record_bytes = 44;  // a record named "DATA.DAT;1"

// Built on the first call and kept until the program ends. iso_with holds on to the returned
// reference, so it must not become a temporary.
const ByteVector& one_extent_iso() {
    static const ByteVector iso = kit_iso(1);
    return iso;
}

const ByteVector& three_extent_iso() {
    static const ByteVector iso = kit_iso(3);
    return iso;
}

// Takes the image by value, so a patch changes a copy and the shared ISO stays intact for the next
// case.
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

// Writes a sheet of one file and one track. `index` moves the start of the track, which the case
// with a track past its file's end uses.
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
    // Compared with the tool's whole output, not searched for in it, so the wording has to match
    // exactly.
    const char* line;  // after "disc image is damaged: PATH: ", or "" for the line without DATA.DAT
};

// Only prepares the work: the returned function patches and writes when the loop calls it with
// that case's folder. It keeps `iso` by reference, so the image must live for the whole test, but
// copies `patch`, whose argument is a temporary that is gone by then.
std::function<std::filesystem::path(const std::filesystem::path&)> iso_with(
    const ByteVector& iso, const std::function<void(ByteVector&)>& patch) {
    return [&iso, patch](const std::filesystem::path& folder) {
        write_file(folder / "hostile.iso", patched(iso, patch));
        return folder / "hostile.iso";
    };
}

}  // namespace

TEST(DiscImageBattery, HostileImagesGiveOneLineAndExitStatusOne) {
    // Sector numbers start at 0, so this count is already one past the last sector, and the case
    // that adds 10 to it points clearly beyond the image.
    const std::uint32_t iso_sectors = static_cast<std::uint32_t>(one_extent_iso().size() / sector);
    // Where a record holds a number in both byte orders, the patches change only the little-endian
    // copy, so these results depend on the reader taking that one. Most cases break a single field
    // and leave the rest good, which ties the expected line to that field.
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
                      // Flag 0x02 makes the record a folder while its name stays DATA.DAT.
                      // Together with the start and size set next it leads back to the root, so
                      // the expected line is the one for an image without DATA.DAT.
                      b[first_record + 25] = 0x02;
                      put_le32(b, first_record + 2, kit::iso_root_sector);
                      put_le32(b, first_record + 10, sector);
                  }),
         ""},
        {"DATA.DAT past the end",
         iso_with(one_extent_iso(), [=](ByteVector& b) { put_le32(b, first_record + 2, iso_sectors + 10); }),
         "DATA.DAT lies past the end of the image"},
        {"DATA.DAT before the track's first address",
         [](const std::filesystem::path& folder) {
             kit::DiscOptions later;
             // The track now starts at disc address 5000, while the ISO's records still count from
             // 0. The root folder's sector number is thus below the track's first address. The
             // descriptor is still found, so it is the root folder that the message names.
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
                      // The descriptor now leads to the new folder. The old root sector stays as
                      // it was, because the loop below copies DATA.DAT's record out of it.
                      put_le32(b, root_record + 2, kit::iso_first_data_sector);
                      put_le32(b, root_record + 10, 2 * sector);
                      // Clearing both sectors first matters for the gap at the end of the first
                      // one: 46 records of 44 bytes fill 2024 of 2048 bytes, and the 24 zeros left
                      // over read as no further record in this sector.
                      std::fill(b.begin() + root, b.begin() + root + 2 * sector, 0);
                      for (std::size_t r = 0; r < 66; ++r) {
                          // Records may not cross a sector boundary. Record 45 stands at byte
                          // 1980, record 46 moves on to 2048, and the last, record 65, is at 2048
                          // + 19 * 44 = 2884.
                          const std::size_t at = root + (r / 46) * sector + (r % 46) * record_bytes;
                          std::copy_n(b.begin() + first_record, record_bytes, b.begin() + at);
                          // One sector each, starting where the real DATA.DAT does, so every
                          // extent lies inside the image and only their number, 66, is too high.
                          put_le32(b, at + 10, sector);
                          // 0x80 says that another extent follows. Record 65 clears it, so the
                          // chain is properly closed and cannot be taken for one with its last
                          // extent missing.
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
                      // Type 2 is a descriptor, but not the primary one, so the search goes on to
                      // the next sector. There the first letter of the identifier "CD001" is
                      // spoilt, and the terminator no longer counts as one.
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
        {"a raw descriptor sector of mode 0",
         [](const std::filesystem::path& folder) {
             ByteVector bin = raw_disc(kit::SectorMode::mode1);
             // A raw sector opens with 12 bytes of sync and 3 of address, so byte 15 is the mode.
             // The first two sectors keep their sync, and the file is still taken for a raw image.
             bin[16 * kit::cd_raw_bytes + 15] = 0;
             write_file(folder / "mode0.bin", bin);
             return folder / "mode0.bin";
         },
         "sector 16 is not a Mode 1 or Mode 2 Form 1 data sector"},
        {"a raw descriptor sector of Mode 2 Form 2",
         [](const std::filesystem::path& folder) {
             ByteVector bin = raw_disc(kit::SectorMode::mode2_form1);
             // Byte 18 is the submode in the Mode 2 subheader, and its bit 0x20 marks Form 2. The
             // other bits keep their values.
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
             // The sheet is 67 bytes long, so as a track of 2048-byte sectors it does not fill
             // even one and has no sector 16 to look at.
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
             // 90 minutes are 90 * 60 * 75 = 405,000 sectors, far more than late.bin has.
             write_text(folder / "late.cue", sheet("late.bin", "MODE1/2352", "90:00:00"));
             return folder / "late.cue";
         },
         "cue sheet's data track lies outside its file"},
        {"a data track without a file system",
         [](const std::filesystem::path& folder) {
             // 100 sectors reach well past sector 16, so the descriptor's place can be read but
             // holds only zeros. That gives another line than a track too short to have the
             // sector.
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
        // A new copy of the tool for each case, so that written() at the end of the loop sees only
        // what this run left behind.
        ToolCopy tool;
        const ProcessResult r = tool.run({image.string()});
        // An empty `line` selects the other message, which has no detail after the path.
        const std::string expected = *c.line == '\0'
                                         ? "disc image has no DATA.DAT in its root folder: " + image.string() + "\n"
                                         : "disc image is damaged: " + image.string() + ": " + c.line + "\n";
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.exit_status, 1);
        // A crash would end the process by a signal, which is checked apart from the exit status.
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(tool.written().empty());
    }
}

// A sheet's file names are found in any case, as a folder's DATA.DAT is; a
// file it names that is not there is said to be missing, not damaged.
TEST(DiscImageBattery, CueSheetFilesFoundInAnyCaseAndMissingOnesNamed) {
    TempFolder folder;
    // The name on disk differs from the sheet's in case only. On a file system that tells case
    // apart, opening the sheet's spelling as it stands would fail.
    write_file(folder.path / "Game.BIN", raw_disc(kit::SectorMode::mode1));
    write_text(folder.path / "game.cue", sheet("game.bin", "MODE1/2352"));
    write_text(folder.path / "missing.cue", sheet("missing.bin", "MODE1/2352"));
    ToolCopy tool;
    const ProcessResult found = tool.run({"--list", (folder.path / "game.cue").string()});
    EXPECT_EQ(found.exit_status, 0) << found.err;
    EXPECT_GT(lines_of(found.out).size(), 1u);
    const ProcessResult missing = tool.run({(folder.path / "missing.cue").string()});
    EXPECT_EQ(missing.exit_status, 1);
    // The sheet's own name for the file is shown, without the folder, followed by the system's
    // text for the error.
    EXPECT_EQ(missing.out, "cue sheet names missing.bin, which cannot be opened: No such file or directory\n");
    EXPECT_TRUE(tool.written().empty());
}

// The numbers of the pictures whose blocks take bytes from archive bytes
// [from, to), by the kit's own reading of the intact archive's chunks.
std::set<int> pictures_reading(std::size_t from, std::size_t to) {
    std::set<int> numbers;
    const ByteVector& data = sample_archive().data;
    for (const kit::ChunkSpan& span : sample_archive().chunks) {
        // Both ranges leave out their end: a chunk that stops at byte 4096 is skipped for a range
        // that starts there.
        if (span.offset >= to || span.offset + span.length <= from) continue;
        const std::span<const std::uint8_t> chunk(data.data() + span.offset, span.length);
        const kit::ChunkReading reading = kit::read_chunk(chunk, span.chunk, span.first_picture);
        // Blocks carry no picture number of their own here, so it is counted up from the chunk's
        // first picture. It has to move on for every block, also for those outside the range, and
        // by `block.pictures`, as one block can hold several.
        int number = span.first_picture;
        for (const kit::FoundBlock& block : reading.blocks) {
            const std::size_t start = span.offset + block.start;
            // One shared byte is enough: a block from 4000 that takes 100 bytes ends at 4100 and
            // so reads from the range that starts at 4096.
            if (start < to && from < start + block.consumed)
                for (int k = 0; k < block.pictures; ++k) numbers.insert(number + k);
            number += block.pictures;
        }
    }
    return numbers;
}

// The first chunk of `layout` whose content runs at least `sectors` sectors
// past its first two: damage there cannot change how many pictures it has.
const kit::ChunkSpan& chunk_with_room(kit::Layout layout, std::size_t sectors) {
    for (const kit::ChunkSpan& span : sample_archive().chunks)
        if (span.layout == layout && span.content_bytes >= (sectors + 2) * sector && span.picture_count > 0) return span;
    // Marks the test as failed but does not leave the function, which still has to return a
    // reference; the first chunk serves for that.
    ADD_FAILURE() << "no such chunk";
    return sample_archive().chunks[0];
}

// A raw image's sectors whose sync, header or EDC is wrong are read like a
// damaged disc's: the pictures whose blocks take their bytes are damaged
// ("unreadable sector N"), every other one is the intact disc's, exit 2.
TEST(DiscImageBattery, DamagedSectorsDamageExactlyThePicturesTheyHold) {
    // `zeros` wipes the whole sector, sync included. `flipped_data_byte` leaves sync and header
    // good, so only the checksum can tell. `bad_header` changes the mode byte alone.
    enum class Harm { zeros, flipped_data_byte, bad_header };
    const struct {
        const char* what;
        kit::SectorMode mode;
        kit::Layout layout;
        Harm harm;
        std::size_t sectors;
    } cases[] = {
        {"ten zero-filled sectors, Mode 1", kit::SectorMode::mode1, kit::Layout::directory, Harm::zeros, 10},
        {"ten zero-filled sectors, Mode 2 Form 1", kit::SectorMode::mode2_form1, kit::Layout::directory, Harm::zeros,
         10},
        {"a zero-filled sector in a split picture", kit::SectorMode::mode1, kit::Layout::split, Harm::zeros, 1},
        {"one flipped byte of user data, Mode 1", kit::SectorMode::mode1, kit::Layout::directory,
         Harm::flipped_data_byte, 1},
        {"one flipped byte of user data, Mode 2 Form 1", kit::SectorMode::mode2_form1, kit::Layout::directory,
         Harm::flipped_data_byte, 1},
        {"a bad header, Mode 1", kit::SectorMode::mode1, kit::Layout::split, Harm::bad_header, 1},
        {"a bad header, Mode 2 Form 1", kit::SectorMode::mode2_form1, kit::Layout::split, Harm::bad_header, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const kit::ChunkSpan& span = chunk_with_room(c.layout, c.sectors);
        // A sector number of the disc, not of the archive. The 2 steps over the chunk's first two
        // sectors, the room chunk_with_room left: a chunk at archive byte 204,800 is at DATA.DAT's
        // sector 100, and the damage begins at 102.
        const std::size_t first = kit::iso_first_data_sector + span.offset / sector + 2;
        ByteVector bin = raw_disc(c.mode);
        for (std::size_t s = first; s < first + c.sectors; ++s) {
            std::uint8_t* raw = bin.data() + s * kit::cd_raw_bytes;
            // User data follows 12 bytes of sync and 4 of header; Mode 2 Form 1 has 8 bytes of
            // subheader in between.
            const std::size_t data_at = c.mode == kit::SectorMode::mode1 ? 16 : 24;
            switch (c.harm) {
                case Harm::zeros: std::fill_n(raw, kit::cd_raw_bytes, 0); break;
                // Byte 700 is inside the 2048 bytes of user data, and an exclusive or is sure to
                // change it whatever it holds. The sector's checksum is left as it was.
                case Harm::flipped_data_byte: raw[data_at + 700] ^= 0x10; break;
                case Harm::bad_header: raw[15] = 3; break;
            }
        }
        TempFolder folder;
        write_file(folder.path / "damaged.bin", bin);
        ToolCopy tool;
        const std::string image = (folder.path / "damaged.bin").string();
        const ProcessResult r = tool.run({"-q", image});
        EXPECT_EQ(r.exit_status, 2) << r.err;
        // Back from disc sectors to archive bytes, for pictures_reading works on the archive: with
        // `first` 102 sectors into DATA.DAT the range starts at 208,896.
        const std::size_t archive_from = (first - kit::iso_first_data_sector) * sector;
        const std::set<int> expected = pictures_reading(archive_from, archive_from + c.sectors * sector);
        // Without a picture in the damaged range the comparisons below would prove nothing.
        ASSERT_FALSE(expected.empty());
        // A set, because one picture may be reported for more than one sector.
        std::set<int> reported;
        const std::regex line("chunk [0-9]+, picture ([0-9]+): unreadable sector ([0-9]+)");
        for (const std::string& text : lines_of(r.err)) {
            std::smatch m;
            // Other lines, such as the summary at the end, do not fit the pattern and are passed
            // over. regex_match needs the whole line to fit.
            if (!std::regex_match(text, m, line)) continue;
            reported.insert(std::stoi(m[1]));
            const std::size_t sector_number = std::stoul(m[2]);
            EXPECT_TRUE(sector_number >= first && sector_number < first + c.sectors) << text;
        }
        EXPECT_EQ(reported, expected) << r.err;
        // The summary counts sectors, not pictures, so all ten must be met even when they damage
        // fewer pictures.
        EXPECT_EQ(lines_of(r.err).back(), "dat2bmp: " + image + ": " + std::to_string(c.sectors) + " unreadable sector" +
                                              (c.sectors == 1 ? "" : "s") + " in DATA.DAT (the first is sector " +
                                              std::to_string(first) + ")");
        const kit::SampleArchive& sample = sample_archive();
        for (std::size_t n = 0; n < sample.pictures.size(); ++n) {
            const std::filesystem::path file = tool.folder.path / kit::bitmap_name(static_cast<int>(n));
            if (expected.count(static_cast<int>(n))) {
                // A damaged picture must leave no file at all, not a partly filled one.
                EXPECT_FALSE(std::filesystem::exists(file)) << n;
            } else {
                ASSERT_EQ(read_file(file), sample.pictures[n].bmp) << "picture " << n;
            }
        }
    }
}

// An image cut short inside DATA.DAT gives what arrived, as the same cut
// archive file does.
TEST(DiscImageBattery, CutImageGivesWhatTheCutArchiveGives) {
    const struct {
        const char* what;
        std::optional<kit::SectorMode> mode;  // none: an ISO of 2048-byte sectors
        std::size_t archive_sectors;
    } cases[] = {
        {"raw Mode 1", kit::SectorMode::mode1, sample_archive().data.size() / sector / 3},
        {"raw Mode 2 Form 1", kit::SectorMode::mode2_form1, sample_archive().data.size() / sector / 3},
        {"ISO", std::nullopt, sample_archive().data.size() / sector / 2},
        {"ISO cut in the first chunk", std::nullopt, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t archive_sectors = c.archive_sectors;
        ByteVector bin = c.mode ? raw_disc(*c.mode) : one_extent_iso();
        // The cut falls on a sector boundary, with the same number of archive sectors kept in
        // either format. 19 of them leave 19 * 2048 = 38,912 bytes of DATA.DAT behind the file
        // system's own sectors.
        bin.resize((kit::iso_first_data_sector + archive_sectors) * (c.mode ? kit::cd_raw_bytes : sector));
        TempFolder folder;
        write_file(folder.path / "cut.bin", bin);
        const ByteVector cut_archive(sample_archive().data.begin(),
                                     sample_archive().data.begin() + static_cast<std::ptrdiff_t>(archive_sectors * sector));
        write_file(folder.path / "DATA.DAT", cut_archive);
        // Two copies of the tool, so that the files from the image and those from the plain
        // archive land in separate folders and can be compared.
        ToolCopy from_image;
        ToolCopy from_file;
        const ProcessResult image = from_image.run({(folder.path / "cut.bin").string()});
        const ProcessResult file = from_file.run({(folder.path / "DATA.DAT").string()});
        EXPECT_EQ(image.exit_status, 1);
        EXPECT_EQ(file.exit_status, 1);
        const std::string image_line = "archive ends in chunk ";
        ASSERT_NE(image.out.find(image_line), std::string::npos) << image.out;
        // The lines differ further on, where the path is named, so the comparison stops four
        // characters after the fixed words. That takes in the chunk number, as in "27: ", and
        // everything printed before it.
        EXPECT_EQ(image.out.substr(0, image.out.find(image_line) + image_line.size() + 4),
                  file.out.substr(0, file.out.find(image_line) + image_line.size() + 4));
        EXPECT_EQ(from_image.written(), from_file.written());
        for (const std::string& name : from_file.written())
            EXPECT_EQ(read_file(from_image.folder.path / name), read_file(from_file.folder.path / name)) << name;
    }
}

TEST(DiscImageBattery, ShortDataDatEndsLikeAShortArchiveUnderTheImagesName) {
    // DATA.DAT recorded shorter than the chunk table: the archive's own end,
    // named as the image's DATA.DAT.
    const kit::ChunkSpan& chunk = sample_archive().chunks[27];
    // Ends 1000 bytes into chunk 27. The image is built from this cut archive, so its folder
    // records the short length and the image itself is complete.
    const ByteVector cut(sample_archive().data.begin(),
                         sample_archive().data.begin() + static_cast<std::ptrdiff_t>(chunk.offset + 1000));
    TempFolder folder;
    const std::string cue =
        write_kit_disc(folder.path, kit::disc_image(kit::iso_image(cut, 2, "DATA.DAT;1"), "game", {}), "game").string();
    ToolCopy tool;
    const ProcessResult r = tool.run({cue});
    EXPECT_EQ(r.exit_status, 1);
    // The progress shown before the end is part of the expected text, and the name is the path
    // given to the tool with ":DATA.DAT" added.
    EXPECT_EQ(r.out, count_down_to(27) + "\narchive ends in chunk 27: " + cue + ":DATA.DAT\n");
}

TEST(DiscImageBattery, SectorsOutsideWhatIsReadMayHoldAnything) {
    // Past the first two sectors' sync patterns, which tell a raw image, the
    // reader takes the primary descriptor, the root folder and DATA.DAT's
    // extents, nothing else: broken sectors in the rest of the system area,
    // behind the descriptor and in the path tables change nothing.
    ByteVector bin = raw_disc(kit::SectorMode::mode1);
    for (std::size_t s = 2; s < kit::iso_root_sector; ++s) {
        // Byte 3 lies in the sync pattern, where a good sector has 0xFF, so each of these sectors
        // would be refused if it were read. Sectors 0 and 1 are spared because they tell the file
        // for a raw image.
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
    // The sets run from no files at all, through files in the tool's own folder, to files in a
    // subfolder, which is why the comparison below walks the folders recursively.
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
        // Equal output also means that nothing printed here may name the input, whose path differs
        // between the two runs.
        EXPECT_EQ(b.out, a.out);
        EXPECT_EQ(b.err, a.err);
        const std::vector<std::string> names = from_file.written();
        EXPECT_EQ(names.empty(), set[0] == "--list");  // the list writes no file
        // With the same names on both sides, walking the folder of one run is enough to compare
        // every file.
        ASSERT_EQ(from_image.written(), names);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(from_file.folder.path)) {
            // The folder also holds the tool's own program file, which is no result of the run.
            if (!entry.is_regular_file() || entry.path().filename() == "dat2bmp") continue;
            const std::filesystem::path relative = std::filesystem::relative(entry.path(), from_file.folder.path);
            ASSERT_EQ(read_file(from_image.folder.path / relative), read_file(entry.path())) << relative;
        }
    }
}

#endif
