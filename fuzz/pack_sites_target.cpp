// Fuzz target for the way back: the input is one chunk's bytes, read as the
// chunk whose number the first byte selects (a byte no layout reads: a block
// header's first byte or an unread directory byte), so that every layout and
// palette map is reached.
//
// One whole picture of the chunk, picked by the input's last bytes, gets one
// pixel changed in a bitmap file written by the kit's own writer; pack puts
// that file back into the chunk. When pack takes it, extracting the new chunk
// must give the intended edit: the changed picture as edited, every other
// item exactly as before. When pack refuses, it must say why.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/archive_walk.h"
#include "driver/chunk_tables.h"
#include "fuzz_run_state.h"
#include "seen_items.h"
#include "kit/reference_bmp.h"
#include "pack/pack_archive.h"
#include "pack/picture_sites.h"

using fuzz::require;

namespace {

// One chunk of each layout and of each palette map.
constexpr std::size_t chunk_numbers[] = {0, 145, 153, 185, 187, 350, 351, 353, 355, 356};

std::vector<SeenItem>* seen = nullptr;

void keep_item(const PictureFacts&, std::int32_t number, std::optional<Damage> damage, const PictureView* picture) {
    seen->push_back(seen_item(number, damage, picture));
}

std::vector<SeenItem> extract(std::size_t number, Bytes chunk) {
    std::vector<SeenItem> items;
    seen = &items;
    fuzz::start_input(0, keep_item);
    handle_chunk(number, chunk, chunk_sectors, name_prefix);
    fuzz::check_work(chunk.size(), fuzz::output_bytes, 32, block_buffer_bytes);
    seen = nullptr;
    return items;
}

// The bitmap file of `picture` with pixel `pixel` given the next index; the
// edited pixels in `edited`.
std::vector<std::uint8_t> edited_file(const SeenItem& picture, std::size_t pixel, std::vector<std::uint8_t>& edited) {
    edited = picture.pixels;
    edited[pixel] = static_cast<std::uint8_t>(edited[pixel] + 1);
    return kit::reference_bmp(picture.width, picture.height, edited,
                              std::span<const std::uint8_t, palette_bytes>(picture.palette.data(), palette_bytes));
}

std::string temporary_file_path() {
    return "/tmp/fuzz-pack-" + std::to_string(::getpid()) + ".bmp";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > read_buffer_bytes || size < 3) return -1;  // not a chunk: keep it out of the corpus
    const Bytes chunk(data, size);
    const std::size_t number = chunk_numbers[data[0] % std::size(chunk_numbers)];
    const std::vector<SeenItem> before = extract(number, chunk);

    // The whole pictures with pixels, one picked by the last two bytes.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (!before[i].damaged && before[i].number >= 0 && !before[i].pixels.empty()) candidates.push_back(i);
    if (candidates.empty()) return 0;
    const SeenItem& target = before[candidates[data[size - 1] % candidates.size()]];
    const std::size_t pixel = (std::size_t{data[size - 2]} * 7919) % target.pixels.size();
    std::vector<std::uint8_t> intended;
    const std::vector<std::uint8_t> file = edited_file(target, pixel, intended);

    const std::string path = temporary_file_path();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    require(f != nullptr && std::fwrite(file.data(), 1, file.size(), f) == file.size() && std::fclose(f) == 0);
    PictureFiles files;
    files.paths.resize(static_cast<std::size_t>(target.number) + 1);
    files.names.resize(files.paths.size());
    files.paths.back() = path;
    files.names.back() = picture_stem(target.number) + ".BMP";
    files.count = 1;

    static PackWork work;
    std::vector<std::uint8_t> out(chunk.begin(), chunk.end());
    PackSummary summary;
    std::string error;
    std::int32_t next_number = 0;
    work_counters = {};
    const bool packed = pack_one_chunk(number, chunk, out, next_number, files, false, work, summary, error);
    // Pack's walk, held like extraction's: to the chunk and the file read
    // and the chunk written, beyond one block that fills the block buffer.
    fuzz::check_work(chunk.size() + file.size(), out.size(), 32, block_buffer_bytes);
    std::remove(path.c_str());
    if (!packed) {
        require(!error.empty(), "pack failed without a message");
        return 0;
    }
    require(summary.replaced == 1 && summary.unchanged == 0, "pack's summary is not one picture replaced");

    const std::vector<SeenItem> after = extract(number, out);
    require(after.size() == before.size(), "the packed chunk holds another count of items");
    for (std::size_t i = 0; i < before.size(); ++i) {
        const SeenItem& was = before[i];
        const SeenItem& now = after[i];
        require(now.number == was.number && now.damaged == was.damaged, "an item's number or damage changed");
        require(now.width == was.width && now.height == was.height && now.palette == was.palette,
                "a picture's size or palette changed");
        require(now.pixels == (was.number == target.number ? intended : was.pixels), "a picture's pixels differ");
    }
    return 0;
}
