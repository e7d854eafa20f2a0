// The gallery page built from records made by hand: palettes stored once,
// one figure per item with its facts, escaping, and the file appearing whole.
#include <gtest/gtest.h>

#include <array>
#include <regex>

#include "bitmap/output_file.h"
#include "gallery/gallery.h"
#include "test_support.h"

using namespace test_support;

namespace {

using Palette = std::array<std::uint8_t, gallery_palette_bytes>;

Palette palette_filled(std::uint8_t value) {
    Palette p;
    p.fill(value);
    return p;
}

GalleryItem picture(std::int32_t number, std::int32_t chunk, std::int32_t width, std::int32_t height) {
    GalleryItem item;
    item.number = number;
    item.chunk = chunk;
    item.width = width;
    item.height = height;
    item.layout = "plain";
    item.method = "lzss";
    item.has_file = true;
    return item;
}

GalleryItem damaged(std::int32_t number, std::int32_t chunk, std::string_view reason) {
    GalleryItem item;
    item.number = number;
    item.chunk = chunk;
    item.layout = "directory";
    item.method = "byte-pair";
    item.damage = reason;
    return item;
}

const GalleryPageFacts bmp_page{"/out/", "DATA", ".BMP", false};

std::string page_of(const Gallery& gallery, const GalleryPageFacts& facts = bmp_page) {
    std::string page;
    build_gallery_page(gallery, facts, page);
    return page;
}

std::vector<std::string> all_matches(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        found.push_back(it->size() > 1 ? (*it)[1].str() : it->str());
    }
    return found;
}

// The colours of a palette as the page holds them, as six hex digits each.
std::string hex_colours_of(const std::string& base64) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string hex;
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : base64) {
        bits = bits << 6 | static_cast<std::uint32_t>(digits.find(c));
        held += 6;
        if (held >= 8) {
            held -= 8;
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02x", (bits >> held) & 0xFF);
            hex += byte;
        }
    }
    return hex;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

}  // namespace

TEST(GalleryPalettes, SharedPalettesAreStoredOnceAndKeepTheirFirstIndex) {
    Gallery gallery;
    Palette almost = palette_filled(1);
    almost[gallery_palette_bytes - 1] = 2;  // differs only in the last byte
    struct Case {
        const std::uint8_t* palette;
        std::int32_t colours;
    };
    const Palette one = palette_filled(1), two = palette_filled(2);
    const Case cases[] = {{one.data(), 0}, {two.data(), 1}, {one.data(), 0}, {almost.data(), 2},
                          {nullptr, gallery_unknown}, {two.data(), 1}};
    for (const Case& c : cases) add_gallery_item(gallery, picture(0, 0, 1, 1), c.palette);
    ASSERT_EQ(gallery.items.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(gallery.items[i].colours, cases[i].colours) << i;
    EXPECT_EQ(distinct_palettes(gallery), 3u);
}

TEST(GalleryPalettes, ManyPalettesSurviveTheTableGrowing) {
    Gallery gallery;
    constexpr int count = 1000;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < count; ++i) {
            Palette p = palette_filled(0);
            p[0] = static_cast<std::uint8_t>(i);
            p[300] = static_cast<std::uint8_t>(i >> 8);
            add_gallery_item(gallery, picture(i, 0, 1, 1), p.data());
        }
    }
    EXPECT_EQ(distinct_palettes(gallery), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(gallery.items[i].colours, i);
        EXPECT_EQ(gallery.items[count + i].colours, i);
    }
    clear_gallery(gallery);
    EXPECT_TRUE(gallery.items.empty());
    EXPECT_EQ(distinct_palettes(gallery), 0u);
}

TEST(GalleryPage, EachItemShowsItsPictureOrWhyThereIsNone) {
    struct Case {
        GalleryItem item;
        const char* figure;  // a pattern the item's figure must match whole
    };
    GalleryItem set_picture = picture(26, 40, 32, 8);
    set_picture.layout = "set";
    set_picture.palette_number = 7;
    GalleryItem empty = picture(3, 5, 0, 12);
    GalleryItem unnumbered = damaged(gallery_no_number, 9, "directory outside its chunk");
    unnumbered.method = "-";
    const Case cases[] = {
        // A sprite is shown eight times larger, by a whole factor, which the
        // full-size view opens at; every image loads as it comes into view.
        {picture(0, 1, 16, 16),
         R"(<figure data-status="ok" data-layout="plain" data-number="0" data-colours="0" data-factor="8"><img src="DATA000.BMP" loading="lazy" decoding="async" width="128" height="128" alt=""><figcaption><b>DATA000.BMP</b> #0<br>chunk 1 &middot; plain<br>lzss &middot; 16&times;16 &middot; palette -</figcaption></figure>)"},
        {set_picture,
         R"(<figure data-status="ok" data-layout="set" data-number="26" data-colours="0" data-factor="4"><img src="DATA01A.BMP" loading="lazy" decoding="async" width="128" height="32" alt=""><figcaption><b>DATA01A.BMP</b> #26<br>chunk 40 &middot; set<br>lzss &middot; 32&times;8 &middot; palette 7</figcaption></figure>)"},
        // A large picture keeps its own size; the style fits it to the column.
        {picture(4095, 2, 640, 480),
         R"(<figure data-status="ok" data-layout="plain" data-number="4095" data-colours="0" data-factor="1"><img src="DATAFFF.BMP" loading="lazy" decoding="async" width="640" height="480" alt="">.*)"},
        {empty,
         R"(<figure data-status="ok" data-layout="plain" data-number="3" data-colours="0"><div class="none">no pixels</div><figcaption><b>DATA003.BMP</b> #3<br>chunk 5 &middot; plain<br>lzss &middot; 0&times;12 &middot; palette -</figcaption></figure>)"},
        {damaged(12, 7, "block data ends early"),
         R"(<figure class="damaged" data-status="damaged" data-layout="directory" data-number="12"><div class="none">block data ends early</div><figcaption><b>DATA00C.BMP</b> not written #12<br>chunk 7 &middot; directory<br>byte-pair &middot; size - &middot; palette -</figcaption></figure>)"},
        {unnumbered,
         R"(<figure class="damaged" data-status="damaged" data-layout="directory"><div class="none">directory outside its chunk</div><figcaption><b>item without a number</b><br>chunk 9 &middot; directory<br>- &middot; size - &middot; palette -</figcaption></figure>)"},
    };
    const Palette colours = palette_filled(0);
    for (const Case& c : cases) {
        Gallery gallery;
        add_gallery_item(gallery, c.item, c.item.damage.empty() ? colours.data() : nullptr);
        const std::string page = page_of(gallery);
        const std::vector<std::string> figures = all_matches(page, "<figure[ >][^\n]*");
        ASSERT_EQ(figures.size(), 1u) << c.figure;
        EXPECT_TRUE(std::regex_match(figures[0], std::regex(c.figure))) << figures[0];
        EXPECT_EQ(count_of(page, "<img src="), c.item.damage.empty() && c.item.width > 0 ? 1u : 0u);
    }
}

TEST(GalleryPage, ItemsKeepTheirOrderInOneSectionPerChunk) {
    Gallery gallery;
    const Palette colours = palette_filled(3);
    const std::int32_t chunks[] = {0, 0, 4, 4, 4, 9, 12, 12};
    std::int32_t number = 0;
    for (const std::int32_t chunk : chunks) {
        if (chunk == 9) {
            add_gallery_item(gallery, damaged(gallery_no_number, chunk, "block too large"), nullptr);
        } else {
            add_gallery_item(gallery, picture(number++, chunk, 8, 8), colours.data());
        }
    }
    const std::string page = page_of(gallery);
    EXPECT_EQ(all_matches(page, "<h2>chunk ([0-9]+)"), (std::vector<std::string>{"0", "4", "9", "12"}));
    EXPECT_EQ(count_of(page, "<section>"), 4u);
    EXPECT_EQ(count_of(page, "</section>"), 4u);
    EXPECT_EQ(all_matches(page, "data-number=\"([0-9]+)\""),
              (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6"}));
    // The unnumbered item stands where it occurred, between pictures 4 and 5.
    EXPECT_LT(page.find("data-number=\"4\""), page.find("block too large</div>"));
    EXPECT_GT(page.find("data-number=\"5\""), page.find("block too large</div>"));
    // The count the filters keep up to date is there before any script runs.
    EXPECT_NE(page.find("7 pictures, 1 damaged items, 1 palettes. <span id=\"shown\">8 of 8 items shown</span>"),
              std::string::npos);
    EXPECT_NE(page.find("<main data-prefix=\"DATA\">"), std::string::npos);
    // The layout filter offers each layout once, in the order they occur.
    EXPECT_NE(page.find("<select id=\"layout\"><option>all</option><option>plain</option><option>directory</option>"
                        "</select>"),
              std::string::npos);
}

TEST(GalleryPage, PalettesAreWrittenOnceAsTheFilesExpandTheirColours) {
    Palette colours = palette_filled(0);
    const std::uint16_t entries[][2] = {{0, 0x001F}, {1, 0x03E0}, {2, 0x7C00}, {3, 0xFFFF}, {255, 0x0421}};
    for (const auto& e : entries) {
        colours[2 * e[0]] = static_cast<std::uint8_t>(e[1]);
        colours[2 * e[0] + 1] = static_cast<std::uint8_t>(e[1] >> 8);
    }
    Gallery gallery;
    for (int i = 0; i < 5; ++i) add_gallery_item(gallery, picture(i, 0, 4, 4), colours.data());
    struct Case {
        bool full_range;
        const char* first_four;
        const char* last;
    };
    const Case cases[] = {{false, "f80000" "00f800" "0000f8" "f8f8f8", "080808"},
                          {true, "ff0000" "00ff00" "0000ff" "ffffff", "080808"}};
    for (const Case& c : cases) {
        const std::string page = page_of(gallery, {"/out/", "DATA", ".BMP", c.full_range});
        const std::vector<std::string> palettes = all_matches(page, "\"([A-Za-z0-9+/]{1024})\"");
        ASSERT_EQ(palettes.size(), 1u);
        const std::string colours_shown = hex_colours_of(palettes[0]);
        ASSERT_EQ(colours_shown.size(), 256u * 6);
        EXPECT_EQ(colours_shown.substr(0, 24), c.first_four);
        EXPECT_EQ(colours_shown.substr(24, 6), "000000");
        EXPECT_EQ(colours_shown.substr(255 * 6), c.last);
        EXPECT_EQ(count_of(page, "data-colours=\"0\""), 5u);
    }
}

TEST(GalleryPage, PngPicturesAreNamedAsTheirFiles) {
    Gallery gallery;
    const Palette colours = palette_filled(0);
    add_gallery_item(gallery, picture(171, 3, 10, 20), colours.data());
    const std::string page = page_of(gallery, {"C:\\PICS\\", "DATA", ".PNG", false});
    EXPECT_NE(page.find("<img src=\"DATA0AB.PNG\""), std::string::npos);
    EXPECT_NE(page.find("<b>DATA0AB.PNG</b> #171"), std::string::npos);
    EXPECT_EQ(page.find(".BMP"), std::string::npos);
}

TEST(GalleryPage, TheFolderIsEscapedWhereverItIsShown) {
    struct Case {
        std::string folder;
        std::string shown;
    };
    const Case cases[] = {
        {"/tmp/<script>alert(1)</script>/", "/tmp/&lt;script&gt;alert(1)&lt;/script&gt;/"},
        {"a&b \"c\" 'd'/", "a&amp;b &quot;c&quot; &#39;d&#39;/"},
        {std::string("x\n\ty\x7f\x01z/"), "xyz/"},
        {"", "."},
    };
    for (const Case& c : cases) {
        Gallery gallery;
        const std::string page = page_of(gallery, {c.folder, "DATA", ".BMP", false});
        EXPECT_NE(page.find("<title>dat2bmp: 0 items in " + c.shown + "</title>"), std::string::npos) << c.folder;
        EXPECT_NE(page.find("<h1>dat2bmp: pictures in " + c.shown + "</h1>"), std::string::npos) << c.folder;
        if (c.folder.find('<') != std::string::npos) {
            EXPECT_EQ(page.find(c.folder), std::string::npos);
        }
    }
}

TEST(GalleryFile, AppearsWholeUnderItsNameAndReplacesAnOldOne) {
    TempFolder folder;
    const std::string prefix = (folder.path / "").string();
    write_file(folder.path / "DATA.HTML", ByteVector(50000, 'x'));
    Gallery gallery;
    const Palette colours = palette_filled(0);
    add_gallery_item(gallery, picture(0, 0, 2, 2), colours.data());
    std::string page;
    prepare_output_files(prefix);
    ASSERT_TRUE(write_gallery(gallery, {prefix, "DATA", ".BMP", false}, page));
    const ByteVector written = read_file(folder.path / "DATA.HTML");
    EXPECT_EQ(std::string(written.begin(), written.end()), page);
    EXPECT_NE(page.find("<img src=\"DATA000.BMP\""), std::string::npos);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"DATA.HTML"});
}

TEST(GalleryFile, AFolderThatCannotTakeItGivesTheCreateMessage) {
    TempFolder folder;
    const std::string missing = (folder.path / "missing" / "").string();
    Gallery gallery;
    std::string page;
    prepare_output_files(missing);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(write_gallery(gallery, {missing, "DATA", ".BMP", false}, page));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "file create errror.[" + missing + "DATA.HTML]\n");

    // A folder in the page's place: the temporary file is written, the rename
    // fails, and nothing is left behind.
    std::filesystem::create_directory(folder.path / "DATA.HTML");
    const std::string prefix = (folder.path / "").string();
    prepare_output_files(prefix);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(write_gallery(gallery, {prefix, "DATA", ".BMP", false}, page));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "file create errror.[" + prefix + "DATA.HTML]\n");
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

#ifndef _WIN32
#include "process_runner.h"
#include "sample_fixture.h"

namespace {

struct ArchiveOnDisk {
    TempFolder folder;
    explicit ArchiveOnDisk(const ByteVector& data) { write_file(path(), data); }
    std::string path() const { return (folder.path / "DATA.DAT").string(); }
};

std::string page_in(const std::filesystem::path& folder) {
    const ByteVector bytes = read_file(folder / "DATA.HTML");
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(GalleryRun, ThePageShowsEveryPictureTheRunWrote) {
    const ArchiveOnDisk sample(sample_archive().data);
    for (const bool png : {false, true}) {
        ToolCopy tool;
        std::vector<std::string> arguments = {"--gallery", sample.path()};
        if (png) arguments.insert(arguments.begin(), "--png");
        const ProcessResult r = tool.run(arguments);
        ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, complete_run_output());
        if (!png) expect_untouched_pictures(tool.folder.path, {});
        const std::string page = page_in(tool.folder.path);
        EXPECT_EQ(count_of(page, "<figure "), sample_archive().pictures.size());
        const std::vector<std::string> sources = all_matches(page, "<img src=\"([A-Z0-9.]+)\"");
        std::size_t with_pixels = 0;
        for (const auto& p : sample_archive().pictures) with_pixels += p.width > 0 && p.height > 0;
        EXPECT_EQ(sources.size(), with_pixels);
        for (const std::string& name : sources) {
            EXPECT_TRUE(std::filesystem::exists(tool.folder.path / name)) << name;
            EXPECT_EQ(name.substr(name.size() - 4), png ? ".PNG" : ".BMP");
        }
        // Nothing else beside the pictures: no temporary file left.
        const std::vector<std::string> names = tool.written();
        EXPECT_EQ(std::count(names.begin(), names.end(), "DATA.HTML"), 1);
        EXPECT_EQ(names.size(), sources.size() + 1 + (png ? 0 : sample_archive().pictures.size() - with_pixels));
    }
    // Without the option there is no page.
    ToolCopy plain;
    ASSERT_EQ(plain.run({sample.path()}).exit_status, 0);
    EXPECT_FALSE(std::filesystem::exists(plain.folder.path / "DATA.HTML"));
}

TEST(GalleryRun, ACompletedRunShowsItsDamageAndAStoppedOneWritesNoPage) {
    // Zeros over a split picture's chunk: a numbered picture that is damaged.
    ByteVector damaged = sample_archive().data;
    const kit::ChunkSpan& split = sample_archive().chunks[12];
    std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(split.offset), split.length, 0);
    const ArchiveOnDisk damaged_archive(damaged);
    ToolCopy tool;
    const ProcessResult r = tool.run({damaged_archive.path(), "--gallery"});
    EXPECT_EQ(r.exit_status, 2) << r.err;
    const std::string page = page_in(tool.folder.path);
    const std::string number = std::to_string(split.first_picture);
    EXPECT_TRUE(std::regex_search(page, std::regex("<figure class=\"damaged\" data-status=\"damaged\" "
                                                   "data-layout=\"split\" data-number=\"" + number +
                                                   "\"><div class=\"none\">record outside its block</div>")));
    EXPECT_EQ(count_of(page, "data-status=\"damaged\""), 1u);
    EXPECT_EQ(count_of(page, "<figure "), sample_archive().pictures.size());

    // An archive that ends inside a chunk stops the run: no page, and an
    // earlier run's page is left as it was.
    const ByteVector cut(sample_archive().data.begin(), sample_archive().data.begin() + 3 * 1024 * 1024);
    const ArchiveOnDisk short_archive(cut);
    for (const bool earlier_page : {false, true}) {
        ToolCopy stopped;
        if (earlier_page) write_file(stopped.folder.path / "DATA.HTML", ByteVector{'o', 'l', 'd'});
        const ProcessResult s = stopped.run({"--gallery", short_archive.path()});
        EXPECT_EQ(s.exit_status, 1);
        EXPECT_NE(s.out.find("archive ends in chunk"), std::string::npos) << s.out;
        EXPECT_EQ(std::filesystem::exists(stopped.folder.path / "DATA.HTML"), earlier_page);
        if (earlier_page) {
            EXPECT_EQ(page_in(stopped.folder.path), "old");
        }
    }
}

TEST(GalleryRun, APageThatCannotBeWrittenFailsTheRun) {
    const ArchiveOnDisk sample(sample_archive().data);
    ToolCopy tool;
    std::filesystem::create_directory(tool.folder.path / "DATA.HTML");
    const ProcessResult r = tool.run({sample.path(), "--gallery"});
    EXPECT_EQ(r.exit_status, 1);
    const std::string page = "DATA.HTML";  // in the working folder
    EXPECT_EQ(r.out, complete_run_output() + "file create errror.[" + page + "]\n");
    expect_untouched_pictures(tool.folder.path, {});
}
#endif
