// The archive reader: cue sheets, and DATA.DAT read out of the kit's images
// exactly as it is, in pieces of any size.
#include <gtest/gtest.h>

#include "disc_image/archive_reader.h"
#include "disc_image/cue_sheet.h"
#include "kit/disc_image_writer.h"
#include "sample_fixture.h"

using namespace test_support;

namespace {

// Bytes in one raw CD sector. Index times run at 75 sectors a second, so ten seconds into a raw
// track file is 750 sectors, or 1,764,000 bytes.
constexpr std::uint64_t raw = 2352;

struct PlaceCase {
    const char* what;
    const char* sheet;
    // One size for each FILE line, in the sheet's order. Placing a track works from the sheet's
    // text and these sizes alone, so the cases need no files on disk.
    std::vector<std::uint64_t> file_bytes;
    std::size_t file;
    std::uint64_t offset;
    std::uint64_t bytes;
    std::uint32_t sector_bytes;
    // The disc sector at which the data begins, counted through the files before it. With 300
    // audio sectors in a.bin and INDEX 01 at 00:01:00 in d.bin it is 300 + 75 = 375, while
    // `offset` covers only the 75 sectors inside d.bin.
    std::uint64_t first_address;
};

struct RejectCase {
    const char* sheet;
    std::vector<std::uint64_t> file_bytes;
    const char* reason;
};

// Parses and places the sheet's first data track; the reason when that fails.
std::string place(const char* text, const std::vector<std::uint64_t>& file_bytes, DataTrackPlace& where) {
    CueSheet sheet;
    std::string reason;
    // Both steps write to the same `reason`, and the second runs only on a sheet that parsed, so
    // the caller gets the words of the first failure. An empty result means that both steps went
    // through.
    if (!parse_cue_sheet(text, sheet, reason)) return reason;
    if (!place_data_track(sheet, first_data_track(sheet), file_bytes, where, reason)) return reason;
    return {};
}

// Puts the track files and then the sheet into one folder and returns the sheet's path. The track
// files keep the names the kit gave them, so a test can also open a .bin there directly, without
// its sheet.
std::filesystem::path write_disc(const std::filesystem::path& folder, const kit::DiscImage& disc,
                                 const std::string& base) {
    for (const kit::DiscFile& file : disc.files) write_file(folder / file.name, file.bytes);
    const std::filesystem::path cue = folder / (base + ".cue");
    write_file(cue, ByteVector(disc.cue.begin(), disc.cue.end()));
    return cue;
}

// Reads the whole archive through `reader` in pieces of `piece` bytes.
ByteVector read_all(ArchiveReader& reader, std::size_t piece) {
    ByteVector all;
    ByteVector buffer(piece);
    // A piece shorter than asked for is the only way out. An archive of exactly four pieces
    // therefore takes a fifth read that gives 0 bytes, and a `piece` of 0 would never end. A short
    // piece can also mean a read error, so callers check `reader.end` afterwards.
    for (;;) {
        const std::size_t got = read_archive(reader, buffer);
        // Only the first `got` bytes are new; the rest of the buffer may still hold the piece
        // before.
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        if (got < piece) break;
    }
    return all;
}

}  // namespace

TEST(CueSheet, PlacesTheFirstDataTrack) {
    // A data track ends where the next track's INDEX 00 stands, if it has one: with audio at INDEX
    // 00 00:10:00 and INDEX 01 00:12:00 the data takes 750 sectors, not 900. Its own pregap is
    // left out as well: INDEX 01 at 00:02:00 in a file of 1000 sectors skips 150 and leaves 850.
    const PlaceCase cases[] = {
        {"an ISO named by a sheet", "FILE \"game.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n",
         {2048 * 100}, 0, 0, 2048 * 100, 2048, 0},
        {"data, then audio with a pregap in the same file",
         "FILE \"g.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:10:00\n"
         "INDEX 01 00:12:00\n",
         {raw * 2000}, 0, 0, raw * 750, 2352, 0},
        {"a data track with its own pregap counts from INDEX 01",
         "FILE g.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n", {raw * 1000}, 0,
         raw * 150, raw * 850, 2352, 0},
        {"audio first in one file: disc addresses",
         "FILE \"g.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODE1/2352\nINDEX 01 00:40:00\n",
         {raw * 5000}, 0, raw * 3000, raw * 2000, 2352, 3000},
        {"audio first, one file per track, with the audio's pregap in its file",
         "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n"
         "FILE \"d.bin\" BINARY\nTRACK 02 MODE1/2352\nINDEX 01 00:00:00\n",
         {raw * 500, raw * 40}, 1, 0, raw * 40, 2352, 500},
        {"a data file whose track starts a second in",
         "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
         "FILE \"d.bin\" BINARY\nTRACK 02 MODE1/2352\nINDEX 01 00:01:00\n",
         {raw * 300, raw * 100}, 1, raw * 75, raw * 25, 2352, 375},
        {"an unquoted name with blanks, lower-case words, CR LF and a byte-order mark",
         "\xEF\xBB\xBF" "file my game.bin binary\r\n  track 1 mode1/2352\r\n    index 1 00:00:00\r\n", {raw * 10}, 0,
         0, raw * 10, 2352, 0},
        {"a cooked data track behind audio in one file: each track's sectors take its own size",
         "FILE g.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODE1/2048\nINDEX 01 00:01:00\n",
         {raw * 75 + 2048 * 30}, 0, raw * 75, 2048 * 30, 2048, 75},
        {"the second data track is not taken",
         "FILE g.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 MODE1/2352\nINDEX 01 00:00:10\n",
         {raw * 20}, 0, 0, raw * 10, 2352, 0},
    };
    for (const PlaceCase& c : cases) {
        DataTrackPlace where;
        // Comparing with an empty string, not testing a flag, makes a failure print the reason
        // that came back.
        EXPECT_EQ(place(c.sheet, c.file_bytes, where), "") << c.what;
        EXPECT_EQ(where.file, c.file) << c.what;
        EXPECT_EQ(where.offset, c.offset) << c.what;
        EXPECT_EQ(where.bytes, c.bytes) << c.what;
        EXPECT_EQ(where.sector_bytes, c.sector_bytes) << c.what;
        EXPECT_EQ(where.first_address, c.first_address) << c.what;
    }
}

TEST(CueSheet, RejectsMalformedSheets) {
    // Declared before the table because its last use there is a bare pointer from c_str(): the
    // string must stay alive and unchanged while the cases run. The 100 tracks all start at 0,
    // which the rule against going backwards allows, so only their number is wrong.
    std::string many_tracks = "FILE g.bin BINARY\n";
    for (int t = 1; t <= 100; ++t) many_tracks += "TRACK " + std::to_string(t) + " AUDIO\nINDEX 01 00:00:00\n";
    // Seconds stop at 59 and frames at 74, so 00:60:00 and 00:00:75 are each one too high. INDEX
    // 01 at 99:00:00 is sector 445,500 of a file that has 100, and a track at 00:05:00 (sector
    // 375) cannot follow one at 00:10:00 (sector 750).
    const RejectCase cases[] = {
        {"TRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", {raw}, "cue sheet has a TRACK before any FILE"},
        {"FILE g.bin BINARY\nINDEX 01 00:00:00\n", {raw}, "cue sheet has an INDEX outside a track"},
        {"FILE g.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:60:00\n", {raw}, "cue sheet has a malformed INDEX line"},
        {"FILE g.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:75\n", {raw}, "cue sheet has a malformed INDEX line"},
        {"FILE g.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 0:0\n", {raw}, "cue sheet has a malformed INDEX line"},
        {"FILE g.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 00 00:00:00\n", {raw},
         "cue sheet has a track without INDEX 01"},
        {"FILE g.bin BINARY\nTRACK 01 MODE9/9\nINDEX 01 00:00:00\n", {raw}, "cue sheet has a track of unknown mode"},
        {"FILE g.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", {raw}, "cue sheet has no data track"},
        {"REM nothing here\n", {}, "cue sheet names no file"},
        {many_tracks.c_str(), {raw}, "cue sheet has more than 99 tracks"},
        {"FILE g.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 99:00:00\n", {raw * 100},
         "cue sheet's data track lies outside its file"},
        {"FILE g.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:10:00\nTRACK 02 AUDIO\nINDEX 01 00:05:00\n",
         {raw * 1000}, "cue sheet has a track that starts before the one above it"},
    };
    for (const RejectCase& c : cases) {
        DataTrackPlace where;
        EXPECT_EQ(place(c.sheet, c.file_bytes, where), c.reason) << c.sheet;
    }
}

TEST(CueSheet, IsToldFromOtherFilesByItsContent) {
    const struct {
        // A std::string and not a plain pointer, because one case has a zero byte in the middle:
        // its length of 8 is given so that the text does not stop after "FILE a".
        std::string text;
        // Whether `text` is all of the file. The same FILE line is a sheet when this is true and
        // none when it is false.
        bool whole;
        bool sheet;
    } cases[] = {
        {"FILE \"a.bin\" BINARY\n", true, true},
        {"\xEF\xBB\xBF\r\n  REM GENRE Game\nFILE a.bin BINARY\n", true, true},
        {"catalog 0000000000000\n", true, true},
        {"FILE \"a.bin\" BINARY\n", false, false},         // longer than what was read of it
        {std::string("FILE a\0b", 8), true, false},          // not text
        {"FILENAME a.bin\n", true, false},
        {std::string("\x46\xA5\x5A\x02", 4), true, false},  // an archive's first block header
        {"", true, false},
    };
    for (const auto& c : cases) {
        // The span borrows the bytes of `c.text` and takes its length from size(), so embedded
        // zero bytes reach the check and the empty case is a span of length 0.
        const std::span<const std::uint8_t> head(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
        EXPECT_EQ(looks_like_cue_sheet(head, c.whole), c.sheet) << c.text;
    }
}

TEST(ArchiveReader, GivesDataDatExactlyFromEveryKindOfImage) {
    const ByteVector& archive = sample_archive().data;
    TempFolder folder;
    // The two ISOs differ in extents, one against nine, and in the recorded name, upper case with
    // a version against lower case without one. The reader has to find the archive under both.
    const ByteVector iso = kit::iso_image(archive, 1, "DATA.DAT;1");
    write_file(folder.path / "one.iso", iso);
    write_file(folder.path / "extents.iso", kit::iso_image(archive, 9, "data.dat"));
    // Wraps the same ISO into a raw disc and returns the path of its sheet. The call for "mode1"
    // also leaves mode1.bin in the folder, which the last case opens without a sheet.
    const auto disc = [&](const std::string& base, const kit::DiscOptions& options) {
        return write_disc(folder.path, kit::disc_image(iso, base, options), base);
    };
    const struct {
        std::filesystem::path image;
        std::size_t piece;  // bytes per read
    } cases[] = {
        {folder.path / "one.iso", 40960},
        {folder.path / "extents.iso", 409600},
        {folder.path / "extents.iso", 1000},  // pieces that end inside sectors and extents
        {disc("mode1", {}), 20480},
        {disc("mode2", {kit::SectorMode::mode2_form1, 2, 0, false, false}), 1000},
        {disc("tracks", {kit::SectorMode::mode1, 1, 0, true, true}), 65536},
        {folder.path / "mode1.bin", 3000},
    };
    for (const auto& c : cases) {
        ArchiveReader reader;
        ASSERT_EQ(open_archive_reader(reader, c.image.string()), OpenEnd::opened) << c.image << ": " << reader.damage;
        EXPECT_EQ(reader.shown_name, c.image.string() + ":DATA.DAT");
        const ByteVector read = read_all(reader, c.piece);
        // Checked apart from the bytes, since read_all stops at any short piece and cannot tell
        // the archive's end from a failed read.
        EXPECT_EQ(reader.end, ReadEnd::end_of_archive) << c.image;
        EXPECT_EQ(read.size(), archive.size()) << c.image;
        // EXPECT_TRUE on the comparison keeps the archive's bytes out of the failure message; the
        // size check above already shows a difference in length.
        EXPECT_TRUE(read == archive) << c.image << " in pieces of " << c.piece;
        close_archive_reader(reader);
    }
}

TEST(ArchiveReader, ReadsAFileThatIsNoImageAsTheArchiveItself) {
    TempFolder folder;
    const ByteVector& archive = sample_archive().data;
    const struct {
        const char* what;
        ByteVector bytes;
    } cases[] = {
        {"the sample archive", archive},
        {"shorter than the bytes read to tell what it is", ByteVector(archive.begin(), archive.begin() + 5000)},
        {"empty", {}},
        // Raw sync without a second sector behind it, and "CD001" not at sector 16.
        {"a sync pattern alone", ByteVector{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 7}},
        {"CD001 elsewhere", ByteVector{1, 'C', 'D', '0', '0', '1', 1}},
    };
    for (const auto& c : cases) {
        // Each round writes over the same DATA.DAT, so the reader of the round before has to be
        // closed first, as the end of the loop does.
        write_file(folder.path / "DATA.DAT", c.bytes);
        ArchiveReader reader;
        ASSERT_EQ(open_archive_reader(reader, (folder.path / "DATA.DAT").string()), OpenEnd::opened) << c.what;
        // The bare path, without the ":DATA.DAT" that a file found inside an image gets.
        EXPECT_EQ(reader.shown_name, (folder.path / "DATA.DAT").string());
        const ByteVector read = read_all(reader, 409600);
        EXPECT_EQ(reader.end, ReadEnd::end_of_archive) << c.what;
        EXPECT_TRUE(read == c.bytes) << c.what;
        close_archive_reader(reader);
    }
}

#ifdef __GLIBC__
namespace {

// An image in memory whose reads fail with EIO from byte `fails_from` on,
// as a scratched disc's do.
struct FailingImage {
    // Borrowed: the vector must outlive the stream that reads through this struct.
    const ByteVector* bytes;
    std::uint64_t fails_from;
    // The position shared by failing_read, which moves it on, and failing_seek, which sets it.
    std::uint64_t at = 0;
};

// Gives the good bytes before the failure first and fails only on the next call. With `fails_from`
// at 10 and the position at 8, a request for 4 bytes returns 2, and the one after returns -1 with
// EIO.
ssize_t failing_read(void* cookie, char* into, std::size_t size) {
    FailingImage& image = *static_cast<FailingImage*>(cookie);
    if (image.at >= image.fails_from) {
        errno = EIO;
        return -1;
    }
    // The smallest of the request, the rest of the image and the distance to the failure. These
    // are unsigned differences, kept from wrapping by the check above, as `fails_from` lies inside
    // the image.
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({size, image.bytes->size() - image.at, image.fails_from - image.at}));
    std::copy_n(image.bytes->begin() + static_cast<std::ptrdiff_t>(image.at), n, into);
    image.at += n;
    return static_cast<ssize_t>(n);
}

// Seeking past `fails_from` succeeds, and only a read there fails. The new position has to be
// stored back through `offset`, which is how the C library learns where the stream stands.
int failing_seek(void* cookie, off64_t* offset, int whence) {
    FailingImage& image = *static_cast<FailingImage*>(cookie);
    const std::int64_t base = whence == SEEK_SET   ? 0
                              : whence == SEEK_CUR ? static_cast<std::int64_t>(image.at)
                                                   : static_cast<std::int64_t>(image.bytes->size());
    image.at = static_cast<std::uint64_t>(base + *offset);
    *offset = static_cast<off64_t>(image.at);
    return 0;
}

}  // namespace

TEST(ArchiveReader, ReadErrorInsideAnImageEndsTheArchiveAsAReadError) {
    const ByteVector iso = kit::iso_image(sample_archive().data, 1, "DATA.DAT;1");
    const ByteVector raw_disc = kit::disc_image(iso, "disc", {}).files[0].bytes;
    const struct {
        const ByteVector* image;
        std::uint64_t fails_from;  // a byte inside DATA.DAT
    } cases[] = {
        {&iso, (kit::iso_first_data_sector + 100) * kit::iso_sector_bytes},
        {&raw_disc, (kit::iso_first_data_sector + 100) * kit::cd_raw_bytes},
    };
    for (const auto& c : cases) {
        // Declared before the stream and the reader, because the stream keeps this address as its
        // cookie and uses it until the reader is closed.
        FailingImage image{c.image, c.fails_from};
        std::FILE* file = fopencookie(&image, "rb", {failing_read, nullptr, failing_seek, nullptr});
        ASSERT_NE(file, nullptr);
        ArchiveReader reader;
        // Opening must succeed, as the descriptor and root folder are read before the bad byte,
        // which lies 100 sectors into DATA.DAT.
        ASSERT_EQ(open_archive_stream(reader, file, "scratched.iso"), OpenEnd::opened) << reader.damage;
        // 100 sectors of 2048 bytes are 204,800 bytes, less than one piece, so a single short read
        // ends the loop. The raw image gives the same count, since its 2352-byte sectors are
        // stripped to their user data.
        const ByteVector read = read_all(reader, 409600);
        EXPECT_EQ(reader.end, ReadEnd::read_error);
        EXPECT_EQ(reader.error, EIO);
        // DATA.DAT's 100 sectors before the failure came whole and unchanged.
        EXPECT_EQ(read.size(), 100 * kit::iso_sector_bytes);
        EXPECT_TRUE(std::equal(read.begin(), read.end(), sample_archive().data.begin()));
        close_archive_reader(reader);
    }
}
#endif
