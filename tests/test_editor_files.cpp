// Files as editors save them, through --pack: true colour, reordered and
// compacted palettes, grey, RGBA with transparency, palettes as files. Each
// file is made by the real editor (ImageMagick, Pillow, GIMP in batch mode);
// the new archive is read back by the kit's own reader, so that every
// picture's indices and 16-bit palette are checked, not only the bytes a
// BMP shows. A missing editor skips its test, except under CI=true.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "disc_image_fixture.h"
#include "bitmap/output_file.h"
#include "bitmap/png_writer.h"
#include "kit/format_reader.h"
#include "pack/colour_match.h"
#include "process_runner.h"
#include "pack/picture_folder.h"
#include "picture_files/picture_file.h"
#include "sample_fixture.h"

using namespace test_support;
using kit::bitmap_name;
namespace fs = std::filesystem;

namespace {

// The script's first argument picks its job; the tests here pass rgb, rgba, reorder, paint, alpha,
// rgba-all and palettes.
const std::string editor_script = std::string(DAT2BMP_TESTS_DIR) + "/editor_saves.py";

// Debian's python3, which python3-pil serves (a python3 earlier in PATH may lack it).
#define REQUIRE_PILLOW()                                                                                      \
    const fs::path python = "/usr/bin/python3";                                                               \
    if (!fs::exists(python) ||                                                                                \
        run_process(python, {"-c", "import PIL"}, fs::temp_directory_path()).exit_status != 0) {             \
        const char* ci = std::getenv("CI");                                                                   \
        if (ci != nullptr && std::string(ci) == "true") FAIL() << "Pillow (python3-pil) is not installed";   \
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";                                              \
    }

// The program runs in the system's temporary folder, so a relative path among the arguments would
// be looked up there. The tests therefore pass full paths for what they read back.
ProcessResult tool(const std::vector<std::string>& arguments) {
    return run_process(DAT2BMP_EXE, arguments, fs::temp_directory_path());
}

fs::path sample_path() { return sample_folder() / "DATA.DAT"; }

// Read once per process by the kit's reader, not by the program under test, so the expected values
// do not depend on the code being checked. The object lives until exit; references to its pictures
// may be kept for a whole test.
const kit::ArchiveReading& sample_reading() {
    static const kit::ArchiveReading reading = kit::read_archive(sample_archive().data);
    return reading;
}

// Entries are stored low byte first: the bytes 0x00, 0x80 give 0x8000. Bit 15 is kept here, while
// colour_of drops it.
unsigned entry(const std::array<std::uint8_t, 512>& palette, std::size_t i) {
    return palette[2 * i] | palette[2 * i + 1] << 8;
}

// The colour extraction shows for an entry (plain shift): its low 15 bits.
unsigned colour_of(const std::array<std::uint8_t, 512>& palette, std::size_t i) { return entry(palette, i) & 0x7FFF; }

// Looks only at indices that some pixel uses, against all 256 entries. With the flag set the two
// entries must also differ as 16-bit values, which after equal low 15 bits can only be bit 15:
// 0x0421 and 0x8421 match, two copies of 0x0421 do not. Such a picture is the hard case for a
// true-colour file, where both indices look alike and the wrong choice would change the archive.
bool uses_a_shared_colour(const kit::FoundPicture& p, bool with_other_bit_15) {
    std::set<std::uint8_t> used(p.pixels.begin(), p.pixels.end());
    for (const std::uint8_t a : used)
        for (std::size_t b = 0; b < 256; ++b)
            if (b != a && colour_of(p.palette, a) == colour_of(p.palette, b) &&
                (!with_other_bit_15 || entry(p.palette, a) != entry(p.palette, b)))
                return true;
    return false;
}

// A picture to edit: in a chunk with room to spare (a changed block may
// grow), not in a block whose records reach past its length, of some size.
bool editable(const kit::FoundPicture& p) {
    const kit::ChunkSpan& span = sample_archive().chunks[static_cast<std::size_t>(p.chunk)];
    // 12 x 6 is enough for the rectangles the tests paint, which reach x 9 and y 4 at most.
    // painted() and the --nearest test index pixels without a bounds check, so a larger rectangle
    // needs a larger minimum here.
    return p.width >= 12 && p.height >= 6 && !span.has(kit::Feature::overshoot) &&
           !span.has(kit::Feature::exact_end) && span.length - span.content_bytes >= 8192;
}

// Pictures the round trips take: one whose used indices share their colour
// with another index of another bit 15, one of a picture set whose palette
// other pictures share, and a plain split picture; each of another chunk.
std::vector<int> chosen_pictures() {
    // The order of the result counts: the tests take chosen[0] as the bit 15 case, chosen[1] as
    // the picture of a set and chosen[2] as the split one.
    const auto& pictures = sample_reading().pictures;
    std::vector<int> chosen;
    std::set<int> chunks;
    const auto take = [&](auto wanted) {
        // Takes the first picture that fits, in the archive's order, and closes its chunk to the
        // later calls. So each kind of picture is tried in a chunk of its own.
        for (const kit::FoundPicture& p : pictures) {
            if (!chunks.count(p.chunk) && editable(p) && wanted(p)) {
                chosen.push_back(p.number);
                chunks.insert(p.chunk);
                return;
            }
        }
        ADD_FAILURE() << "the sample has no picture for a round trip";
    };
    take([](const kit::FoundPicture& p) { return uses_a_shared_colour(p, true); });
    take([&](const kit::FoundPicture& p) {
        if (p.layout != kit::Layout::set || !uses_a_shared_colour(p, false)) return false;
        // The count includes p itself, hence more than 1 for a palette that another picture of the
        // chunk has too.
        return std::count_if(pictures.begin(), pictures.end(), [&](const kit::FoundPicture& q) {
                   return q.chunk == p.chunk && q.palette == p.palette;
               }) > 1;
    });
    take([](const kit::FoundPicture& p) { return p.layout == kit::Layout::split; });
    return chosen;
}

const kit::FoundPicture& sample_picture(int number) {
    for (const kit::FoundPicture& p : sample_reading().pictures)
        if (p.number == number) return p;
    // Throws because a reference cannot say "none"; GoogleTest reports the exception as a failure
    // of the test that asked.
    throw std::runtime_error("no picture " + std::to_string(number));
}

struct Extraction {
    TempFolder folder;
    fs::path bmp() const { return folder.path / "bmp"; }
    fs::path png() const { return folder.path / "png"; }
};
// Both extractions are made at the first call and shared by the later tests, so treat the folders
// as read-only: a file changed here would change the input of every test that runs after.
const Extraction& extraction() {
    static Extraction e;
    // Initialising this static runs the lambda once. `e` has static storage too, so the lambda
    // uses it without a capture, and it must be declared first.
    static const bool done = [] {
        for (const auto& [folder, options] : {std::pair{e.bmp(), std::vector<std::string>{}},
                                              std::pair{e.png(), std::vector<std::string>{"--png"}}}) {
            std::vector<std::string> arguments = options;
            arguments.insert(arguments.end(), {"-q", "-o", folder.string(), sample_path().string()});
            const ProcessResult r = tool(arguments);
            // ADD_FAILURE and not ASSERT, which needs a function returning void. The failure is
            // put down to whichever test called first.
            if (r.exit_status != 0) ADD_FAILURE() << "extraction failed: " << r.err;
        }
        return true;
    }();
    (void)done;
    return e;
}

fs::path picture_file(const fs::path& folder, int number, const char* extension) {
    std::string name = bitmap_name(number);
    // Cuts the three letters of the extension but keeps the dot: DATAF00.BMP with "PNG" gives
    // DATAF00.PNG, and with "" it gives "DATAF00.", which the ImageMagick test relies on.
    return folder / (name.substr(0, name.size() - 3) + extension);
}

// Packs `folder` into the sample; the new archive, or empty on failure.
ByteVector pack_sample(const fs::path& folder, const std::vector<std::string>& options = {},
                       std::string* err = nullptr, const fs::path& archive = sample_path()) {
    // A new output folder for each call, so no earlier DATA.DAT can be taken for this run's
    // result. The bytes are read while the folder is still in scope.
    TempFolder out;
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"--pack", folder.string(), "-o", out.path.string(), archive.string()});
    const ProcessResult r = tool(arguments);
    if (err != nullptr) *err = r.err;
    // `err` also decides who judges a failure. Without it a failed pack fails the test here; with
    // it the caller gets the text and an empty vector, and checks both itself, as the tests of
    // refusals do.
    if (r.exit_status != 0) {
        if (err == nullptr) ADD_FAILURE() << "pack failed: " << r.err;
        return {};
    }
    return read_file(out.path / "DATA.DAT");
}

// Every picture of `after` as in `before` but for the pixels and palettes given.
void expect_pictures(const kit::ArchiveReading& before, const kit::ArchiveReading& after,
                     const std::map<int, std::vector<std::uint8_t>>& new_pixels,
                     const std::map<int, std::array<std::uint8_t, 512>>& new_palettes = {}) {
    // Stops before the loop, which indexes both lists by the same position. Like any ASSERT in a
    // helper it leaves only this function.
    ASSERT_EQ(before.pictures.size(), after.pictures.size());
    for (std::size_t i = 0; i < before.pictures.size(); ++i) {
        const int number = before.pictures[i].number;
        const auto pixels = new_pixels.find(number);
        const auto palette = new_palettes.find(number);
        // A picture not named in the map must be unchanged, so an edit that spills over into a
        // neighbour's pixels or palette is caught as well.
        EXPECT_EQ(after.pictures[i].pixels, pixels != new_pixels.end() ? pixels->second : before.pictures[i].pixels)
            << "picture " << number;
        EXPECT_EQ(after.pictures[i].palette,
                  palette != new_palettes.end() ? palette->second : before.pictures[i].palette)
            << "picture " << number;
    }
}

// The indices a painted rectangle of colour `rgb` must give: a pixel of
// that colour before keeps its index, every other the lowest index of it.
std::vector<std::uint8_t> painted(const kit::FoundPicture& p, int x0, int y0, int w, int h, unsigned colour) {
    std::vector<std::uint8_t> pixels = p.pixels;
    int lowest = -1;
    // Counting down leaves the lowest match in `lowest`. With entries 4 and 9 alike, a painted
    // pixel that was 9 stays 9, and one that was 30 becomes 4.
    for (int i = 255; i >= 0; --i)
        if (colour_of(p.palette, static_cast<std::size_t>(i)) == colour) lowest = i;
    EXPECT_GE(lowest, 0);
    // Takes a corner, a width and a height; the rectangle must lie inside the picture.
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            std::uint8_t& index = pixels[static_cast<std::size_t>(y * p.width + x)];
            if (colour_of(p.palette, index) != colour) index = static_cast<std::uint8_t>(lowest);
        }
    return pixels;
}

// A colour of the picture's palette that more than one entry holds (or entry 5's).
unsigned shared_colour(const kit::FoundPicture& p) {
    // The first pair found wins, so the answer is the colour of the lowest entry that has a twin,
    // whether or not a pixel uses it.
    for (std::size_t a = 0; a < 256; ++a)
        for (std::size_t b = a + 1; b < 256; ++b)
            if (colour_of(p.palette, a) == colour_of(p.palette, b)) return colour_of(p.palette, a);
    return colour_of(p.palette, 5);
}

std::string rgb_text(unsigned colour) {
    // Five bits a component, red lowest, each shifted up by 3 as the plain extraction shows them:
    // 0x7C41 gives "8 16 248". The text serves as three arguments for the Pillow script.
    return std::to_string((colour & 31) << 3) + " " + std::to_string((colour >> 5 & 31) << 3) + " " +
           std::to_string((colour >> 10 & 31) << 3);
}

// What the editor wrote is no longer the extraction's palette at the
// extraction's indices: pack must take it by colour.
void expect_read_by_colour(const fs::path& folder) {
    // Guards the premise of the round trips. A file that still had the extracted palette in place
    // could be packed by its indices, and an identical archive would then say nothing about
    // matching by colour.
    for (const auto& file : fs::directory_iterator(folder)) {
        if (!file.is_regular_file()) continue;
        const std::optional<std::int32_t> number = picture_number_of(file.path().filename().string());
        // Every regular file in the folder must carry a picture's name, because the number found
        // here selects the sample palette to compare with.
        ASSERT_TRUE(number) << file.path();
        PictureImage image;
        std::string error;
        ASSERT_TRUE(read_picture_file(file.path().string(), image, error)) << file.path() << ": " << error;
        PaletteLookup lookup;
        prepare_lookup(lookup, sample_picture(*number).palette.data(), {});
        EXPECT_FALSE(reads_by_index(image, lookup)) << file.path() << " keeps the palette as extracted";
    }
}

// As in other helpers, a failed assertion marks the test as failed but does not stop the caller.
void run_ok(const fs::path& program, const std::vector<std::string>& arguments) {
    const ProcessResult r = run_process(program, arguments, fs::temp_directory_path());
    ASSERT_EQ(r.exit_status, 0) << program << ": " << r.err;
}

// The pictures that show the palette picture `number` shows, by index.tsv.
std::vector<int> shown_with(const fs::path& index, int number);

// ---- the editors -------------------------------------------------------------

TEST(EditorFiles, ImageMagickTrueColourSortedAndRequantisedGoBackExactly) {
    REQUIRE_TOOL(convert, "convert-im6.q16");
    const std::vector<int> chosen = chosen_pictures();
    TempFolder work;
    const struct {
        const char* name;
        std::vector<std::string> steps;  // IN the extracted BMP, OUT the file, PAL a scratch palette
    } saves[] = {
        {"-type TrueColor", {"IN", "-type", "TrueColor", "BMP3:OUT.BMP"}},
        {"palette sorted by -remap", {"IN", "+dither", "-remap", "PAL", "-type", "Palette", "BMP3:OUT.BMP"}},
        {"re-quantised to its own colours", {"IN", "+dither", "-remap", "IN", "PNG8:OUT.PNG"}},
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.name);
        // The position in the table names the folder, since the labels hold spaces. `save` has to
        // be a reference for this: the address of a copy would not lie in the array.
        const fs::path folder = work.path / std::to_string(&save - saves);
        fs::create_directories(folder);
        for (const int n : chosen) {
            const fs::path in = picture_file(extraction().bmp(), n, "BMP");
            const fs::path pal = work.path / ("palette-" + std::to_string(n) + ".png");
            // Writes an image with one pixel for each colour in use; -remap then takes it as the
            // palette, which gives the indices another order than the extraction's.
            run_ok(convert, {in.string(), "-unique-colors", pal.string()});
            std::vector<std::string> arguments;
            // Copied by value because the placeholders are replaced in place, and the table is
            // used again for the next picture.
            for (std::string a : save.steps) {
                if (a == "IN") a = in.string();
                if (a == "PAL") a = pal.string();
                const std::size_t out = a.find("OUT");
                // Replaces the four characters "OUT." by a path that ends in a dot: "BMP3:OUT.BMP"
                // becomes "BMP3:", the folder, and DATAF00.BMP. The prefix in front stays and
                // fixes the format ImageMagick writes.
                if (out != std::string::npos) a.replace(out, 4, picture_file(folder, n, "").string());
                arguments.push_back(a);
            }
            run_ok(convert, arguments);
        }
        expect_read_by_colour(folder);
        // Nothing was edited, so the whole archive must come back byte for byte. That covers bit
        // 15 as well, which no colour in the file shows.
        EXPECT_EQ(pack_sample(folder), sample_archive().data);
    }
    // A rectangle painted in a colour two entries share, saved as true colour.
    const kit::FoundPicture& p = sample_picture(chosen[0]);
    const unsigned colour = shared_colour(p);
    const fs::path folder = work.path / "painted";
    fs::create_directories(folder);
    const std::string fill = "rgb(" + rgb_text(colour) + ")";
    // ImageMagick names both corners and includes them: 2,1 to 9,4 is 8 wide and 4 high, which are
    // the numbers painted() gets below. -fill has to come before the -draw it colours.
    run_ok(convert, {picture_file(extraction().bmp(), p.number, "BMP").string(), "-fill",
                     "rgb(" + std::to_string((colour & 31) << 3) + "," + std::to_string((colour >> 5 & 31) << 3) +
                         "," + std::to_string((colour >> 10 & 31) << 3) + ")",
                     "-draw", "rectangle 2,1 9,4", "-type", "TrueColor",
                     "BMP3:" + picture_file(folder, p.number, "BMP").string()});
    const ByteVector packed = pack_sample(folder);
    ASSERT_FALSE(packed.empty());
    expect_pictures(sample_reading(), kit::read_archive(packed), {{p.number, painted(p, 2, 1, 8, 4, colour)}});
}

TEST(EditorFiles, PillowRgbRgbaAndReorderedPalettesGoBackExactly) {
    // The macro declares `python` in this scope, which the calls below use, and its skip returns
    // from the function around it. So it belongs in the test body itself, ahead of the first use.
    REQUIRE_PILLOW();
    const std::vector<int> chosen = chosen_pictures();
    TempFolder work;
    const struct {
        const char* mode;
        const char* from;  // BMP or PNG extraction
        const char* to;
    } saves[] = {{"rgb", "BMP", "BMP"}, {"rgb", "PNG", "PNG"}, {"rgba", "PNG", "PNG"}, {"reorder", "PNG", "PNG"}};
    for (const auto& save : saves) {
        SCOPED_TRACE(std::string(save.mode) + " " + save.from);
        // Named by mode and source together, because "rgb" appears twice, once from BMP and once
        // from PNG.
        const fs::path folder = work.path / (std::string(save.mode) + save.from);
        fs::create_directories(folder);
        for (const int n : chosen) {
            const fs::path in = picture_file(std::string(save.from) == "BMP" ? extraction().bmp() : extraction().png(), n,
                                             save.from);
            run_ok(python, {editor_script, save.mode, in.string(), picture_file(folder, n, save.to).string()});
        }
        expect_read_by_colour(folder);
        EXPECT_EQ(pack_sample(folder), sample_archive().data);
    }
    // Full-range colours go back by the full-range expansion.
    TempFolder full;
    ASSERT_EQ(tool({"-q", "--png", "--full-range", "-o", full.path.string(), sample_path().string()}).exit_status, 0);
    const fs::path folder = work.path / "full-range";
    fs::create_directories(folder);
    for (const int n : chosen)
        run_ok(python, {editor_script, "rgb", picture_file(full.path, n, "PNG").string(),
                        picture_file(folder, n, "PNG").string()});
    std::string err;
    // Passing `err` lets the pack fail without failing the test. The refusal is the point: without
    // the option the same files must not be accepted with slightly wrong colours.
    EXPECT_TRUE(pack_sample(folder, {}, &err).empty()) << "full-range colours taken for plain ones";
    EXPECT_EQ(pack_sample(folder, {"--full-range"}), sample_archive().data);

    // A painted rectangle, in the set picture.
    const kit::FoundPicture& p = sample_picture(chosen[1]);
    const unsigned colour = shared_colour(p);
    const fs::path painted_folder = work.path / "painted";
    fs::create_directories(painted_folder);
    // The script takes x, y, width and height, unlike ImageMagick's two corners, then the three
    // colour components that the loop below splits out of rgb_text.
    std::vector<std::string> arguments = {editor_script, "paint", picture_file(extraction().png(), p.number, "PNG").string(),
                                          picture_file(painted_folder, p.number, "PNG").string(), "1", "2", "6", "3"};
    std::istringstream rgb(rgb_text(colour));
    for (std::string c; rgb >> c;) arguments.push_back(c);
    run_ok(python, arguments);
    const ByteVector packed = pack_sample(painted_folder);
    ASSERT_FALSE(packed.empty());
    expect_pictures(sample_reading(), kit::read_archive(packed), {{p.number, painted(p, 1, 2, 6, 3, colour)}});
}

// GIMP in batch mode, one run for every file: to RGB saved as BMP, the
// palette made again with unused colours removed saved as an indexed PNG,
// and a picture of a grey palette (GIMP opens it as greyscale) saved as BMP
// and exported as a grey PNG; in the same run GIMP reads a palette file.
TEST(EditorFiles, GimpRgbCompactedAndGreyGoBackExactly) {
    REQUIRE_TOOL(gimp, "gimp");
    const std::vector<int> chosen = chosen_pictures();
    TempFolder work;
    // The grey archive: the split picture's palette made a ramp of greys
    // through a palette file (8 entries a grey).
    const int grey = chosen[2];
    fs::create_directories(work.path / "grey-pack" / "palettes");
    std::string pal = "JASC-PAL\r\n0100\r\n256\r\n";
    // i / 8 << 3 gives 0 for entries 0 to 7, 8 for the next eight and 248 for the last: 32 greys,
    // each a multiple of 8 and so exact in five bits. Eight equal entries for each grey mean that
    // a grey file cannot tell which index a pixel had, and pack must keep the old one.
    for (int i = 0; i < 256; ++i) {
        const std::string level = std::to_string(i / 8 << 3);
        pal += level + " " + level + " " + level + "\r\n";
    }
    // The palette file is named after the picture and lies in a "palettes" subfolder. The folder
    // holds no picture file, so only the palette is replaced.
    write_file(work.path / "grey-pack" / "palettes" / (bitmap_name(grey).substr(0, 7) + ".pal"),
               ByteVector(pal.begin(), pal.end()));
    const ByteVector grey_archive = pack_sample(work.path / "grey-pack");
    ASSERT_FALSE(grey_archive.empty());
    fs::create_directories(work.path / "grey");
    write_file(work.path / "grey" / "DATA.DAT", grey_archive);
    // Extracts the grey archive beside itself; GIMP opens the picture from this folder, and the
    // packs at the end use the same DATA.DAT as their base.
    ASSERT_EQ(tool({"-q", "-o", (work.path / "grey").string(), (work.path / "grey" / "DATA.DAT").string()}).exit_status, 0);

    for (const char* f : {"rgb", "compact", "grey-bmp", "grey-png"}) fs::create_directories(work.path / f);
    // Procedures called from Script-Fu return lists, hence the car around each result. The file
    // name is passed twice because load and save take both a path and the name as the user typed
    // it.
    std::string script = "(define (save image file) (gimp-file-save RUN-NONINTERACTIVE image "
                         "(car (gimp-image-get-active-drawable image)) file file))"
                         "(define (load file) (car (gimp-file-load RUN-NONINTERACTIVE file file)))";
    // One loaded image serves both files, so the order matters: it is saved as RGB first, then
    // converted to an indexed image without dithering and with unused colours removed, and saved
    // again. Dithering would move pixels to other colours and spoil the exact return.
    for (const int n : {chosen[0], chosen[1]}) {
        const std::string in = picture_file(extraction().bmp(), n, "BMP").string();
        script += "(let ((image (load \"" + in + "\"))) (gimp-image-convert-rgb image) (save image \"" +
                  picture_file(work.path / "rgb", n, "BMP").string() +
                  "\") (gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 256 FALSE "
                  "TRUE \"\") (save image \"" +
                  picture_file(work.path / "compact", n, "PNG").string() + "\"))";
    }
    // The message with the base type is looked for in GIMP's output below. It proves that GIMP
    // treated the picture as grey; otherwise the grey round trip would be one more indexed one.
    script += "(let ((image (load \"" + picture_file(work.path / "grey", grey, "BMP").string() +
              "\"))) (gimp-message (string-append \"base type \" (number->string (car (gimp-image-base-type image))))) (save image \"" +
              picture_file(work.path / "grey-bmp", grey, "BMP").string() + "\") (save image \"" +
              picture_file(work.path / "grey-png", grey, "PNG").string() + "\"))";
    // GIMP reads a .gpl that --palettes wrote from its profile's palettes folder.
    ASSERT_EQ(tool({"-q", "--palettes", "-o", (work.path / "palettes").string(), sample_path().string()}).exit_status, 0);
    // The files of a shared palette carry the name of the first picture in its index row, which
    // need not be chosen[1]. front() needs that row to exist.
    const int shown = shown_with(work.path / "palettes" / "palettes" / "index.tsv", chosen[1]).front();
    const std::string stem = bitmap_name(shown).substr(0, 7);
    fs::create_directories(work.path / "profile" / "palettes");
    fs::copy_file(work.path / "palettes" / "palettes" / (stem + ".gpl"), work.path / "profile" / "palettes" / (stem + ".gpl"));
    // Set just before GIMP starts, so that the child process inherits it, and removed right after
    // the run, so that later tests do not.
    setenv("GIMP2_DIRECTORY", (work.path / "profile").c_str(), 1);
    // Prints all 256 entries as "r g b" lines between "palette" and "end", the same text that is
    // built from the BMP below. The two markers make the search cover the whole list and not a
    // part of it.
    script += "(let loop ((i 0) (text \"\")) (if (< i 256) (let ((c (car (gimp-palette-entry-get-color \"" + stem +
              "\" i)))) (loop (+ i 1) (string-append text (number->string (car c)) \" \" (number->string (cadr c)) "
              "\" \" (number->string (caddr c)) \"\\n\"))) (gimp-message (string-append \"palette\\n\" text \"end\"))))";
    // GIMP stays open after a batch command, so the second one quits it; without that the run
    // would not end.
    const ProcessResult r = run_process(gimp, {"-i", "-b", script, "-b", "(gimp-quit 0)"}, work.path);
    unsetenv("GIMP2_DIRECTORY");
    const ByteVector bmp = read_file(picture_file(work.path / "palettes", shown, "BMP"));
    std::string colours = "palette\n";
    // The BMP's colour table starts at byte 54, after headers of 14 and 40 bytes, with four bytes
    // an entry in the order blue, green, red, unused. Entry 9 has its blue at 90 and its red at
    // 92.
    for (std::size_t i = 0; i < 256; ++i)
        colours += std::to_string(bmp[54 + 4 * i + 2]) + " " + std::to_string(bmp[54 + 4 * i + 1]) + " " +
                   std::to_string(bmp[54 + 4 * i]) + "\n";
    // Both streams are searched, so it does not matter which of them GIMP's messages go to.
    EXPECT_NE((r.out + r.err).find(colours + "end"), std::string::npos) << r.out << r.err;
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Base type 1 is GIMP's greyscale: the grey picture was opened as one.
    EXPECT_NE((r.out + r.err).find("base type 1\n"), std::string::npos) << r.out << r.err;
    const ByteVector png = read_file(picture_file(work.path / "grey-png", grey, "PNG"));
    ASSERT_GT(png.size(), 26u);
    // Byte 25 is the colour type in IHDR: 8 bytes of signature, 8 of chunk length and name, 8 of
    // width and height, 1 of bit depth. 0 means greyscale.
    EXPECT_EQ(png[25], 0) << "GIMP's PNG of the grey picture is not greyscale";

    // The grey folders are left out because expect_read_by_colour compares with the sample's own
    // palettes, and the grey picture's palette is another one.
    for (const char* f : {"rgb", "compact"}) expect_read_by_colour(work.path / f);
    EXPECT_EQ(pack_sample(work.path / "rgb"), sample_archive().data);
    EXPECT_EQ(pack_sample(work.path / "compact"), sample_archive().data);
    // Packed into the grey archive, not the sample: only there do the greys exist in the picture's
    // palette.
    EXPECT_EQ(pack_sample(work.path / "grey-bmp", {}, nullptr, work.path / "grey" / "DATA.DAT"), grey_archive);
    EXPECT_EQ(pack_sample(work.path / "grey-png", {}, nullptr, work.path / "grey" / "DATA.DAT"), grey_archive);
}


// ---- colours the palette lacks -----------------------------------------------

TEST(EditorFiles, NewColourIsRefusedByCountAndFirstPixelOrTakesTheNearest) {
    REQUIRE_PILLOW();
    const std::vector<int> chosen = chosen_pictures();
    const kit::FoundPicture& p = sample_picture(chosen[2]);
    // A colour no 15-bit entry shows (components not multiples of 8), 3 x 2 pixels at (4, 1).
    const int rgb[3] = {(static_cast<int>(colour_of(p.palette, 7)) & 31) * 8 + 3, 100 + 5, 60 + 1};
    TempFolder work;
    run_ok(python, {editor_script, "paint", picture_file(extraction().bmp(), p.number, "BMP").string(),
                    picture_file(work.path, p.number, "BMP").string(), "4", "1", "3", "2", std::to_string(rgb[0]),
                    std::to_string(rgb[1]), std::to_string(rgb[2])});
    // Eight characters hold '#', six digits and the closing zero.
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    std::string err;
    EXPECT_TRUE(pack_sample(work.path, {}, &err).empty());
    // Six pixels are the 3 x 2 rectangle. The first one is its upper left corner, so pixels count
    // from the top even though a BMP usually stores its bottom row first.
    EXPECT_EQ(err, "dat2bmp: " + bitmap_name(p.number) +
                       ": 6 pixels have colours the picture's palette lacks, the first at x 4, y 1: " + hex +
                       " (--nearest takes the nearest palette colour instead)\n");

    // --nearest: the smallest squared distance, ties to the lowest index.
    int nearest = -1, best = 1 << 30;
    for (int i = 0; i < 256; ++i) {
        const unsigned c = colour_of(p.palette, static_cast<std::size_t>(i));
        const int d[3] = {static_cast<int>((c & 31) << 3) - rgb[0], static_cast<int>((c >> 5 & 31) << 3) - rgb[1],
                          static_cast<int>((c >> 10 & 31) << 3) - rgb[2]};
        const int distance = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (distance < best) nearest = i, best = distance;
    }
    const ByteVector packed = pack_sample(work.path, {"--nearest"}, &err);
    ASSERT_FALSE(packed.empty()) << err;
    // All six pixels have one colour, so the largest distance is simply the one worked out above.
    EXPECT_EQ(err, "warning: " + bitmap_name(p.number) +
                       ": 6 pixels of colours the palette lacks took the nearest one (largest squared distance " +
                       std::to_string(best) + "), the first at x 4, y 1\n");
    std::vector<std::uint8_t> want = p.pixels;
    for (int y = 1; y < 3; ++y)
        for (int x = 4; x < 7; ++x) want[static_cast<std::size_t>(y * p.width + x)] = static_cast<std::uint8_t>(nearest);
    expect_pictures(sample_reading(), kit::read_archive(packed), {{p.number, want}});
}

// ---- transparency ----------------------------------------------------------------

TEST(EditorFiles, TransparentEntriesFollowTheRuleAndRgbaGoesBackExactly) {
    REQUIRE_PILLOW();
    REQUIRE_TOOL(pngcheck, "pngcheck");
    TempFolder work;
    // Both are summed over the pictures in the "zero" pass only, so no entry is counted twice.
    int zero_entries = 0, opaque_black = 0;
    for (const char* rule : {"zero", "index0"}) {
        SCOPED_TRACE(rule);
        const fs::path folder = work.path / rule;
        const ProcessResult r = tool({"-q", "--png", std::string("--transparent=") + rule, "-o", folder.string(),
                                      sample_path().string()});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        // Pillow's alpha for each file, against the kit's 16-bit palettes.
        const ProcessResult alpha = run_process(python, {editor_script, "alpha", folder.string()}, work.path);
        ASSERT_EQ(alpha.exit_status, 0) << alpha.err;
        std::map<std::string, std::string> clear;
        for (const std::string& line : lines_of(alpha.out)) {
            const std::size_t space = line.find(' ');
            // A line holds a file name and its transparent indices, such as "ZERO.PNG 1 3". A file
            // without any is the name alone; it is still entered, with an empty list, so that the
            // count of files below includes it.
            clear[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
        }
        std::size_t files = 0;
        for (const kit::FoundPicture& p : sample_reading().pictures) {
            // A picture without width or height is not expected to have a file, so it stays out of
            // the count that is compared with the script's list.
            if (p.width == 0 || p.height == 0) continue;
            ++files;
            std::string want;
            for (std::size_t i = 0; i < 256; ++i) {
                // "zero" asks for all 16 bits to be 0, so black with bit 15 set (0x8000) stays
                // opaque. "index0" looks at the position only, whatever colour entry 0 has.
                const bool transparent = std::string(rule) == "zero" ? entry(p.palette, i) == 0 : i == 0;
                if (transparent) want += (want.empty() ? "" : " ") + std::to_string(i);
                if (std::string(rule) == "zero") {
                    zero_entries += entry(p.palette, i) == 0;
                    opaque_black += entry(p.palette, i) == 0x8000;
                }
            }
            std::string name = bitmap_name(p.number);
            name.replace(name.size() - 3, 3, "PNG");
            EXPECT_EQ(clear[name], want) << name;
        }
        EXPECT_EQ(clear.size(), files);
        std::vector<std::string> arguments = {"-q"};
        for (const auto& file : fs::directory_iterator(folder)) arguments.push_back(file.path().string());
        const ProcessResult check = run_process(pngcheck, arguments, work.path);
        EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
    }
    EXPECT_GT(zero_entries, 0);  // the sample holds the console's transparent colour, or the rule was not tried
    EXPECT_EQ(opaque_black, 0);  // it has no opaque black: a picture of the writer's own below shows it

    // Opaque black (0x8000) beside two transparent entries and a colour of value 0x0400.
    const fs::path blacks = work.path / "blacks";
    fs::create_directories(blacks);
    // Low byte first, this makes entries 0 to 3 0x8000, 0, 0x0400 and 0. Entries 0 and 2 have a
    // zero low byte but are not zero, so a check of one byte alone would be found out.
    std::uint8_t palette[512] = {0x00, 0x80, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
    // Gives the other entries a low byte from 4 to 255, so that 1 and 3 remain the only zero
    // entries.
    for (std::size_t i = 4; i < 256; ++i) palette[2 * i] = static_cast<std::uint8_t>(i);
    const std::uint8_t pixels[4] = {0, 1, 2, 3};
    for (const Transparency rule : {Transparency::zero, Transparency::index0}) {
        PictureView view{pixels, 2, 2, palette, false, rule};
        const fs::path file = blacks / (rule == Transparency::zero ? "ZERO.PNG" : "INDEX0.PNG");
        // The writer is called directly here, so the test takes over the steps around it: folder
        // set up, file opened, PNG writer prepared, picture written, and the result of the writing
        // handed to the close. Joining "" to the path adds the separator at its end.
        prepare_output_files((blacks / "").string());
        OutputFile* out = open_output_file(file.string().c_str());
        ASSERT_NE(out, nullptr);
        ASSERT_TRUE(prepare_png_writer());
        const bool written = write_png(out, view);
        EXPECT_TRUE(written);
        EXPECT_EQ(close_output_file(out, file.string().c_str(), written), Step::go_on);
    }
    const ProcessResult alpha = run_process(python, {editor_script, "alpha", blacks.string()}, work.path);
    // Rule index0 clears only entry 0, although that is the opaque black; rule zero clears 1 and 3
    // and leaves 0 alone.
    EXPECT_EQ(alpha.out, "INDEX0.PNG 0\nZERO.PNG 1 3\n") << alpha.err;

    // Every picture as RGBA, put back under the same rule: the archive itself.
    run_ok(python, {editor_script, "rgba-all", (work.path / "zero").string(), (work.path / "rgba").string()});
    EXPECT_EQ(pack_sample(work.path / "rgba", {"--transparent=zero"}), sample_archive().data);
    std::string err;
    // The same files without a rule must be refused: a clear pixel has no meaning for pack until a
    // rule says which entries are transparent.
    EXPECT_TRUE(pack_sample(work.path / "rgba", {}, &err).empty());
    EXPECT_NE(err.find("is transparent; give --transparent=zero or --transparent=index0"), std::string::npos) << err;
}

TEST(EditorFiles, TransparencyNeedsPngAndAPixelIsOpaqueOrClear) {
    const ProcessResult bmp = tool({"--transparent=zero", "-o", "unused", sample_path().string()});
    EXPECT_EQ(bmp.exit_status, 1);
    EXPECT_EQ(bmp.err,
              "dat2bmp: --transparent needs --png: an 8-bit BMP has no alpha (add --png) (dat2bmp --help lists the "
              "options)\n");
    EXPECT_EQ(tool({"--transparent=some", "--png", sample_path().string()}).err,
              "dat2bmp: --transparent is zero or index0, not \"some\" (dat2bmp --help lists the options)\n");
    // An option of packing given to an extraction is an error and is not ignored.
    EXPECT_EQ(tool({"--nearest", sample_path().string()}).exit_status, 1);
}

// ---- palettes as files -------------------------------------------------------------

// Two pictures of one block that show one stored palette.
std::pair<int, int> pictures_sharing_a_palette() {
    // Requiring q.number > p.number keeps a picture from pairing with itself and puts the lower
    // number first. Only p is tested with editable(); q lies in the same chunk and needs just some
    // width. The result is -1, -1 when there is no pair, so callers check `first` before using it.
    const auto& pictures = sample_reading().pictures;
    for (const kit::FoundPicture& p : pictures) {
        if (p.layout != kit::Layout::set || !editable(p)) continue;
        for (const kit::FoundPicture& q : pictures)
            if (q.number > p.number && q.chunk == p.chunk && q.palette_number == p.palette_number &&
                p.palette_number >= 0 && q.width > 0)
                return {p.number, q.number};
    }
    return {-1, -1};
}

// The pictures of the sample that show the palette picture `number` shows, by index.tsv.
std::vector<int> shown_with(const fs::path& index, int number) {
    std::ifstream in(index);
    const std::string stem = bitmap_name(number).substr(0, 7);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string first, chunk, names;
        // A row has three fields set apart by tabs; only the third, the names with spaces between
        // them, is used. Its getline has no delimiter and so takes the rest of the line.
        std::getline(fields, first, '\t');
        std::getline(fields, chunk, '\t');
        std::getline(fields, names);
        // The spaces added at both ends make this a search for a whole name, at the start and end
        // of the list too.
        if ((" " + names + " ").find(" " + stem + " ") == std::string::npos) continue;
        std::vector<int> numbers;
        std::istringstream each(names);
        // The list holds names without an extension, and picture_number_of reads file names, so
        // one is added. A name it cannot read becomes -1.
        for (std::string name; each >> name;)
            numbers.push_back(picture_number_of(name + ".BMP").value_or(-1));
        return numbers;
    }
    return {};
}

TEST(EditorFiles, PaletteFilesAreWrittenOnceReadBackAndChangeEveryPictureThatShowsThem) {
    REQUIRE_PILLOW();
    TempFolder work;
    const fs::path out = work.path / "out";
    ASSERT_EQ(tool({"-q", "--palettes", "-o", out.string(), sample_path().string()}).exit_status, 0);
    // The script compares the palette files with the extracted bitmaps; the number of pictures in
    // its answer shows that none was passed over.
    const ProcessResult check =
        run_process(python, {editor_script, "palettes", (out / "palettes").string(), out.string()}, work.path);
    ASSERT_EQ(check.exit_status, 0) << check.err;
    EXPECT_NE(check.out.find(", " + std::to_string(sample_reading().pictures.size()) + " pictures"), std::string::npos)
        << check.out;

    const int shared = pictures_sharing_a_palette().first;
    ASSERT_GE(shared, 0);
    const std::vector<int> together = shown_with(out / "palettes" / "index.tsv", shared);
    ASSERT_GE(together.size(), 2u);
    const std::string stem = bitmap_name(together.front()).substr(0, 7);
    // Entry 9 made (8, 16, 248) in each form in turn: every picture that shows the palette changes.
    std::array<std::uint8_t, 512> want = sample_picture(shared).palette;
    // 8, 16 and 248 shifted down by 3 are 1, 2 and 31, which gives 0x7C41.
    const unsigned value = 1 | 2 << 5 | 31 << 10;
    want[18] = static_cast<std::uint8_t>(value);
    // Entry 9 lies at bytes 18 and 19. Its bit 15 is carried over from the old value, because
    // palette files hold colours only: the high byte is 0x7C, or 0xFC where the bit was set. The
    // old bit is read from byte 19 before this line overwrites it.
    want[19] = static_cast<std::uint8_t>(value >> 8 | (entry(want, 9) & 0x8000) >> 8);
    std::map<int, std::array<std::uint8_t, 512>> palettes;
    for (const int n : together) palettes[n] = want;
    for (const char* extension : {".pal", ".gpl", ".act"}) {
        SCOPED_TRACE(extension);
        const fs::path folder = work.path / extension;
        fs::create_directories(folder / "palettes");
        ByteVector bytes = read_file(out / "palettes" / (stem + extension));
        if (std::string(extension) == ".act") {
            // An .act file has three bytes an entry, red first, so entry 9 starts at 27.
            bytes[27] = 8, bytes[28] = 16, bytes[29] = 248;
        } else {
            std::string text(bytes.begin(), bytes.end());
            const std::string old_line = std::string(extension) == ".pal" ? "\r\n" : "\tIndex 9\n";
            std::size_t at = 0;
            if (std::string(extension) == ".pal") {
                // Three header lines and entries 0 to 8 come first, so twelve line ends are
                // skipped to reach entry 9.
                for (int line = 0; line < 12; ++line) at = text.find("\r\n", at) + 2;
                text.replace(at, text.find("\r\n", at) - at, "8 16 248");
            } else {
                // The newline at the end of the pattern keeps "Index 9" from matching "Index 90".
                // The colour is the text between the start of that line and the tab.
                const std::size_t end = text.find(old_line);
                const std::size_t start = text.rfind('\n', end) + 1;
                text.replace(start, end - start, "  8  16 248");
            }
            bytes.assign(text.begin(), text.end());
        }
        write_file(folder / "palettes" / (stem + extension), bytes);
        const ByteVector packed = pack_sample(folder);  // a folder of palettes only
        ASSERT_FALSE(packed.empty());
        expect_pictures(sample_reading(), kit::read_archive(packed), {}, palettes);
    }
    // A palette file of a picture the archive lacks.
    const fs::path past = work.path / "past";
    fs::create_directories(past / "palettes");
    // The odd mix of cases is deliberate: the expected message complains about the missing picture
    // DATAF00 and not about the spelling, and repeats the file's name as it is on disk.
    fs::copy_file(out / "palettes" / (stem + ".pal"), past / "palettes" / "dataf00.PAL");
    std::string past_err;
    EXPECT_TRUE(pack_sample(past, {}, &past_err).empty());
    EXPECT_EQ(past_err, "dat2bmp: palettes/dataf00.PAL: the archive has no picture DATAF00\n");

    // Two forms of one palette that differ, and a picture file that changes it otherwise.
    const fs::path both = work.path / "both";
    fs::create_directories(both / "palettes");
    // The edited .pal comes from the folder the loop left behind, the .gpl from the untouched
    // extraction, so the two differ in entry 9.
    fs::copy_file(work.path / ".pal" / "palettes" / (stem + ".pal"), both / "palettes" / (stem + ".pal"));
    fs::copy_file(out / "palettes" / (stem + ".gpl"), both / "palettes" / (stem + ".gpl"));
    std::string err;
    EXPECT_TRUE(pack_sample(both, {}, &err).empty());
    EXPECT_EQ(err, "dat2bmp: palettes/" + stem + ".pal and palettes/" + stem +
                       ".gpl are one palette but hold different colours; make them the same or keep one of them\n");
    // With the .gpl gone the two forms no longer conflict, and the next refusal can only come from
    // the palette file against the picture.
    fs::remove(both / "palettes" / (stem + ".gpl"));
    ByteVector picture = read_file(picture_file(out, together.back(), "BMP"));
    picture[54 + 4 * 9] ^= 0x40;  // entry 9's blue, another way
    write_file(picture_file(both, together.back(), "BMP"), picture);
    EXPECT_TRUE(pack_sample(both, {}, &err).empty());
    EXPECT_EQ(err, "dat2bmp: chunk " + std::to_string(sample_picture(shared).chunk) + ": palettes/" + stem + " and " +
                       bitmap_name(together.back()).substr(0, 7) +
                       " change the palette they share in different ways; change it the same way in each of them, "
                       "or in one only\n");
}

TEST(EditorFiles, OneFileChangingASharedPaletteChangesItForAllWithAWarning) {
    const auto [first, second] = pictures_sharing_a_palette();
    ASSERT_GE(first, 0);
    TempFolder work;
    ASSERT_EQ(tool({"-q", "--palettes", "-o", work.path.string(), sample_path().string()}).exit_status, 0);
    const std::vector<int> together = shown_with(work.path / "palettes" / "index.tsv", first);
    ByteVector picture = read_file(picture_file(work.path, second, "BMP"));
    // Entry 3 starts at byte 66 and green is its second byte. Flipping 0x80 there flips the top
    // bit of the five, which is 16 << 5 in the 16-bit entry worked out below.
    picture[54 + 4 * 3 + 1] ^= 0x80;  // entry 3's green
    std::array<std::uint8_t, 512> want = sample_picture(second).palette;
    const unsigned value = entry(want, 3) ^ (16 << 5);
    want[6] = static_cast<std::uint8_t>(value), want[7] = static_cast<std::uint8_t>(value >> 8);
    std::map<int, std::array<std::uint8_t, 512>> palettes;
    std::string others;
    for (std::size_t k = 0, named = 0; k < together.size(); ++k) {
        palettes[together[k]] = want;
        if (together[k] == second) continue;
        ++named;
        // Builds the list as the warning words it. With four pictures on the palette the three
        // others read "A, B and C": the "and" comes when `named` + 1 reaches the size of the
        // group, which includes `second` itself. With one other there is no separator.
        others += (named == 1 ? "" : named + 1 == together.size() ? " and " : ", ") + bitmap_name(together[k]).substr(0, 7);
    }
    // Alone, and beside the unchanged files of the others.
    for (const bool with_others : {false, true}) {
        SCOPED_TRACE(with_others ? "with the other files" : "alone");
        const fs::path folder = work.path / (with_others ? "with" : "alone");
        fs::create_directories(folder);
        write_file(picture_file(folder, second, "BMP"), picture);
        // The other files still hold the old palette. They must count as unchanged and not as a
        // second, conflicting wish, so both rounds expect the same warning and the same archive
        // contents.
        if (with_others)
            for (const int n : together)
                if (n != second) fs::copy_file(picture_file(work.path, n, "BMP"), picture_file(folder, n, "BMP"));
        std::string err;
        const ByteVector packed = pack_sample(folder, {}, &err);
        ASSERT_FALSE(packed.empty()) << err;
        EXPECT_EQ(err, "warning: " + bitmap_name(second).substr(0, 7) + " changes the palette it shares with " + others +
                           ", which change" + (together.size() == 2 ? "s" : "") + " with it\n");
        expect_pictures(sample_reading(), kit::read_archive(packed), {}, palettes);
    }
}

}  // namespace

#endif
