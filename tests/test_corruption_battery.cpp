// Corruption battery: many damaged copies of the sample archive, made from
// fixed seeds, each extracted by the real executable (in the sanitizer build,
// the sanitized one). For every copy the run must end by itself with the exit
// status the damage rules give, print only one-line messages, write no file
// but numbered bitmaps, and give every picture of every chunk the damage did
// not touch byte for byte as the clean archive does: under the same number
// before the damaged chunk, and after it in the same order, all shifted alike
// by what the damaged chunk lost or gained.
//
// Damage that cannot be seen ends with status 0: a changed pixel, a chain
// whose marker byte is broken (the chain just ends there), and flipped bytes
// that happen to land on pixels or on fields that are not read. The table of
// kinds below says which kinds may do that.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "kit/format_reader.h"
#include "kit/lzss_encoder.h"
#include "kit/prng.h"
#include "kit/reference_bmp.h"
#include "process_runner.h"
#include "sample_fixture.h"

using namespace test_support;

namespace {

enum class Kind {
    flipped_bytes,        // 1 to 4 bytes of one chunk's content XORed with random bits
    random_chunk,         // a whole chunk overwritten with random bytes
    zeroed_chunk,         // a whole chunk overwritten with zeros
    offset_outside,       // an offset or size of one block (or directory) aimed past its end
    cut_at_sector_edge,   // the archive ends at a sector boundary inside or at the start of a chunk
    cut_mid_chunk,        // the archive ends inside a sector of a chunk
    broken_chain_marker,  // the marker byte of a chain block after the first is not 0x46
    marker_after_chain,   // a 0x46 where a chain ended, before bytes that are no block
    changed_pixel,        // one pixel of a split picture changed, the block coded again
};

struct KindRule {
    Kind kind;
    const char* name;
    std::set<int> exit_statuses;  // what the damage rules allow
    bool may_be_invisible;        // status 0 is among them: the damage cannot be seen
};

const KindRule kind_rules[] = {
    {Kind::flipped_bytes, "flipped bytes", {0, 2}, true},
    {Kind::random_chunk, "random chunk", {2}, false},
    // A zeroed directory is an empty one (count 0): status 0, see the case.
    {Kind::zeroed_chunk, "zeroed chunk", {0, 2}, false},
    {Kind::offset_outside, "offset outside its block", {2}, false},
    {Kind::cut_at_sector_edge, "cut at a sector edge", {1}, false},
    {Kind::cut_mid_chunk, "cut in the middle of a chunk", {1}, false},
    {Kind::broken_chain_marker, "broken chain marker", {0}, true},
    {Kind::marker_after_chain, "marker after a chain's end", {2}, false},
    {Kind::changed_pixel, "changed pixel", {0}, true},
};

const KindRule& rule_of(Kind kind) {
    for (const KindRule& rule : kind_rules)
        if (rule.kind == kind) return rule;
    throw std::logic_error("no rule for a kind");
}

// One damaged copy of the archive: bytes put in place of the clean ones at
// `at`, or the archive cut after `cut_at` bytes.
struct DamageCase {
    explicit DamageCase(Kind k) : kind(k) {}
    Kind kind;
    int chunk = 0;  // the one chunk the damage touches
    std::string what;
    std::size_t at = 0;
    ByteVector bytes;
    std::optional<std::size_t> cut_at;

    // Where the case knows more than its kind's rule:
    std::optional<int> exit_status;  // the one status the damage must give
    std::optional<std::string> err;  // all of standard error
    std::optional<int> shift;        // how the numbers after the chunk move
    int same_numbers_in_chunk = 0;   // the chunk's first pictures that must come out unchanged
    bool chunk_picture_differs = false;
};

const kit::SampleArchive& archive() { return sample_archive(); }
const kit::ChunkSpan& span_of(int chunk) { return archive().chunks[static_cast<std::size_t>(chunk)]; }

// The highest number with a file name of letters and digits: DATAZFF.BMP.
constexpr int last_nameable = 35 * 256 + 255;

ByteVector chunk_bytes(int chunk) {
    const kit::ChunkSpan& span = span_of(chunk);
    const auto first = archive().data.begin() + static_cast<std::ptrdiff_t>(span.offset);
    return ByteVector(first, first + static_cast<std::ptrdiff_t>(span.length));
}

std::vector<int> chunks_of(std::initializer_list<kit::Layout> layouts) {
    std::vector<int> chunks;
    for (const kit::ChunkSpan& span : archive().chunks)
        for (kit::Layout layout : layouts)
            if (span.layout == layout) chunks.push_back(span.chunk);
    return chunks;
}

int pick(kit::Prng& prng, const std::vector<int>& from) { return from[prng.below(static_cast<std::uint32_t>(from.size()))]; }

std::string chunk_label(int chunk) {
    return "chunk " + std::to_string(chunk) + " (" + std::string(kit::layout_name(span_of(chunk).layout)) + ")";
}

// ---- blocks, as the damage cases need them --------------------------------

// The chunk's blocks as the kit's format reader finds them, with their decoded bytes.
std::vector<kit::FoundBlock> blocks_of(int chunk) {
    kit::ReadOptions options;
    options.keep_decoded = true;
    options.keep_pixels = false;
    kit::ChunkReading reading = kit::read_chunk(chunk_bytes(chunk), chunk, span_of(chunk).first_picture, options);
    if (!reading.damaged.empty()) throw std::logic_error("the clean chunk reads as damaged");
    return std::move(reading.blocks);
}

// `decoded` coded again as one LZSS block, with `first_byte` as its first byte.
ByteVector lzss_block(const ByteVector& decoded, std::uint8_t first_byte) {
    ByteVector block = block_header(2, static_cast<std::uint32_t>(decoded.size()), first_byte);
    const std::vector<std::uint8_t> coded = kit::lzss_encode(decoded);
    block.insert(block.end(), coded.begin(), coded.end());
    return block;
}

// ---- the damaged copies ----------------------------------------------------

std::vector<DamageCase> flipped_bytes_cases(int count) {
    kit::Prng prng{101};
    std::vector<DamageCase> cases;
    for (int i = 0; i < count; ++i) {
        DamageCase c(Kind::flipped_bytes);
        c.chunk = static_cast<int>(prng.below(kit::chunk_count));
        const kit::ChunkSpan& span = span_of(c.chunk);
        c.at = span.offset;
        c.bytes = chunk_bytes(c.chunk);
        const int flips = prng.between(1, 4);
        for (int f = 0; f < flips; ++f) {
            const std::size_t at = prng.below(static_cast<std::uint32_t>(std::max<std::size_t>(span.content_bytes, 1)));
            c.bytes[at] ^= static_cast<std::uint8_t>(prng.between(1, 255));
        }
        c.what = std::to_string(flips) + " bytes flipped in " + chunk_label(c.chunk);
        cases.push_back(std::move(c));
    }
    return cases;
}

std::vector<DamageCase> whole_chunk_cases(Kind kind, int count, std::uint64_t seed) {
    kit::Prng prng{seed};
    std::vector<DamageCase> cases;
    // Every layout at least once, then chunks at random.
    std::vector<int> chunks;
    for (kit::Layout layout : kit::all_layouts) chunks.push_back(pick(prng, chunks_of({layout})));
    while (static_cast<int>(chunks.size()) < count) chunks.push_back(static_cast<int>(prng.below(kit::chunk_count)));
    for (int chunk : chunks) {
        DamageCase c(kind);
        c.chunk = chunk;
        c.at = span_of(chunk).offset;
        c.bytes = kind == Kind::random_chunk ? prng.bytes(span_of(chunk).length) : ByteVector(span_of(chunk).length, 0);
        c.what = std::string(kind == Kind::random_chunk ? "random bytes in " : "zeros in ") + chunk_label(chunk);
        if (kind == Kind::zeroed_chunk) {
            // Zeros are a directory of no blocks; in every other layout a
            // block of nothing, whose records lie outside it.
            const bool directory = span_of(chunk).layout == kit::Layout::directory;
            c.exit_status = directory ? 0 : 2;
            if (directory) {
                c.err = "";
                c.shift = -span_of(chunk).picture_count;
            }
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// Offsets and sizes aimed past the bytes they belong to, one block of each
// layout. Each aim's row says the damage line it must give: its reason, which
// item it names, and which numbers the damage takes away.
enum class Names { chunk, first_picture, every_picture };
enum class Loses { nothing, chunk_pictures, first_block_pictures };

struct Aim {
    kit::Layout layout;
    const char* what;
    std::function<void(ByteVector&)> change;  // on the decoded first block; empty: the directory's first slot
    const char* reason;
    Names names;
    Loses loses;
};

std::vector<DamageCase> offset_outside_cases() {
    using kit::Layout;
    kit::Prng prng{303};
    std::vector<DamageCase> cases;
    // The first block changed and coded again, if it still fits its chunk.
    const auto recoded = [&](int chunk, const std::function<void(ByteVector&)>& change) -> std::optional<ByteVector> {
        const ByteVector bytes = chunk_bytes(chunk);
        kit::FoundBlock block = blocks_of(chunk).front();
        change(block.decoded);
        ByteVector coded = lzss_block(block.decoded, bytes[0]);
        const std::size_t rest = span_of(chunk).content_bytes - block.consumed;
        if (coded.size() + rest + 1 > span_of(chunk).length) return std::nullopt;
        coded.insert(coded.end(), bytes.begin() + static_cast<std::ptrdiff_t>(block.consumed),
                     bytes.begin() + static_cast<std::ptrdiff_t>(span_of(chunk).content_bytes + 1));
        return coded;
    };
    const Aim aims[] = {
        {Layout::split, "the right part's slot past the block", [](ByteVector& b) { put_le24(b, 536 + 8, 0xFFFFF0); },
         "record outside its block", Names::first_picture, Loses::nothing},
        {Layout::split, "the left part's slot past the block", [](ByteVector& b) { put_le24(b, 536 + 4, 0xFFFFF0); },
         "record outside its block", Names::first_picture, Loses::nothing},
        {Layout::plain, "a height that takes the pixels past the block",
         [](ByteVector& b) { put_le16(b, b[4] == 1 ? 534 : 530, 0xFFFF); }, "record outside its block",
         Names::first_picture, Loses::nothing},
        {Layout::set, "the picture table past the block", [](ByteVector& b) { put_le24(b, 4, 0xFFFFFF); },
         "picture table outside its block", Names::chunk, Loses::chunk_pictures},
        // The pictures keep their numbers; none finds its palette.
        {Layout::set, "the palette table past the block", [](ByteVector& b) { put_le24(b, 0, 0xFFFFFF); },
         "record outside its block", Names::every_picture, Loses::nothing},
        {Layout::directory, "a slot past the chunk", nullptr, "directory outside its chunk", Names::chunk,
         Loses::chunk_pictures},
        {Layout::split_chain, "the first block's palette table past it", [](ByteVector& b) { put_le24(b, 0, 0xFFFFFF); },
         "record outside its block", Names::first_picture, Loses::nothing},
        // The first block's pictures are lost; the chain goes on.
        {Layout::set_chain, "the first block's picture table past it", [](ByteVector& b) { put_le24(b, 4, 0xFFFFFF); },
         "picture table outside its block", Names::chunk, Loses::first_block_pictures},
    };
    for (const Aim& aim : aims) {
        std::vector<int> candidates = chunks_of({aim.layout});
        for (int attempt = 0; attempt < 50 && !candidates.empty(); ++attempt) {
            const int chunk = pick(prng, candidates);
            const kit::ChunkSpan& span = span_of(chunk);
            if (span.picture_count == 0) continue;
            DamageCase c(Kind::offset_outside);
            c.chunk = chunk;
            c.what = std::string(aim.what) + ", " + chunk_label(chunk);
            c.exit_status = 2;
            if (aim.change) {
                const std::optional<ByteVector> bytes = recoded(chunk, aim.change);
                if (!bytes) continue;
                c.at = span.offset;
                c.bytes = *bytes;
            } else {
                c.bytes = {0, 0, 0, 0};
                put_le32(c.bytes, 0, static_cast<std::uint32_t>(span.length + prng.below(1000)));
                c.at = span.offset + 12;
            }
            const std::string in_chunk = "chunk " + std::to_string(chunk);
            const auto line = [&](int number) { return in_chunk + ", picture " + std::to_string(number) + ": " + aim.reason + "\n"; };
            std::string err;
            int lines = 1;
            if (aim.names == Names::chunk) err = in_chunk + ": " + aim.reason + "\n";
            if (aim.names == Names::first_picture) err = line(span.first_picture);
            if (aim.names == Names::every_picture) {
                for (int n = span.first_picture; n < span.first_picture + span.picture_count; ++n) err += line(n);
                lines = span.picture_count;
            }
            c.err = err + damaged_items_line(lines) + "\n";
            c.shift = aim.loses == Loses::nothing          ? 0
                      : aim.loses == Loses::chunk_pictures ? -span.picture_count
                                                           : -blocks_of(chunk).front().pictures;
            cases.push_back(std::move(c));
            break;
        }
    }
    return cases;
}

std::vector<DamageCase> cut_cases(Kind kind, int count, std::uint64_t seed) {
    kit::Prng prng{seed};
    std::vector<DamageCase> cases;
    for (int i = 0; i < count; ++i) {
        DamageCase c(kind);
        c.chunk = static_cast<int>(prng.below(kit::chunk_count));
        const kit::ChunkSpan& span = span_of(c.chunk);
        const std::size_t sectors = span.length / kit::sector_bytes;
        std::size_t into = 0;
        if (kind == Kind::cut_at_sector_edge) {
            // Some at the chunk's first byte, the others at a sector edge inside it.
            into = i % 4 == 0 ? 0 : kit::sector_bytes * (1 + prng.below(static_cast<std::uint32_t>(sectors - 1)));
        } else {
            do into = 1 + prng.below(static_cast<std::uint32_t>(span.length - 1));
            while (into % kit::sector_bytes == 0);
        }
        c.cut_at = span.offset + into;
        c.what = "cut " + std::to_string(into) + " bytes into " + chunk_label(c.chunk);
        cases.push_back(std::move(c));
    }
    return cases;
}

// Chains: the marker of block k broken, so the chain ends after block k - 1.
std::vector<DamageCase> broken_marker_cases() {
    kit::Prng prng{505};
    std::vector<DamageCase> cases;
    for (int chunk : chunks_of({kit::Layout::set_chain, kit::Layout::split_chain})) {
        const std::vector<kit::FoundBlock> blocks = blocks_of(chunk);
        if (blocks.size() < 2) continue;
        const std::size_t k = 1 + prng.below(static_cast<std::uint32_t>(blocks.size() - 1));
        int kept = 0;
        int lost = 0;
        for (std::size_t b = 0; b < blocks.size(); ++b) (b < k ? kept : lost) += blocks[b].pictures;
        DamageCase c(Kind::broken_chain_marker);
        c.chunk = chunk;
        c.at = span_of(chunk).offset + blocks[k].start;
        std::uint8_t marker = prng.byte();
        if (marker == 0x46) marker = 0;
        c.bytes = {marker};
        c.what = "marker of block " + std::to_string(k) + " of " + std::to_string(blocks.size()) + " broken, " +
                 chunk_label(chunk);
        c.err = "";
        c.shift = -lost;
        c.same_numbers_in_chunk = kept;
        cases.push_back(std::move(c));
    }
    return cases;
}

// Chains that do not end at their chunk's end: a marker put on the byte after.
std::vector<DamageCase> marker_after_chain_cases() {
    std::vector<DamageCase> cases;
    for (int chunk : chunks_of({kit::Layout::set_chain, kit::Layout::split_chain})) {
        const kit::ChunkSpan& span = span_of(chunk);
        if (span.content_bytes >= span.length) continue;  // ends exactly at the chunk's end
        DamageCase c(Kind::marker_after_chain);
        c.chunk = chunk;
        c.at = span.offset + span.content_bytes;
        c.bytes = {0x46};
        c.what = "marker after the last block, " + chunk_label(chunk);
        c.same_numbers_in_chunk = span.picture_count;
        cases.push_back(std::move(c));
    }
    return cases;
}

// One pixel of a split picture's left part changed and the block coded again:
// a valid block with a wrong picture, which nothing can tell.
std::vector<DamageCase> changed_pixel_cases(int count) {
    kit::Prng prng{707};
    std::vector<DamageCase> cases;
    const std::vector<int> splits = chunks_of({kit::Layout::split});
    for (int attempt = 0; attempt < 200 && static_cast<int>(cases.size()) < count; ++attempt) {
        const int chunk = pick(prng, splits);
        const ByteVector bytes = chunk_bytes(chunk);
        ByteVector decoded = blocks_of(chunk).front().decoded;
        const std::size_t left = 536 + le24(decoded, 536 + 4);
        const std::size_t pixels = 2 * le16(decoded, left + 4) * le16(decoded, left + 6);
        if (pixels == 0) continue;
        decoded[left + 8 + prng.below(static_cast<std::uint32_t>(pixels))] ^= 0x5A;
        const ByteVector coded = lzss_block(decoded, bytes[0]);
        if (coded.size() > span_of(chunk).length) continue;
        DamageCase c(Kind::changed_pixel);
        c.chunk = chunk;
        c.at = span_of(chunk).offset;
        c.bytes = coded;
        c.what = "a pixel changed in " + chunk_label(chunk);
        c.err = "";
        c.shift = 0;
        c.chunk_picture_differs = true;
        cases.push_back(std::move(c));
    }
    return cases;
}

// ---- running and checking ----------------------------------------------------

// The clean archive on disk, damaged in place for one run and mended after it.
class ArchiveOnDisk {
public:
    ArchiveOnDisk() { write_file(path(), archive().data); }
    std::filesystem::path path() const { return folder_.path / "DATA.DAT"; }

    // Runs the tool on the archive with the case's damage, and with
    // `options` before the archive's path.
    ProcessResult run(const DamageCase& c, const ToolCopy& tool, const std::vector<std::string>& options = {}) {
        std::vector<std::string> arguments = options;
        arguments.push_back(path().string());
        if (c.cut_at) {
            std::filesystem::resize_file(path(), *c.cut_at);
            const ProcessResult r = tool.run(arguments);
            write_file(path(), archive().data);
            return r;
        }
        overwrite(c.at, c.bytes.data(), c.bytes.size());
        const ProcessResult r = tool.run(arguments);
        overwrite(c.at, archive().data.data() + c.at, c.bytes.size());
        return r;
    }

private:
    void overwrite(std::size_t at, const std::uint8_t* bytes, std::size_t count) {
        std::fstream file(path(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(at));
        file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
        ASSERT_TRUE(file.good());
    }
    TempFolder folder_;
};

// The numbers of the bitmaps the run wrote; any other file is a failure.
std::set<int> written_numbers(const ToolCopy& tool) {
    static const std::regex bitmap("DATA([0-9A-Z]{3})\\.BMP");
    std::set<int> numbers;
    for (const std::string& name : tool.written()) {
        std::smatch m;
        if (!std::regex_match(name, m, bitmap)) {
            ADD_FAILURE() << "a file that is no numbered bitmap: " << name;
            continue;
        }
        const std::string digits = m[1];
        int number = 0;
        for (char ch : digits) number = number * 16 + (ch <= '9' ? ch - '0' : ch - 'A' + 10);
        numbers.insert(number);
    }
    return numbers;
}

struct Outcome {
    int exit_status = -1;
    int shift = 0;
};

// The kit's own reader on the same damaged bytes, which shares no code with
// the tool: the tool writes exactly the pictures the reader finds, under the
// same numbers and with the same bytes, and reports the same damaged items.
// The reader does not tell the decoder's faults apart, so a damage line it
// reads as "block unreadable" may give any of the decoder's four reasons.
void expect_what_the_kit_reads(const DamageCase& c, const ToolCopy& tool, const ProcessResult& r,
                               const std::set<int>& numbers) {
    ByteVector damaged = archive().data;
    std::copy(c.bytes.begin(), c.bytes.end(), damaged.begin() + static_cast<std::ptrdiff_t>(c.at));
    const kit::ArchiveReading reading = kit::read_archive(damaged);
    std::set<int> found;
    for (const kit::FoundPicture& p : reading.pictures) {
        found.insert(p.number);
        EXPECT_TRUE(read_file(tool.folder.path / kit::bitmap_name(p.number)) ==
                    kit::reference_bmp(p.width, p.height, p.pixels, p.palette))
            << "picture " << p.number << " differs from the kit's reading";
    }
    EXPECT_EQ(numbers, found) << "the pictures written are not those the kit's reader finds";
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), reading.damaged.empty() ? 0 : reading.damaged.size() + 1)
        << "damaged items the kit's reader finds: " << reading.damaged.size();
    for (std::size_t i = 0; i < reading.damaged.size(); ++i) {
        const kit::DamagedItem& item = reading.damaged[i];
        std::string head = "chunk " + std::to_string(item.chunk);
        if (item.number >= 0) head += ", picture " + std::to_string(item.number);
        EXPECT_EQ(lines[i].rfind(head + ": ", 0), 0u) << lines[i] << " where the kit reads " << head;
        if (item.damage != kit::Damage::block_unreadable) {
            EXPECT_EQ(lines[i], head + ": " + std::string(kit::damage_phrase(item.damage)));
        }
    }
}

Outcome run_case(ArchiveOnDisk& disk, const DamageCase& c) {
    SCOPED_TRACE(c.what);
    const KindRule& rule = rule_of(c.kind);
    const ToolCopy tool;
    const ProcessResult r = disk.run(c, tool);
    const kit::ChunkSpan& span = span_of(c.chunk);
    const auto& pictures = archive().pictures;

    EXPECT_EQ(r.signal, 0) << "ended by a signal";
    EXPECT_TRUE(rule.exit_statuses.count(r.exit_status)) << "exit status " << r.exit_status;
    if (c.exit_status) { EXPECT_EQ(r.exit_status, *c.exit_status); }
    if (c.err) { EXPECT_EQ(r.err, *c.err); }
    if (r.exit_status == 0) { EXPECT_EQ(r.err, ""); }
    if (r.exit_status == 2) { EXPECT_FALSE(r.err.empty()); }
    check_damage_lines(r.err, c.chunk);
    if (c.cut_at) {
        EXPECT_EQ(r.out, count_down_to(c.chunk) + "\narchive ends in chunk " + std::to_string(c.chunk) + ": " +
                             disk.path().string() + "\n");
    } else {
        EXPECT_EQ(r.out, complete_run_output());
    }

    const std::set<int> numbers = written_numbers(tool);
    if (!c.cut_at) expect_what_the_kit_reads(c, tool, r, numbers);
    const auto same = [&](int number, std::size_t picture) {
        return read_file(tool.folder.path / kit::bitmap_name(number)) == pictures[picture].bmp;
    };
    // Before the damaged chunk, and the chunk's own pictures that the damage
    // leaves in front of it: every picture under its own number.
    const int unchanged_before = span.first_picture + c.same_numbers_in_chunk;
    for (int n = 0; n < unchanged_before; ++n)
        EXPECT_TRUE(same(n, static_cast<std::size_t>(n))) << "picture " << n << " differs or is missing";
    if (c.chunk_picture_differs) { EXPECT_FALSE(same(span.first_picture, static_cast<std::size_t>(span.first_picture))); }

    Outcome outcome{r.exit_status, 0};
    const int after = span.first_picture + span.picture_count;  // first picture of a later chunk
    const int last = static_cast<int>(pictures.size()) - 1;
    if (c.cut_at) {
        // Nothing after the cut chunk was read, and the part of it that
        // arrived holds no more pictures than the whole chunk.
        if (!numbers.empty()) { EXPECT_LT(*numbers.rbegin(), after); }
        return outcome;
    }
    if (after > last) return outcome;
    // The last picture of the archive is untouched: its number shows the shift.
    outcome.shift = numbers.empty() ? 0 : *numbers.rbegin() - last;
    if (c.shift) { EXPECT_EQ(outcome.shift, *c.shift); }
    if (span.layout == kit::Layout::split || span.layout == kit::Layout::plain) { EXPECT_EQ(outcome.shift, 0) << "a one-picture chunk"; }
    EXPECT_GE(outcome.shift, -span.picture_count) << "lost more pictures than the chunk holds";
    for (int n = after; n <= last; ++n)
        EXPECT_TRUE(same(n + outcome.shift, static_cast<std::size_t>(n)))
            << "picture " << n << " of chunk " << pictures[static_cast<std::size_t>(n)].chunk << ", shifted by "
            << outcome.shift;
    return outcome;
}

// Runs every case and reports how the statuses and shifts came out.
void run_cases(const std::vector<DamageCase>& cases, std::size_t at_least) {
    ASSERT_GE(cases.size(), at_least) << "too few cases could be made";
    ArchiveOnDisk disk;
    std::map<int, int> statuses;
    std::map<int, int> shifts;
    for (const DamageCase& c : cases) {
        const Outcome outcome = run_case(disk, c);
        ++statuses[outcome.exit_status];
        ++shifts[outcome.shift];
        if (::testing::Test::HasFatalFailure()) return;
    }
    std::ostringstream summary;
    for (const auto& [status, n] : statuses) summary << "status " << status << ": " << n << "; ";
    for (const auto& [shift, n] : shifts) summary << "shift " << shift << ": " << n << "; ";
    ::testing::Test::RecordProperty("outcomes", summary.str());
}

}  // namespace

TEST(CorruptionBattery, FlippedBytesInOneChunk) { run_cases(flipped_bytes_cases(60), 60); }

TEST(CorruptionBattery, ChunkOverwrittenWithRandomBytes) { run_cases(whole_chunk_cases(Kind::random_chunk, 24, 202), 24); }

TEST(CorruptionBattery, ChunkOverwrittenWithZeros) { run_cases(whole_chunk_cases(Kind::zeroed_chunk, 18, 212), 18); }

TEST(CorruptionBattery, OffsetsAimedOutsideTheirBlock) { run_cases(offset_outside_cases(), 8); }

TEST(CorruptionBattery, ArchiveCutAtASectorEdge) { run_cases(cut_cases(Kind::cut_at_sector_edge, 16, 404), 16); }

TEST(CorruptionBattery, ArchiveCutInTheMiddleOfAChunk) { run_cases(cut_cases(Kind::cut_mid_chunk, 16, 414), 16); }

TEST(CorruptionBattery, ChainMarkerBroken) { run_cases(broken_marker_cases(), 8); }

TEST(CorruptionBattery, MarkerWhereAChainEnded) { run_cases(marker_after_chain_cases(), 4); }

TEST(CorruptionBattery, PixelChangedInAValidBlock) { run_cases(changed_pixel_cases(8), 8); }

// A hostile directory: more slots than there are file names (the last is
// DATAZFF, 9,215), all of them one small plain picture. Every number up to
// the last name is written; the next one stops the run, with one line and
// status 1, and no file past the names appears.
TEST(CorruptionBattery, MorePicturesThanFileNames) {
    constexpr int chunk = 199;
    constexpr std::uint32_t slots = 9300;
    ByteVector plain(534, 0);
    put_le16(plain, 8, 0x7FFF);  // colour 0: white
    put_le16(plain, 528, 1);     // half-width 1, height 1: the flag byte at 4 is 0
    put_le16(plain, 530, 1);
    plain.push_back(0);
    plain.push_back(0);
    const ByteVector block = literal_block(plain);
    const std::size_t block_at = 12 + 4 * slots;
    ByteVector directory(block_at, 0);
    put_le16(directory, 8, slots);
    for (std::uint32_t k = 0; k < slots; ++k) put_le32(directory, 12 + 4 * k, static_cast<std::uint32_t>(block_at));
    directory.insert(directory.end(), block.begin(), block.end());
    ASSERT_LE(directory.size(), span_of(chunk).length);

    DamageCase c(Kind::offset_outside);  // only its bytes and place are used here
    c.chunk = chunk;
    c.at = span_of(chunk).offset;
    c.bytes = directory;
    ArchiveOnDisk disk;
    const ToolCopy tool;
    const ProcessResult r = disk.run(c, tool);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, count_down_to(chunk) + "\npicture 9216 has no file name: the names end at DATAZFF.BMP\n");
    EXPECT_EQ(r.err, "");

    const std::set<int> numbers = written_numbers(tool);
    const int first = span_of(chunk).first_picture;
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(*numbers.rbegin(), last_nameable);
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(last_nameable + 1));
    const std::uint8_t pixels[2] = {0, 0};
    std::array<std::uint8_t, 512> palette{};
    palette[0] = 0xFF;
    palette[1] = 0x7F;
    const ByteVector expected = kit::reference_bmp(2, 1, pixels, palette);
    for (int n = 0; n < first; ++n) {
        ASSERT_EQ(read_file(tool.folder.path / kit::bitmap_name(n)), archive().pictures[static_cast<std::size_t>(n)].bmp) << n;
    }
    for (int n = first; n <= last_nameable; ++n) ASSERT_EQ(read_file(tool.folder.path / kit::bitmap_name(n)), expected) << n;
}

#endif
