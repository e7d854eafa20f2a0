// Fuzz target for the pack walk that finds where each picture's bytes lie:
// the input is one chunk's bytes, read as the chunk whose number the first
// byte selects (a byte no layout reads: a block header's first byte or an
// unread directory byte), so that every layout and palette map is reached.
//
// It checks that every block lies inside the chunk, every picture found
// whole lies inside the bytes its block decodes to, and that the pictures
// are numbered as extraction numbers them: the walk must name a picture
// exactly where extraction writes one.

#include <cstdint>
#include <vector>

#include "decode/decode_block.h"
#include "driver/archive_walk.h"
#include "driver/chunk_tables.h"
#include "fuzz_run_state.h"
#include "layouts/records.h"
#include "pack/picture_sites.h"

using fuzz::require;

namespace {

// One chunk of each layout and of each palette map.
constexpr std::size_t chunk_numbers[] = {0, 145, 153, 185, 187, 350, 351, 353, 355, 356};

bool inside(std::size_t at, std::size_t count, std::size_t size) { return at <= size && count <= size - at; }

void check_sites(Bytes chunk, const ChunkSites& sites, std::vector<std::uint8_t>& scratch) {
    for (const BlockSite& block : sites.blocks) {
        require(block.at < chunk.size() || (block.at == 0 && chunk.empty()));
        if (block.decoded) require(inside(block.at, block.consumed, chunk.size()));
    }
    for (const PictureSite& site : sites.pictures) {
        require(site.block < sites.blocks.size());
        const BlockSite& block = sites.blocks[site.block];
        if (site.damaged) continue;
        require(block.decoded);
        const DecodedBlock decoded = decode_block(chunk.subspan(block.at), scratch);
        const auto produced = static_cast<std::size_t>(decoded.produced);
        require(site.width * site.height <= picture_buffer_bytes);
        require(site.left.width + site.right.width == site.width);
        require(inside(site.left.at, site.left.width * site.height, produced));
        require(inside(site.right.at, site.right.width * site.height, produced));
        require(inside(site.palette_at, palette_bytes, produced));
        require(block.read_end <= produced);
    }
    if (sites.layout == Layout::directory) require(sites.slot_blocks.size() == sites.pictures.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > read_buffer_bytes) return -1;  // not a chunk: keep it out of the corpus
    static std::vector<std::uint8_t> scratch(block_buffer_bytes);
    static ChunkSites sites;
    const Bytes chunk(data, size);
    const std::size_t number = chunk_numbers[(size == 0 ? 0 : data[0]) % std::size(chunk_numbers)];

    locate_pictures(number, chunk, 0, scratch, sites);
    check_sites(chunk, sites, scratch);

    fuzz::start_input();
    handle_chunk(number, chunk, chunk_sectors, name_prefix);
    require(run.picture_counter == sites.next_number);
    return 0;
}
