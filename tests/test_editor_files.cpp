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

ProcessResult tool(const std::vector<std::string>& arguments) {
    return run_process(DAT2BMP_EXE, arguments, fs::temp_directory_path());
}

fs::path sample_path() { return sample_folder() / "DATA.DAT"; }

const kit::ArchiveReading& sample_reading() {
    static const kit::ArchiveReading reading = kit::read_archive(sample_archive().data);
    return reading;
}

kit::ArchiveReading reading_of(const fs::path& archive) { return kit::read_archive(read_file(archive)); }

unsigned entry(const std::array<std::uint8_t, 512>& palette, std::size_t i) {
    return palette[2 * i] | palette[2 * i + 1] << 8;
}

// The colour extraction shows for an entry (plain shift): its low 15 bits.
unsigned colour_of(const std::array<std::uint8_t, 512>& palette, std::size_t i) { return entry(palette, i) & 0x7FFF; }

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
    return p.width >= 12 && p.height >= 6 && !span.has(kit::Feature::overshoot) &&
           !span.has(kit::Feature::exact_end) && span.length - span.content_bytes >= 8192;
}

// Pictures the round trips take: one whose used indices share their colour
// with another index of another bit 15, one of a picture set whose palette
// other pictures share, and a plain split picture; each of another chunk.
std::vector<int> chosen_pictures() {
    const auto& pictures = sample_reading().pictures;
    std::vector<int> chosen;
    std::set<int> chunks;
    const auto take = [&](auto wanted) {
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
    throw std::runtime_error("no picture " + std::to_string(number));
}

struct Extraction {
    TempFolder folder;
    fs::path bmp() const { return folder.path / "bmp"; }
    fs::path png() const { return folder.path / "png"; }
};
const Extraction& extraction() {
    static Extraction e;
    static const bool done = [] {
        for (const auto& [folder, options] : {std::pair{e.bmp(), std::vector<std::string>{}},
                                              std::pair{e.png(), std::vector<std::string>{"--png"}}}) {
            std::vector<std::string> arguments = options;
            arguments.insert(arguments.end(), {"-q", "-o", folder.string(), sample_path().string()});
            const ProcessResult r = tool(arguments);
            if (r.exit_status != 0) ADD_FAILURE() << "extraction failed: " << r.err;
        }
        return true;
    }();
    (void)done;
    return e;
}

fs::path picture_file(const fs::path& folder, int number, const char* extension) {
    std::string name = bitmap_name(number);
    return folder / (name.substr(0, name.size() - 3) + extension);
}

// Packs `folder` into the sample; the new archive, or empty on failure.
ByteVector pack_sample(const fs::path& folder, const std::vector<std::string>& options = {},
                       std::string* err = nullptr, const fs::path& archive = sample_path()) {
    TempFolder out;
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"--pack", folder.string(), "-o", out.path.string(), archive.string()});
    const ProcessResult r = tool(arguments);
    if (err != nullptr) *err = r.err;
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
    ASSERT_EQ(before.pictures.size(), after.pictures.size());
    for (std::size_t i = 0; i < before.pictures.size(); ++i) {
        const int number = before.pictures[i].number;
        const auto pixels = new_pixels.find(number);
        const auto palette = new_palettes.find(number);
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
    for (int i = 255; i >= 0; --i)
        if (colour_of(p.palette, static_cast<std::size_t>(i)) == colour) lowest = i;
    EXPECT_GE(lowest, 0);
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            std::uint8_t& index = pixels[static_cast<std::size_t>(y * p.width + x)];
            if (colour_of(p.palette, index) != colour) index = static_cast<std::uint8_t>(lowest);
        }
    return pixels;
}

// A colour of the picture's palette that more than one entry holds (or entry 5's).
unsigned shared_colour(const kit::FoundPicture& p) {
    for (std::size_t a = 0; a < 256; ++a)
        for (std::size_t b = a + 1; b < 256; ++b)
            if (colour_of(p.palette, a) == colour_of(p.palette, b)) return colour_of(p.palette, a);
    return colour_of(p.palette, 5);
}

std::string rgb_text(unsigned colour) {
    return std::to_string((colour & 31) << 3) + " " + std::to_string((colour >> 5 & 31) << 3) + " " +
           std::to_string((colour >> 10 & 31) << 3);
}

// What the editor wrote is no longer the extraction's palette at the
// extraction's indices: pack must take it by colour.
void expect_read_by_colour(const fs::path& folder) {
    for (const auto& file : fs::directory_iterator(folder)) {
        if (!file.is_regular_file()) continue;
        const std::optional<std::int32_t> number = picture_number_of(file.path().filename().string());
        ASSERT_TRUE(number) << file.path();
        PictureImage image;
        std::string error;
        ASSERT_TRUE(read_picture_file(file.path().string(), image, error)) << file.path() << ": " << error;
        PaletteLookup lookup;
        prepare_lookup(lookup, sample_picture(*number).palette.data(), {});
        EXPECT_FALSE(reads_by_index(image, lookup)) << file.path() << " keeps the palette as extracted";
    }
}

void run_ok(const fs::path& program, const std::vector<std::string>& arguments) {
    const ProcessResult r = run_process(program, arguments, fs::temp_directory_path());
    ASSERT_EQ(r.exit_status, 0) << program << ": " << r.err;
}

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
        const fs::path folder = work.path / std::to_string(&save - saves);
        fs::create_directories(folder);
        for (const int n : chosen) {
            const fs::path in = picture_file(extraction().bmp(), n, "BMP");
            const fs::path pal = work.path / ("palette-" + std::to_string(n) + ".png");
            run_ok(convert, {in.string(), "-unique-colors", pal.string()});
            std::vector<std::string> arguments;
            for (std::string a : save.steps) {
                if (a == "IN") a = in.string();
                if (a == "PAL") a = pal.string();
                const std::size_t out = a.find("OUT");
                if (out != std::string::npos) a.replace(out, 4, picture_file(folder, n, "").string());
                arguments.push_back(a);
            }
            run_ok(convert, arguments);
        }
        expect_read_by_colour(folder);
        EXPECT_EQ(pack_sample(folder), sample_archive().data);
    }
    // A rectangle painted in a colour two entries share, saved as true colour.
    const kit::FoundPicture& p = sample_picture(chosen[0]);
    const unsigned colour = shared_colour(p);
    const fs::path folder = work.path / "painted";
    fs::create_directories(folder);
    const std::string fill = "rgb(" + rgb_text(colour) + ")";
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
    EXPECT_TRUE(pack_sample(folder, {}, &err).empty()) << "full-range colours taken for plain ones";
    EXPECT_EQ(pack_sample(folder, {"--full-range"}), sample_archive().data);

    // A painted rectangle, in the set picture.
    const kit::FoundPicture& p = sample_picture(chosen[1]);
    const unsigned colour = shared_colour(p);
    const fs::path painted_folder = work.path / "painted";
    fs::create_directories(painted_folder);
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
// and exported as a grey PNG.
TEST(EditorFiles, GimpRgbCompactedAndGreyGoBackExactly) {
    REQUIRE_TOOL(gimp, "gimp");
    const std::vector<int> chosen = chosen_pictures();
    TempFolder work;
    // The grey archive: the split picture's palette made a ramp of greys
    // through a palette file (8 entries a grey).
    const int grey = chosen[2];
    fs::create_directories(work.path / "grey-pack" / "palettes");
    std::string pal = "JASC-PAL\r\n0100\r\n256\r\n";
    for (int i = 0; i < 256; ++i) {
        const std::string level = std::to_string(i / 8 << 3);
        pal += level + " " + level + " " + level + "\r\n";
    }
    write_file(work.path / "grey-pack" / "palettes" / (bitmap_name(grey).substr(0, 7) + ".pal"),
               ByteVector(pal.begin(), pal.end()));
    const ByteVector grey_archive = pack_sample(work.path / "grey-pack");
    ASSERT_FALSE(grey_archive.empty());
    fs::create_directories(work.path / "grey");
    write_file(work.path / "grey" / "DATA.DAT", grey_archive);
    ASSERT_EQ(tool({"-q", "-o", (work.path / "grey").string(), (work.path / "grey" / "DATA.DAT").string()}).exit_status, 0);

    for (const char* f : {"rgb", "compact", "grey-bmp", "grey-png"}) fs::create_directories(work.path / f);
    std::string script = "(define (save image file) (gimp-file-save RUN-NONINTERACTIVE image "
                         "(car (gimp-image-get-active-drawable image)) file file))"
                         "(define (load file) (car (gimp-file-load RUN-NONINTERACTIVE file file)))";
    for (const int n : {chosen[0], chosen[1]}) {
        const std::string in = picture_file(extraction().bmp(), n, "BMP").string();
        script += "(let ((image (load \"" + in + "\"))) (gimp-image-convert-rgb image) (save image \"" +
                  picture_file(work.path / "rgb", n, "BMP").string() +
                  "\") (gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 256 FALSE "
                  "TRUE \"\") (save image \"" +
                  picture_file(work.path / "compact", n, "PNG").string() + "\"))";
    }
    script += "(let ((image (load \"" + picture_file(work.path / "grey", grey, "BMP").string() +
              "\"))) (gimp-message (string-append \"base type \" (number->string (car (gimp-image-base-type image))))) (save image \"" +
              picture_file(work.path / "grey-bmp", grey, "BMP").string() + "\") (save image \"" +
              picture_file(work.path / "grey-png", grey, "PNG").string() + "\"))";
    const ProcessResult r = run_process(gimp, {"-i", "-b", script, "-b", "(gimp-quit 0)"}, work.path);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Base type 1 is GIMP's greyscale: the grey picture was opened as one.
    EXPECT_NE((r.out + r.err).find("base type 1\n"), std::string::npos) << r.out << r.err;
    const ByteVector png = read_file(picture_file(work.path / "grey-png", grey, "PNG"));
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png[25], 0) << "GIMP's PNG of the grey picture is not greyscale";

    for (const char* f : {"rgb", "compact"}) expect_read_by_colour(work.path / f);
    EXPECT_EQ(pack_sample(work.path / "rgb"), sample_archive().data);
    EXPECT_EQ(pack_sample(work.path / "compact"), sample_archive().data);
    EXPECT_EQ(pack_sample(work.path / "grey-bmp", {}, nullptr, work.path / "grey" / "DATA.DAT"), grey_archive);
    EXPECT_EQ(pack_sample(work.path / "grey-png", {}, nullptr, work.path / "grey" / "DATA.DAT"), grey_archive);
}

}  // namespace

#endif
