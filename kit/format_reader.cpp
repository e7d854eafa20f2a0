/*
 * Reads an archive chunk by chunk into pictures, damaged items and block records. read_archive
 * cuts the archive up by the chunk table and hands each piece to read_chunk, which sets up a
 * ChunkReader and lets the chunk's layout choose the path. Each path decodes a block into one
 * shared buffer with decode_at, checks offsets against the decoded bytes, and then either emits a
 * picture or lists the damage. Picture numbers and the work budget run on from chunk to chunk, so
 * chunks have to be read in order. Once the budget stops a reading, no further picture or damage
 * is added.
 */
#include "kit/format_reader.h"

#include <algorithm>
#include <iterator>

#include "decode/reference_decoder.h"

namespace kit {

// The switch has no default label, so a compiler can warn when a new enumerator gets no phrase;
// "?" is reached only by a value outside the enumeration.
std::string_view damage_phrase(Damage damage) {
    switch (damage) {
        case Damage::block_unreadable: return "block unreadable";
        case Damage::block_too_large: return "block too large";
        case Damage::record_outside_block: return "record outside its block";
        case Damage::picture_table_outside_block: return "picture table outside its block";
        case Damage::directory_outside_chunk: return "directory outside its chunk";
        case Damage::picture_too_large: return "picture too large";
        case Damage::no_palette_number: return "no palette number";
    }
    return "?";
}

namespace {

// Little-endian: the bytes 34 12 (hex) give 0x1234. Neither this nor the two readers below check
// bounds, so the caller must first know that the bytes are there.
std::size_t le16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | std::size_t{b[at + 1]} << 8; }

std::size_t le32(std::span<const std::uint8_t> b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// An offset slot: three bytes of offset; the fourth is not read.
std::size_t slot(std::span<const std::uint8_t> b, std::size_t at) { return le16(b, at) | std::size_t{b[at + 2]} << 16; }

// One chunk being read. Every record is checked against the bytes its block
// decoded before it is read; a check that fails makes the item damaged.
struct ChunkReader {
    std::span<const std::uint8_t> chunk;
    int chunk_number = 0;
    Layout layout = Layout::split;
    int map = -1;
    // The number the next picture takes; it starts at the caller's first_number, while
    // result.numbers_used counts from zero for this chunk alone.
    int next_number = 0;
    ReadOptions options;
    ChunkReading result;
    // One buffer serves each block of the chunk in turn. `block` points into it, so a decode
    // overwrites the bytes of the block before; whatever must last longer has to be copied out
    // first.
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(block_buffer_bytes);
    std::span<const std::uint8_t> block;  // the bytes the current block decoded
    BlockMethod method = BlockMethod::lzss;
    // Kept apart from result.work, which read_chunk fills in at the end.
    std::size_t work = 0;  // bytes decoded and pixels kept so far

    // Counts `bytes` of work; false, and the reading stopped, past the budget.
    bool spend(std::size_t bytes) {
        // The budget is compared by subtraction so that the sum cannot overflow. With a budget of
        // 100 and 60 spent, 40 more bytes pass and 41 stop the reading.
        if (result.stopped || work > options.most_work_bytes || bytes > options.most_work_bytes - work) {
            result.stopped = true;
            return false;
        }
        work += bytes;
        return true;
    }

    // A decode is paid after the fact (it may take the work past the budget
    // once); none starts once the budget is used up.
    bool may_decode() {
        // Work equal to the budget already refuses a decode, whereas spend still lets a picture
        // land exactly on it.
        if (!result.stopped && work < options.most_work_bytes) return true;
        result.stopped = true;
        return false;
    }

    // Saturates at SIZE_MAX instead of wrapping, since a wrapped total would look like a fresh
    // budget.
    void spend_after_decode(std::size_t bytes) { work = bytes > SIZE_MAX - work ? SIZE_MAX : work + bytes; }

    // Testing `at` first keeps the subtraction from wrapping. In a block of 100 bytes, 8 bytes at
    // 92 are inside, 8 at 96 are not, and 0 bytes at 100 are.
    bool inside(std::size_t at, std::size_t size) const { return at <= block.size() && size <= block.size() - at; }

    // Notes a record of the current block that was found inside it.
    void record(std::size_t at, std::size_t size) {
        // A range that does not fit is dropped without a word, so a caller may note a record
        // before its own checks have run.
        if (result.blocks.empty() || !inside(at, size)) return;
        std::vector<std::size_t>& edges = result.blocks.back().record_edges;
        // Both ends go in by binary search, which keeps the list sorted and free of repeats:
        // records 0 to 8 and 8 to 520 leave the edges 0, 8 and 520. An empty record adds one edge
        // at most.
        for (const std::size_t edge : {at, at + size}) {
            const auto place = std::lower_bound(edges.begin(), edges.end(), edge);
            if (place == edges.end() || *place != edge) edges.insert(place, edge);
        }
    }

    int take_number() {
        ++result.numbers_used;
        return next_number++;
    }

    // A number for a picture of the block just decoded.
    int take_block_number() {
        // Needs a decoded block in the list, so it may be called only after decode_at has returned
        // true.
        ++result.blocks.back().pictures;
        return take_number();
    }

    void damaged(int number, Damage damage) {
        // Once the reading has stopped, a failure may come from the budget and not from the data,
        // so it is not listed as damage.
        if (!result.stopped) result.damaged.push_back({chunk_number, number, damage});
    }

    // Decodes the block at `at`: false, with `damage` set, when it does not
    // decode whole inside the chunk and the block buffer.
    bool decode_at(std::size_t at, Damage& damage) {
        // The header takes 8 bytes, with the method at 3 and the decoded length at 4, so fewer
        // than 8 left cannot be a block.
        if (at > chunk.size() || chunk.size() - at < 8) {
            damage = Damage::block_unreadable;
            return false;
        }
        const std::span<const std::uint8_t> source = chunk.subspan(at);
        const std::size_t raw_length = le32(source, 4);
        // A length with its top bit set is negative as a signed 32-bit value. It counts as 0 here,
        // so it passes the size check below and is recorded as 0.
        const std::size_t length = raw_length >= 0x80000000u ? 0 : raw_length;
        if (length > block_buffer_bytes) {
            damage = Damage::block_too_large;
            return false;
        }
        // This refusal leaves `damage` as it was; that does no harm because the reading is now
        // stopped and damaged() ignores the item.
        if (!may_decode()) return false;
        // The cost is charged before the result is looked at, so failed decodes use up the budget
        // too. A byte-pair block of 53 coded bytes that gives 393,216 costs 393,216 + 16 * 53 =
        // 394,064.
        const ReferenceResult r = reference_decode(source, buffer);
        // Each byte-pair sub-block resets a 256-entry table, and a sub-block
        // may be five bytes: its coded bytes are counted sixteen times over.
        spend_after_decode(r.produced + (source[3] == method_lzss ? 1 : 16) * r.consumed);
        if (!r.ok) {
            damage = Damage::block_unreadable;
            return false;
        }
        method = source[3] == method_lzss ? BlockMethod::lzss : BlockMethod::byte_pair;
        // Bounded by what was really produced and not by the header's length, as the two can
        // differ.
        block = std::span<const std::uint8_t>(buffer).first(r.produced);
        FoundBlock found{at, r.consumed, length, r.produced, method, 0, {}, {}};
        if (options.keep_decoded) found.decoded.assign(block.begin(), block.end());
        result.blocks.push_back(std::move(found));
        // Measured from the chunk's start, which is what the chain loops need to find the next
        // block.
        result.end = at + r.consumed;
        return true;
    }

    // The caller must already have found the 512 palette bytes inside the block. Pixels and
    // palette are copied because the next decode overwrites the buffer.
    void emit(int number, int palette_number, std::size_t width, std::size_t height, std::size_t palette_at,
              std::span<const std::uint8_t> pixels) {
        FoundPicture p;
        p.number = number;
        p.chunk = chunk_number;
        p.layout = layout;
        p.method = method;
        p.palette_number = palette_number;
        p.width = static_cast<int>(width);
        p.height = static_cast<int>(height);
        if (options.keep_pixels) {
            p.pixels.assign(pixels.begin(), pixels.end());
            std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(palette_at), 512, p.palette.begin());
        }
        result.pictures.push_back(std::move(p));
    }

    // Two parts side by side: the table's slots 0 and 1 give the left and the
    // right part; both take the left part's height.
    void split_picture(int number, std::size_t palette_at, std::size_t table) {
        // The two slots lie at 4 and 8 of the table, and the offsets in them count from the
        // table's own start.
        if (!inside(table + 4, 8)) return damaged(number, Damage::record_outside_block);
        const std::size_t left = table + slot(block, table + 4);
        const std::size_t right = table + slot(block, table + 8);
        if (!inside(left, 8) || !inside(right, 8) || !inside(palette_at, 512))
            return damaged(number, Damage::record_outside_block);
        // Widths are stored halved: a field of 1 means 2 pixels. The right part's own height is
        // never read.
        const std::size_t wl = 2 * le16(block, left + 4);
        const std::size_t wr = 2 * le16(block, right + 4);
        const std::size_t height = le16(block, left + 6);
        if (!inside(left + 8, wl * height) || !inside(right + 8, wr * height))
            return damaged(number, Damage::record_outside_block);
        // Nothing keeps the two parts from sharing bytes of the block, so each can fit it while
        // the composed picture is larger than the block itself.
        if ((wl + wr) * height > picture_buffer_bytes) return damaged(number, Damage::picture_too_large);
        record(table, 12);
        record(palette_at, 512);
        record(left, 8);
        record(left + 8, wl * height);
        record(right, 8);
        record(right + 8, wr * height);
        // Paid before composing, so a picture past the budget costs no copying.
        if (!spend((wl + wr) * height)) return;
        std::vector<std::uint8_t> composed;
        // Rows are interleaved, left then right: with both parts 2 wide, each composed row is 4
        // bytes, and row 1 of the left part starts at left + 10. Without keep_pixels `composed`
        // stays empty, but the picture still gets its size.
        if (options.keep_pixels) {
            composed.reserve((wl + wr) * height);
            for (std::size_t y = 0; y < height; ++y) {
                const auto l = block.begin() + static_cast<std::ptrdiff_t>(left + 8 + y * wl);
                const auto r = block.begin() + static_cast<std::ptrdiff_t>(right + 8 + y * wr);
                composed.insert(composed.end(), l, l + static_cast<std::ptrdiff_t>(wl));
                composed.insert(composed.end(), r, r + static_cast<std::ptrdiff_t>(wr));
            }
        }
        emit(number, -1, wl + wr, height, palette_at, composed);
    }

    // The flag at 4 puts the half-width and height at 532 (flag 1) or 528.
    void plain_picture(int number) {
        if (!inside(4, 1)) return damaged(number, Damage::record_outside_block);
        // Any flag other than 1 means 528. The palette fills 8 to 519, and the pixels start 4
        // bytes after the chosen place, at 536 or 532.
        const std::size_t fields = block[4] == 1 ? 532 : 528;
        if (!inside(fields, 4) || !inside(8, 512)) return damaged(number, Damage::record_outside_block);
        const std::size_t width = 2 * le16(block, fields);
        const std::size_t height = le16(block, fields + 2);
        if (!inside(fields + 4, width * height)) return damaged(number, Damage::record_outside_block);
        if (width * height > picture_buffer_bytes) return damaged(number, Damage::picture_too_large);
        record(0, 8);
        record(8, 512);
        record(fields, 4);
        record(fields + 4, width * height);
        if (!spend(width * height)) return;
        emit(number, -1, width, height, 8, block.subspan(fields + 4, width * height));
    }

    // A picture set's block at `at`; false when it does not decode (a chain
    // cannot go on past it).
    bool picture_set(std::size_t at) {
        Damage damage{};
        // The block's pictures cannot be counted without its table, so the failure is listed under
        // -1 and takes no number.
        if (!decode_at(at, damage)) {
            damaged(-1, damage);
            return false;
        }
        if (!inside(0, 8)) {
            damaged(-1, Damage::picture_table_outside_block);
            // The block did decode, so its end is known and a chain can still go on past it.
            return true;
        }
        const std::size_t palettes = slot(block, 0);
        const std::size_t table = slot(block, 4);
        // The table is trusted only when it fits the block and every entry points inside it.
        bool trusted = inside(table, 4) && inside(table + 4, 4 * le16(block, table));
        const std::size_t count = trusted ? le16(block, table) : 0;
        // A single entry outside the block rejects the whole table, and then none of its pictures
        // takes a number.
        for (std::size_t i = 0; trusted && i < count; ++i) trusted = table + slot(block, table + 4 + 4 * i) < block.size();
        if (!trusted) {
            damaged(-1, Damage::picture_table_outside_block);
            return true;
        }
        record(0, 8);
        record(table, 4 + 4 * count);
        for (std::size_t i = 0; i < count; ++i) {
            const int number = take_block_number();
            // The picture's own record first, then its palette number and palette.
            const std::size_t element = table + slot(block, table + 4 + 4 * i);
            // The table check only made sure that the element's first byte is inside. A header cut
            // short by the block's end costs this one picture, which keeps its number, and the
            // rest go on.
            if (!inside(element, 8)) {
                damaged(number, Damage::record_outside_block);
                continue;
            }
            const std::size_t width = 2 * le16(block, element + 4);
            const std::size_t height = le16(block, element + 6);
            if (!inside(element + 8, width * height)) {
                damaged(number, Damage::record_outside_block);
                continue;
            }
            const int k = palette_number(map, static_cast<int>(i));
            if (k < 0) {
                damaged(number, Damage::no_palette_number);
                continue;
            }
            // Palette slots start 4 bytes into their table: number 3 is read at palettes + 16. Its
            // offset counts from `palettes` and leads to an 8-byte header, with the colours behind
            // it.
            const std::size_t palette_slot = palettes + 4 + 4 * static_cast<std::size_t>(k);
            if (!inside(palette_slot, 4)) {
                damaged(number, Damage::record_outside_block);
                continue;
            }
            const std::size_t palette_at = palettes + slot(block, palette_slot) + 8;
            if (!inside(palette_at, 512)) {
                damaged(number, Damage::record_outside_block);
                continue;
            }
            record(element, 8);
            record(element + 8, width * height);
            record(palette_at - 8, 8);
            record(palette_at, 512);
            // True even though the reading has stopped: a chain may try one more block, but
            // decode_at refuses it.
            if (!spend(width * height)) return true;
            emit(number, k, width, height, palette_at, block.subspan(element + 8, width * height));
        }
        return true;
    }

    // A chain goes on while the byte after a block, inside the chunk, is the marker.
    bool chain_goes_on() const { return result.end < chunk.size() && chunk[result.end] == chain_marker; }

    void read() {
        Damage damage{};
        switch (layout) {
            case Layout::split: {
                // The number is taken before the decode, so an unreadable block still uses it up
                // and later pictures keep theirs.
                const int number = take_number();
                if (!decode_at(0, damage)) return damaged(number, damage);
                // Counted by hand because the number is already taken; take_block_number would
                // take a second one.
                ++result.blocks.back().pictures;
                return split_picture(number, 24, 536);
            }
            case Layout::plain: {
                const int number = take_number();
                if (!decode_at(0, damage)) return damaged(number, damage);
                ++result.blocks.back().pictures;
                return plain_picture(number);
            }
            case Layout::set: picture_set(0); return;
            case Layout::directory: return directory();
            case Layout::set_chain:
                // picture_set runs first, since it moves result.end, which chain_goes_on then
                // looks at.
                for (std::size_t at = 0; picture_set(at) && chain_goes_on();) at = result.end;
                return;
            case Layout::split_chain:
                for (std::size_t at = 0;; at = result.end) {
                    // Only a failed decode breaks the chain here. A block that decodes but holds a
                    // bad record loses its own picture, and the loop goes on.
                    if (!decode_at(at, damage)) return damaged(-1, damage);
                    const int number = take_block_number();
                    if (!inside(0, 8)) {
                        damaged(number, Damage::record_outside_block);
                    } else {
                        const std::size_t palettes = slot(block, 0);
                        if (!inside(palettes + 4, 4)) {
                            damaged(number, Damage::record_outside_block);
                        } else {
                            record(0, 8);
                            record(palettes + slot(block, palettes + 4), 8);
                            // The palette comes from the first slot of its table. With 8 at byte 0
                            // and a zero slot at 12, it starts at 8 + 0 + 8 = 16.
                            split_picture(number, palettes + slot(block, palettes + 4) + 8, slot(block, 4));
                        }
                    }
                    if (!chain_goes_on()) return;
                }
        }
    }

    // The count at 8 and the slots from 12, measured from the chunk's start;
    // trusted only when they fit the chunk and every one points inside it.
    void directory() {
        // The size test comes first because the count itself lies at 8. A count of 3 needs 12 + 4
        // * 3 = 24 bytes; a count of 0 is accepted and gives no pictures.
        bool trusted = chunk.size() >= 12 && 12 + 4 * le16(chunk, 8) <= chunk.size();
        const std::size_t count = trusted ? le16(chunk, 8) : 0;
        for (std::size_t k = 0; trusted && k < count; ++k) trusted = slot(chunk, 12 + 4 * k) < chunk.size();
        if (!trusted) return damaged(-1, Damage::directory_outside_chunk);
        for (std::size_t k = 0; k < count; ++k) {
            const int number = take_number();
            Damage damage{};
            // Slots may share a block, which is then decoded, charged and listed again for each.
            // Unlike in a chain, a failure here does not keep the later entries from being read.
            if (!decode_at(slot(chunk, 12 + 4 * k), damage)) {
                damaged(number, damage);
                continue;
            }
            ++result.blocks.back().pictures;
            plain_picture(number);
        }
    }
};

}  // namespace

ChunkReading read_chunk(std::span<const std::uint8_t> bytes, int chunk, int first_number, const ReadOptions& options) {
    ChunkReader reader;
    reader.chunk = bytes;
    reader.chunk_number = chunk;
    // The layout and the palette map follow from the chunk's number alone; nothing in its bytes is
    // asked.
    reader.layout = layout_of(chunk);
    reader.map = map_of(chunk);
    reader.next_number = first_number;
    reader.options = options;
    reader.read();
    reader.result.work = reader.work;
    // `result` is a member, so without the move it would be copied, pixels and all.
    return std::move(reader.result);
}

ArchiveReading read_archive(std::span<const std::uint8_t> archive, const ReadOptions& options) {
    ArchiveReading reading;
    std::size_t offset = 0;
    int next_number = 0;
    for (int c = 0; c < chunk_count; ++c) {
        const std::size_t length = chunk_sectors[static_cast<std::size_t>(c)] * sector_bytes;
        // `offset` never passes the archive's size, so the subtraction cannot wrap. A chunk that
        // is cut short is not read at all, and bytes after the last chunk are ignored.
        if (archive.size() - offset < length) {
            reading.ends_in_chunk = c;
            break;
        }
        ReadOptions left = options;
        // A chunk's last decode can overshoot the budget without setting `stopped`. With 130 spent
        // of 100, the min makes the remainder 0 instead of wrapping, and the next decode then
        // stops the reading.
        left.most_work_bytes = options.most_work_bytes - std::min(options.most_work_bytes, reading.work);
        ChunkReading chunk = read_chunk(archive.subspan(offset, length), c, next_number, left);
        reading.work = chunk.work > SIZE_MAX - reading.work ? SIZE_MAX : reading.work + chunk.work;
        reading.stopped = chunk.stopped;
        // Damaged pictures that hold a number are counted too, so the next chunk's numbers do not
        // shift because of them.
        next_number += chunk.numbers_used;
        offset += length;
        std::move(chunk.pictures.begin(), chunk.pictures.end(), std::back_inserter(reading.pictures));
        std::move(chunk.damaged.begin(), chunk.damaged.end(), std::back_inserter(reading.damaged));
        // The elements have been moved from, so the lists are emptied to leave no hollow pictures
        // in the chunk's own reading.
        chunk.pictures.clear();
        chunk.damaged.clear();
        reading.chunks.push_back(std::move(chunk));
        // Checked after the chunk is stored, so what was read of it before the stop is kept.
        if (reading.stopped) break;
    }
    return reading;
}

}  // namespace kit
