/*
 * Builds an archive chunk by chunk, together with the bitmaps its pictures should decode to.
 * SampleBuilder::run starts a chunk as junk and hands it to the builder for its layout, which
 * draws content, codes it with build_block and tries again with new content when the block does
 * not fit. Once a block is accepted, expect stores the reference bitmap, and note collects the
 * features the chunk shows. One Prng feeds all of this, so the order of draws, failed attempts
 * included, shapes everything after it. inventory_tsv lists the expected pictures as text.
 */
#include "kit/sample_archive.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "kit/block_builder.h"
#include "kit/picture_content.h"
#include "kit/prng.h"
#include "kit/record_images.h"
#include "kit/reference_bmp.h"

namespace kit {

namespace {

// In the order of the enumerators.
constexpr std::array<std::string_view, feature_count> feature_names = {
    "lzss",          "byte-pair",   "overshoot",         "byte-pair-sub-blocks", "row-padding",
    "height-0",      "right-height-differs",              "right-part-first",     "flag-1",
    "flag-other",    "empty",       "map-overflow",      "out-of-order",         "odd-offsets",
    "block-buffer-full",            "exact-end",         "stale-marker-for-next",
};
// Ties feature_count to the last enumerator, so the table has one place per feature. The order of
// the names still has to be kept by hand.
static_assert(static_cast<int>(Feature::stale_marker_for_next) + 1 == feature_count);

}  // namespace

std::string_view feature_name(Feature feature) { return feature_names[static_cast<std::size_t>(feature)]; }

// On an unknown name `feature` keeps its old value.
bool feature_from_name(std::string_view name, Feature& feature) {
    for (int f = 0; f < feature_count; ++f) {
        if (feature_names[static_cast<std::size_t>(f)] == name) {
            feature = static_cast<Feature>(f);
            return true;
        }
    }
    return false;
}

std::string_view method_name(BlockMethod method) { return method == BlockMethod::lzss ? "lzss" : "byte-pair"; }

// Tries both methods through method_name, so the spelling is kept in one place. `method` is
// untouched on failure.
bool method_from_name(std::string_view name, BlockMethod& method) {
    for (BlockMethod m : {BlockMethod::lzss, BlockMethod::byte_pair}) {
        if (method_name(m) == name) {
            method = m;
            return true;
        }
    }
    return false;
}

bool ChunkSpan::has(Feature feature) const {
    return std::find(features.begin(), features.end(), feature) != features.end();
}

namespace {

constexpr std::size_t block_limit = 393216;  // decoded bytes a block may have
// The longest chunk run() accepts; it throws beyond this.
constexpr std::size_t read_limit = 409600;

// Holds the state for one archive: the generator, the archive so far and the chunk being built.
// run() moves the archive out at its end, so a builder serves for one run.
class SampleBuilder {
public:
    SampleBuilder(std::uint32_t seed, const SampleOptions& options) : options_(options) {
        // The seed has 32 bits and reaches just the low half of the state, so different seeds
        // start at different states and the high half stays nonzero.
        rng_.state = 0x5A4D504C45000000ull ^ seed;  // a fixed offset keeps seed 0 from starting at state 0
        // A fill percentage given by the caller wins over the disc default.
        if (options_.disc && options_.fill_percent == 0) options_.fill_percent = 90;
        if (options_.disc) set_disc_detail();
    }

    // Also called after a disc split chunk, because the search for a good fill changes detail_ and
    // the next chunk should start from these values again.
    void set_disc_detail() { detail_ = PictureDetail{50, 400}; }

private:
    Prng rng_;
    SampleOptions options_;
    SampleArchive archive_;
    // The entry of the current chunk in archive_.chunks. It is null until run() sets it, and note,
    // expect and code_block write through it.
    ChunkSpan* span_ = nullptr;
    // Zeros, outside disc archives, select make_picture's built-in chances.
    PictureDetail detail_;

    // ---- content ------------------------------------------------------------

    int scaled(int value) const { return std::max(1, value * options_.picture_scale_percent / 100); }

    // Of 100 draws, 70 give few_colours; the rest split 22 to 8 between full_range and noise, or
    // 27 to 3 for a disc.
    Style pick_style() {
        const std::uint32_t r = rng_.below(100);
        if (r < 70) return Style::few_colours;
        if (r < (options_.disc ? 97u : 92u)) return Style::full_range;
        return Style::noise;
    }

    // ---- records -----------------------------------------------------------

    Bytes split_block(SplitParts& parts, bool ends_with_pixels) {
        bool right_first = false;
        Bytes b = split_block_bytes(rng_, parts, ends_with_pixels, right_first);
        if (right_first) note(Feature::right_part_first);
        return b;
    }

    Bytes plain_block(Picture& picture, const Palette& palette, std::uint8_t flag, bool ends_with_pixels) {
        Bytes b = plain_block_bytes(rng_, picture, palette, flag, ends_with_pixels);
        note(flag == 1 ? Feature::flag_1 : Feature::flag_other);
        return b;
    }

    // ---- blocks -------------------------------------------------------------

    BlockRecipe pick_recipe(bool allow_overshoot) {
        // Draws how a block is coded. A chain later replaces the first byte of its second and
        // following blocks with the marker.
        BlockRecipe recipe;
        recipe.first_byte = rng_.byte();
        recipe.unread_1 = rng_.byte();
        recipe.unread_2 = rng_.byte();
        if (rng_.chance(1, options_.disc ? 10 : 5)) {
            recipe.method = BlockMethod::byte_pair;
            static constexpr std::array<std::uint8_t, 5> methods = {0, 1, 3, 0x7F, 0xFF};
            recipe.byte_pair_method = methods[rng_.below(methods.size())];
            if (rng_.chance(1, 4)) {
                // One time in four any byte may stand for the method, except the one that means
                // LZSS, which is drawn again.
                do recipe.byte_pair_method = rng_.byte();
                while (recipe.byte_pair_method == method_lzss);
            }
            static constexpr std::array<std::size_t, 3> sizes = {700, 2000, 5000};
            recipe.sub_block_bytes = sizes[rng_.below(sizes.size())];
        } else if (allow_overshoot && rng_.chance(1, 4)) {
            // Overshoot exists for LZSS alone. The longest match has 18 bytes and must start below
            // the declared length, so at most 17 can lie past it.
            recipe.lzss_overshoot = rng_.between(1, 17);
        }
        return recipe;
    }

    // Keeps one entry per feature and adds new ones at the end; forget_block relies on that order.
    void note(Feature feature) {
        if (!span_->has(feature)) span_->features.push_back(feature);
    }

    // Codes a decoded block; an overshoot that the data's end cannot carry is dropped.
    Bytes code_block(const Bytes& decoded, BlockRecipe& recipe) {
        // `recipe` is changed in place when the overshoot is dropped, so the caller sees what was
        // really used. The second build_block call is not guarded, and an exception from it ends
        // the run.
        Bytes block;
        try {
            block = build_block(decoded, recipe);
        } catch (const std::invalid_argument&) {
            recipe.lzss_overshoot = 0;
            block = build_block(decoded, recipe);
        }
        if (recipe.method == BlockMethod::lzss) {
            note(Feature::lzss);
            if (recipe.lzss_overshoot > 0) note(Feature::overshoot);
        } else {
            note(Feature::byte_pair);
            // Data longer than one sub-block has to be split over several.
            if (decoded.size() > recipe.sub_block_bytes) note(Feature::byte_pair_sub_blocks);
        }
        ++span_->blocks;
        return block;
    }

    // Takes back what code_block noted for a block that is not used after all;
    // `features_before` is the feature count from before it was coded.
    void forget_block(std::size_t features_before) {
        // Cutting the list back works because note only appends. The count must have been taken
        // before code_block ran, and one call undoes one block.
        span_->features.resize(features_before);
        --span_->blocks;
    }

    // The coded block when it fits `room` bytes; otherwise it is forgotten.
    std::optional<Bytes> code_block_within(const Bytes& decoded, BlockRecipe& recipe, std::size_t room) {
        // Taken right before coding, so features noted earlier for the chunk survive a rejected
        // block.
        const std::size_t features_before = span_->features.size();
        Bytes block = code_block(decoded, recipe);
        if (block.size() <= room) return block;
        forget_block(features_before);
        return std::nullopt;
    }

    // Stores the bitmap a correct decoder should give. Call it once a block is accepted:
    // forget_block does not take back the picture or its count. A palette_number of -1 means the
    // layout has no numbered palette.
    void expect(BlockMethod method, int width, int height, int palette_number, const Bytes& pixels,
                const Palette& palette) {
        ExpectedPicture e;
        e.chunk = span_->chunk;
        e.layout = span_->layout;
        e.method = method;
        e.width = width;
        e.height = height;
        e.palette = palette_number;
        e.bmp = reference_bmp(width, height, pixels, palette);
        if (width % 4 != 0) note(Feature::row_padding);
        if (height == 0) note(Feature::height_0);
        archive_.pictures.push_back(std::move(e));
        ++span_->picture_count;
    }

    // Both parts share height and style, while their widths are drawn separately. A shared height
    // is what lets side_by_side join them row by row.
    SplitParts make_split_plan(int max_half_width, int max_height) {
        SplitParts plan;
        const Style style = pick_style();
        const int height = rng_.between(1, scaled(max_height));
        plan.left = make_picture(rng_, rng_.between(1, scaled(max_half_width)), height, style, detail_);
        plan.right = make_picture(rng_, rng_.between(1, scaled(max_half_width)), height, style, detail_);
        plan.right_height_field = height;
        if (rng_.chance(1, 2)) {
            note(Feature::right_height_differs);
            // Either a value from the whole 16-bit range or one within 20 rows of the true height,
            // not below 0.
            plan.right_height_field = rng_.chance(1, 2) ? rng_.between(0, 65535) : std::max(0, height + rng_.between(-20, 20));
            // A draw that hits the true height would make no difference, so it moves up by one.
            if (plan.right_height_field == height) plan.right_height_field = height + 1;
        }
        plan.palette = make_palette(rng_);
        return plan;
    }

    // ---- chunks ------------------------------------------------------------

    // Disc archives: a split picture of about 300 x 200 whose detail (stray
    // pixels, copied rows) and then height, up to 240 rows, are chosen so that
    // its coded block fills about 90% of the chunk. False when
    // no attempt fits; the ordinary split chunk is built then.
    bool build_disc_split_chunk(Bytes& chunk) {
        // In a chunk of 100,000 bytes the target is 90,000.
        const std::size_t target = chunk.size() * 9 / 10;
        int height = 200;
        for (int attempt = 0; attempt < 8; ++attempt) {
            SplitParts plan;
            const Style style = pick_style();
            plan.left = make_picture(rng_, rng_.between(70, 80), height, style, detail_);
            plan.right = make_picture(rng_, rng_.between(70, 80), height, style, detail_);
            plan.right_height_field = rng_.chance(1, 2) ? height : height + rng_.between(1, 20);
            if (plan.right_height_field != height) note(Feature::right_height_differs);
            plan.palette = make_palette(rng_);
            BlockRecipe recipe = pick_recipe(true);
            Bytes decoded = split_block(plan, recipe.lzss_overshoot > 0);
            // Must come after split_block, which may repeat the last rows of one part; joined
            // earlier, the expected picture would differ from the coded one.
            const Bytes composed = side_by_side(plan.left, plan.right);
            const std::size_t features_before = span_->features.size();
            Bytes block = code_block(decoded, recipe);
            const bool fits = block.size() <= chunk.size() && composed.size() <= block_limit;
            // Accepts from 85% of the target, 76,500 bytes in a chunk of 100,000. The last attempt
            // takes whatever fits, however small.
            if (fits && (block.size() >= target * 17 / 20 || attempt == 7)) {
                std::copy(block.begin(), block.end(), chunk.begin());
                span_->content_bytes = block.size();
                expect(recipe.method, plan.left.width() + plan.right.width(), plan.left.height, -1, composed,
                       plan.palette);
                return true;
            }
            forget_block(features_before);
            // More stray pixels first (up to a tenth), then fewer copied rows,
            // then another height.
            const double scale = static_cast<double>(target) / static_cast<double>(block.size());
            if (scale > 1 && detail_.pixel_noise_per_mille < 100) {
                // With scale 1.5 the first step goes from 50 to 75 per thousand, the next stops at
                // 100.
                detail_.pixel_noise_per_mille = std::min<std::uint32_t>(static_cast<std::uint32_t>(detail_.pixel_noise_per_mille * scale), 100);
            } else if (scale > 1 && detail_.row_copy_per_mille > 150) {
                // Fewer copied rows leave less for the coder to match: 400 becomes 266 at scale
                // 1.5, and 150 is the floor.
                detail_.row_copy_per_mille = std::max<std::uint32_t>(static_cast<std::uint32_t>(detail_.row_copy_per_mille / scale), 150);
            } else {
                // Reached when the block is too big or both detail settings are at their limits.
                // At scale 0.8, 200 rows become 160.
                height = std::clamp(static_cast<int>(height * scale), 1, 240);
            }
        }
        return false;
    }

    void build_split_chunk(Bytes& chunk) {
        if (options_.disc) {
            const bool built = build_disc_split_chunk(chunk);
            // Needed on success and on failure alike, since the attempts may have changed detail_
            // either way.
            set_disc_detail();
            if (built) return;
        }
        const std::size_t max_bytes = chunk.size();
        for (int attempt = 0;; ++attempt) {
            // Halves the size limits with each failed attempt down to a 32nd, here half width 2
            // and height 3 before scaling. There is no attempt limit; the loop ends with the first
            // block that fits.
            const int shrink = 1 << std::min(attempt, 5);
            SplitParts plan = make_split_plan(std::max(1, 64 / shrink), std::max(1, 100 / shrink));
            BlockRecipe recipe = pick_recipe(true);
            Bytes decoded = split_block(plan, recipe.lzss_overshoot > 0);
            // Joined after split_block for the same reason as in the disc case: the rows may have
            // been repeated.
            const Bytes composed = side_by_side(plan.left, plan.right);
            if (composed.size() > block_limit) continue;
            // A block that does not fit is already forgotten when this comes back empty, so the
            // loop can simply go on.
            const std::optional<Bytes> block = code_block_within(decoded, recipe, max_bytes);
            if (!block) continue;
            std::copy(block->begin(), block->end(), chunk.begin());
            span_->content_bytes = block->size();
            expect(recipe.method, plan.left.width() + plan.right.width(), plan.left.height, -1, composed,
                   plan.palette);
            return;
        }
    }

    // A run of chunks from first_plain_chunk on takes its flags from a table, without a draw, so
    // chosen flag values are sure to occur. Elsewhere half the flags are 1 and the rest are other
    // bytes, a drawn 1 becoming 0.
    std::uint8_t plain_flag(int chunk) {
        const int planted = chunk - first_plain_chunk;
        if (planted >= 0 && planted < static_cast<int>(plain_chunk_flags.size()))
            return plain_chunk_flags[static_cast<std::size_t>(planted)];
        if (rng_.chance(1, 2)) return 1;
        std::uint8_t flag = rng_.byte();
        if (flag == 1) flag = 0;
        return flag;
    }

    // One plain picture block that fits `room` coded bytes, or an empty vector.
    Bytes make_plain_block(std::size_t room, int max_half_width, int max_height, bool allow_height_0, bool record,
                           int min_half_width = 1, int min_height = 1) {
        // Six attempts with the limits halved each time: a half width limit of 60 goes 60, 30, 15,
        // 7, 3, 1. An empty result tells the caller that none fitted.
        for (int attempt = 0; attempt < 6; ++attempt) {
            const int shrink = 1 << attempt;
            const int half_width_cap = std::max(1, scaled(max_half_width) / shrink);
            const int height_cap = std::max(1, scaled(max_height) / shrink);
            // The minimum is lowered to the shrinking limit, because Prng::between needs low <=
            // high.
            const int half_width = rng_.between(std::min(min_half_width, half_width_cap), half_width_cap);
            // allow_height_0 forces height 0 rather than making it possible, and then no height is
            // drawn.
            const int height = allow_height_0 ? 0 : rng_.between(std::min(min_height, height_cap), height_cap);
            Picture picture = make_picture(rng_, half_width, height, pick_style(), detail_);
            const Palette palette = make_palette(rng_);
            // A picture without rows has no pixels to end on, so it gets no overshoot.
            BlockRecipe recipe = pick_recipe(height > 0);
            const std::uint8_t flag = plain_flag(span_->chunk);
            Bytes decoded = plain_block(picture, palette, flag, recipe.lzss_overshoot > 0);
            if (decoded.size() > block_limit) continue;
            std::optional<Bytes> block = code_block_within(decoded, recipe, room);
            if (!block) continue;
            // plain_block may have repeated the last rows, so the pixels are read here, after it.
            if (record) expect(recipe.method, picture.width(), picture.height, -1, picture.pixels, palette);
            return std::move(*block);
        }
        return {};
    }

    void build_plain_chunk(Bytes& chunk) {
        Bytes block;
        // An empty vector means six attempts failed; another six start with fresh draws. Disc
        // chunks leave a twentieth of their room free and ask for larger pictures.
        while (block.empty())
            block = options_.disc ? make_plain_block(chunk.size() * 19 / 20, 150, 200, false, true, 60, 60)
                                  : make_plain_block(chunk.size(), 60, 80, false, true);
        std::copy(block.begin(), block.end(), chunk.begin());
        span_->content_bytes = block.size();
    }

    // The picture set's block: `count` pictures whose palettes come from the
    // map; enough palettes for the highest number, the palette count junk at times.
    struct SetPlan {
        // pictures[i] is shown with palettes[palette_numbers[i]]; several pictures may share a
        // palette.
        std::vector<Picture> pictures;
        std::vector<int> palette_numbers;
        std::vector<Palette> palettes;
    };

    SetPlan make_set_plan(int count, int map_start, int max_half_width, int max_height) {
        SetPlan plan;
        int highest = 0;
        for (int i = 0; i < count; ++i) {
            plan.palette_numbers.push_back(palette_number(map_start, i));
            // Starts at 0, so a set without pictures still gets a palette.
            highest = std::max(highest, plan.palette_numbers.back());
        }
        // One palette more than needed half the time: a highest number of 3 gives 4 or 5 palettes.
        const int palette_count = highest + 1 + static_cast<int>(rng_.below(2));
        for (int p = 0; p < palette_count; ++p) plan.palettes.push_back(make_palette(rng_));
        const Style style = pick_style();
        for (int i = 0; i < count; ++i) {
            // One draw after the other: the order of a call's arguments is
            // up to the compiler, and the sample must not depend on it.
            const int height = rng_.between(1, scaled(max_height));
            const int half_width = rng_.between(1, scaled(max_half_width));
            plan.pictures.push_back(make_picture(rng_, half_width, height, style, detail_));
        }
        return plan;
    }

    // The rows are repeated in the plan itself and before the bytes are laid out, so block and
    // expected picture agree. The elements point into plan.pictures, which must not change size
    // until set_block_bytes returns.
    Bytes set_block(SetPlan& plan, BlockRecipe& recipe) {
        std::vector<ElementData> elements;
        if (recipe.lzss_overshoot > 0 && !plan.pictures.empty()) repeat_last_rows(plan.pictures.back());
        for (const Picture& p : plan.pictures) elements.push_back(ElementData{&p, p.height});
        // The true count or a random 16-bit value, with equal chance. The picture count passed
        // below is the true one.
        const unsigned palette_count_field =
            rng_.chance(1, 2) ? static_cast<unsigned>(plan.palettes.size()) : static_cast<unsigned>(rng_.next() & 0xFFFF);
        Bytes decoded = set_block_bytes(rng_, elements, plan.palettes, static_cast<unsigned>(plan.pictures.size()),
                                        palette_count_field, recipe.lzss_overshoot > 0);
        return decoded;
    }

    // Records the pictures in table order, which is not the shuffled order in which the block
    // stores them.
    void expect_set(const SetPlan& plan, BlockMethod method) {
        for (std::size_t i = 0; i < plan.pictures.size(); ++i) {
            const Picture& p = plan.pictures[i];
            const int number = plan.palette_numbers[i];
            expect(method, p.width(), p.height, number, p.pixels, plan.palettes[static_cast<std::size_t>(number)]);
        }
    }

    // Special chunks get fixed counts: none, 8 or 9. The other set chunks hold 1 to 5, so a count
    // above 5 marks the overflow case in build_set_chunk.
    int set_picture_count(int chunk) {
        if (chunk == empty_set_chunk) return 0;
        if (chunk == set_past_map_a_chunk) return 8;
        if (chunk == set_past_map_b_chunk) return 9;
        return rng_.between(1, 5);
    }

    void build_set_chunk(Bytes& chunk) {
        const int count = set_picture_count(span_->chunk);
        // Noted before any attempt, so forget_block, which cuts back to a later count, keeps these
        // two.
        if (count == 0) note(Feature::empty);
        if (count > 5) note(Feature::map_overflow);
        // Only the picture size shrinks between attempts; the count stays, as it is what the
        // special chunks are about.
        for (int attempt = 0;; ++attempt) {
            const int shrink = 1 << std::min(attempt, 5);
            SetPlan plan = make_set_plan(count, map_of(span_->chunk), std::max(1, 40 / shrink), std::max(1, 48 / shrink));
            // Sets go without overshoot here; the set chains cover that case.
            BlockRecipe recipe = pick_recipe(false);
            Bytes decoded = set_block(plan, recipe);
            if (decoded.size() > block_limit) continue;
            const std::optional<Bytes> block = code_block_within(decoded, recipe, chunk.size());
            if (!block) continue;
            std::copy(block->begin(), block->end(), chunk.begin());
            span_->content_bytes = block->size();
            expect_set(plan, recipe.method);
            return;
        }
    }

    // Gathers coded blocks first, then places them. The table can only be sized once the number of
    // blocks is known, so until then `used` and room() keep a reserve for slots and gaps. Pictures
    // are recorded as their blocks are made, which is the order of the slots.
    void build_directory_chunk(Bytes& chunk) {
        const int c = span_->chunk;
        std::vector<Bytes> blocks;
        // The table's slots start at 12.
        std::size_t used = 12;
        // Bytes left for one more block when the table has `slots` entries. The 16 spare bytes
        // cover the gap of up to 8 before the new block, and another 8 for the full-size block,
        // which is counted without its gap. The min keeps the unsigned difference from wrapping.
        const auto room = [&](std::size_t slots) { return chunk.size() - std::min(chunk.size(), used + 4 * slots + 16); };
        if (c == block_buffer_full_chunk) {
            // A plain picture whose block fills the whole decode buffer: the
            // flag is not 1, so 532 + 1546 * 254 = 393,216 bytes.
            Picture picture = make_picture(rng_, 773, 254, Style::few_colours, detail_);
            const Palette palette = make_palette(rng_);
            BlockRecipe recipe = pick_recipe(false);
            recipe.lzss_overshoot = 0;
            // ends_with_pixels is true so that no junk is added after the pixels; with it the size
            // would miss the limit.
            Bytes decoded = plain_block(picture, palette, 0, true);
            if (decoded.size() != block_limit) throw std::logic_error("the full-size block is not full");
            blocks.push_back(code_block(decoded, recipe));
            note(Feature::block_buffer_full);
            expect(recipe.method, picture.width(), picture.height, -1, picture.pixels, palette);
            used += blocks.back().size();
        }
        int wanted = c == empty_directory_chunk ? 0 : rng_.between(1, 4);
        // The full-size block is already in the list, so this asks for one ordinary block beside
        // it.
        if (c == block_buffer_full_chunk) wanted = 2;
        if (wanted == 0) note(Feature::empty);
        const std::size_t fill_target = chunk.size() * static_cast<std::size_t>(options_.fill_percent) / 100;
        // Goes on until both the wanted number and the fill target are reached; too little space
        // or a block that does not fit ends it sooner.
        while (static_cast<int>(blocks.size()) < wanted || (options_.fill_percent > 0 && used < fill_target)) {
            const std::size_t space = room(blocks.size() + 1);
            if (space < 600) break;
            // Just the first block of this chunk has height 0; later ones are ordinary.
            const bool height_0 = c == height_0_chunk && blocks.empty();
            Bytes block = options_.disc ? make_plain_block(space, 140, 200, height_0, true, 50, 60)
                                        : make_plain_block(space, 72, 90, height_0, true);
            if (block.empty()) break;
            // The 8 stands for the largest gap before a block: up to 7 drawn bytes and one more to
            // reach an odd position.
            used += block.size() + 8;
            blocks.push_back(std::move(block));
        }

        // Slots in table order; the blocks lie in another order, mostly at odd offsets.
        const std::size_t count = blocks.size();
        put16(chunk, 8, static_cast<unsigned>(count));
        std::vector<std::size_t> order(count);
        for (std::size_t k = 0; k < count; ++k) order[k] = k;
        rng_.shuffle(order);
        // A shuffle can leave the order as it was; reversing it then guarantees that two or more
        // blocks do not lie in table order.
        if (count >= 2 && std::is_sorted(order.begin(), order.end())) std::reverse(order.begin(), order.end());
        if (count >= 2) note(Feature::out_of_order);
        // The first byte behind the slots. With 3 blocks that is 24.
        std::size_t position = 12 + 4 * count;
        for (std::size_t k : order) {
            position += static_cast<std::size_t>(rng_.between(1, 7));
            // Three out of four even positions move up by one.
            if (position % 2 == 0 && rng_.chance(3, 4)) ++position;
            if (position % 2 == 1) note(Feature::odd_offsets);
            const Bytes& block = blocks[k];
            // Checks the reserve kept by room(); reaching this means gaps and reserve no longer
            // match.
            if (position + block.size() > chunk.size()) throw std::logic_error("directory blocks overflow their chunk");
            std::copy(block.begin(), block.end(), chunk.begin() + static_cast<std::ptrdiff_t>(position));
            // Slot k belongs to block k wherever it was placed, and its offset counts from the
            // chunk start.
            put_slot(chunk, 12 + 4 * k, position, rng_);
            position += block.size();
        }
        span_->content_bytes = position;
    }

    // A chain's blocks take `position` bytes of the chunk. One that does not end
    // exactly at the chunk's end is followed by a byte that is not a marker.
    void end_chain(Bytes& chunk, std::size_t position, bool exact_end) {
        span_->content_bytes = position;
        if (exact_end) {
            note(Feature::exact_end);
        } else {
            std::uint8_t after = rng_.byte();
            if (after == chain_marker) after = 0;
            // Needs position < chunk.size(), which chain_block ensures by keeping one byte free
            // when the chain is not to end exactly. The junk already there could have been the
            // marker by chance.
            chunk[position] = after;
        }
    }

    // What a chain block is made from, and how to record it. `record` runs once the block is
    // accepted, with the method finally used, so rejected attempts add no pictures.
    struct ChainContent {
        Bytes decoded;
        std::function<void(BlockMethod method)> record;  // adds its expected pictures
    };
    using MakeContent = std::function<ChainContent(int shrink, bool exact_end, BlockRecipe& recipe)>;

    // One chain block that fits `remaining` bytes. With `end_here`, it is
    // byte-pair coded with a literal tail sub-block that makes it end exactly
    // at the chunk's end, if the rest is small enough for one such tail.
    Bytes chain_block(std::size_t remaining, bool exact_end, bool end_here, const MakeContent& make_content) {
        // Ten attempts, the divisor doubling from 1 to 512; new content is drawn each time.
        // Returns an empty vector when none fits.
        for (int attempt = 0; attempt < 10; ++attempt) {
            const int shrink = 1 << attempt;
            BlockRecipe recipe = pick_recipe(true);
            ChainContent content = make_content(shrink, exact_end, recipe);
            if (content.decoded.size() > block_limit) continue;
            const std::size_t features_before = span_->features.size();
            if (end_here) {
                BlockRecipe tail_recipe = recipe;
                tail_recipe.method = BlockMethod::byte_pair;
                tail_recipe.lzss_overshoot = 0;
                // Coded once without the tail to learn its size. build_block is called directly,
                // so this trial is neither counted nor noted.
                const Bytes without_tail = build_block(content.decoded, tail_recipe);
                // A tail costs 5 bytes plus its own length, and it needs at least one byte.
                if (without_tail.size() + 6 <= remaining) {
                    // With 1000 bytes remaining and 900 coded, the tail is 95: 900 + 5 + 95 =
                    // 1000.
                    const std::size_t tail = remaining - without_tail.size() - 5;
                    // A longer rest does not suit one tail; an ordinary block is placed instead
                    // and the next one tries again.
                    if (tail <= 65535 && content.decoded.size() + tail <= block_limit) {
                        const Bytes tail_bytes = rng_.bytes(tail);
                        tail_recipe.literal_tail = tail_bytes;
                        Bytes block = code_block(content.decoded, tail_recipe);
                        // Confirms the 5 bytes assumed above. If the coding of a tail changes,
                        // this throws rather than leaving a gap.
                        if (block.size() != remaining) throw std::logic_error("the last chain block misses the chunk's end");
                        content.record(tail_recipe.method);
                        return block;
                    }
                }
            }
            Bytes block = code_block(content.decoded, recipe);
            // Leave room for the byte after the chain, or for the last block.
            const std::size_t keep = exact_end ? 3000 : 1;
            // An ordinary block in an exact-end chain must leave 3000 bytes for the block that
            // closes it.
            if (block.size() + keep > remaining) {
                forget_block(features_before);
                continue;
            }
            content.record(recipe.method);
            return block;
        }
        return {};
    }

    // Places chain blocks from the chunk start, each after the first starting
    // with the marker. With `exact_end` (at least three blocks) the last block
    // ends on the chunk's last byte; otherwise the byte after the chain is
    // anything but the marker.
    void build_chain(Bytes& chunk, int block_count, bool exact_end, const MakeContent& make_content) {
        std::size_t position = 0;
        for (int k = 0;; ++k) {
            const std::size_t remaining = chunk.size() - position;
            // From the third block on, an exact-end chain tries to close with each block.
            Bytes block = chain_block(remaining, exact_end, exact_end && k >= 2, make_content);
            // Without this check an empty block would leave position where it was, and an
            // exact-end chain would loop for ever.
            if (block.empty()) throw std::logic_error("no chain block fits its chunk");
            // Set after coding, over the byte drawn in pick_recipe. The first block keeps its own.
            if (k > 0) block[0] = chain_marker;
            std::copy(block.begin(), block.end(), chunk.begin() + static_cast<std::ptrdiff_t>(position));
            position += block.size();
            // With exact_end the position decides and block_count is ignored. Ordinary blocks keep
            // 3000 bytes free there, so just a block with a fitted tail can meet this.
            if (exact_end ? position == chunk.size() : k == block_count - 1) break;
        }
        end_chain(chunk, position, exact_end);
    }

    void build_set_chain_chunk(Bytes& chunk) {
        const int c = span_->chunk;
        const int map_start = map_of(c);
        const bool exact_end = c == set_chain_exact_end_chunk;
        // Counts accepted blocks. The lambdas below hold it by reference, which works because
        // build_chain finishes before this function returns.
        int block_index = 0;
        const MakeContent make = [&](int shrink, bool big, BlockRecipe& recipe) {
            int count = rng_.between(1, 4);
            // The index moves on in `record`, not here, so a first block that has to be tried
            // again still gets its six pictures.
            if (c == set_chain_past_map_d_chunk && block_index == 0) count = 6;
            if (count > 4) note(Feature::map_overflow);
            // Chains that must fill their chunk use pictures up to three times as wide and high,
            // so fewer blocks are needed.
            const int scale = big ? 3 : 1;
            // Shared because `record` outlives this call and std::function needs a callable that
            // can be copied.
            auto plan = std::make_shared<SetPlan>(
                make_set_plan(count, map_start, std::max(1, 32 * scale / shrink), std::max(1, 40 * scale / shrink)));
            ChainContent content;
            content.decoded = set_block(*plan, recipe);
            content.record = [this, plan, &block_index](BlockMethod method) {
                expect_set(*plan, method);
                ++block_index;
            };
            return content;
        };
        build_chain(chunk, rng_.between(2, 4), exact_end, make);
    }

    // Uses the picture set's layout for two parts of one split picture: the left is picture 0, the
    // right picture 1, and the expected bitmap is the two joined.
    void build_split_chain_chunk(Bytes& chunk) {
        const int c = span_->chunk;
        const bool exact_end = c == split_chain_exact_end_chunk;
        const MakeContent make = [&](int shrink, bool big, BlockRecipe& recipe) {
            auto plan = std::make_shared<SplitParts>(
                big ? make_split_plan(std::max(1, 120 / shrink), std::max(1, 200 / shrink))
                    : make_split_plan(std::max(1, 48 / shrink), std::max(1, 64 / shrink)));
            if (big) {
                // Mostly noise, so that a few blocks fill the long chunk.
                rng_.fill(plan->left.pixels);
                // Replaces the pixels but keeps their number, so the sizes in the plan stay right.
                // It must come before the rows are repeated below, or it would wipe out the match
                // an overshoot needs.
                rng_.fill(plan->right.pixels);
            }
            std::vector<Palette> palettes;
            palettes.push_back(plan->palette);
            // Half the blocks carry a second palette that the expected bitmap does not use.
            if (rng_.chance(1, 2)) palettes.push_back(make_palette(rng_));
            // The right part is the last in the table, the one set_block_bytes moves to the end.
            if (recipe.lzss_overshoot > 0) repeat_last_rows(plan->right);
            std::vector<ElementData> parts = {ElementData{&plan->left, plan->left.height},
                                              ElementData{&plan->right, plan->right_height_field}};
            ChainContent content;
            // Junk in both count fields, which a split chain does not read;
            // drawn one after the other, not in a call's arguments.
            const auto palette_count_field = static_cast<unsigned>(rng_.next() & 0xFFFF);
            const auto picture_count_field = static_cast<unsigned>(rng_.next() & 0xFFFF);
            content.decoded = set_block_bytes(rng_, parts, palettes, picture_count_field, palette_count_field,
                                              recipe.lzss_overshoot > 0);
            content.record = [this, plan](BlockMethod method) {
                // Joined here, after the noise and the repeated rows are in place, and with the
                // first palette.
                expect(method, plan->left.width() + plan->right.width(), plan->left.height, -1, side_by_side(plan->left, plan->right),
                       plan->palette);
            };
            return content;
        };
        build_chain(chunk, rng_.between(2, 4), exact_end, make);
    }

    // A chain that ends exactly at its chunk's end must not take the byte
    // behind it for a marker: the chunk before, longer, leaves one there.
    void plant_marker_for_next(Bytes& chunk, int next_chunk) {
        if (next_chunk != set_chain_exact_end_chunk && next_chunk != split_chain_exact_end_chunk)
            return;
        // The next chunk's length, which as an index is the first byte behind it when both chunks
        // are read to the same place.
        const std::size_t at = chunk_sectors[static_cast<std::size_t>(next_chunk)] * sector_bytes;
        // This chunk must be longer than the next one, and its content must end before `at`. With
        // >= the byte end_chain writes at content_bytes is spared as well.
        if (chunk.size() <= at || span_->content_bytes >= at) throw std::logic_error("no room for the stale marker");
        chunk[at] = chain_marker;
        note(Feature::stale_marker_for_next);
    }

public:
    // Builds the chunks in table order and joins them. For each, the span is entered first, then
    // the content is placed, the marker planted and the bytes appended, so offset is simply the
    // size of the data so far.
    SampleArchive run() {
        archive_.data.reserve(archive_bytes);
        archive_.chunks.reserve(chunk_count);
        for (int c = 0; c < chunk_count; ++c) {
            ChunkSpan span;
            span.chunk = c;
            span.offset = archive_.data.size();
            span.length = chunk_sectors[static_cast<std::size_t>(c)] * sector_bytes;
            span.layout = layout_of(c);
            span.first_picture = static_cast<int>(archive_.pictures.size());
            archive_.chunks.push_back(span);
            // The vector holds a copy of `span`, so changes from here on must go through this
            // pointer.
            span_ = &archive_.chunks.back();

            // Sized once; the builders overwrite parts of it but do not change its length.
            Bytes chunk = rng_.bytes(span.length);  // junk wherever nothing is placed
            switch (span_->layout) {
                case Layout::split: build_split_chunk(chunk); break;
                case Layout::plain: build_plain_chunk(chunk); break;
                case Layout::set: build_set_chunk(chunk); break;
                case Layout::directory: build_directory_chunk(chunk); break;
                case Layout::set_chain: build_set_chain_chunk(chunk); break;
                case Layout::split_chain: build_split_chain_chunk(chunk); break;
            }
            // Runs after the builder, because it needs content_bytes and must not be overwritten.
            plant_marker_for_next(chunk, c + 1);
            if (chunk.size() > read_limit) throw std::logic_error("chunk longer than the read buffer");
            archive_.data.insert(archive_.data.end(), chunk.begin(), chunk.end());
        }
        // Catches a chunk table and a total size that no longer agree.
        if (archive_.data.size() != archive_bytes) throw std::logic_error("archive size differs from the table");
        return std::move(archive_);
    }
};

}  // namespace

SampleArchive build_sample_archive(std::uint32_t seed, const SampleOptions& options) {
    return SampleBuilder(seed, options).run();
}

// The row number is the index in archive.pictures, and the file name comes from the same number,
// so rows must stay in the order in which expect added them. A palette of -1 is shown as "-".
std::string inventory_tsv(const SampleArchive& archive) {
    std::string out = "number\tfile\tchunk\tlayout\tmethod\twidth\theight\tpalette\n";
    for (std::size_t i = 0; i < archive.pictures.size(); ++i) {
        const ExpectedPicture& p = archive.pictures[i];
        out += std::to_string(i) + '	' + bitmap_name(static_cast<int>(i)) + '	' + std::to_string(p.chunk) + '	' +
               std::string(layout_name(p.layout)) + '	' + std::string(method_name(p.method)) + '	' +
               std::to_string(p.width) + '\t' + std::to_string(p.height) + '\t' +
               (p.palette < 0 ? std::string("-") : std::to_string(p.palette)) + '\n';
    }
    return out;
}

}  // namespace kit
