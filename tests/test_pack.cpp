// --pack: the real executable puts edited pictures back into the kit's
// sample archive; extracting the new archive shows what was put in.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <optional>
#include <set>

#include "pack/pack_archive.h"
#include "pack/picture_folder.h"
#include "decode/decode_block.h"
#include "disc_image_fixture.h"
#include "process_runner.h"
#include "sample_fixture.h"

using namespace test_support;
using kit::bitmap_name;
using kit::ChunkSpan;
using kit::ExpectedPicture;
using kit::reference_bmp;
using kit::SampleArchive;
namespace fs = std::filesystem;

namespace {

// The sample archive on disk and its pictures extracted once in each form.
struct Extracted {
    // The three output folders lie under this one temporary folder, so it has to live as long as
    // the paths handed out by the methods below are read.
    TempFolder folder;
    fs::path archive() const { return sample_folder() / "DATA.DAT"; }
    fs::path bmp() const { return folder.path / "bmp"; }
    fs::path png() const { return folder.path / "png"; }
    fs::path full_range_png() const { return folder.path / "png-full"; }
};

// Runs the three extractions on the first call only; later calls return the same folder. A failed
// run is reported with ADD_FAILURE, which suits a function that returns a value, where ASSERT
// would not compile. The lambda still returns true then, so the failure shows in the test that
// called first, and later tests just find files missing.
const Extracted& extracted() {
    static Extracted e;
    static const bool done = [] {
        // The lambda uses e, so e has to be declared before done: function-local statics are
        // initialised in the order control reaches them.
        const std::pair<fs::path, std::vector<std::string>> runs[] = {
            {e.bmp(), {}}, {e.png(), {"--png"}}, {e.full_range_png(), {"--png", "--full-range"}}};
        for (const auto& [folder, options] : runs) {
            std::vector<std::string> arguments = options;
            // The options go in front of -o, the folder and the archive, so a run with --png and
            // --full-range differs from the plain one only in its leading arguments.
            arguments.insert(arguments.end(), {"-o", folder.string(), e.archive().string()});
            const ProcessResult r = run_process(DAT2BMP_EXE, arguments, e.folder.path);
            if (r.exit_status != 0) ADD_FAILURE() << "extraction failed: " << r.err;
        }
        return true;
    }();
    (void)done;
    return e;
}

// Passes the command line on just as given. The failure cases need this form, because some of them
// leave out -o or add options that --pack rejects.
ProcessResult pack(const std::vector<std::string>& arguments) {
    return run_process(DAT2BMP_EXE, arguments, fs::temp_directory_path());
}

// Builds the usual pack command and hands it to the overload above. The options are taken by value
// because the fixed arguments are appended to that same vector, so the caller's list stays as it
// was.
ProcessResult pack(const fs::path& pictures, const fs::path& out, const fs::path& archive,
                   std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--pack", pictures.string(), "-o", out.string(), archive.string()});
    return pack(options);
}

// ---- pictures as the tool's bitmaps hold them ---------------------------

struct Picture {
    int width = 0;
    int height = 0;
    ByteVector pixels;                  // top row first
    std::array<std::uint8_t, 512> palette{};  // 16-bit colours, as the archive holds them (bit 15 lost)
};

// Takes apart a bitmap in the one form the tool and the kit write: 54 bytes of headers, 256
// palette entries of 4 bytes, then rows from byte 54 + 1024 = 1078 on. Nothing is checked, so the
// argument must be a complete, uncompressed bitmap of 8 bits a pixel with a positive height.
Picture picture_of(const ByteVector& bmp) {
    Picture p;
    // Only the low two bytes of each four-byte size field are read, which is enough for sizes
    // below 65536.
    p.width = static_cast<int>(bmp[18] | bmp[19] << 8);
    p.height = static_cast<int>(bmp[22] | bmp[23] << 8);
    // Bitmap rows are padded to a multiple of 4 bytes: a width of 10 gives (10 + 3) & ~3 = 12, so
    // two padding bytes have to be skipped after each row.
    const std::size_t stride = (static_cast<std::size_t>(p.width) + 3) & ~std::size_t{3};
    for (int y = 0; y < p.height; ++y) {
        // The file stores the bottom row first. With a height of 4, y = 0 reads the stored row 3
        // and y = 3 the stored row 0, which leaves the pixels top row first.
        const std::size_t row = 1078 + static_cast<std::size_t>(p.height - 1 - y) * stride;
        p.pixels.insert(p.pixels.end(), bmp.begin() + static_cast<std::ptrdiff_t>(row),
                        bmp.begin() + static_cast<std::ptrdiff_t>(row) + p.width);
    }
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint8_t* entry = bmp.data() + 54 + 4 * i;
        // The file's entry is blue, green, red; the archive's colour has red in bits 0 to 4, green
        // in 5 to 9 and blue in 10 to 14. Blue 8, green 16, red 24 become 1, 2, 3 and so 3 | 2 <<
        // 5 | 1 << 10 = 0x0443, stored low byte first as 43 04. Dropping three bits undoes the
        // plain expansion, not the full-range one.
        const unsigned value = (entry[2] >> 3) | (entry[1] >> 3) << 5 | (entry[0] >> 3) << 10;
        p.palette[2 * i] = static_cast<std::uint8_t>(value);
        p.palette[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    return p;
}

// The way back from picture_of. The edits round trip asserts that the two together reproduce the
// tool's own bitmap byte for byte, and the expected results of the other tests rest on that.
ByteVector bmp_of(const Picture& p) { return reference_bmp(p.width, p.height, p.pixels, p.palette); }

// XOR with 0x81 flips two bits, so no index can stay the same: 0x10 becomes 0x91. The rectangle is
// at most 9 by 4 in the top left corner; in pictures at least 10 wide some pixels of each row stay
// as they were, so changed and kept pixels are both tested.
void change_pixels(Picture& p) {
    // A small rectangle, every pixel a different index than before.
    for (int y = 0; y < std::min(p.height, 4); ++y)
        for (int x = 0; x < std::min(p.width, 9); ++x)
            p.pixels[static_cast<std::size_t>(y * p.width + x)] ^= 0x81;
}

void change_palette(Picture& p) {
    // Entries 1 to 3 become colours 15 bits hold exactly, each unlike before.
    for (std::size_t i = 1; i <= 3; ++i) {
        // The palette came from a bitmap, so bit 15 of the old colour is already clear here.
        const unsigned old = p.palette[2 * i] | p.palette[2 * i + 1] << 8;
        // The masks for entries 1, 2 and 3 are 0x1234, 0x2468 and 0x369C. None is zero in its low
        // 15 bits, so each entry really changes; an old colour of 0 in entry 2 becomes 0x2468,
        // stored as 68 24. Bit 15 is kept clear because a bitmap cannot carry it, and a set bit
        // would be lost when the result is compared.
        const unsigned value = (old ^ (0x1234u * i)) & 0x7FFF;
        p.palette[2 * i] = static_cast<std::uint8_t>(value);
        p.palette[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
}

// The chunk number serves directly as the index into the kit's list and is not checked, so it must
// come from a picture or a span of the same sample.
const ChunkSpan& span_of(int chunk) { return sample_archive().chunks[static_cast<std::size_t>(chunk)]; }

// The number of the first picture that `wanted` accepts, in a chunk with
// room to spare, whose block cannot be one that holds its pictures partly
// past its decoded length (only LZSS blocks do); -1 when there is none.
int find_picture(const std::function<bool(const ExpectedPicture&, const ChunkSpan&)>& wanted,
                 const std::set<int>& chunks_taken) {
    const SampleArchive& archive = sample_archive();
    for (std::size_t n = 0; n < archive.pictures.size(); ++n) {
        const ExpectedPicture& p = archive.pictures[n];
        const ChunkSpan& span = span_of(p.chunk);
        // Chunks already taken are skipped so that two edits do not land in one chunk, which would
        // blur what each case shows. Chunks with exact_end are skipped because they have no room
        // for a block that grows.
        if (chunks_taken.count(p.chunk) || (span.has(kit::Feature::overshoot) && p.method == kit::BlockMethod::lzss) || span.has(kit::Feature::exact_end))
            continue;
        // An edited block may code longer than the old one, so 4096 unused bytes are asked for.
        // The size of at least 10 by 4 lets change_pixels alter its full rectangle of 9 by 4.
        if (span.length - span.content_bytes < 4096 || p.width < 10 || p.height < 4) continue;
        // The caller's condition runs last, so it sees only pictures that passed the checks above.
        // It gets a reference into archive.pictures itself, and some callers rely on that to work
        // out the picture's number from its address.
        if (wanted(p, span)) return static_cast<int>(n);
    }
    return -1;
}

// The first picture that `wanted` accepts, wherever it is; -1 when none.
int find_picture_in(const std::function<bool(const ExpectedPicture&, const ChunkSpan&)>& wanted) {
    // Leaves out the filters for room and overshoot, since the failure tests look for exactly the
    // chunks that find_picture passes over. Only the width is still checked, so callers that care
    // about the height ask for it themselves.
    const SampleArchive& archive = sample_archive();
    for (std::size_t n = 0; n < archive.pictures.size(); ++n)
        if (archive.pictures[n].width >= 10 && wanted(archive.pictures[n], span_of(archive.pictures[n].chunk)))
            return static_cast<int>(n);
    return -1;
}


// Every chunk outside `changed` keeps its bytes, and so does the file's size.
void expect_other_chunks_unchanged(const ByteVector& before, const ByteVector& after, const std::set<int>& changed) {
    // A size mismatch ends this helper, because the comparisons below read the new archive at
    // offsets taken from the old one. The calling test itself goes on.
    ASSERT_EQ(after.size(), before.size());
    std::size_t offset = 0;
    // The chunks are taken to lie back to back from byte 0, so the running offset is the sum of
    // the lengths before it.
    for (int chunk = 0; chunk < 363; ++chunk) {
        const std::size_t length = span_of(chunk).length;
        const bool same = std::equal(before.begin() + static_cast<std::ptrdiff_t>(offset),
                                     before.begin() + static_cast<std::ptrdiff_t>(offset + length),
                                     after.begin() + static_cast<std::ptrdiff_t>(offset));
        // This checks both directions: a chunk outside the set must be identical, and a chunk
        // inside it must really differ. A pack run that reported a change but wrote the old bytes
        // would fail here.
        EXPECT_EQ(same, !changed.count(chunk)) << "chunk " << chunk;
        offset += length;
    }
    // What follows the last chunk belongs to no chunk number, so it is compared separately.
    EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(offset), before.end(),
                           after.begin() + static_cast<std::ptrdiff_t>(offset)));
}

// Extracts `archive` and checks every picture: the edited ones as given, the
// others as the kit expects them.
void expect_extracted(const fs::path& archive, const std::map<int, ByteVector>& edited) {
    TempFolder out;
    // Extracts without options, so the results are bitmaps in the plain expansion; the edited
    // pictures passed in have to be in that form too, whatever kind of file they were packed from.
    const ProcessResult r = run_process(DAT2BMP_EXE, {"-o", out.path.string(), archive.string()}, out.path);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const SampleArchive& sample = sample_archive();
    for (std::size_t n = 0; n < sample.pictures.size(); ++n) {
        const auto edit = edited.find(static_cast<int>(n));
        // Pictures that are not in the map must still equal the kit's bitmap. This catches a
        // repacked block that damages its neighbours in the same chunk, which a check of the
        // edited pictures alone would miss.
        const ByteVector& wanted = edit != edited.end() ? edit->second : sample.pictures[n].bmp;
        EXPECT_EQ(read_file(out.path / bitmap_name(static_cast<int>(n))), wanted)
            << "picture " << n << " of chunk " << sample.pictures[n].chunk << " ("
            << sample.pictures[n].layout << ", " << sample.pictures[n].method << ")"
            << (edit != edited.end() ? ", edited" : "");
    }
}

}  // namespace

// ---- round trip -----------------------------------------------------------

TEST(Pack, FreshlyExtractedFolderGivesTheSameArchive) {
    const Extracted& e = extracted();
    const struct {
        // PNG files need no option of their own when packing, but pictures with full-range colours
        // do: the tool has to know which expansion to undo.
        fs::path folder;
        std::vector<std::string> options;
    } cases[] = {{e.bmp(), {}}, {e.png(), {}}, {e.full_range_png(), {"--full-range"}}};
    const std::size_t pictures = sample_archive().pictures.size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.filename().string());
        TempFolder out;
        const ProcessResult r = pack(c.folder, out.path, e.archive(), c.options);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Pictures without pixels have no PNG: they are not counted there.
        const std::size_t files = static_cast<std::size_t>(std::distance(fs::directory_iterator(c.folder), {}));
        EXPECT_LE(files, pictures);
        EXPECT_EQ(r.out, "0 pictures replaced, " + std::to_string(files) + " unchanged; chunks changed: none\n");
        // The comparison is made inside EXPECT_TRUE so that a failure does not print two whole
        // archives.
        EXPECT_TRUE(read_file(out.path / "DATA.DAT") == sample_archive().data);
        EXPECT_EQ(std::distance(fs::directory_iterator(out.path), {}), 1);  // no temporary file left
    }
}

// ---- pack checks its input ----------------------------------------------------

// Files of the other expansion than the one given, files of both, and
// folders without a single picture file: one line that says what holds,
// exit 1, no output folder.
TEST(Pack, InputThatCannotBeMeantIsRefused) {
    const Extracted& e = extracted();
    const struct Case {
        const char* name;
        // Gets an empty folder and puts the case's picture files there; the rest of the work
        // folder belongs to the loop below.
        std::function<void(const fs::path&)> fill;
        std::vector<std::string> options;
        std::vector<std::string> lines;  // each a part of one line of standard error, in order
    } cases[] = {
        {"plain files with --full-range",
         [&](const fs::path& d) { fs::copy(e.bmp(), d, fs::copy_options::recursive); }, {"--full-range"},
         {"the pictures were extracted without --full-range (as DATA"}},
        {"full-range files without it",
         [&](const fs::path& d) { fs::copy(e.full_range_png(), d, fs::copy_options::recursive); }, {},
         {"the pictures were extracted with --full-range (as DATA"}},
        {"files of both extractions",
         [&](const fs::path& d) {
             // A plain picture and a full-range one side by side: no single setting of the option
             // fits both, so the message has to name one file of each kind.
             fs::copy_file(e.bmp() / "DATA000.BMP", d / "DATA000.BMP");
             fs::copy_file(e.full_range_png() / "DATA001.PNG", d / "DATA001.PNG");
         },
         {}, {"DATA000.BMP shows colours extracted without --full-range, DATA001.PNG with it"}},
        {"an empty folder", [](const fs::path&) {}, {}, {"holds no picture file"}},
        {"only a file not named as a picture",
         [&](const fs::path& d) { fs::copy_file(e.bmp() / "DATA000.BMP", d / "data000_edited.bmp"); }, {},
         {"warning: data000_edited.bmp is not named as a picture", "holds no picture file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder work;
        const fs::path pictures = work.path / "pictures";
        fs::create_directory(pictures);
        c.fill(pictures);
        const ProcessResult r = pack(pictures, work.path / "out", e.archive(), c.options);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        const std::vector<std::string> lines = lines_of(r.err);
        // The count has to match before the loop below may index the expected parts by the number
        // of the line. It also catches an extra warning or a missing one.
        ASSERT_EQ(lines.size(), c.lines.size()) << r.err;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // A search backwards that may only start at position 0 succeeds just when the text
            // begins with the prefix.
            EXPECT_EQ(lines[i].rfind("dat2bmp: ", 0), 0u) << lines[i];
            EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << lines[i];
        }
        // The refusal has to come before the output folder is made; a folder left behind would
        // look like a run that got further.
        EXPECT_FALSE(fs::exists(work.path / "out"));
    }
}

TEST(Pack, StrayPictureFilesAreNamedAndLeftAlone) {
    const Extracted& e = extracted();
    TempFolder work;
    const fs::path pictures = work.path / "pictures";
    fs::create_directory(pictures);
    fs::copy_file(e.bmp() / "DATA000.BMP", pictures / "DATA000.BMP");
    // The name has a picture's extension but a longer stem, so it earns the warning. Its ten bytes
    // are no bitmap, so trying to read it would turn the run into a failure.
    write_file(pictures / "DATA000 copy.BMP", ByteVector(10, 1));  // would not even read
    // A file without a picture extension is passed over silently: the exact comparison of standard
    // error below leaves no room for a second warning.
    write_file(pictures / "notes.txt", ByteVector(3, 'x'));
    const ProcessResult r = pack(pictures, work.path / "out", e.archive());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "0 pictures replaced, 1 unchanged; chunks changed: none\n");
    EXPECT_EQ(r.err, "dat2bmp: warning: DATA000 copy.BMP is not named as a picture (DATA000.BMP ... DATAZFF.BMP, or "
                     ".PNG): not read\n");
    EXPECT_TRUE(read_file(work.path / "out" / "DATA.DAT") == sample_archive().data);
}

// ---- edits in every layout --------------------------------------------------

TEST(Pack, EditsInEveryLayoutComeBackExactly) {
    const Extracted& e = extracted();
    const SampleArchive& sample = sample_archive();
    // For shared_palette, the pixels and the palette of the found picture change, and the other
    // pictures that use the palette get the same colours but keep their pixels.
    enum class Edit { pixels, palette, both, shared_palette };
    const struct {
        const char* name;
        kit::Layout layout;
        // An empty method accepts a block of either coding; the plain layout cases use this and
        // choose by the chunk's flag instead.
        std::optional<kit::BlockMethod> method;
        std::optional<kit::Feature> feature;  // the chunk must have it
        Edit edit;
    } cases[] = {
        {"split lzss", kit::Layout::split, kit::BlockMethod::lzss, {}, Edit::both},
        {"split byte-pair", kit::Layout::split, kit::BlockMethod::byte_pair, {}, Edit::both},
        {"plain, flag 1", kit::Layout::plain, {}, kit::Feature::flag_1, Edit::both},
        {"plain, other flag", kit::Layout::plain, {}, kit::Feature::flag_other, Edit::both},
        {"set, a palette shared through the map", kit::Layout::set, kit::BlockMethod::lzss, {}, Edit::shared_palette},
        {"set byte-pair", kit::Layout::set, kit::BlockMethod::byte_pair, {}, Edit::pixels},
        {"directory lzss", kit::Layout::directory, kit::BlockMethod::lzss, {}, Edit::both},
        {"directory byte-pair", kit::Layout::directory, kit::BlockMethod::byte_pair, {}, Edit::both},
        {"set chain lzss", kit::Layout::set_chain, kit::BlockMethod::lzss, {}, Edit::pixels},
        {"set chain byte-pair", kit::Layout::set_chain, kit::BlockMethod::byte_pair, {}, Edit::pixels},
        {"split chain lzss", kit::Layout::split_chain, kit::BlockMethod::lzss, {}, Edit::both},
        {"split chain byte-pair", kit::Layout::split_chain, kit::BlockMethod::byte_pair, {}, Edit::both},
    };
    TempFolder pictures;
    std::map<int, ByteVector> edited;
    std::set<int> chunks;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The search starts from the first picture again for each case. Only the set of chunks
        // already used keeps cases from picking the same place, so each successful case adds its
        // own chunk.
        const int n = find_picture(
            [&](const ExpectedPicture& p, const ChunkSpan& span) {
                if (p.layout != c.layout || (c.method && p.method != *c.method)) return false;
                if (c.feature && !span.has(*c.feature)) return false;
                if (c.edit != Edit::shared_palette) return true;
                // Another picture of the block reads the same palette.
                return std::count_if(sample.pictures.begin(), sample.pictures.end(), [&](const ExpectedPicture& q) {
                           return q.chunk == p.chunk && q.palette == p.palette;
                       }) >= 2;
            },
            chunks);
        ASSERT_GE(n, 0) << "the sample has no such picture";
        const ExpectedPicture& expected = sample.pictures[static_cast<std::size_t>(n)];
        chunks.insert(expected.chunk);
        // Reads the bitmap the tool extracted rather than the kit's copy, so the edit starts from
        // what a user would have on disk.
        Picture p = picture_of(read_file(e.bmp() / bitmap_name(n)));
        ASSERT_EQ(bmp_of(p), expected.bmp);  // the tool's bitmap read right
        if (c.edit != Edit::palette) change_pixels(p);
        if (c.edit == Edit::palette || c.edit == Edit::both || c.edit == Edit::shared_palette) change_palette(p);
        edited[n] = bmp_of(p);
        if (c.edit == Edit::shared_palette) {
            // Every picture that shows the palette carries the same change.
            for (std::size_t m = 0; m < sample.pictures.size(); ++m) {
                const ExpectedPicture& q = sample.pictures[m];
                // Skips the picture already edited, pictures of other chunks and those with
                // another palette. Leaving a sharing picture out would make the expected result
                // wrong, since the new colours show in it as well.
                if (static_cast<int>(m) == n || q.chunk != expected.chunk || q.palette != expected.palette) continue;
                Picture other = picture_of(q.bmp);
                other.palette = p.palette;
                edited[static_cast<int>(m)] = bmp_of(other);
            }
        }
    }
    // Only edited pictures go into the folder, which is why the report below must say that 0 are
    // unchanged. Pictures without a file simply keep what the archive holds.
    for (const auto& [n, bmp] : edited) write_file(pictures.path / bitmap_name(n), bmp);

    TempFolder out;
    const ProcessResult r = pack(pictures.path, out.path, e.archive());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string chunk_list;
    // The set runs in ascending order, which is the order the report must use: chunks 12 and 5
    // give the text 5, 12 however the cases came up.
    for (int chunk : chunks) chunk_list += (chunk_list.empty() ? "" : ", ") + std::to_string(chunk);
    // Counts pictures, not cases: the shared palette case adds one for each picture that shows the
    // palette.
    EXPECT_EQ(r.out, std::to_string(edited.size()) + " pictures replaced, 0 unchanged; chunks changed: " +
                         chunk_list + "\n");
    const ByteVector packed = read_file(out.path / "DATA.DAT");
    expect_other_chunks_unchanged(sample.data, packed, chunks);
    expect_extracted(out.path / "DATA.DAT", edited);
}

TEST(Pack, ChainEndsWithNoMarkerAfterItsLastBlock) {
    // A split chain whose unused bytes past the byte after its last block are
    // all markers; its last picture turned to noise makes the block longer
    // (the chain's pictures take more than twice its coded bytes).
    const SampleArchive& sample = sample_archive();
    const int n = find_picture([&](const ExpectedPicture& p, const ChunkSpan& span) {
        // The position comes from the address, which works because p refers to an element of the
        // sample's own picture list. A copy handed to the condition would make this subtraction
        // meaningless.
        const auto number = static_cast<int>(&p - sample.pictures.data());
        std::size_t pixels = 0;
        for (int m = span.first_picture; m < span.first_picture + span.picture_count; ++m)
            pixels += static_cast<std::size_t>(sample.pictures[static_cast<std::size_t>(m)].width) *
                      static_cast<std::size_t>(sample.pictures[static_cast<std::size_t>(m)].height);
        // Takes the last picture of the chunk, so that the growth happens at the chain's end.
        // Noise hardly compresses, so with more than twice as many pixels as coded bytes the block
        // is bound to reach into the bytes filled below.
        return p.layout == kit::Layout::split_chain && number == span.first_picture + span.picture_count - 1 &&
               pixels > 2 * span.content_bytes;
    }, {});
    ASSERT_GE(n, 0);
    const ChunkSpan& span = span_of(sample.pictures[static_cast<std::size_t>(n)].chunk);
    TempFolder work;
    ByteVector archive = sample.data;
    const std::size_t start = span.offset;
    // Leaves the one byte after the last block as it is and fills the rest of the chunk with 0x46.
    // Once the block has grown, the byte that follows it is one of these unless packing writes
    // another value there, and then the chain would seem to go on.
    std::fill(archive.begin() + static_cast<std::ptrdiff_t>(start + span.content_bytes + 1),
              archive.begin() + static_cast<std::ptrdiff_t>(start + span.length), 0x46);
    write_file(work.path / "DATA.DAT", archive);

    Picture p = picture_of(sample.pictures[static_cast<std::size_t>(n)].bmp);
    std::uint32_t state = 12345;
    // A linear congruential generator in wrapping 32-bit arithmetic. The top byte is used because
    // the low bits of such a generator repeat after short periods. From 12345 the first state is
    // 3554416254, which gives index 211; the fixed start value makes each run pack the same noise.
    for (std::uint8_t& pixel : p.pixels) pixel = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    fs::create_directory(work.path / "pictures");
    write_file(work.path / "pictures" / bitmap_name(n), bmp_of(p));
    const ProcessResult r = pack(work.path / "pictures", work.path / "out", work.path / "DATA.DAT");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // One replaced picture is reported in the singular, while 0 and larger numbers take the
    // plural.
    EXPECT_EQ(r.out, "1 picture replaced, 0 unchanged; chunks changed: " + std::to_string(span.chunk) + "\n");
    const ByteVector packed = read_file(work.path / "out" / "DATA.DAT");
    // The reference is the altered archive, not the sample, because the filler written above would
    // otherwise count as a difference.
    expect_other_chunks_unchanged(archive, packed, {span.chunk});
    expect_extracted(work.path / "out" / "DATA.DAT", {{n, bmp_of(p)}});
}

namespace {

// A bitmap of 24 bits a pixel: a picture the tool cannot put back.
ByteVector true_colour_bmp(int width, int height) {
    // Three bytes a pixel, padded to a multiple of 4: a width of 10 needs 30 bytes and takes 32.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    // Every pixel (3, 3, 3): no 15-bit colour shows it.
    ByteVector bmp(54 + stride * static_cast<std::size_t>(height), 3);
    // Clears both headers after the fill with 3, so that the fields not set below, the compression
    // among them, read as zero.
    std::fill_n(bmp.begin(), 54, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    put_le32(bmp, 2, static_cast<std::uint32_t>(bmp.size()));
    // With 24 bits a pixel there is no palette, so the pixels start right after the 14 and 40
    // bytes of headers.
    put_le32(bmp, 10, 54);
    put_le32(bmp, 14, 40);
    put_le32(bmp, 18, static_cast<std::uint32_t>(width));
    put_le32(bmp, 22, static_cast<std::uint32_t>(height));
    put_le16(bmp, 26, 1);
    put_le16(bmp, 28, 24);
    return bmp;
}

// Two pictures of one block that read the same palette: the first number and the other.
std::pair<int, int> pictures_sharing_a_palette() {
    const SampleArchive& sample = sample_archive();
    for (std::size_t n = 0; n < sample.pictures.size(); ++n) {
        const ExpectedPicture& p = sample.pictures[n];
        if (p.layout != kit::Layout::set) continue;
        // Relies on the pictures of one chunk standing next to each other in the list: the search
        // for a partner stops at the first picture of another chunk. If nothing is found, the pair
        // is -1 and -1, which the caller has to check.
        for (std::size_t m = n + 1; m < sample.pictures.size() && sample.pictures[m].chunk == p.chunk; ++m)
            if (sample.pictures[m].palette == p.palette) return {static_cast<int>(n), static_cast<int>(m)};
    }
    return {-1, -1};
}

// Starts from the kit's bitmap and uses fixed changes, so two calls with the same arguments give
// the same bytes. A test can therefore build its input and its expected result separately.
ByteVector edited_bmp(int number, bool pixels, bool palette) {
    Picture p = picture_of(sample_archive().pictures[static_cast<std::size_t>(number)].bmp);
    if (pixels) change_pixels(p);
    if (palette) change_palette(p);
    return bmp_of(p);
}

std::vector<std::string> folder_listing(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    // The error code keeps a missing folder from throwing: it gives an empty list, just like an
    // empty folder. Comparing listings therefore cannot tell whether an empty output folder was
    // created.
    for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
    // The order of a directory listing is unspecified, so the names are sorted to make two
    // listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(Pack, EveryFailureNamesItsFileOrChunkAndWritesNothing) {
    const SampleArchive& sample = sample_archive();
    const ExpectedPicture& first = sample.pictures[0];
    const int shared = pictures_sharing_a_palette().first;  // clang 14 cannot capture a structured binding
    const int shared_too = pictures_sharing_a_palette().second;
    ASSERT_GE(shared, 0);
    // A split picture in a single LZSS block whose last match ran past its length.
    const int overshoot = find_picture_in([](const ExpectedPicture& p, const ChunkSpan& span) {
        return p.layout == kit::Layout::split && span.has(kit::Feature::overshoot);
    });
    ASSERT_GE(overshoot, 0);
    // The first picture of a chain that fills its chunk to the last byte, a
    // picture big enough that as noise its block must grow.
    const int tight = find_picture_in([&](const ExpectedPicture& p, const ChunkSpan& span) {
        const auto number = static_cast<int>(&p - sample.pictures.data());
        // Overshoot is ruled out so that the run fails for want of room and not for the reason of
        // the case before it. At least 4096 pixels make sure that the noise needs more bytes than
        // the old block.
        return span.has(kit::Feature::exact_end) && !span.has(kit::Feature::overshoot) && number == span.first_picture &&
               p.width * p.height >= 4096;
    });
    ASSERT_GE(tight, 0);

    struct Case {
        const char* name;
        // Fills the pictures folder; may change the archive or the output folder.
        std::function<void(const fs::path& pictures, ByteVector& archive, const fs::path& work)> setup;
        // For messages that depend on the sample, the text is built from the kit's sizes and chunk
        // numbers, so the cases hold for whichever pictures were found.
        std::string message;  // a part of the one line on standard error
        // Used only when it is not empty. PICTURES, ARCHIVE and a leading WORK are replaced by the
        // case's real paths in the loop below.
        std::vector<std::string> arguments = {};  // in place of --pack PICTURES -o OUT ARCHIVE
    };
    // Gives the picture random indices but keeps its size and palette, so the only thing that can
    // go wrong in packing it is the length of the coded block.
    const auto noise = [](int number) {
        Picture p = picture_of(sample_archive().pictures[static_cast<std::size_t>(number)].bmp);
        std::uint32_t state = 99;
        for (std::uint8_t& pixel : p.pixels) pixel = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
        return bmp_of(p);
    };
    const std::string tight_name = bitmap_name(tight).substr(0, 7);
    const Case cases[] = {
        {"another size",
         [&](const fs::path& d, ByteVector&, const fs::path&) {
             // Adds one row of index 0 and raises the height to match. The file itself is a
             // correct bitmap, so only the comparison with the archive's picture can refuse it.
             Picture p = picture_of(first.bmp);
             ++p.height;
             p.pixels.resize(p.pixels.size() + static_cast<std::size_t>(p.width));
             write_file(d / "DATA000.BMP", bmp_of(p));
         },
         "DATA000.BMP: the file is " + std::to_string(first.width) + " x " + std::to_string(first.height + 1) +
             ", the picture " + std::to_string(first.width) + " x " + std::to_string(first.height)},
        {"a BMP and a PNG for one picture",
         [&](const fs::path& d, ByteVector&, const fs::path&) {
             fs::copy_file(extracted().bmp() / "DATA001.BMP", d / "DATA001.BMP");
             // The lower-case name still means picture 1, so the clash has to be found by number
             // and not by comparing file names.
             fs::copy_file(extracted().png() / "DATA001.PNG", d / "data001.png");
         },
         "DATA001.BMP and data001.png are both picture DATA001"},
        {"a colour the palette lacks",
         [&](const fs::path& d, ByteVector&, const fs::path&) {
             write_file(d / "DATA000.BMP", true_colour_bmp(first.width, first.height));
         },
         "DATA000.BMP: " + std::to_string(first.width * first.height) +
             " pixels have colours the picture's palette lacks, the first at x 0, y 0: #030303"},
        {"no such picture",
         [&](const fs::path& d, ByteVector&, const fs::path&) { write_file(d / "DATAZFF.BMP", first.bmp); },
         "DATAZFF.BMP: the archive has no picture DATAZFF"},
        {"a shared palette changed in two ways",
         [&](const fs::path& d, ByteVector&, const fs::path&) {
             write_file(d / bitmap_name(shared), edited_bmp(shared, false, true));
             Picture other = picture_of(sample.pictures[static_cast<std::size_t>(shared_too)].bmp);
             // Byte 10 is the low byte of entry 5. XOR with 0x21 flips the lowest bit of red and
             // of green there, while the first picture changes entries 1 to 3, so the two files
             // ask for different palettes.
             other.palette[10] ^= 0x21;
             write_file(d / bitmap_name(shared_too), bmp_of(other));
         },
         "chunk " + std::to_string(sample.pictures[static_cast<std::size_t>(shared)].chunk) + ": " +
             bitmap_name(shared).substr(0, 7) + " and " + bitmap_name(shared_too).substr(0, 7) +
             " change the palette they share in different ways"},
        {"records past the decoded length",
         [&](const fs::path& d, ByteVector&, const fs::path&) {
             // Only the pixels are changed, so the refusal comes from the pixel records and does
             // not depend on a palette edit.
             write_file(d / bitmap_name(overshoot), edited_bmp(overshoot, true, false));
         },
         bitmap_name(overshoot).substr(0, 7) + " cannot be replaced: the records of its block reach"},
        {"a chunk that no longer fits",
         [&](const fs::path& d, ByteVector&, const fs::path&) { write_file(d / bitmap_name(tight), noise(tight)); },
         "chunk " + std::to_string(sample.pictures[static_cast<std::size_t>(tight)].chunk) + " holds "},
        {"a damaged picture",
         [&](const fs::path& d, ByteVector& archive, const fs::path&) {
             put_le32(archive, 4, 0x7FFFFFFF);  // chunk 0's block is longer than any buffer
             write_file(d / "DATA000.BMP", first.bmp);
         },
         "DATA000.BMP: picture DATA000 of chunk 0 is damaged in the archive"},
        {"an archive cut short",
         [&](const fs::path& d, ByteVector& archive, const fs::path&) {
             // The sample's picture number is still valid for the shortened file, so the run has
             // to notice that the data ends inside a chunk.
             archive.resize(archive.size() / 2);
             write_file(d / "DATA000.BMP", first.bmp);
         },
         "archive ends in chunk "},
        {"the output is the archive",
         [&](const fs::path& d, ByteVector&, const fs::path& work) {
             write_file(d / "DATA000.BMP", first.bmp);
             fs::create_directory(work / "out");
             // The output path has a different name from the archive but leads to the same file,
             // so comparing the path texts would not be enough to notice it.
             fs::create_symlink(work / "DATA.DAT", work / "out" / "DATA.DAT");
         },
         "out/DATA.DAT is the archive being read"},
        {"the output is a hard link to the archive",
         [&](const fs::path& d, ByteVector&, const fs::path& work) {
             write_file(d / "DATA000.BMP", first.bmp);
             fs::create_directory(work / "out");
             // A hard link is no link to resolve but a second name of the same file. Only the
             // identity of the file tells that writing the output would overwrite the input. The
             // file must exist already, which is why the loop creates it before the setup.
             fs::create_hard_link(work / "DATA.DAT", work / "out" / "DATA.DAT");
         },
         "out/DATA.DAT is the archive being read"},
        {"the archive's own folder",
         [&](const fs::path& d, ByteVector&, const fs::path&) { write_file(d / "DATA000.BMP", first.bmp); },
         "DATA.DAT is the archive being read", {"--pack", "PICTURES", "-o", "WORK", "ARCHIVE"}},
        {"no -o", [&](const fs::path&, ByteVector&, const fs::path&) {}, "--pack needs -o OUTDIR",
         {"--pack", "PICTURES", "ARCHIVE"}},
        {"--png, which is for extraction", [&](const fs::path&, ByteVector&, const fs::path&) {},
         "--pack cannot go with --png", {"--pack", "PICTURES", "--png", "-o", "WORK/out", "ARCHIVE"}},
        {"--list", [&](const fs::path&, ByteVector&, const fs::path&) {}, "--pack cannot go with --list",
         {"--list", "--pack", "PICTURES", "-o", "WORK/out", "ARCHIVE"}},
        {"a missing folder", [&](const fs::path& d, ByteVector&, const fs::path&) { fs::remove(d); },
         "cannot read the folder "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder work;
        const fs::path pictures = work.path / "pictures";
        fs::create_directory(pictures);
        // Each case gets its own copy, so damage done by one setup does not reach the next case or
        // the shared sample.
        ByteVector archive = sample.data;
        // The archive is written after the setup, so that links made there see its final bytes.
        write_file(work.path / "DATA.DAT", ByteVector());
        c.setup(pictures, archive, work.path);
        write_file(work.path / "DATA.DAT", archive);
        // Taken after the setup, because the link cases put an entry into the output folder
        // themselves; what counts is that the run adds and removes nothing.
        const std::vector<std::string> before = folder_listing(work.path / "out");

        std::vector<std::string> arguments = {"--pack", pictures.string(), "-o", (work.path / "out").string(),
                                              (work.path / "DATA.DAT").string()};
        if (!c.arguments.empty()) {
            arguments = c.arguments;
            for (std::string& a : arguments) {
                if (a == "PICTURES") a = pictures.string();
                // Replaces only the first four characters, so WORK/out becomes the work folder
                // followed by /out, and WORK alone the folder where the archive lies.
                if (a.rfind("WORK", 0) == 0) a = work.path.string() + a.substr(4);
                if (a == "ARCHIVE") a = (work.path / "DATA.DAT").string();
            }
        }
        const ProcessResult r = pack(arguments);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        // Exactly one line is allowed, so a failure may not be followed by messages that result
        // from it.
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("dat2bmp: ", 0), 0u) << r.err;
        EXPECT_EQ(folder_listing(work.path / "out"), before);  // no archive, no temporary file
        // The input must survive the failed run unchanged, which matters most in the cases where
        // the output path is the archive itself.
        EXPECT_EQ(read_file(work.path / "DATA.DAT"), archive);
    }
}

namespace {

// The bitmap with its rows top row first (a negative height), as few writers make it.
ByteVector top_down(const ByteVector& bmp) {
    // Starts from a full copy, so headers, palette and the padding in each row stay valid and only
    // the order of the rows and the sign of the height change.
    ByteVector out = bmp;
    const int width = bmp[18] | bmp[19] << 8;
    const int height = bmp[22] | bmp[23] << 8;
    const std::size_t stride = (static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
    // Moves stored row y to place height - 1 - y: of four rows, row 0 goes to place 3 and row 3 to
    // place 0. It reads from the argument and writes to the copy, so no row is overwritten before
    // it is read.
    for (int y = 0; y < height; ++y)
        std::copy_n(bmp.begin() + static_cast<std::ptrdiff_t>(1078 + static_cast<std::size_t>(y) * stride), stride,
                    out.begin() + static_cast<std::ptrdiff_t>(1078 + static_cast<std::size_t>(height - 1 - y) * stride));
    put_le32(out, 22, static_cast<std::uint32_t>(-height));
    return out;
}

}  // namespace

TEST(Pack, FilesSavedByEditorsGoBackExactly) {
    REQUIRE_TOOL(convert, "convert-im6.q16");
    const SampleArchive& sample = sample_archive();
    TempFolder work;
    const fs::path pictures = work.path / "pictures";
    fs::create_directory(pictures);
    const std::string script = std::string(DAT2BMP_TESTS_DIR) + "/pack_editor.py";
    // Finds the first entry with the same 15-bit colour, or returns the index itself when no
    // earlier entry matches. If entries 2 and 9 both hold 0x1234, index 9 gives 2. The shift binds
    // tighter than the mask, so bit 15 of the high byte is cut before the low byte is added.
    const auto lowest_index_of_colour = [](const Picture& p, int index) {
        for (int i = 0; i < index; ++i)
            if ((p.palette[2 * i] | (p.palette[2 * i + 1] << 8 & 0x7FFF)) ==
                (p.palette[2 * index] | (p.palette[2 * index + 1] << 8 & 0x7FFF)))
                return static_cast<std::uint8_t>(i);
        return static_cast<std::uint8_t>(index);
    };
    // Each writer saves an edited picture of its own split chunk.
    const struct {
        const char* name;
        const char* extension;
        std::vector<std::string> command;  // IN and OUT stand for the edited bitmap and the file to write
        // Marks the writer whose file cannot carry the whole palette. Its palette is left
        // unedited, and its expected pixels are worked out by colour further down.
        bool sixteen_colours = false;
    } writers[] = {
        {"ImageMagick RLE8", "BMP", {convert.string(), "IN", "-compress", "RLE", "BMP3:OUT"}},
        {"ImageMagick V5 header", "BMP", {convert.string(), "IN", "BMP:OUT"}},
        {"Pillow PNG", "PNG", {"/usr/bin/python3", script, "png", "IN", "OUT"}},
        {"Pillow 16-colour PNG", "PNG", {"/usr/bin/python3", script, "16", "IN", "OUT"}, true},
        {"top-down rows", "BMP", {}},
    };
    std::map<int, ByteVector> edited;
    std::set<int> chunks;
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        // The set of used chunks gives each writer a chunk of its own, so a wrong result can be
        // traced to one file format.
        const int n = find_picture([](const ExpectedPicture& p, const ChunkSpan&) { return p.layout == kit::Layout::split; },
                                   chunks);
        ASSERT_GE(n, 0);
        chunks.insert(sample.pictures[static_cast<std::size_t>(n)].chunk);
        Picture p = picture_of(sample.pictures[static_cast<std::size_t>(n)].bmp);
        change_pixels(p);
        if (!w.sixteen_colours) change_palette(p);
        const fs::path in = work.path / ("edited-" + std::to_string(n) + ".bmp");
        write_file(in, bmp_of(p));
        std::string out = (pictures / bitmap_name(n)).string();
        // Both extensions have three letters, so the end of the name is replaced in place:
        // DATA01A.BMP becomes DATA01A.PNG and still means the same picture.
        out.replace(out.size() - 3, 3, w.extension);
        // An empty command marks the case whose file the test writes itself, without another
        // program.
        if (w.command.empty()) {
            write_file(out, top_down(bmp_of(p)));
        } else {
            std::vector<std::string> arguments(w.command.begin() + 1, w.command.end());
            for (std::string& a : arguments) {
                if (a == "IN") a = in.string();
                // Replaces only the last three characters, which keeps a format prefix: BMP3:OUT
                // becomes BMP3: followed by the path.
                if (a.size() >= 3 && a.compare(a.size() - 3, 3, "OUT") == 0) a.replace(a.size() - 3, 3, out);
            }
            const ProcessResult r = run_process(w.command[0], arguments, work.path);
            ASSERT_EQ(r.exit_status, 0) << r.err;
            // If a writer produced the very bytes of its input, the case would not test another
            // form of file at all, so equality counts as a failure here.
            ASSERT_NE(read_file(out), bmp_of(p));  // the writer's own bytes
        }
        if (w.sixteen_colours) {
            // A palette of 16 entries is read by colour against the palette
            // as the archive has it: the 16 colours' own lowest indices.
            // A pixel of its original colour keeps its original index.
            const Picture original = picture_of(sample.pictures[static_cast<std::size_t>(n)].bmp);
            for (std::size_t at = 0; at < p.pixels.size(); ++at) {
                // Sixteen entries leave only indices 0 to 15, so an edited index of 0xA0 is
                // expected to show the colour of entry 0.
                const int cut = p.pixels[at] % 16;
                // Colours are compared through their lowest index. Say the original index is 0x21
                // and the edit made it 0xA0, so cut is 0: if entries 0x21 and 0 hold the same
                // colour, 0x21 is expected back, otherwise 0. Without the first branch, palettes
                // with repeated colours would give wrong expectations.
                p.pixels[at] = lowest_index_of_colour(p, original.pixels[at]) == lowest_index_of_colour(p, cut)
                                   ? original.pixels[at]
                                   : lowest_index_of_colour(p, cut);
            }
        }
        // The expected result is the tool's own kind of bitmap, whatever format the writer used,
        // because extraction writes that form again.
        edited[n] = bmp_of(p);
    }
    TempFolder out;
    const ProcessResult r = pack(pictures, out.path, extracted().archive());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(std::to_string(edited.size()) + " pictures replaced, 0 unchanged", 0), 0u) << r.out;
    expect_extracted(out.path / "DATA.DAT", edited);
}

TEST(Pack, BytesSharedByDirectorySlotsTakeOnlyOneChangeForAll) {
    // A directory whose second slot is made to point at the first slot's block.
    const SampleArchive& sample = sample_archive();
    // Overshoot is ruled out because such blocks may be refused for another reason, and 10 by 4
    // pixels are what change_pixels needs for its full rectangle.
    const auto directory = std::find_if(sample.chunks.begin(), sample.chunks.end(), [&](const ChunkSpan& span) {
        if (span.layout != kit::Layout::directory || span.picture_count < 2 || span.has(kit::Feature::overshoot)) return false;
        const ExpectedPicture& p = sample.pictures[static_cast<std::size_t>(span.first_picture)];
        return p.width >= 10 && p.height >= 4;
    });
    ASSERT_NE(directory, sample.chunks.end());
    const int first = directory->first_picture;
    const int second = first + 1;
    ByteVector archive = sample.data;
    // The slots start at byte 12 of the chunk, 4 bytes each, with the block's offset in the first
    // three. Copying bytes 12 to 14 over 16 to 18 makes slot 1 name the block of slot 0; the
    // fourth byte of the slot is left alone.
    std::copy_n(archive.begin() + static_cast<std::ptrdiff_t>(directory->offset + 12), 3,
                archive.begin() + static_cast<std::ptrdiff_t>(directory->offset + 16));
    TempFolder work;
    write_file(work.path / "DATA.DAT", archive);
    const ByteVector first_bmp = sample.pictures[static_cast<std::size_t>(first)].bmp;
    const ByteVector changed = edited_bmp(first, true, true);

    // One of the two changed: refused, naming both.
    fs::create_directory(work.path / "one");
    write_file(work.path / "one" / bitmap_name(first), changed);
    // The folder holds no file for the second picture, which counts as leaving it unchanged. Since
    // both read the same bytes, that contradicts the change to the first, and packing has to stop.
    const ProcessResult refused = pack(work.path / "one", work.path / "out", work.path / "DATA.DAT");
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, "dat2bmp: chunk " + std::to_string(directory->chunk) + ": " + bitmap_name(first).substr(0, 7) +
                               " and " + bitmap_name(second).substr(0, 7) +
                               " show the same pixel bytes; change them the same way in every one of them, or in none\n");
    EXPECT_FALSE(fs::exists(work.path / "out" / "DATA.DAT"));

    // Both with the same change: both show it, the block coded once.
    fs::create_directory(work.path / "both");
    write_file(work.path / "both" / bitmap_name(first), changed);
    // The same bytes go in under both names, so the two pictures agree on the pixels and on the
    // palette.
    write_file(work.path / "both" / bitmap_name(second), changed);
    const ProcessResult r = pack(work.path / "both", work.path / "out", work.path / "DATA.DAT");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "2 pictures replaced, 0 unchanged; chunks changed: " + std::to_string(directory->chunk) + "\n");
    TempFolder extracted_out;
    ASSERT_EQ(run_process(DAT2BMP_EXE, {"-o", extracted_out.path.string(), (work.path / "out" / "DATA.DAT").string()},
                          work.path)
                  .exit_status,
              0);
    EXPECT_EQ(read_file(extracted_out.path / bitmap_name(first)), changed);
    EXPECT_EQ(read_file(extracted_out.path / bitmap_name(second)), changed);
    // Guards the test itself: if the edit had changed nothing, the checks above would prove
    // nothing.
    EXPECT_NE(first_bmp, changed);
}

TEST(Pack, ColoursGoBackToTheNearest15BitValue) {
    // A component, the expansion it came through, the nearest 5-bit value
    // (halfway goes up), and whether that gives the component back.
    const struct {
        std::uint8_t component;
        bool full_range;
        // In the plain expansion a value v stands for 8 * v: 12 lies halfway between 8 and 16 and
        // goes up to 2, and 255 stays at 31, the highest value, which gives 248 back and so is not
        // exact. In the full range, 127 lies nearer to 123 (value 15) and 128 nearer to 132 (value
        // 16).
        unsigned value;
        bool exact;
    } cases[] = {
        {0, false, 0, true},     {8, false, 1, true},    {248, false, 31, true}, {255, false, 31, false},
        {3, false, 0, false},    {5, false, 1, false},   {12, false, 2, false},  {13, false, 2, false},
        {0, true, 0, true},      {255, true, 31, true},  {8, true, 1, true},     {132, true, 16, true},
        {123, true, 15, true},   {127, true, 15, false}, {128, true, 16, false}, {250, true, 30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.component) + (c.full_range ? " full range" : " shift"));
        // Starts as true, so an exact colour must leave it true and a rounded one must clear it.
        bool exact = true;
        // Only red is set, and red fills the lowest five bits, so the result can be compared with
        // the bare value.
        const std::uint8_t rgb[3] = {c.component, 0, 0};
        EXPECT_EQ(colour_from_rgb(rgb, c.full_range, 0, exact), c.value);
        EXPECT_EQ(exact, c.exact);
        // Each component in its own bits, bit 15 from the old colour.
        const std::uint8_t all[3] = {c.component, c.component, c.component};
        exact = true;
        // With a component of 8 the value is 1 in all three places, and with the old bit 15 the
        // result is 0x8000 | 0x0421 = 0x8421. This shows that the components do not run into each
        // other and that the old colour gives only its top bit.
        EXPECT_EQ(colour_from_rgb(all, c.full_range, 0x8000, exact), 0x8000 | c.value | c.value << 5 | c.value << 10);
    }
}

TEST(Pack, ColoursThatFifteenBitsCannotHoldAreRoundedWithOneWarning) {
    const SampleArchive& sample = sample_archive();
    const int n = find_picture([](const ExpectedPicture& p, const ChunkSpan&) { return p.layout == kit::Layout::split; }, {});
    ASSERT_GE(n, 0);
    ByteVector bmp = sample.pictures[static_cast<std::size_t>(n)].bmp;
    const std::uint8_t colours[][3] = {{3, 5, 7}, {250, 130, 11}, {1, 1, 1}};  // blue, green, red in the file
    // Overwrites entries 10, 11 and 12, at bytes 94, 98 and 102 of the file. Three bytes are
    // copied each time, so the fourth byte of an entry stays as it was.
    for (std::size_t i = 0; i < 3; ++i) std::copy_n(colours[i], 3, bmp.begin() + static_cast<std::ptrdiff_t>(54 + 4 * (10 + i)));
    TempFolder work;
    fs::create_directory(work.path / "pictures");
    write_file(work.path / "pictures" / bitmap_name(n), bmp);
    const ProcessResult r = pack(work.path / "pictures", work.path / "out", extracted().archive());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "warning: " + bitmap_name(n) + ": colours that 15 bits cannot hold were rounded to the nearest\n");
    // The nearest multiples of 8, at most 248: 3 goes to 0, 5 and 7 to 8, 250 to 248, 130 to 128,
    // 11 to 8 and 1 to 0.
    const std::uint8_t rounded[][3] = {{0, 8, 8}, {248, 128, 8}, {0, 0, 0}};
    // The input bitmap is turned into the expected one by replacing just these entries; the rest
    // of the picture has to come back untouched.
    for (std::size_t i = 0; i < 3; ++i) std::copy_n(rounded[i], 3, bmp.begin() + static_cast<std::ptrdiff_t>(54 + 4 * (10 + i)));
    expect_extracted(work.path / "out" / "DATA.DAT", {{n, bmp}});
}

TEST(Pack, PictureFileNames) {
    // The three places form a number in which the last two are hexadecimal and the first goes on
    // past F to Z: 01A is 26, G00 is 16 * 256 = 4096 and ZFF is 35 * 256 + 255 = 9215. G in the
    // last place is therefore no digit, and the name is refused.
    const struct {
        const char* name;
        std::int32_t number;  // -1: not a picture file
    } cases[] = {
        {"DATA01A.BMP", 26},  {"data01a.png", 26},   {"Data01A.Png", 26},  {"DATA000.BMP", 0},
        {"DATAFFF.BMP", 4095}, {"DATAG00.BMP", 4096}, {"DATAZFF.PNG", 9215}, {"DATA01G.BMP", -1},
        {"DATA1A.BMP", -1},   {"DATA01A.BMPX", -1},  {"XDATA01A.BMP", -1}, {"DATA01A.GIF", -1},
        {"DATA0-1.BMP", -1},  {"DATA01A BMP", -1},   {"PICT01A.BMP", -1},
    };
    for (const auto& c : cases) {
        const std::optional<std::int32_t> number = picture_number_of(c.name);
        EXPECT_EQ(number.value_or(-1), c.number) << c.name;
        if (!number) continue;
        std::string stem(c.name, 7);
        // The cast matters because toupper is undefined for negative values, which a plain char
        // can hold.
        for (char& ch : stem) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // The way back gives the upper-case stem, so names in any mix of cases lead to the same
        // picture and the same stem.
        EXPECT_EQ(picture_stem(*number), stem);
    }
}

TEST(Pack, ArchiveInADiscImageGivesTheSameNewArchive) {
    TempFolder work;
    write_file(work.path / "disc.iso", kit_iso());
    fs::create_directory(work.path / "pictures");
    const int n = find_picture([](const ExpectedPicture& p, const ChunkSpan&) { return p.layout == kit::Layout::plain; }, {});
    ASSERT_GE(n, 0);
    write_file(work.path / "pictures" / bitmap_name(n), edited_bmp(n, true, true));
    // The same pictures are packed twice, once from the image and once from the bare archive, so
    // the second run supplies the expected result for the first.
    const ProcessResult from_image = pack(work.path / "pictures", work.path / "image", work.path / "disc.iso");
    ASSERT_EQ(from_image.exit_status, 0) << from_image.err;
    const ProcessResult from_file = pack(work.path / "pictures", work.path / "file", extracted().archive());
    ASSERT_EQ(from_file.exit_status, 0) << from_file.err;
    // The image comes back whole, with the new archive where the old one was.
    EXPECT_EQ(from_image.out, from_file.out.substr(0, from_file.out.size() - 1) + "; written: " +
                                  (work.path / "image" / "disc.iso").string() + "\n");
    const ByteVector packed = read_file(work.path / "file" / "DATA.DAT");
    // Makes sure the edit reached the new archive; otherwise the image could pass the next check
    // without having been changed.
    EXPECT_FALSE(packed == sample_archive().data);
    // The expected image is built by the kit around the new archive, so the comparison covers the
    // whole file and not only the part that holds the archive.
    EXPECT_TRUE(read_file(work.path / "image" / "disc.iso") == kit::iso_image(packed, 1, "DATA.DAT;1"));
    EXPECT_FALSE(fs::exists(work.path / "image" / "DATA.DAT"));
}

TEST(Pack, DirectoryBlocksMoveTogetherWhenTheirPlacesNoLongerFit) {
    // A directory whose blocks are moved to the end of its chunk, one right
    // after the other; the block at the lowest offset then grows, so the
    // blocks are packed again from the end of the slots and the slots follow.
    const SampleArchive& sample = sample_archive();
    std::vector<std::uint8_t> scratch(block_buffer_bytes);
    for (const ChunkSpan& span : sample.chunks) {
        if (span.layout != kit::Layout::directory || span.blocks < 2 || span.has(kit::Feature::overshoot)) continue;
        const std::uint8_t* chunk = sample.data.data() + span.offset;
        // The number of slots is a 16-bit value at bytes 8 and 9 of the chunk, low byte first.
        const std::size_t count = chunk[8] | chunk[9] << 8;
        struct Block {
            std::size_t at, size, slot;
        };
        std::vector<Block> blocks;
        for (std::size_t k = 0; k < count; ++k) {
            // A slot gives the block's offset from the start of the chunk in three bytes, low byte
            // first: 45 23 01 means 0x012345.
            const std::size_t at = chunk[12 + 4 * k] | chunk[13 + 4 * k] << 8 | chunk[14 + 4 * k] << 16;
            // A slot tells only where its block starts. Decoding it is the way to learn how many
            // coded bytes it takes, which the move below needs.
            const DecodedBlock decoded =
                decode_block(std::span<const std::uint8_t>(chunk + at, span.length - at), scratch);
            ASSERT_EQ(decoded.fault, DecodeFault::none);
            blocks.push_back({at, static_cast<std::size_t>(decoded.consumed), k});
        }
        // The slots need not name the blocks in the order they lie in the chunk. After sorting,
        // blocks[0] is the one at the lowest offset, and its slot leads back to the picture's
        // number.
        std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.at < b.at; });
        const int first = span.first_picture + static_cast<int>(blocks[0].slot);
        const ExpectedPicture& grown = sample.pictures[static_cast<std::size_t>(first)];
        const std::size_t pixels = static_cast<std::size_t>(grown.width) * static_cast<std::size_t>(grown.height);
        // Noise must make the block longer than the blocks' room at the end.
        if (pixels < 2 * blocks[0].size + 64) continue;
        std::size_t total = 0;
        for (const Block& b : blocks) total += b.size;
        // The slots, all old blocks and twice the noisy picture's pixels must fit into the chunk.
        // Without that room, packing could rightly refuse and the test would fail for the wrong
        // reason.
        if (12 + 4 * count + total + 2 * pixels > span.length) continue;

        ByteVector archive = sample.data;
        // The blocks together end on the chunk's last byte. None can grow where it stands: each is
        // followed directly by the next one or by the end of the chunk.
        std::size_t at = span.offset + span.length - total;
        for (const Block& b : blocks) {
            // Copies from the sample and not from the archive being altered, so a block's new
            // place may overlap an old one without spoiling what is still to be copied.
            std::copy_n(sample.data.begin() + static_cast<std::ptrdiff_t>(span.offset + b.at), b.size,
                        archive.begin() + static_cast<std::ptrdiff_t>(at));
            // The offset is written in two parts, the low 16 bits here and the third byte on the
            // next line, so that the slot's fourth byte keeps its value.
            put_le16(archive, span.offset + 12 + 4 * b.slot, static_cast<std::uint32_t>((at - span.offset) & 0xFFFF));
            archive[span.offset + 14 + 4 * b.slot] = static_cast<std::uint8_t>((at - span.offset) >> 16);
            at += b.size;
        }
        TempFolder work;
        write_file(work.path / "DATA.DAT", archive);
        expect_extracted(work.path / "DATA.DAT", {});  // moving the blocks changed no picture

        Picture p = picture_of(grown.bmp);
        std::uint32_t state = 7;
        for (std::uint8_t& pixel : p.pixels) pixel = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
        fs::create_directory(work.path / "pictures");
        write_file(work.path / "pictures" / bitmap_name(first), bmp_of(p));
        const ProcessResult r = pack(work.path / "pictures", work.path / "out", work.path / "DATA.DAT");
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const ByteVector packed = read_file(work.path / "out" / "DATA.DAT");
        // The first block now starts right after the slots.
        const std::size_t slots_end = 12 + 4 * count;
        const std::uint8_t* slot = packed.data() + span.offset + 12 + 4 * blocks[0].slot;
        // The slots take 4 bytes each after the first 12, so with three of them the first block
        // must now start at byte 24. This proves the blocks were packed again and the slot
        // updated, which the pictures alone would not show.
        EXPECT_EQ(static_cast<std::size_t>(slot[0] | slot[1] << 8 | slot[2] << 16), slots_end);
        expect_other_chunks_unchanged(archive, packed, {span.chunk});
        expect_extracted(work.path / "out" / "DATA.DAT", {{first, bmp_of(p)}});
        // One suitable chunk is enough; reaching the end of the loop means that none was found,
        // and that counts as a failure instead of passing unnoticed.
        return;
    }
    FAIL() << "the sample has no directory for this case";
}

TEST(Pack, PaletteEntriesKeepTheirBit15) {
    // A split picture's palette stands at byte 24 of its block, the chunk's only one.
    const SampleArchive& sample = sample_archive();
    const int n = find_picture([](const ExpectedPicture& p, const ChunkSpan&) { return p.layout == kit::Layout::split; },
                               {});
    ASSERT_GE(n, 0);
    const ChunkSpan& span = span_of(sample.pictures[static_cast<std::size_t>(n)].chunk);
    Picture p = picture_of(sample.pictures[static_cast<std::size_t>(n)].bmp);
    change_palette(p);  // entries 1 to 3
    TempFolder work;
    fs::create_directory(work.path / "pictures");
    write_file(work.path / "pictures" / bitmap_name(n), bmp_of(p));
    const ProcessResult r = pack(work.path / "pictures", work.path / "out", extracted().archive());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const ByteVector packed = read_file(work.path / "out" / "DATA.DAT");

    std::vector<std::uint8_t> before(block_buffer_bytes), after(block_buffer_bytes);
    // Gives the chunk as a view without copying it. The same offset serves both archives, because
    // chunks keep their places and lengths when packed. The view is valid only while the archive's
    // bytes are.
    const auto chunk_of = [&](const ByteVector& archive) {
        return std::span<const std::uint8_t>(archive.data() + span.offset, span.length);
    };
    // A split chunk starts with its block, so the view can be decoded from its first byte. The two
    // results need separate buffers, since both are read in the loop below.
    ASSERT_EQ(decode_block(chunk_of(sample.data), before).fault, DecodeFault::none);
    ASSERT_EQ(decode_block(chunk_of(packed), after).fault, DecodeFault::none);
    int kept_with_bit_15 = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        const unsigned old = before[24 + 2 * i] | before[25 + 2 * i] << 8;
        const unsigned now = after[24 + 2 * i] | after[25 + 2 * i] << 8;
        // The bitmap supplies the low 15 bits of the edited entries 1 to 3, and the archive's old
        // colour supplies bit 15: a new 0x1234 over an old colour with the bit set must be stored
        // as 0x9234. The other entries must come back whole.
        const unsigned wanted = i >= 1 && i <= 3 ? (p.palette[2 * i] | p.palette[2 * i + 1] << 8) | (old & 0x8000) : old;
        EXPECT_EQ(now, wanted) << "colour " << i;
        // Counts unedited entries after the third whose bit 15 was set. If the palette had none,
        // the comparison above would hold even for a packer that cleared the bit.
        kept_with_bit_15 += i > 3 && (old & 0x8000) ? 1 : 0;
    }
    EXPECT_GT(kept_with_bit_15, 0);  // the case is there to be seen
}

#endif
