// The CHD decoders against the reference libraries: liblzma and libFLAC
// encode (and, for hand-made FLAC frames, decode), ours decode, the bytes and
// samples must agree. Then damage: truncated and flipped streams end in a
// fault, never past their buffers (the sanitizer build checks the "never").

#include <gtest/gtest.h>

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <lzma.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chd/flac_decoder.h"
#include "chd/lzma_decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;

// ---------------------------------------------------------------- LZMA

enum class Content { one_byte, random, repetitive, text, far_matches, cd_sectors };

Bytes make_content(Content kind, std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    switch (kind) {
    case Content::one_byte: data.assign(1, 0x5A); break;
    case Content::random:
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        break;
    case Content::repetitive:
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>("abcab"[i % 5]);
        break;
    case Content::text: {
        static const char* const words[] = {"sector ", "hunk ", "frame ", "track ", "map ", "the ", "of ", "disc\n"};
        std::size_t at = 0;
        while (at < size) {
            const char* word = words[random() % 8];
            for (; *word && at < size; ++word) data[at++] = static_cast<std::uint8_t>(*word);
        }
        break;
    }
    case Content::far_matches: {
        // A random block, then copies of it with a few changes: matches
        // thousands to millions of bytes back, and repeated distances.
        const std::size_t block = std::min<std::size_t>(size, 65536 + 17);
        for (std::size_t i = 0; i < block; ++i) data[i] = static_cast<std::uint8_t>(random());
        for (std::size_t i = block; i < size; ++i) data[i] = data[i - block];
        for (std::size_t i = block; i < size; i += 1000 + random() % 5000) data[i] = static_cast<std::uint8_t>(random());
        break;
    }
    case Content::cd_sectors:
        // Mode 1 sectors: sync, header, text-like user data, zero-heavy ECC area.
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t at = i % 2352;
            data[i] = at < 12 ? (at == 0 || at == 11 ? 0 : 0xFF)
                      : at < 2064 ? static_cast<std::uint8_t>(" etaoinshrdlu"[random() % 13])
                                  : static_cast<std::uint8_t>(random() % 4 == 0 ? random() : 0);
        }
        break;
    }
    return data;
}

struct LzmaCase {
    const char* what;
    Content content;
    std::size_t size;
    unsigned lc, lp, pb;
    std::uint32_t dictionary;
    bool end_marker;
    std::uint32_t preset;
};

Bytes lzma_encode(const Bytes& data, const LzmaCase& c) {
    lzma_options_lzma options;
    EXPECT_FALSE(lzma_lzma_preset(&options, c.preset));
    options.lc = c.lc;
    options.lp = c.lp;
    options.pb = c.pb;
    options.dict_size = c.dictionary;
    if (c.dictionary >= (64u << 20)) options.mf = LZMA_MF_HC4;  // the binary tree would take 700 MB
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (!c.end_marker) {
        // The extended form knows the size and leaves the end marker out, as chdman's streams do.
        filters[0].id = LZMA_FILTER_LZMA1EXT;
        options.ext_flags = 0;
        options.ext_size_low = static_cast<std::uint32_t>(data.size());
        options.ext_size_high = static_cast<std::uint32_t>(std::uint64_t{data.size()} >> 32);
    }
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
    Bytes coded(data.size() + data.size() / 2 + 1024);
    stream.next_in = data.data();
    stream.avail_in = data.size();
    stream.next_out = coded.data();
    stream.avail_out = coded.size();
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    coded.resize(stream.total_out);
    lzma_end(&stream);
    return coded;
}

LzmaResult decode(const Bytes& coded, Bytes& out, const LzmaCase& c) {
    static LzmaState state;
    const LzmaProperties props{c.lc, c.lp, c.pb, c.dictionary};
    return decode_lzma(coded, out, props, state);
}

const LzmaCase lzma_cases[] = {
    {"one byte", Content::one_byte, 1, 3, 0, 2, 4096, false, 6},
    {"one byte, end marker", Content::one_byte, 1, 3, 0, 2, 4096, true, 6},
    {"random, chdman's settings for a CD hunk", Content::random, 19584, 3, 0, 2, 24576, false, 9},
    {"CD sectors, chdman's settings", Content::cd_sectors, 19584, 3, 0, 2, 24576, false, 9},
    {"CD sectors, end marker", Content::cd_sectors, 19584 * 4, 3, 0, 2, 98304, true, 9},
    {"repetitive, long matches", Content::repetitive, 1 << 20, 3, 0, 2, 1 << 20, false, 6},
    {"repetitive, end marker", Content::repetitive, 300000, 3, 0, 2, 1 << 20, true, 6},
    {"text, lc 0 lp 0 pb 0", Content::text, 200000, 0, 0, 0, 1 << 16, false, 6},
    {"text, lc 4 lp 0 pb 4", Content::text, 200000, 4, 0, 4, 1 << 16, true, 6},
    {"text, lc 0 lp 4 pb 1", Content::text, 200000, 0, 4, 1, 1 << 16, false, 6},
    {"text, lc 2 lp 2 pb 3", Content::text, 200000, 2, 2, 3, 1 << 16, false, 1},
    {"text, lc 1 lp 3 pb 2, fast preset", Content::text, 200000, 1, 3, 2, 1 << 16, true, 0},
    {"far matches, smallest dictionary", Content::far_matches, 500000, 3, 0, 2, 4096, false, 9},
    {"far matches, 1 MiB dictionary", Content::far_matches, 3 << 20, 3, 0, 2, 1 << 20, false, 6},
    {"far matches, largest dictionary chdman gives", Content::far_matches, 3 << 20, 3, 0, 2, 64u << 20, true, 9},
    {"random, end marker", Content::random, 100000, 3, 0, 2, 1 << 20, true, 6},
};

TEST(LzmaDecoder, AgreesWithLiblzma) {
    for (const LzmaCase& c : lzma_cases) {
        SCOPED_TRACE(c.what);
        const Bytes data = make_content(c.content, c.size, 7);
        const Bytes coded = lzma_encode(data, c);
        // Decoded into exactly the data's size, as a hunk is.
        Bytes out(data.size(), 0xEE);
        const LzmaResult result = decode(coded, out, c);
        ASSERT_EQ(result.fault, LzmaFault::none);
        EXPECT_EQ(result.produced, data.size());
        EXPECT_TRUE(out == data);
        // Without an end marker every byte is taken; with one, all but the marker's.
        if (!c.end_marker) EXPECT_EQ(result.consumed, coded.size());
        else EXPECT_LT(result.consumed, coded.size());
    }
}

TEST(LzmaDecoder, StreamEndingBeforeTheBufferIsFullIsAFault) {
    for (const LzmaCase& c : lzma_cases) {
        SCOPED_TRACE(c.what);
        const Bytes data = make_content(c.content, std::min<std::size_t>(c.size, 50000), 3);
        const Bytes coded = lzma_encode(data, c);
        Bytes out(data.size() + 1, 0xEE);
        const LzmaResult result = decode(coded, out, c);
        EXPECT_EQ(result.fault, LzmaFault::data_ends_early);
        EXPECT_EQ(result.produced, data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    }
}

TEST(LzmaDecoder, ChdmanDictionaryForAHunk) {
    // Level 9 (64 MiB) cut down to the smallest 2 << i or 3 << i, i >= 11, that holds the hunk.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {1, 4096},          {4096, 4096},           {4097, 6144},           {6144, 6144},
        {6145, 8192},       {19584, 24576},         {2448 * 16, 49152},     {1 << 20, 1 << 20},
        {(1 << 20) + 1, 3 << 19}, {48u << 20, 48u << 20}, {(48u << 20) + 1, 64u << 20}, {64u << 20, 64u << 20},
        {0xFFFFFFFFu, 64u << 20},
    };
    for (const auto& [hunk, dictionary] : cases) EXPECT_EQ(chd_lzma_dictionary(hunk), dictionary) << hunk;
}

TEST(LzmaDecoder, DamageEndsInAFaultInsideTheBuffers) {
    const LzmaCase c{"CD sectors", Content::cd_sectors, 19584, 3, 0, 2, 24576, false, 9};
    const Bytes data = make_content(c.content, c.size, 11);
    const Bytes coded = lzma_encode(data, c);

    // Every truncation needs bytes that are not there.
    for (std::size_t length = 0; length < coded.size(); length += 1 + length / 64) {
        const Bytes cut(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(length));
        Bytes out(data.size());
        const LzmaResult result = decode(cut, out, c);
        EXPECT_NE(result.fault, LzmaFault::none) << length;
        EXPECT_LE(result.consumed, length);
        EXPECT_LE(result.produced, out.size());
    }

    // A flipped byte: LZMA has no check of its own (the hunk's CRC finds
    // it), but the decoder stays inside its buffers and the data changes
    // or a fault says so.
    std::size_t faults = 0;
    for (std::size_t at = 0; at < coded.size(); at += 7) {
        Bytes damaged = coded;
        damaged[at] ^= 0x10;
        Bytes out(data.size());
        const LzmaResult result = decode(damaged, out, c);
        EXPECT_LE(result.consumed, damaged.size());
        EXPECT_LE(result.produced, out.size());
        EXPECT_TRUE(result.fault != LzmaFault::none || out != data) << at;
        faults += result.fault != LzmaFault::none;
    }
    EXPECT_GT(faults, 0u);
}

TEST(LzmaDecoder, FaultsOfTheStreamItself) {
    LzmaState state;
    Bytes out(1000);
    const LzmaCase c{"", Content::text, 1000, 3, 0, 2, 4096, false, 6};
    Bytes coded = lzma_encode(make_content(Content::text, 1000, 1), c);
    EXPECT_EQ(decode_lzma(coded, out, {3, 0, 2, 4096}, state).fault, LzmaFault::none);
    coded[0] = 1;
    EXPECT_EQ(decode_lzma(coded, out, {3, 0, 2, 4096}, state).fault, LzmaFault::bad_stream);
    // All ones: the first symbol is a repeated match, with nothing produced yet.
    const Bytes ones = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(decode_lzma(ones, out, {3, 0, 2, 4096}, state).fault, LzmaFault::bad_distance);
    // A match that would run past the hunk.
    const Bytes data = make_content(Content::repetitive, 5000, 1);
    coded = lzma_encode(data, {"", Content::repetitive, 5000, 3, 0, 2, 4096, false, 6});
    Bytes short_out(4999);
    const LzmaResult past = decode_lzma(coded, short_out, {3, 0, 2, 4096}, state);
    EXPECT_TRUE(past.fault == LzmaFault::output_full || past.fault == LzmaFault::none);
    EXPECT_EQ(past.produced, 4999u);
    EXPECT_TRUE(std::equal(short_out.begin(), short_out.end(), data.begin()));
}

TEST(LzmaDecoder, DistanceBeyondTheDictionaryIsRefused) {
    // Matches up to 65,553 bytes back, decoded with a dictionary that says 4 KiB.
    const LzmaCase c{"", Content::far_matches, 200000, 3, 0, 2, 1 << 20, false, 6};
    const Bytes data = make_content(c.content, c.size, 5);
    const Bytes coded = lzma_encode(data, c);
    LzmaState state;
    Bytes out(data.size());
    EXPECT_EQ(decode_lzma(coded, out, {3, 0, 2, 1 << 20}, state).fault, LzmaFault::none);
    const LzmaResult small = decode_lzma(coded, out, {3, 0, 2, 4096}, state);
    EXPECT_EQ(small.fault, LzmaFault::bad_distance);
    EXPECT_GT(small.produced, 4096u);
    EXPECT_LT(small.produced, data.size());
}

TEST(LzmaDecoder, PropertiesBeyondTheStateAreRefusedUntouched) {
    auto state = std::make_unique<LzmaState>();
    state->probabilities.fill(0x1234);
    const Bytes coded = {0, 1, 2, 3, 4, 5, 6, 7};
    Bytes out(16, 0xEE);
    const LzmaProperties refused[] = {{4, 1, 2, 0}, {3, 2, 2, 0}, {9, 0, 0, 0}, {0, 5, 0, 0}, {3, 0, 5, 0}};
    for (const LzmaProperties& props : refused) {
        const LzmaResult result = decode_lzma(coded, out, props, *state);
        EXPECT_EQ(result.fault, LzmaFault::bad_properties);
        EXPECT_EQ(result.consumed, 0u);
    }
    EXPECT_TRUE(std::all_of(state->probabilities.begin(), state->probabilities.end(),
                            [](std::uint16_t p) { return p == 0x1234; }));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xEE; }));
}

}  // namespace
