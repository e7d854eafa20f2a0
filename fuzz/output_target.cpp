// Fuzz target for the output layer: pictures and damaged items, with facts
// and pixels of the fuzzer's making, handed over as the layout handlers hand
// them, written as BMP or PNG files into a folder of their own (emptied after
// every input) or listed as the inventory.
//
// Input: a settings byte (bit 0: PNG, bit 1: the inventory, bit 2: full-range
// colours, bit 3: the gallery page, for files), a byte that sets the first picture number (below 128: that
// number; else so many numbers before the end of the names), then up to 16
// items of a 10-byte header (item kind and layout, method; chunk, 16 bits;
// palette number, 0xFF for none; damage; width and height, 16 bits each)
// followed by the picture's pixels and its 512-byte palette, taken from
// the input as far as it goes (a picture is cut to the rows the input holds).
//
// Checked: every BMP file is byte for byte the test kit's bitmap of the
// picture (read back with the tool's reader with full-range colours), every
// PNG file reads back as the picture, a picture without pixels gets no PNG,
// a damaged picture's stale file of an earlier run is gone, the folder holds
// no other file, the gallery page is there after a run that was not stopped
// (and only then), the run stops exactly at the first number without a name,
// and the inventory has its header and one line of as many fields per item.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "bitmap/colour_table.h"
#include "bitmap/picture_name.h"
#include "bitmap/picture_output.h"
#include "fuzz_run_state.h"
#include "kit/reference_bmp.h"
#include "picture_files/picture_file.h"

using fuzz::require;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t most_items = 16;
constexpr std::size_t item_header_bytes = 10;

enum class ItemKind : std::uint8_t { picture, damaged_picture, damaged_item };

struct Item {
    ItemKind kind = ItemKind::picture;
    PictureFacts facts;
    Damage damage = Damage::record_outside_block;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
    std::array<std::uint8_t, 512> palette{};
};

const fs::path& folder() {
    static const fs::path path = [] {
        char name[] = "/tmp/dat2bmp-fuzz-output-XXXXXX";
        require(mkdtemp(name) != nullptr);
        return fs::path(name);
    }();
    return path;
}

std::string file_name(std::int32_t number, PictureFormat format) {
    std::string name = kit::bitmap_name(number);
    if (format == PictureFormat::png) name.replace(name.size() - 3, 3, "PNG");
    return name;
}

std::vector<std::uint8_t> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Item> parse_items(const std::uint8_t* data, std::size_t size) {
    std::vector<Item> items;
    std::size_t at = 0;
    const auto take = [&](std::size_t n) {
        const std::size_t got = std::min(n, size - at);
        at += got;
        return got;
    };
    while (items.size() < most_items && size - at >= item_header_bytes) {
        const std::uint8_t* h = data + at;
        take(item_header_bytes);
        Item item;
        item.kind = static_cast<ItemKind>(h[0] % 3);
        item.facts.origin.layout = static_cast<Layout>((h[0] >> 2) % 6);
        item.facts.method = static_cast<BlockMethod>(h[1] % 3);
        item.facts.origin.chunk = h[2] | h[3] << 8;
        item.facts.palette = h[4] == 0xFF ? -1 : h[4];
        item.damage = static_cast<Damage>(h[5] % (static_cast<int>(Damage::no_palette_number) + 1));
        item.width = h[6] | h[7] << 8;
        item.height = h[8] | h[9] << 8;
        if (item.kind == ItemKind::picture) {
            // Cut to the rows the input holds, and to the picture buffer.
            const std::size_t width = static_cast<std::size_t>(item.width);
            const std::size_t rows = width == 0 ? item.height : std::min<std::size_t>(item.height, std::min(size - at, picture_buffer_bytes) / width);
            item.height = static_cast<std::int32_t>(rows);
            item.pixels.assign(data + at, data + at + width * rows);
            take(width * rows);
            const std::size_t palette = take(512);
            std::copy_n(data + at - palette, palette, item.palette.begin());
        }
        items.push_back(std::move(item));
    }
    return items;
}

// The colours a file of the picture must carry.
void check_colours(const PictureImage& image, const Item& item, bool full_range) {
    for (std::size_t i = 0; i < 256; ++i) {
        const Rgb c = palette_colour(item.palette.data(), i, full_range);
        require(image.rgb[3 * i] == c.red && image.rgb[3 * i + 1] == c.green && image.rgb[3 * i + 2] == c.blue);
    }
}

void check_picture_file(const Item& item, std::int32_t number, const OutputSettings& settings) {
    const fs::path path = folder() / file_name(number, settings.format);
    if (settings.format == PictureFormat::png && (item.width == 0 || item.height == 0)) {
        require(!fs::exists(path));
        return;
    }
    const std::vector<std::uint8_t> bytes = read_all(path);
    if (settings.format == PictureFormat::bmp && !settings.full_range) {
        require(bytes == kit::reference_bmp(item.width, item.height, item.pixels, item.palette));
        return;
    }
    PictureImage image;
    std::string error;
    const bool read = settings.format == PictureFormat::png ? read_png_bytes(bytes, image, error)
                                                            : read_bmp_bytes(bytes, image, error);
    // The reader keeps its own limits; a file it takes must be the picture.
    if (!read) {
        require(item.width == 0 || item.height == 0);
        return;
    }
    require(image.width == item.width && image.height == item.height);
    require(image.palette_entries == 256);
    require(std::equal(item.pixels.begin(), item.pixels.end(), image.pixels.begin()));
    check_colours(image, item, settings.full_range);
}

// Sends the items through the output layer; gives how many it took before
// the run stopped (all of them when it did not), and the numbers they had.
std::size_t hand_over(std::vector<Item>& items, std::vector<std::int32_t>& numbers) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        Step step = Step::go_on;
        numbers.push_back(item.kind == ItemKind::damaged_item ? no_picture_number : run.picture_counter);
        switch (item.kind) {
            case ItemKind::picture: {
                // The picture is handed over where it stands, as a handler
                // hands over the buffer it composed into.
                PictureView picture;
                picture.pixels = item.pixels.data();
                picture.width = item.width;
                picture.height = item.height;
                picture.palette = item.palette.data();
                step = output_picture(item.facts, picture);
                break;
            }
            case ItemKind::damaged_picture: step = output_damaged_picture(item.facts, item.damage); break;
            case ItemKind::damaged_item: output_damaged_item(item.facts, item.damage); break;
        }
        if (step == Step::stop_run) {
            require(numbers.back() == last_nameable_number + 1);
            return i + 1;
        }
        require(numbers.back() <= last_nameable_number);
    }
    return items.size();
}

// The inventory's lines, each checked to have as many tab-separated fields
// as the header; with `stopped`, the last line must be the message that
// stopped the run (it goes to standard output too), and is not counted.
std::size_t count_lines(const std::string& text, bool stopped) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        require(end != std::string::npos);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (stopped) {
        require(!lines.empty() && lines.back().find('\t') == std::string::npos);
        lines.pop_back();
    }
    for (const std::string& line : lines)
        require(std::count(line.begin(), line.end(), '\t') == std::count(lines[0].begin(), lines[0].end(), '\t'));
    return lines.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    fuzz::allocate_buffers();
    reset_run_counters();
    OutputSettings settings;
    settings.format = data[0] & 1 ? PictureFormat::png : PictureFormat::bmp;
    settings.kind = data[0] & 2 ? OutputKind::inventory : OutputKind::files;
    settings.full_range = (data[0] & 4) != 0;
    settings.gallery = (data[0] & 8) != 0 && settings.kind == OutputKind::files;
    settings.folder = folder().string() + "/";
    const std::int32_t first = data[1] < 128 ? data[1] : last_nameable_number + 1 - (data[1] - 128);
    std::vector<Item> items = parse_items(data + 2, size - 2);

    // Files a run before this one left under the damaged pictures' names.
    std::int32_t number = first;
    std::set<std::string> stale;
    for (const Item& item : items) {
        if (item.kind == ItemKind::damaged_item) continue;
        if (item.kind == ItemKind::damaged_picture && number <= last_nameable_number &&
            settings.kind == OutputKind::files) {
            const std::string name = file_name(number, settings.format);
            std::ofstream(folder() / name) << "stale";
            stale.insert(name);
        }
        ++number;
    }

    // The inventory goes to standard output: into a file outside the folder.
    const fs::path listing = folder().string() + ".list";
    std::fflush(stdout);
    const int saved_stdout = dup(1);
    if (settings.kind == OutputKind::inventory) require(std::freopen(listing.c_str(), "w", stdout) != nullptr);

    require(start_output(settings) == Step::go_on);
    run.picture_counter = first;
    begin_output();
    std::vector<std::int32_t> numbers;
    const std::size_t taken = hand_over(items, numbers);
    end_output();
    const bool run_stopped = taken > 0 && numbers[taken - 1] > last_nameable_number;
    if (!run_stopped) require(write_gallery_page() == Step::go_on);

    std::fflush(stdout);
    if (settings.kind == OutputKind::inventory) {
        dup2(saved_stdout, 1);
        std::ifstream in(listing, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The header and one line per item; a picture that meets the end of
        // the names has none (a damaged one is reported first).
        const bool stopped = taken > 0 && numbers[taken - 1] > last_nameable_number;
        const bool unlisted = stopped && items[taken - 1].kind == ItemKind::picture;
        require(count_lines(text, stopped) == 1 + taken - (unlisted ? 1 : 0));
        fs::remove(listing);
    }
    close(saved_stdout);

    std::set<std::string> expected;
    for (std::size_t i = 0; i < taken && settings.kind == OutputKind::files; ++i) {
        if (items[i].kind != ItemKind::picture || numbers[i] > last_nameable_number) continue;
        check_picture_file(items[i], numbers[i], settings);
        if (settings.format == PictureFormat::bmp || (items[i].width > 0 && items[i].height > 0))
            expected.insert(file_name(numbers[i], settings.format));
    }
    // Stale files of damaged pictures the run reached are gone; those past
    // its stop stay.
    for (std::size_t i = 0; i < taken; ++i)
        if (items[i].kind == ItemKind::damaged_picture) stale.erase(file_name(numbers[i], settings.format));
    std::set<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder())) found.insert(entry.path().filename().string());
    std::set<std::string> wanted = expected;
    if (settings.gallery && !run_stopped) wanted.insert(std::string(name_prefix) + ".HTML");
    wanted.insert(stale.begin(), stale.end());
    require(found == wanted);
    for (const std::string& name : found) fs::remove(folder() / name);
    return 0;
}
