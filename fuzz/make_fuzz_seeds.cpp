// Writes the seed corpus of the fuzz targets, made by the test kit from the
// sample archive: for each target a folder of valid inputs that cover both
// block methods and every case the sample archive has of that layout.
//   make_fuzz_seeds OUTDIR
// gives OUTDIR/decode_block, OUTDIR/split_picture, ..., OUTDIR/walk,
// OUTDIR/output, OUTDIR/options, OUTDIR/disc_image.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/block_builder.h"
#include "kit/disc_image_writer.h"
#include "kit/hostile_archives.h"
#include "kit/prng.h"
#include "kit/sample_archive.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

const std::map<kit::Layout, std::string> target_of_layout = {
    {kit::Layout::split, "split_picture"},  {kit::Layout::plain, "plain_picture"},
    {kit::Layout::set, "picture_set"},      {kit::Layout::directory, "directory"},
    {kit::Layout::set_chain, "set_chain"},  {kit::Layout::split_chain, "split_chain"},
};

// Seeds past this size make every mutation slow; the layouts' cases all come
// in smaller chunks too.
constexpr std::size_t largest_seed = 96 * 1024;

struct Writer {
    fs::path folder;
    int written = 0;
    void write(const std::string& name, const Bytes& bytes) {
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
        ++written;
    }
};

// The chunk's bytes up to the end of its content and one byte more: a chain
// then still ends at the byte that follows it.
Bytes chunk_seed(const kit::SampleArchive& archive, const kit::ChunkSpan& span) {
    const std::size_t size = std::min(span.length, span.content_bytes + 1);
    const auto first = archive.data.begin() + static_cast<std::ptrdiff_t>(span.offset);
    return Bytes(first, first + static_cast<std::ptrdiff_t>(size));
}

// The chunk's bytes at its table length.
Bytes whole_chunk(const kit::SampleArchive& archive, const kit::ChunkSpan& span) {
    const auto first = archive.data.begin() + static_cast<std::ptrdiff_t>(span.offset);
    return Bytes(first, first + static_cast<std::ptrdiff_t>(span.length));
}

// The smallest chunks of each layout, and for every feature the smallest
// chunk that has it.
std::vector<const kit::ChunkSpan*> pick_chunks(const kit::SampleArchive& archive, kit::Layout layout) {
    std::vector<const kit::ChunkSpan*> spans;
    for (const kit::ChunkSpan& span : archive.chunks)
        if (span.layout == layout && span.content_bytes + 1 <= largest_seed) spans.push_back(&span);
    std::sort(spans.begin(), spans.end(),
              [](const kit::ChunkSpan* a, const kit::ChunkSpan* b) { return a->content_bytes < b->content_bytes; });
    std::vector<const kit::ChunkSpan*> picked(spans.begin(), spans.begin() + std::min<std::ptrdiff_t>(4, spans.size()));
    std::set<kit::Feature> covered;
    for (const kit::ChunkSpan* span : picked) covered.insert(span->features.begin(), span->features.end());
    for (const kit::ChunkSpan* span : spans) {
        for (const kit::Feature feature : span->features) {
            if (covered.count(feature)) continue;
            picked.push_back(span);
            covered.insert(span->features.begin(), span->features.end());
            break;
        }
    }
    return picked;
}

// A picture set whose table holds more pictures than there are file names
// (the last is DATAZFF, 9,215), all of them one small picture: the run must
// stop at the first number without a name. Pictures past the maps and the
// chunk table have no palette number, so most are damaged, but each keeps its
// number. (A directory could do the same, but decoding a block per slot makes
// such inputs too slow to fuzz; the test suite runs one through the tool.)
constexpr unsigned names_run_out_pictures = 9300;

void put_le(Bytes& bytes, std::size_t at, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

Bytes set_past_the_last_name() {
    constexpr std::size_t palette_table = 8;
    constexpr std::size_t palette = palette_table + 16;  // after a table of three slots
    constexpr std::size_t picture_table = palette + 8 + 512;
    const std::size_t picture = picture_table + 4 + 4 * names_run_out_pictures;
    Bytes decoded(picture + 8 + 2, 0);
    put_le(decoded, 0, palette_table, 3);
    put_le(decoded, 4, picture_table, 3);
    put_le(decoded, palette_table, 3, 2);
    for (std::size_t k = 0; k < 3; ++k) put_le(decoded, palette_table + 4 + 4 * k, palette - palette_table, 3);
    put_le(decoded, picture_table, names_run_out_pictures, 2);
    for (std::size_t k = 0; k < names_run_out_pictures; ++k)
        put_le(decoded, picture_table + 4 + 4 * k, static_cast<std::uint32_t>(picture - picture_table), 3);
    put_le(decoded, picture + 4, 1, 2);  // half-width 1
    put_le(decoded, picture + 6, 1, 2);  // height 1
    kit::BlockRecipe recipe;
    recipe.first_byte = 0;  // the map selector of the set targets: map a
    return kit::build_block(decoded, recipe);
}

void write_layout_seeds(const kit::SampleArchive& archive, const fs::path& out) {
    for (const auto& [layout, target] : target_of_layout) {
        Writer writer{out / target};
        fs::create_directories(writer.folder);
        for (const kit::ChunkSpan* span : pick_chunks(archive, layout))
            writer.write("chunk" + std::to_string(span->chunk), chunk_seed(archive, *span));
        // And the layout's longest chunk whole, at its table length.
        const kit::ChunkSpan* longest = nullptr;
        for (const kit::ChunkSpan& span : archive.chunks)
            if (span.layout == layout && (longest == nullptr || span.content_bytes > longest->content_bytes)) longest = &span;
        if (longest != nullptr) writer.write("whole-chunk" + std::to_string(longest->chunk), whole_chunk(archive, *longest));
    }
    Writer{out / "picture_set"}.write("names-run-out", set_past_the_last_name());
    Writer{out / "set_chain"}.write("names-run-out", set_past_the_last_name());
}

void put_walk_entry(Bytes& input, int chunk, const Bytes& bytes);

// Whether a chunk of a slow archive holds its pattern: where a kind has
// nothing for a chunk, the kit gives a directory no slots and any other
// chunk a block whose length is past the block buffer.
bool holds_pattern(kit::Layout layout, const Bytes& chunk) {
    if (chunk.size() < 10) return false;
    if (layout == kit::Layout::directory) return (chunk[8] | chunk[9]) != 0;
    const std::uint32_t length = std::uint32_t{chunk[4]} | std::uint32_t{chunk[5]} << 8 |
                                 std::uint32_t{chunk[6]} << 16 | std::uint32_t{chunk[7]} << 24;
    return length <= kit::block_buffer_bytes;
}

// The smallest directory of the alternating pattern: `slots` slots taking
// turns between two copies of the block the kind's first slot names (the
// next slot names the second copy, right behind it).
Bytes small_alternating_directory(const Bytes& chunk, std::size_t slots) {
    const auto slot = [&](std::size_t k) {
        const std::size_t at = 12 + 4 * k;
        return std::size_t{chunk[at]} | std::size_t{chunk[at + 1]} << 8 | std::size_t{chunk[at + 2]} << 16;
    };
    const Bytes block(chunk.begin() + static_cast<std::ptrdiff_t>(slot(0)),
                      chunk.begin() + static_cast<std::ptrdiff_t>(slot(1)));
    Bytes directory(12 + 4 * slots, 0);
    put_le(directory, 8, static_cast<std::uint32_t>(slots), 2);
    const std::size_t first = directory.size();
    for (std::size_t k = 0; k < slots; ++k)
        put_le(directory, 12 + 4 * k, static_cast<std::uint32_t>(first + (k % 2) * block.size()), 4);
    directory.insert(directory.end(), block.begin(), block.end());
    directory.insert(directory.end(), block.begin(), block.end());
    return directory;
}

// The archives made to be slow: for each layout the longest chunk that holds
// the kind's pattern, whole, and for the walk the first two such chunks
// together (directories and chains first). Each is an input of full size
// that must still be quick and cost work in proportion to its bytes: the
// slot order or block shape each holds is what the targets' work counters
// look for. The alternating cycle comes small as well: 50 slots on two
// copies of its 17-byte block, 246 bytes, and the block alone for the
// decoder.
void write_hostile_seeds(const fs::path& out) {
    struct Named {
        kit::HostileKind kind;
        const char* name;
    };
    for (const Named hostile :
         {Named{kit::HostileKind::empty_sub_blocks, "empty-sub-blocks"}, Named{kit::HostileKind::zeros, "zeros"},
          Named{kit::HostileKind::nested, "nested"}, Named{kit::HostileKind::cycle_alternating, "cycle-alternating"},
          Named{kit::HostileKind::cycle_distinct, "cycle-distinct"},
          Named{kit::HostileKind::lzss_distance_2, "lzss-distance-2"},
          Named{kit::HostileKind::deep_sub_blocks, "deep-sub-blocks"},
          Named{kit::HostileKind::split_halves, "split-halves"},
          Named{kit::HostileKind::random_narrow, "random-narrow"}}) {
        const Bytes archive = kit::hostile_archive(hostile.kind);
        std::vector<std::size_t> offsets(kit::chunk_count + 1, 0);
        for (int c = 0; c < kit::chunk_count; ++c) {
            const std::size_t sectors = kit::chunk_sectors[static_cast<std::size_t>(c)];
            offsets[static_cast<std::size_t>(c) + 1] = offsets[static_cast<std::size_t>(c)] + sectors * kit::sector_bytes;
        }
        const auto chunk = [&](int c) {
            const auto first = archive.begin() + static_cast<std::ptrdiff_t>(offsets[static_cast<std::size_t>(c)]);
            return Bytes(first, archive.begin() + static_cast<std::ptrdiff_t>(offsets[static_cast<std::size_t>(c) + 1]));
        };
        std::map<kit::Layout, int> longest;
        for (int c = 0; c < kit::chunk_count; ++c) {
            const kit::Layout layout = kit::layout_of(c);
            if (!holds_pattern(layout, chunk(c))) continue;
            if (!longest.count(layout) || kit::chunk_sectors[static_cast<std::size_t>(c)] >
                                              kit::chunk_sectors[static_cast<std::size_t>(longest[layout])])
                longest[layout] = c;
        }
        const std::string name = std::string("hostile-") + hostile.name;
        for (const auto& [layout, target] : target_of_layout)
            if (longest.count(layout)) Writer{out / target}.write(name, chunk(longest[layout]));
        Bytes walk{0};
        int walk_chunks = 0;
        for (const kit::Layout layout : {kit::Layout::directory, kit::Layout::split_chain, kit::Layout::set_chain,
                                         kit::Layout::split, kit::Layout::plain, kit::Layout::set})
            if (longest.count(layout) && walk_chunks < 2) {
                put_walk_entry(walk, longest[layout], chunk(longest[layout]));
                ++walk_chunks;
            }
        if (walk_chunks > 0) Writer{out / "walk"}.write(name, walk);
        if (hostile.kind == kit::HostileKind::cycle_alternating) {
            constexpr std::size_t slots = 50;
            const Bytes small = small_alternating_directory(chunk(longest.at(kit::Layout::directory)), slots);
            Writer{out / "directory"}.write("dir-alt-cycle", small);
            const std::size_t block_bytes = (small.size() - 12 - 4 * slots) / 2;
            const auto block = small.end() - static_cast<std::ptrdiff_t>(block_bytes);
            Writer{out / "decode_block"}.write("cycle-block", Bytes(block, small.end()));
        }
    }
}

void write_decode_seeds(const kit::SampleArchive& archive, const fs::path& out) {
    Writer writer{out / "decode_block"};
    fs::create_directories(writer.folder);
    // Single-block chunks: the block is the chunk's content.
    for (const kit::Layout layout : {kit::Layout::split, kit::Layout::plain, kit::Layout::set}) {
        for (const kit::ChunkSpan* span : pick_chunks(archive, layout)) {
            const auto first = archive.data.begin() + static_cast<std::ptrdiff_t>(span->offset);
            writer.write("chunk" + std::to_string(span->chunk),
                         Bytes(first, first + static_cast<std::ptrdiff_t>(span->content_bytes)));
        }
    }
    // Small blocks of each method and their corner cases, from the kit's encoders.
    kit::Prng prng{7};
    Bytes data = prng.bytes(300);
    for (std::size_t i = 0; i < 700; ++i) data.push_back(static_cast<std::uint8_t>(i / 40));
    struct Recipe {
        const char* name;
        kit::BlockRecipe recipe;
    };
    std::vector<Recipe> recipes;
    recipes.push_back({"lzss", {}});
    kit::BlockRecipe overshoot;
    overshoot.lzss_overshoot = 9;
    recipes.push_back({"lzss-overshoot", overshoot});
    kit::BlockRecipe pairs;
    pairs.method = kit::BlockMethod::byte_pair;
    pairs.byte_pair_method = 0;
    pairs.sub_block_bytes = 300;
    recipes.push_back({"byte-pair-sub-blocks", pairs});
    pairs.byte_pair_method = 0xFF;
    pairs.sub_block_bytes = 5000;
    recipes.push_back({"byte-pair", pairs});
    for (const Recipe& r : recipes) writer.write(r.name, kit::build_block(data, r.recipe));
    // Lengths of 0 and "negative": 8 bytes consumed, nothing written.
    writer.write("length-0", kit::wrap_block({0x46, 0, 0, kit::method_lzss, 0}, Bytes{0xFF, 1, 2}));
    writer.write("length-negative", kit::wrap_block({0, 0, 0, 1, -5}, Bytes{0x80, 0xFF}));
}

// Walk inputs: a cut byte, then entries of chunk number, length and bytes,
// each chunk at its table length.
void put_walk_entry(Bytes& input, int chunk, const Bytes& bytes) {
    const std::size_t n = bytes.size();
    const std::uint8_t header[5] = {static_cast<std::uint8_t>(chunk), static_cast<std::uint8_t>(chunk >> 8),
                                    static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16)};
    input.insert(input.end(), header, header + 5);
    input.insert(input.end(), bytes.begin(), bytes.end());
}

void write_walk_seeds(const kit::SampleArchive& archive, const fs::path& out) {
    Writer writer{out / "walk"};
    fs::create_directories(writer.folder);
    const auto walk_input = [&](const std::vector<const kit::ChunkSpan*>& spans, std::uint8_t cut) {
        Bytes input{cut};
        for (const kit::ChunkSpan* span : spans) put_walk_entry(input, span->chunk, whole_chunk(archive, *span));
        return input;
    };
    std::vector<const kit::ChunkSpan*> smallest;  // one chunk of each layout, in chunk order
    const kit::ChunkSpan* longest = &archive.chunks.front();
    for (const kit::ChunkSpan& span : archive.chunks) {
        if (span.length > longest->length) longest = &span;
        const auto same_layout = [&](const kit::ChunkSpan* s) { return s->layout == span.layout; };
        auto it = std::find_if(smallest.begin(), smallest.end(), same_layout);
        if (it == smallest.end()) {
            smallest.push_back(&span);
        } else if (span.content_bytes < (*it)->content_bytes) {
            *it = &span;
        }
    }
    std::sort(smallest.begin(), smallest.end(), [](const kit::ChunkSpan* a, const kit::ChunkSpan* b) { return a->chunk < b->chunk; });
    for (const kit::ChunkSpan* span : smallest) writer.write("chunk" + std::to_string(span->chunk), walk_input({span}, 0));
    writer.write("one-of-each-layout", walk_input(smallest, 0));
    // The same archive cut 1 KiB before the end of its last chunk.
    writer.write("cut-short", walk_input(smallest, 3));
    writer.write("longest-chunk", walk_input({longest}, 0));
    // Sets that read past their palette map into the maps and the table after it.
    std::vector<const kit::ChunkSpan*> overflowing;
    for (const kit::ChunkSpan& span : archive.chunks)
        if (span.has(kit::Feature::map_overflow) && span.content_bytes < largest_seed) overflowing.push_back(&span);
    if (!overflowing.empty()) writer.write("map-overflow", walk_input(overflowing, 0));

    // The set whose pictures outnumber the names, as chunk 153 (map a).
    Bytes input{0};
    put_walk_entry(input, 153, set_past_the_last_name());
    writer.write("names-run-out", input);
}

// Output layer inputs: settings, first number, items (see output_target.cpp).
void write_output_seeds(const fs::path& out) {
    Writer writer{out / "output"};
    fs::create_directories(writer.folder);
    kit::Prng prng{11};
    const auto picture = [&](Bytes& input, int width, int height) {
        const Bytes header = {0, 1, 7, 0, 0xFF, 0, static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
                              static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8)};
        input.insert(input.end(), header.begin(), header.end());
        const Bytes pixels = prng.bytes(static_cast<std::size_t>(width * height) + 512);
        input.insert(input.end(), pixels.begin(), pixels.end());
    };
    const auto damaged = [](Bytes& input, std::uint8_t kind, std::uint8_t damage) {
        const Bytes header = {kind, 2, 9, 0, 1, damage, 0, 0, 0, 0};
        input.insert(input.end(), header.begin(), header.end());
    };
    for (const std::uint8_t settings : {0, 1, 2, 4, 5, 8, 9}) {
        Bytes input = {settings, 0};
        picture(input, 13, 7);
        damaged(input, 1, 4);
        picture(input, 0, 0);
        damaged(input, 2, 6);
        picture(input, 64, 3);
        writer.write("settings" + std::to_string(settings), input);
    }
    Bytes names_end = {0, 128 + 2};
    picture(names_end, 3, 3);
    damaged(names_end, 1, 0);
    picture(names_end, 3, 3);
    writer.write("names-run-out", names_end);
}

// Command lines, the arguments cut at zero bytes.
void write_options_seeds(const fs::path& out) {
    Writer writer{out / "options"};
    fs::create_directories(writer.folder);
    const std::vector<std::vector<std::string>> lines = {
        {"--list", "DATA.DAT"},
        {"-o", "out", "--png", "disc", "more"},
        {"--output=out", "--full-range", "-q", "--gallery", "E:"},
        {"--pack", "pictures", "-oOUT", "--full-range"},
        {"--gallery", "--list"},
        {"--", "-q", "--help"},
        {"--version", "-h", "--quiet", "--bogus"},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Bytes bytes;
        for (const std::string& argument : lines[i]) {
            if (!bytes.empty()) bytes.push_back(0);
            bytes.insert(bytes.end(), argument.begin(), argument.end());
        }
        writer.write("line" + std::to_string(i), bytes);
    }
}

// Small disc images of the archive's first bytes (kind byte 0): ISO images
// of one and of three extents, raw Mode 1 and Mode 2 Form 1 discs, raw
// sectors with subchannel data, the plain archive; and cue sheets (kind byte 1, four bytes of file length).
void write_disc_image_seeds(const kit::SampleArchive& archive, const fs::path& out) {
    Writer writer{out / "disc_image"};
    fs::create_directories(writer.folder);
    const Bytes head(archive.data.begin(), archive.data.begin() + 6000);
    const auto image_seed = [&](const std::string& name, const Bytes& image) {
        Bytes input = {0};
        input.insert(input.end(), image.begin(), image.end());
        writer.write(name, input);
    };
    const Bytes iso = kit::iso_image(head, 1, "DATA.DAT;1");
    image_seed("iso", iso);
    image_seed("iso-extents", kit::iso_image(head, 3, "data.dat"));
    image_seed("mode1", kit::disc_image(iso, "disc", {}).files[0].bytes);
    kit::DiscOptions mode2;
    mode2.mode = kit::SectorMode::mode2_form1;
    image_seed("mode2", kit::disc_image(iso, "disc", mode2).files[0].bytes);
    // Raw sectors with 96 bytes of subchannel data behind each, as in an .mdf.
    const Bytes mode1 = kit::disc_image(iso, "disc", {}).files[0].bytes;
    Bytes subchannel;
    for (std::size_t at = 0; at < mode1.size(); at += kit::cd_raw_bytes) {
        subchannel.insert(subchannel.end(), mode1.begin() + static_cast<std::ptrdiff_t>(at),
                          mode1.begin() + static_cast<std::ptrdiff_t>(at + kit::cd_raw_bytes));
        subchannel.insert(subchannel.end(), 96, 0);
    }
    image_seed("subchannel", subchannel);
    image_seed("plain", head);
    const auto sheet_seed = [&](const std::string& name, const std::string& text) {
        Bytes input = {1, 0x20, 0x4E, 0, 0};  // files of 20,000 sectors and more
        input.insert(input.end(), text.begin(), text.end());
        writer.write(name, input);
    };
    kit::DiscOptions after;
    after.audio_tracks_after = 2;
    sheet_seed("cue-audio-after", kit::disc_image(iso, "disc", after).cue);
    kit::DiscOptions before;
    before.audio_before = 3000;
    before.file_per_track = true;
    before.crlf = true;
    sheet_seed("cue-audio-before", kit::disc_image(iso, "disc", before).cue);
    sheet_seed("cue-iso", "FILE \"game.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
}

// A small disc for the CHD target's seeds: the build runs chdman on it
// (OUTDIR/chd-source/disc.cue) with each codec when chdman is installed.
void write_chd_source(const kit::SampleArchive& archive, const fs::path& out) {
    Writer writer{out / "chd-source"};
    fs::create_directories(writer.folder);
    const Bytes head(archive.data.begin(), archive.data.begin() + 20000);
    const kit::DiscImage disc = kit::disc_image(kit::iso_image(head, 1, "DATA.DAT;1"), "disc", {});
    writer.write("disc.bin", disc.files[0].bytes);
    writer.write("disc.cue", Bytes(disc.cue.begin(), disc.cue.end()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUTDIR\n");
        return 1;
    }
    try {
        const fs::path out = argv[1];
        const kit::SampleArchive archive = kit::build_sample_archive(1);
        write_layout_seeds(archive, out);
        write_decode_seeds(archive, out);
        write_walk_seeds(archive, out);
        write_output_seeds(out);
        write_hostile_seeds(out);
        write_options_seeds(out);
        write_disc_image_seeds(archive, out);
        write_chd_source(archive, out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
