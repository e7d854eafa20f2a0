// Chunks whose bytes are read twice, found by fuzzing pack: a picture set
// whose palette lies on its own picture's pixels, and one whose pixels are
// also bytes of its records. A one-pixel edit there would change what
// nobody edited (the picture's colours, or where the pictures stand), so
// pack refuses it with one line; before, it packed and extraction then gave
// other colours or other pictures than the files showed.

#include <gtest/gtest.h>

#include <optional>

#include "driver/archive_walk.h"
#include "driver/chunk_tables.h"
#include "driver/run_buffers.h"
#include "fuzz/seen_items.h"
#include "kit/reference_bmp.h"
#include "layouts/block_memo.h"
#include "pack/pack_archive.h"
#include "test_support.h"

using namespace test_support;
namespace fs = std::filesystem;

namespace {

std::vector<SeenItem>* seen = nullptr;

void keep(const PictureFacts&, std::int32_t number, std::optional<Damage> damage, const PictureView* picture) {
    seen->push_back(seen_item(number, damage, picture));
}

// Extraction of one chunk into buffers zero-filled, as the fuzz target ran it
// (records of these chunks read past their blocks' decoded bytes).
std::vector<SeenItem> extract(std::size_t chunk, Bytes bytes) {
    static RunBuffers buffers;
    std::fill_n(buffers.block.get(), block_buffer_bytes, 0);
    std::fill_n(buffers.picture.get(), picture_buffer_bytes, 0);
    const std::span<std::uint8_t> spare = memo_spare_bytes();
    std::fill(spare.begin(), spare.end(), std::uint8_t{0});
    reset_run_counters();
    std::vector<SeenItem> items;
    seen = &items;
    OutputSettings settings;
    settings.kind = OutputKind::check_only;
    settings.observer = keep;
    start_output(settings);
    run.picture_counter = 0;
    handle_chunk(chunk, bytes, chunk_sectors, name_prefix);
    seen = nullptr;
    return items;
}

}  // namespace

TEST(Pack, EditsOfBytesTheChunkReadsTwiceAreRefused) {
    const struct {
        const char* file;
        std::size_t chunk;
        const char* says;
    } cases[] = {
        {"palette-on-pixels", 153,
         "chunk 153: pixels of DATA001 lie on the palette of DATA001; changing them would change its colours too, so "
         "leave them as they are"},
        {"pixels-on-records", 153,
         "chunk 153: the edit of DATA001 changes bytes the chunk also reads as its records, which would move its "
         "pictures; leave those pixels as they are"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path found = fs::path(DAT2BMP_TESTS_DIR) / ".." / "fuzz" / "found" / "pack_sites";
        const ByteVector chunk = read_file(found / c.file);
        ASSERT_FALSE(chunk.empty());
        const std::vector<SeenItem> before = extract(c.chunk, chunk);
        // The edit the fuzz target made: one pixel of the one whole picture
        // given the next index, the file written as extraction writes it.
        ASSERT_EQ(before.size(), 2u);
        ASSERT_FALSE(before[1].damaged);
        const SeenItem& target = before[1];
        ByteVector edited = target.pixels;
        const std::size_t pixel = (std::size_t{chunk[chunk.size() - 2]} * 7919) % edited.size();
        edited[pixel] = static_cast<std::uint8_t>(edited[pixel] + 1);
        TempFolder folder;
        const fs::path file = folder.path / "DATA001.BMP";
        write_file(file, kit::reference_bmp(target.width, target.height, edited,
                                            std::span<const std::uint8_t, palette_bytes>(target.palette.data(),
                                                                                         palette_bytes)));
        PictureFiles files;
        files.paths.resize(2);
        files.names.resize(2);
        files.paths[1] = file.string();
        files.names[1] = "DATA001.BMP";
        files.count = 1;
        static PackWork work;
        ByteVector out = chunk;
        PackSummary summary;
        std::string error;
        std::int32_t next = 0;
        EXPECT_FALSE(pack_one_chunk(c.chunk, chunk, out, next, files, false, work, summary, error));
        EXPECT_EQ(error, c.says);
    }
}
