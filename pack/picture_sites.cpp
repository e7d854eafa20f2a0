#include "pack/picture_sites.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "decode/decode_block.h"
#include "driver/shared_state.h"
#include "layouts/chunk_layouts.h"
#include "layouts/records.h"

namespace {

constexpr std::size_t split_palette_at = 24;
constexpr std::size_t split_table_at = 536;
constexpr std::size_t plain_palette_at = 8;
constexpr std::size_t element_colours_at = palette_element_header_bytes;

// The furthest decoded byte the records of one block read: a block whose
// records reach past its decoded length depends on bytes its coder wrote
// beyond it.
struct Reach {
    std::size_t end = 0;
    void take(std::size_t at, std::size_t count) { end = std::max(end, at + count); }
    // Slot k of the offset table at `table`, read through read_table_entry.
    void take_slot(std::size_t table, std::size_t k) {
        take(table + offset_table_header_bytes + k * offset_slot_bytes, offset_slot_bytes);
    }
    void take_rows(std::size_t element_at, const PixelRows& rows) {
        take(element_at, picture_element_header_bytes + rows.width * rows.height);
    }
};

// A site that keeps its number but whose bytes are not known.
PictureSite damaged_site() {
    PictureSite site;
    site.damaged = true;
    return site;
}

bool too_large(std::size_t width, std::size_t height) { return width * height > picture_buffer_bytes; }

// The left and right part through slots 0 and 1 of the table at `table`,
// the right read for the left part's height.
bool locate_two_parts(Bytes block, std::size_t table, PictureSite& site, Reach& reach) {
    const std::optional<std::size_t> left_at = read_table_entry(block, table, 0);
    const std::optional<std::size_t> right_at = read_table_entry(block, table, 1);
    if (!left_at || !right_at) return false;
    reach.take_slot(table, 1);
    const std::optional<PixelRows> left = read_picture_element(block, *left_at);
    if (!left) return false;
    const std::optional<PixelRows> right = read_picture_part(block, *right_at, left->height);
    if (!right) return false;
    if (too_large(left->width + right->width, left->height)) return false;
    reach.take_rows(*left_at, *left);
    reach.take_rows(*right_at, *right);
    site.width = left->width + right->width;
    site.height = left->height;
    site.left = {*left_at + picture_element_header_bytes, left->width};
    site.right = {*right_at + picture_element_header_bytes, right->width};
    return true;
}

PictureSite locate_split(Bytes block, Reach& reach) {
    PictureSite site;
    if (!fits(block, split_palette_at, palette_bytes) || !locate_two_parts(block, split_table_at, site, reach))
        return damaged_site();
    reach.take(split_palette_at, palette_bytes);
    site.palette_at = split_palette_at;
    return site;
}

PictureSite locate_plain(Bytes block, Reach& reach) {
    if (!fits(block, plain_palette_at, palette_bytes)) return damaged_site();
    const std::optional<PixelRows> rows = read_plain_pixels(block);
    if (!rows || too_large(rows->width, rows->height)) return damaged_site();
    const std::size_t pixels_at = static_cast<std::size_t>(rows->pixels - block.data());
    reach.take(plain_palette_at, palette_bytes);
    reach.take(pixels_at - 4, 4 + rows->width * rows->height);  // the size fields, then the pixels
    PictureSite site;
    site.width = rows->width;
    site.height = rows->height;
    site.left = {pixels_at, rows->width};
    site.palette_at = plain_palette_at;
    return site;
}

PictureSite locate_split_chain_block(Bytes block, Reach& reach) {
    const std::optional<std::size_t> palette_table = read_offset_slot(block, 0);
    const std::optional<std::size_t> picture_table = read_offset_slot(block, 4);
    if (!palette_table || !picture_table) return damaged_site();
    const std::optional<std::size_t> palette_at = read_table_entry(block, *palette_table, 0);
    if (!palette_at || !read_palette_element(block, *palette_at)) return damaged_site();
    PictureSite site;
    if (!locate_two_parts(block, *picture_table, site, reach)) return damaged_site();
    reach.take(0, 2 * offset_slot_bytes);
    reach.take_slot(*palette_table, 0);
    reach.take(*palette_at, palette_element_header_bytes + palette_bytes);
    site.palette_at = *palette_at + element_colours_at;
    return site;
}

// Picture i of a set block, its pixels at `at`.
PictureSite locate_set_picture(Bytes block, std::size_t palette_table, std::size_t at, std::size_t i,
                               const PaletteMap& map, Reach& reach) {
    const std::optional<PixelRows> rows = read_picture_element(block, at);
    if (!rows) return damaged_site();
    const std::optional<std::uint8_t> number = palette_number(map, i);
    if (!number) return damaged_site();
    const std::optional<std::size_t> palette_at = read_table_entry(block, palette_table, *number);
    if (!palette_at || !read_palette_element(block, *palette_at)) return damaged_site();
    if (too_large(rows->width, rows->height)) return damaged_site();
    reach.take_rows(at, *rows);
    reach.take_slot(palette_table, *number);
    reach.take(*palette_at, palette_element_header_bytes + palette_bytes);
    PictureSite site;
    site.width = rows->width;
    site.height = rows->height;
    site.left = {at + picture_element_header_bytes, rows->width};
    site.palette_at = *palette_at + element_colours_at;
    return site;
}

struct Walk {
    std::span<const std::uint8_t> chunk;
    std::span<std::uint8_t> scratch;
    ChunkSites& sites;
};

// Decodes the block at `at`, adds it, and gives its decoded bytes (none when damaged).
std::optional<Bytes> add_block(Walk& walk, std::size_t at) {
    const DecodedBlock result = decode_block(walk.chunk.subspan(at), walk.scratch);
    BlockSite block;
    block.at = at;
    block.decoded = result.fault == DecodeFault::none;
    if (block.decoded) {
        block.consumed = static_cast<std::size_t>(result.consumed);
        block.length = header_length(walk.chunk.subspan(at));
    }
    walk.sites.blocks.push_back(block);
    if (!block.decoded) return std::nullopt;
    return Bytes(walk.scratch.data(), static_cast<std::size_t>(result.produced));
}

void add_picture(Walk& walk, PictureSite site) {
    site.number = walk.sites.next_number++;
    site.block = walk.sites.blocks.size() - 1;
    walk.sites.pictures.push_back(site);
}

void finish_block(Walk& walk, const Reach& reach) { walk.sites.blocks.back().read_end = reach.end; }

// A single split or plain block, or one block of a split chain: one picture,
// damaged when its block is. Gives the bytes the block took (0: damaged).
std::size_t locate_one_picture_block(Walk& walk, std::size_t at, PictureSite (*locate)(Bytes, Reach&),
                                     bool number_if_undecodable) {
    const std::optional<Bytes> block = add_block(walk, at);
    if (!block) {
        if (number_if_undecodable) add_picture(walk, damaged_site());
        return 0;
    }
    Reach reach;
    add_picture(walk, locate(*block, reach));
    finish_block(walk, reach);
    return walk.sites.blocks.back().consumed;
}

// A picture-set block at `at`; gives the bytes it took (0: damaged, no pictures).
std::size_t locate_set_block(Walk& walk, std::size_t at, const PaletteMap& map) {
    const std::optional<Bytes> block = add_block(walk, at);
    if (!block) return 0;
    const Bytes bytes = *block;
    const std::optional<std::size_t> palette_table = read_offset_slot(bytes, 0);
    const std::optional<std::size_t> picture_table = read_offset_slot(bytes, 4);
    const std::optional<std::size_t> count =
        picture_table ? read_trusted_count(bytes, *picture_table, *picture_table + offset_table_header_bytes,
                                           *picture_table)
                      : std::nullopt;
    Reach reach;
    if (count) {
        reach.take(0, 2 * offset_slot_bytes);
        reach.take(*picture_table, offset_table_header_bytes + *count * offset_slot_bytes);
        for (std::size_t i = 0; i < *count; ++i) {
            const std::size_t element = *read_table_entry(bytes, *picture_table, i);
            add_picture(walk, locate_set_picture(bytes, *palette_table, element, i, map, reach));
        }
    }
    finish_block(walk, reach);
    return walk.sites.blocks.back().consumed;
}

bool next_block_follows(std::span<const std::uint8_t> chunk, std::size_t position) {
    return position < chunk.size() && chunk[position] == chain_marker;
}

void locate_directory(Walk& walk) {
    const std::optional<std::size_t> count =
        read_trusted_count(walk.chunk, directory_count_at, directory_slots_at, 0);
    if (!count) return;
    ChunkSites& sites = walk.sites;
    sites.slot_count = *count;
    // Slots in the order of their offsets, so that slots of one offset share one block.
    auto& by_offset = sites.slots_by_offset;
    by_offset.clear();
    for (std::size_t k = 0; k < *count; ++k)
        by_offset.emplace_back(*read_offset_slot(walk.chunk, directory_slots_at + k * offset_slot_bytes), k);
    std::sort(by_offset.begin(), by_offset.end());

    sites.slot_blocks.assign(*count, 0);
    auto& block_picture = sites.block_pictures;
    block_picture.clear();
    for (std::size_t i = 0; i < by_offset.size(); ++i) {
        if (i == 0 || by_offset[i].first != by_offset[i - 1].first) {
            const std::optional<Bytes> block = add_block(walk, by_offset[i].first);
            Reach reach;
            block_picture.push_back(block ? locate_plain(*block, reach) : damaged_site());
            finish_block(walk, reach);
        }
        sites.slot_blocks[by_offset[i].second] = sites.blocks.size() - 1;
    }
    for (std::size_t k = 0; k < *count; ++k) {
        PictureSite site = block_picture[sites.slot_blocks[k]];
        site.number = sites.next_number++;
        site.block = sites.slot_blocks[k];
        sites.pictures.push_back(site);
    }
}

}  // namespace

std::size_t header_length(std::span<const std::uint8_t> block) {
    if (block.size() < block_header_bytes) return 0;
    const std::uint32_t length = le16(block.data() + 4) | le16(block.data() + 6) << 16;
    return length >= 0x80000000u ? 0 : length;
}

void locate_pictures(std::size_t chunk_number, std::span<const std::uint8_t> chunk, std::int32_t first_number,
                     std::span<std::uint8_t> scratch, ChunkSites& sites) {
    const ChunkHandler handler = handler_for_chunk(chunk_number);
    sites.layout = handler.layout;
    sites.blocks.clear();
    sites.pictures.clear();
    sites.slot_blocks.clear();
    sites.slot_count = 0;
    sites.first_number = sites.next_number = first_number;
    Walk walk{chunk, scratch, sites};
    const PaletteMap map = palette_map(handler.map, chunk_sectors);
    switch (handler.layout) {
        case Layout::split_picture: locate_one_picture_block(walk, 0, locate_split, true); break;
        case Layout::plain_picture: locate_one_picture_block(walk, 0, locate_plain, true); break;
        case Layout::picture_set: locate_set_block(walk, 0, map); break;
        case Layout::directory: locate_directory(walk); break;
        case Layout::set_chain:
        case Layout::split_chain: {
            std::size_t position = 0;
            do {
                const std::size_t consumed =
                    handler.layout == Layout::set_chain
                        ? locate_set_block(walk, position, map)
                        : locate_one_picture_block(walk, position, locate_split_chain_block, false);
                if (consumed == 0) break;  // an undecodable block hides where the next one starts
                position += consumed;
            } while (next_block_follows(chunk, position));
            break;
        }
    }
}
