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
#include <fstream>
#include <iterator>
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

// The generator is seeded, so the data depends on the arguments alone and a failing case can be
// repeated. one_byte ignores `size` and gives a single byte; the other kinds fill `size` bytes.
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
        // Copying from one block back repeats the first block to the end. The changes, 1,000 to
        // 5,999 bytes apart, are made only afterwards; mixed into the copying, each would be
        // carried on into the later blocks.
        for (std::size_t i = block; i < size; ++i) data[i] = data[i - block];
        for (std::size_t i = block; i < size; i += 1000 + random() % 5000) data[i] = static_cast<std::uint8_t>(random());
        break;
    }
    case Content::cd_sectors:
        // Mode 1 sectors: sync, header, text-like user data, zero-heavy ECC area.
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t at = i % 2352;
            // Bytes 0 and 11 are 0 and the ten between them 0xFF; the four header bytes are filled
            // like the user data. The 13 is the string's length without its terminator. From byte
            // 2,064 on, about one byte in four is random and the rest are zero.
            data[i] = at < 12 ? (at == 0 || at == 11 ? 0 : 0xFF)
                      : at < 2064 ? static_cast<std::uint8_t>(" etaoinshrdlu"[random() % 13])
                                  : static_cast<std::uint8_t>(random() % 4 == 0 ? random() : 0);
        }
        break;
    }
    return data;
}

// One encoding to check. The preset steers the encoder alone, while lc, lp, pb and the dictionary
// must reach the decoder as well, since a raw stream has no header to carry them. In the table lc
// + lp never passes 4, the most liblzma takes.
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
    // The call returns true on failure. It fills every option, so the case's own values have to be
    // set after it.
    EXPECT_FALSE(lzma_lzma_preset(&options, c.preset));
    options.lc = c.lc;
    options.lp = c.lp;
    options.pb = c.pb;
    options.dict_size = c.dictionary;
    if (c.dictionary >= (64u << 20)) options.mf = LZMA_MF_HC4;  // the binary tree would take 700 MB
    // The filter holds a pointer to `options`, so the size set further down still reaches the
    // encoder. The LZMA_VLI_UNKNOWN entry ends the chain.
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
    // A single call has to finish the stream, so the buffer allows for growth: random data gets a
    // little larger when coded, and one byte of input still has 1 + 0 + 1024 bytes of room.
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

// The state is static, so each call meets the probabilities the one before it left, and a decoder
// that did not reset them would go wrong from the second stream on. The size of `out` says how
// many bytes are wanted, which is what ends a stream without a marker.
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

// The buffer asks for one byte more than was coded. Both kinds of stream must end in the same
// fault: with a marker the end is met too soon, without one the input runs out. The bytes before
// that point are still delivered.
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

// For 19,584 bytes 2 << 13 = 16,384 is too small, so 3 << 13 = 24,576 is taken. One byte gets the
// floor, 2 << 11 = 4,096. 48 MiB is itself 3 << 24, so one byte more goes to 64 MiB, where larger
// hunks stay too.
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
    // At least the flip at offset 0 must count: it turns the first byte into 0x10, and a stream
    // whose first byte is not 0 is refused.
    EXPECT_GT(faults, 0u);
}

TEST(LzmaDecoder, FaultsOfTheStreamItself) {
    LzmaState state;
    Bytes out(1000);
    const LzmaCase c{"", Content::text, 1000, 3, 0, 2, 4096, false, 6};
    Bytes coded = lzma_encode(make_content(Content::text, 1000, 1), c);
    EXPECT_EQ(decode_lzma(coded, out, {3, 0, 2, 4096}, state).fault, LzmaFault::none);
    // An LZMA stream starts with a 0 byte. The same stream decoded just before, so this byte alone
    // brings the fault.
    coded[0] = 1;
    EXPECT_EQ(decode_lzma(coded, out, {3, 0, 2, 4096}, state).fault, LzmaFault::bad_stream);
    // All ones: the first symbol is a repeated match, with nothing produced yet.
    const Bytes ones = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(decode_lzma(ones, out, {3, 0, 2, 4096}, state).fault, LzmaFault::bad_distance);
    // A match that would run past the hunk.
    const Bytes data = make_content(Content::repetitive, 5000, 1);
    // The buffer is one byte shorter than the data. Whether a fault comes depends on the last
    // symbol: a match that crosses the end does not fit, while one that stops exactly there leaves
    // the decoder with all it was asked for. Either way the 4,999 bytes are filled.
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
    // The same stream with a smaller dictionary. A distance over 4,096 can be valid only once more
    // than 4,096 bytes are out, as nothing can be copied from before the start, so the fault must
    // come after that many bytes and before the end.
    const LzmaResult small = decode_lzma(coded, out, {3, 0, 2, 4096}, state);
    EXPECT_EQ(small.fault, LzmaFault::bad_distance);
    EXPECT_GT(small.produced, 4096u);
    EXPECT_LT(small.produced, data.size());
}

TEST(LzmaDecoder, PropertiesBeyondTheStateAreRefusedUntouched) {
    auto state = std::make_unique<LzmaState>();
    // The pattern in the state, like the one in the output, would show any write made before the
    // refusal.
    state->probabilities.fill(0x1234);
    const Bytes coded = {0, 1, 2, 3, 4, 5, 6, 7};
    Bytes out(16, 0xEE);
    // The first two break the rule lc + lp <= 4 with values that are allowed one by one; the
    // others pass the limit of a single value: 8 for lc, 4 for lp and for pb.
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


// ---------------------------------------------------------------- FLAC

enum class Sound { silence, dc, noise, music, wasted_left, smooth, right_quieter, mixed };

// Interleaved L,R: `frames` stereo samples.
Samples make_sound(Sound kind, std::size_t frames, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> hiss(0.0, 40.0);
    Samples samples(frames * 2);
    // Three sines and a little hiss. The first swells between 0.2 and 1.0 of its 9,000, and the
    // channels differ in phase, so they are alike but not equal. Each call draws new hiss, so the
    // samples depend on the order of the calls. The clamp comes before the cast because converting
    // a double outside the target's range is undefined.
    auto music = [&](std::size_t i, int channel) {
        const double t = static_cast<double>(i) / 44100.0;
        const double v = 9000 * std::sin(2 * M_PI * 220 * t + channel * 0.3) * (0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t)) +
                         4000 * std::sin(2 * M_PI * 331 * t) + 2500 * std::sin(2 * M_PI * 1250 * t + channel) + hiss(random);
        return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
    };
    for (std::size_t i = 0; i < frames; ++i) {
        std::int16_t left = 0, right = 0;
        Sound here = kind;
        // Runs through the first five kinds in the order of the enum, 3,000 frames each, so that
        // order matters here. Since 3,000 is no multiple of 2,352, changes fall inside the blocks
        // of that size.
        if (kind == Sound::mixed) here = static_cast<Sound>((i / 3000) % 5);
        switch (here) {
        case Sound::silence: break;
        // The difference, -1234 - 32767 = -34,001, does not fit in 16 bits, so a side channel
        // needs its 17th.
        case Sound::dc: left = -1234, right = 32767; break;
        case Sound::noise:
            left = static_cast<std::int16_t>(random());
            right = static_cast<std::int16_t>(random());
            break;
        case Sound::music: left = music(i, 0), right = music(i, 1); break;
        case Sound::smooth: {
            // Low and pure: fixed prediction of order 2 and more.
            const double t = static_cast<double>(i) / 44100.0;
            left = static_cast<std::int16_t>(20000 * std::sin(2 * M_PI * 30 * t));
            right = static_cast<std::int16_t>(15000 * std::sin(2 * M_PI * 45 * t));
            break;
        }
        case Sound::right_quieter: {
            // The left channel is the right one with hiss on top: right and side code best.
            const double t = static_cast<double>(i) / 44100.0;
            right = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 200 * t) + 3000 * std::sin(2 * M_PI * 710 * t));
            left = static_cast<std::int16_t>(right + static_cast<int>(random() % 301) - 150);
            break;
        }
        case Sound::wasted_left:
        // Not reached for mixed itself, which was turned into one of the first five kinds above.
        // Clearing the low five bits leaves multiples of 32, for negative values too: -1 becomes
        // -32.
        case Sound::mixed:
            left = static_cast<std::int16_t>(music(i, 0) & ~0x1F);  // 5 wasted bits
            right = music(i, 1);
            break;
        }
        samples[2 * i] = left;
        samples[2 * i + 1] = right;
    }
    return samples;
}

struct FlacSettings {
    unsigned level = 5;
    unsigned block_size = 0;  // 0: the level's own
    int mid_side = -1;        // -1: the level's own, 0 off, 1 exhaustive, 2 loose
    unsigned max_lpc_order = 0;
};

struct FlacStream {
    Bytes metadata;  // "fLaC" and STREAMINFO, for libFLAC's own decoder
    Bytes frames;    // what a cdfl hunk keeps
};

// libFLAC passes zero samples with metadata and the block's sample count with a frame, which is
// how the two are told apart. Frames are appended as they come, so they lie end to end as
// decode_flac_frames reads them.
FLAC__StreamEncoderWriteStatus collect(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                       uint32_t samples, uint32_t, void* client) {
    auto* stream = static_cast<FlacStream*>(client);
    Bytes& into = samples == 0 ? stream->metadata : stream->frames;
    into.insert(into.end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FlacStream flac_encode(const Samples& samples, const FlacSettings& settings) {
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
    FLAC__stream_encoder_set_sample_rate(encoder, 44100);
    // The level sets block size, stereo mode and LPC order together, so the case's own values must
    // follow it.
    FLAC__stream_encoder_set_compression_level(encoder, settings.level);
    // The streamable subset would forbid LPC orders above 12 and blocks above 4,608 samples at
    // this rate, and there are cases that ask for both.
    FLAC__stream_encoder_set_streamable_subset(encoder, false);
    if (settings.block_size != 0) FLAC__stream_encoder_set_blocksize(encoder, settings.block_size);
    if (settings.mid_side >= 0) {
        FLAC__stream_encoder_set_do_mid_side_stereo(encoder, settings.mid_side != 0);
        FLAC__stream_encoder_set_loose_mid_side_stereo(encoder, settings.mid_side == 2);
    }
    if (settings.max_lpc_order != 0) FLAC__stream_encoder_set_max_lpc_order(encoder, settings.max_lpc_order);
    FlacStream stream;
    EXPECT_EQ(FLAC__stream_encoder_init_stream(encoder, collect, nullptr, nullptr, nullptr, &stream),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    // libFLAC takes 32-bit samples whatever the depth, and counts them per channel, hence the
    // halved size below.
    std::vector<FLAC__int32> wide(samples.begin(), samples.end());
    EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, wide.data(), static_cast<unsigned>(samples.size() / 2)));
    // Finishing writes out the last, possibly shorter block; `stream` must still be alive here, as
    // collect writes into it.
    EXPECT_TRUE(FLAC__stream_encoder_finish(encoder));
    FLAC__stream_encoder_delete(encoder);
    return stream;
}

// libFLAC's own decoder over a whole stream, the oracle for hand-made frames.
struct MemoryStream {
    const Bytes* bytes;
    std::size_t at = 0;
    Samples samples;
    bool error = false;
};

// Decodes from memory through callbacks. The lambdas capture nothing, so that they convert to C
// function pointers, and reach their data through `client`. The stream must be stereo, as two
// channels are read without asking.
Samples libflac_decode(const Bytes& whole, bool* error) {
    MemoryStream stream{&whole, 0, {}, false};
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    auto read = [](const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client) {
        auto* s = static_cast<MemoryStream*>(client);
        const std::size_t n = std::min(*bytes, s->bytes->size() - s->at);
        std::memcpy(buffer, s->bytes->data() + s->at, n);
        s->at += n;
        *bytes = n;
        return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    };
    auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                    void* client) {
        auto* s = static_cast<MemoryStream*>(client);
        for (unsigned i = 0; i < frame->header.blocksize; ++i) {
            s->samples.push_back(static_cast<std::int16_t>(buffer[0][i]));
            s->samples.push_back(static_cast<std::int16_t>(buffer[1][i]));
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto fail = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
        // libFLAC can report an error, look for the next frame and still end well, so the return
        // value of the whole run is not enough alone.
        static_cast<MemoryStream*>(client)->error = true;
    };
    EXPECT_EQ(FLAC__stream_decoder_init_stream(decoder, read, nullptr, nullptr, nullptr, nullptr, write, nullptr, fail,
                                               &stream),
              FLAC__STREAM_DECODER_INIT_STATUS_OK);
    const bool ok = FLAC__stream_decoder_process_until_end_of_stream(decoder);
    FLAC__stream_decoder_delete(decoder);
    *error = !ok || stream.error;
    return stream.samples;
}

// `frames` counts stereo sample pairs, not FLAC frames: 4,704 pairs are two blocks of 2,352.
struct FlacCase {
    const char* what;
    Sound sound;
    std::size_t frames;
    FlacSettings settings;
};

std::vector<FlacCase> flac_cases() {
    std::vector<FlacCase> cases;
    // Every level over music-like sound and over a mix of every kind, at
    // chdman's block size for a CD hunk (2,352) and at the level's own.
    for (unsigned level = 0; level <= 8; ++level) {
        cases.push_back({"music, level's block size", Sound::music, 4704 * 3, {level, 0, -1, 0}});
        cases.push_back({"mixed, chdman's block size", Sound::mixed, 4704 * 4, {level, 2352, -1, 0}});
    }
    // libFLAC uses no LPC at levels 0 to 2, so these bring out the fixed predictors.
    for (unsigned level = 0; level <= 2; ++level)
        cases.push_back({"smooth, fixed predictors", Sound::smooth, 4704 * 2, {level, 2352, -1, 0}});
    cases.push_back({"left is right with hiss", Sound::right_quieter, 4704 * 2, {8, 2352, 1, 0}});
    cases.push_back({"silence", Sound::silence, 4704, {8, 2352, -1, 0}});
    cases.push_back({"a constant", Sound::dc, 4704, {5, 2352, -1, 0}});
    cases.push_back({"white noise", Sound::noise, 4704 * 2, {8, 2352, -1, 0}});
    cases.push_back({"a channel with wasted bits", Sound::wasted_left, 4704 * 2, {5, 2352, -1, 0}});
    cases.push_back({"music, independent channels", Sound::music, 4704 * 2, {8, 2352, 0, 0}});
    cases.push_back({"music, loose mid/side", Sound::music, 4704 * 2, {5, 2352, 2, 0}});
    cases.push_back({"music, exhaustive mid/side", Sound::music, 4704 * 2, {5, 2352, 1, 0}});
    cases.push_back({"music, LPC up to order 32", Sound::music, 4704 * 2, {8, 4608, -1, 32}});
    cases.push_back({"smallest block (16)", Sound::mixed, 4704, {5, 16, -1, 0}});
    cases.push_back({"192-sample blocks", Sound::music, 4704, {5, 192, -1, 0}});
    cases.push_back({"largest block (65535)", Sound::mixed, 65535 * 2 + 100, {8, 65535, -1, 0}});
    return cases;
}

TEST(FlacDecoder, AgreesWithLibflacEncoder) {
    // One state serves every case, so that its counts add up for the checks after the loop, and
    // each stream meets what the one before it left.
    FlacState state;
    for (const FlacCase& c : flac_cases()) {
        SCOPED_TRACE(std::string(c.what) + ", level " + std::to_string(c.settings.level));
        const Samples samples = make_sound(c.sound, c.frames, 3);
        const FlacStream stream = flac_encode(samples, c.settings);
        ASSERT_FALSE(stream.frames.empty());
        Samples out(samples.size(), 0x5555);
        const FlacResult result = decode_flac_frames(stream.frames, out, state);
        ASSERT_EQ(result.fault, FlacFault::none);
        EXPECT_EQ(result.samples, c.frames);
        EXPECT_EQ(result.consumed, stream.frames.size());
        EXPECT_TRUE(out == samples);
    }
    // Every subframe kind and stereo mode libFLAC makes was met.
    const FlacCounts& seen = state.counts;
    for (std::size_t kind = 0; kind < seen.subframes.size(); ++kind) EXPECT_GT(seen.subframes[kind], 0u) << kind;
    for (std::size_t mode = 0; mode < seen.channel_modes.size(); ++mode) EXPECT_GT(seen.channel_modes[mode], 0u) << mode;
    EXPECT_GT(seen.wasted_bits_subframes, 0u);
    EXPECT_GT(seen.rice_partitions, 0u);
    // The levels stop at order 12, so this shows that the case asking for order 32 had its effect.
    EXPECT_GT(seen.max_lpc_order, 12u);
    std::printf("libFLAC's frames: %llu; subframes constant %llu, verbatim %llu, fixed %llu, lpc %llu (orders to %u); "
                "rice %llu, rice5 %llu, escaped %llu partitions\n",
                static_cast<unsigned long long>(seen.frames), static_cast<unsigned long long>(seen.subframes[0]),
                static_cast<unsigned long long>(seen.subframes[1]), static_cast<unsigned long long>(seen.subframes[2]),
                static_cast<unsigned long long>(seen.subframes[3]), seen.max_lpc_order,
                static_cast<unsigned long long>(seen.rice_partitions),
                static_cast<unsigned long long>(seen.rice2_partitions),
                static_cast<unsigned long long>(seen.escaped_partitions));
}

// Each 2,448 bytes of a hunk hold 2,352 of sector data. Five such frames give 11,760 / 4 = 2,940,
// which is halved to 1,470; sixteen give 9,408, which takes two halvings to reach 2,352.
TEST(FlacDecoder, ChdmanBlockSizeForAHunk) {
    // The hunk's sector bytes over 4, halved while past 2,352.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {2448, 588}, {2448 * 2, 1176}, {2448 * 4, 2352}, {2448 * 8, 2352}, {2448 * 3, 1764}, {2448 * 16, 2352},
        {2448 * 5, 1470},
    };
    for (const auto& [hunk, block] : cases) EXPECT_EQ(chd_flac_block_size(hunk), block) << hunk;
}


// Hand-made frames: what libFLAC's encoder never writes (5-bit Rice
// parameters, escaped partitions, every fixed order, every block size and
// sample rate code, odd LPC precisions), built bit by bit and checked with
// libFLAC's decoder before ours reads them.
struct BitWriter {
    Bytes bytes;
    // Bits wait here until there are eight. `bytes` does not show them, so a checksum over `bytes`
    // is right only on a byte boundary.
    unsigned acc = 0, bits = 0;
    void bit(unsigned b) {
        acc = (acc << 1) | (b & 1u);
        if (++bits == 8) {
            bytes.push_back(static_cast<std::uint8_t>(acc));
            acc = bits = 0;
        }
    }
    // Writes the low n bits, highest first; bits above them are ignored, and n = 0 writes nothing.
    void put(std::uint64_t value, unsigned n) {
        for (unsigned i = n; i-- > 0;) bit(static_cast<unsigned>(value >> i));
    }
    // Two's complement cut to n bits: -3 in four bits is 1101.
    void put_signed(std::int64_t value, unsigned n) { put(static_cast<std::uint64_t>(value), n); }
    void unary(std::uint64_t zeros) {
        for (std::uint64_t i = 0; i < zeros; ++i) bit(0);
        bit(1);
    }
    void align() {
        while (bits != 0) bit(0);
    }
};

// CRC-8 with polynomial 0x07, starting from 0 and taken bit by bit, so there is no table to get
// wrong. For the single byte 0x01 the seven zero bits leave 0 and the last bit gives 0x07.
std::uint8_t bitwise_crc8(const Bytes& bytes) {
    unsigned crc = 0;
    for (const std::uint8_t byte : bytes)
        for (int i = 7; i >= 0; --i) {
            const unsigned top = ((crc >> 7) ^ (byte >> i)) & 1u;
            crc = ((crc << 1) & 0xFF) ^ (top ? 0x07 : 0);
        }
    return static_cast<std::uint8_t>(crc);
}

// The same method with polynomial 0x8005 for the sum at a frame's end: the byte 0x01 gives 0x8005.
std::uint16_t bitwise_crc16(const Bytes& bytes) {
    unsigned crc = 0;
    for (const std::uint8_t byte : bytes)
        for (int i = 7; i >= 0; --i) {
            const unsigned top = ((crc >> 15) ^ (byte >> i)) & 1u;
            crc = ((crc << 1) & 0xFFFF) ^ (top ? 0x8005 : 0);
        }
    return static_cast<std::uint16_t>(crc);
}

enum class Kind { constant, verbatim, fixed, lpc };

// How one subframe is to be coded. The tables fill it by position, so a field added or moved would
// change what their numbers mean. The order counts for fixed and LPC alone, the precision for LPC
// alone, and the last three fields for a subframe with a residual.
struct SubPlan {
    Kind kind = Kind::fixed;
    unsigned order = 2;
    unsigned precision = 12;
    unsigned wasted = 0;
    unsigned method = 0;  // 0: 4-bit Rice parameters, 1: 5-bit
    unsigned partition_order = 0;
    bool escape = false;  // every other partition escaped to plain values
};

// The codes go into the header as they stand and are not derived from the sizes, so a plan has to
// keep block_code and block_size in step. This also lets a test write codes that no valid frame
// has.
struct FramePlan {
    const char* what;
    std::uint32_t block_size;
    unsigned block_code, rate_code, channel_code, size_code;
    SubPlan sub[2];
};

// The fewest two's complement bits that hold the value: 1 for 0 and -1, 2 for 1, 3 for 3 and -4.
unsigned signed_bits(std::int64_t value) {
    unsigned n = 1;
    while (value < -(std::int64_t{1} << (n - 1)) || value >= (std::int64_t{1} << (n - 1))) ++n;
    return n;
}

// Writes the residual in 2^partition_order parts, each with its own Rice parameter. The block size
// must divide evenly, and the first part is short by the warm-up samples, so a part may not be
// smaller than the order. With 2,352 samples in 16 parts each has 147, and LPC order 32 leaves 115
// in the first.
void put_residual(BitWriter& w, const std::vector<std::int64_t>& r, std::uint32_t block_size, const SubPlan& plan) {
    w.put(plan.method, 2);
    w.put(plan.partition_order, 4);
    const unsigned parameter_bits = plan.method == 0 ? 4 : 5;
    // All ones marks an escaped part, so 15 or 31 cannot serve as a Rice parameter.
    const unsigned escape = (1u << parameter_bits) - 1;
    const std::uint32_t per = block_size >> plan.partition_order;
    for (std::uint32_t p = 0; p < (1u << plan.partition_order); ++p) {
        const std::uint32_t start = p == 0 ? plan.order : p * per, end = (p + 1) * per;
        if (plan.escape && (p % 2 == 1 || plan.partition_order == 0)) {
            // n stays 0 when the whole part is zero, and then no values follow its width.
            // signed_bits gives 1 even for zero, hence the test for nonzero values.
            unsigned n = 0;
            for (std::uint32_t i = start; i < end; ++i)
                if (r[i] != 0) n = std::max(n, signed_bits(r[i]));
            w.put(escape, parameter_bits);
            w.put(n, 5);
            if (n != 0)
                for (std::uint32_t i = start; i < end; ++i) w.put_signed(r[i], n);
            continue;
        }
        std::uint64_t sum = 0;
        // Signs are folded so that small values stay small: 0, -1, 1, -2, 2 become 0, 1, 2, 3, 4.
        for (std::uint32_t i = start; i < end; ++i) sum += r[i] < 0 ? 2 * -r[i] - 1 : 2 * r[i];
        // The first part can be empty: 256 samples in 128 parts leave two in each, and order 2
        // takes both of the first as warm-up.
        const std::uint64_t mean = end > start ? sum / (end - start) : 0;
        // Raises k until the shifted mean is 1 or less, which keeps the unary parts short: a mean
        // of 100 gives k = 6. The second condition stops k one below the escape mark.
        unsigned k = 0;
        while ((mean >> k) > 1 && k + 1 < escape) ++k;
        w.put(k, parameter_bits);
        for (std::uint32_t i = start; i < end; ++i) {
            // With k = 1 the value -3 folds to 5, written as unary 2 and the low bit: 0011.
            const std::uint64_t folded = r[i] < 0 ? 2 * -r[i] - 1 : 2 * r[i];
            w.unary(folded >> k);
            w.put(folded & ((std::uint64_t{1} << k) - 1), k);
        }
    }
}

// Writes one channel; `bps` is its width, 17 for a side channel. `x` is a copy because the wasted
// bits are shifted out of it.
void put_subframe(BitWriter& w, std::vector<std::int64_t> x, unsigned bps, const SubPlan& plan, std::mt19937& random) {
    const std::uint32_t n = static_cast<std::uint32_t>(x.size());
    const unsigned type = plan.kind == Kind::constant   ? 0
                          : plan.kind == Kind::verbatim ? 1
                          : plan.kind == Kind::fixed    ? 8 + plan.order
                                                        : 32 + plan.order - 1;
    w.put(0, 1);
    w.put(type, 6);
    if (plan.wasted != 0) {
        // The count is stored less one: three wasted bits are the flag and then 001.
        w.put(1, 1);
        w.unary(plan.wasted - 1);
    } else {
        w.put(0, 1);
    }
    for (auto& v : x) {
        // A sample with one of these bits set would lose it in the shift, and no decoder could
        // give it back.
        EXPECT_EQ(v % (std::int64_t{1} << plan.wasted), 0);
        v >>= plan.wasted;
    }
    const unsigned bits = bps - plan.wasted;
    if (plan.kind == Kind::constant) {
        // Only the first sample is written, so the caller must make the channel constant.
        w.put_signed(x[0], bits);
        return;
    }
    if (plan.kind == Kind::verbatim) {
        for (const auto v : x) w.put_signed(v, bits);
        return;
    }
    for (unsigned i = 0; i < plan.order; ++i) w.put_signed(x[i], bits);
    std::vector<std::int64_t> r(n, 0);
    if (plan.kind == Kind::fixed) {
        for (std::uint32_t i = plan.order; i < n; ++i) {
            // Order 0 has no case below and keeps p at 0, so the residual is the sample itself.
            std::int64_t p = 0;
            switch (plan.order) {
            case 1: p = x[i - 1]; break;
            case 2: p = 2 * x[i - 1] - x[i - 2]; break;
            case 3: p = 3 * x[i - 1] - 3 * x[i - 2] + x[i - 3]; break;
            case 4: p = 4 * x[i - 1] - 6 * x[i - 2] + 4 * x[i - 3] - x[i - 4]; break;
            }
            r[i] = x[i] - p;
        }
    } else {
        // A second-difference predictor in fixed point, with small random taps after it.
        const unsigned shift = plan.precision >= 3 ? plan.precision - 3 : 0;
        const std::int64_t limit = (std::int64_t{1} << (plan.precision - 1)) - 1;
        std::vector<std::int64_t> c(plan.order);
        for (unsigned j = 0; j < plan.order; ++j) {
            // The first two taps are 2 and -1 in fixed point, that is 2 * x[i - 1] - x[i - 2]:
            // precision 12 gives shift 9 and taps of 1,024 and -512. At precision 1 the range is
            // -1 to 0, so the clamp turns the 2 into 0 and nothing is predicted.
            std::int64_t v = j == 0 ? (std::int64_t{2} << shift) : j == 1 ? -(std::int64_t{1} << shift) : 0;
            if (j >= 2 && plan.precision > 4) v = static_cast<std::int64_t>(random() % 7) - 3;
            c[j] = std::clamp(v, -limit - 1, limit);
        }
        w.put(plan.precision - 1, 4);
        w.put_signed(shift, 5);
        for (const auto v : c) w.put_signed(v, plan.precision);
        for (std::uint32_t i = plan.order; i < n; ++i) {
            std::int64_t sum = 0;
            for (unsigned j = 0; j < plan.order; ++j) sum += c[j] * x[i - 1 - j];
            // The shift must round as a FLAC decoder does, down and not toward zero: -3 >> 1 is
            // -2. A division would leave some negative sums one off.
            r[i] = x[i] - (sum >> shift);
        }
    }
    put_residual(w, r, n, plan);
}

// Writes the sample number in the manner of UTF-8. With `follow` further bytes of six bits each,
// the lead byte has 6 - follow bits left, so two of them reach 16 bits: 4,096 becomes E1 80 80.
void put_utf8(BitWriter& w, std::uint64_t v) {
    if (v < 0x80) return w.put(v, 8);
    unsigned follow = 1;
    while (v >= (std::uint64_t{1} << (6 - follow + 6 * follow))) ++follow;
    w.put(((1u << (follow + 1)) - 1) << 1, follow + 2);  // follow + 1 ones, a zero
    w.put(v >> (6 * follow), 6 - follow);
    for (unsigned i = follow; i-- > 0;) w.put(0x80 | ((v >> (6 * i)) & 0x3F), 8);
}

// Builds a whole frame from the plan. The order of the steps matters, as each checksum covers all
// bytes written before it. Two subframes are written whatever channel_code says, so a plan for
// mono or six channels is good for testing the header alone.
Bytes build_frame(const FramePlan& plan, const std::int16_t* samples, std::uint64_t first_sample, std::mt19937& random) {
    BitWriter w;
    w.put(0x3FFE, 14);
    w.put(0, 1);
    w.put(1, 1);  // numbered by sample
    w.put(plan.block_code, 4);
    w.put(plan.rate_code, 4);
    w.put(plan.channel_code, 4);
    w.put(plan.size_code, 3);
    w.put(0, 1);
    put_utf8(w, first_sample);
    // Codes 6 and 7 say that the size less one follows, in 8 or 16 bits: 100 is written as 99, and
    // 65,536 as 0xFFFF.
    if (plan.block_code == 6) w.put(plan.block_size - 1, 8);
    if (plan.block_code == 7) w.put(plan.block_size - 1, 16);
    if (plan.rate_code == 12) w.put(44, 8);
    if (plan.rate_code == 13) w.put(44100, 16);
    if (plan.rate_code == 14) w.put(4410, 16);
    // The fixed fields add up to 32 bits and the rest are whole bytes, so no bit is pending here.
    w.put(bitwise_crc8(w.bytes), 8);

    const std::uint32_t n = plan.block_size;
    std::vector<std::int64_t> a(n), b(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int64_t left = samples[2 * i], right = samples[2 * i + 1];
        switch (plan.channel_code) {
        case 8: a[i] = left, b[i] = left - right; break;
        case 9: a[i] = left - right, b[i] = right; break;
        // The halving drops a bit that the side still has, as sum and difference are both odd or
        // both even: 5 and 2 give mid 3 and side 3, and 2 * 3 + 1 = 7 is the sum again.
        case 10: a[i] = (left + right) >> 1, b[i] = left - right; break;
        default: a[i] = left, b[i] = right; break;
        }
    }
    // The difference of two 16-bit samples can reach -65,535 and takes 17 bits. Code 9 puts it in
    // the first subframe, codes 8 and 10 in the second.
    const bool side_first = plan.channel_code == 9, side_second = plan.channel_code == 8 || plan.channel_code == 10;
    put_subframe(w, a, side_first ? 17 : 16, plan.sub[0], random);
    put_subframe(w, b, side_second ? 17 : 16, plan.sub[1], random);
    // Without the padding the last bits could still be pending and missing from the checksum.
    w.align();
    w.put(bitwise_crc16(w.bytes), 16);
    return w.bytes;
}

// The head that libFLAC's decoder gets in front of bare frames. It names 44,100 Hz, two channels
// and 16 bits, which apply to a frame whose own rate or sample size code is 0. Blocks of 16 to
// 65,535 samples are allowed; frame sizes and the total of samples are 0, meaning unknown.
Bytes streaminfo_header() {
    BitWriter w;
    for (const char c : std::string("fLaC")) w.put(static_cast<unsigned char>(c), 8);
    w.put(0x80, 8);
    w.put(34, 24);
    w.put(16, 16);
    w.put(65535, 16);
    w.put(0, 24);
    w.put(0, 24);
    w.put(44100, 20);
    w.put(1, 3);
    w.put(15, 5);
    w.put(0, 36);
    for (int i = 0; i < 16; ++i) w.put(0, 8);
    return w.bytes;
}

// The frames are laid end to end in this order, so the sizes of the earlier rows decide a row's
// first sample number. A row gives the block size, the codes for block size, rate, channels and
// sample size, then the two subframes.
const FramePlan hand_made_frames[] = {
    {"fixed orders 0 and 1, 4096 (code 12)", 4096, 12, 9, 1, 0, {{Kind::fixed, 0}, {Kind::fixed, 1}}},
    {"fixed orders 2 and 3, 4-bit Rice, 16 partitions", 4608, 5, 9, 1, 4,
     {{Kind::fixed, 2, 0, 0, 0, 4}, {Kind::fixed, 3, 0, 0, 0, 4}}},
    {"fixed order 4, escaped partitions", 2352, 7, 9, 1, 4,
     {{Kind::fixed, 4, 0, 0, 0, 3, true}, {Kind::fixed, 4, 0, 0, 1, 3, true}}},
    {"left/side, LPC order 32 precision 15, 5-bit Rice", 2352, 7, 9, 8, 4,
     {{Kind::lpc, 32, 15, 0, 1, 4}, {Kind::fixed, 3, 0, 0, 1, 2}}},
    {"right/side, verbatim side", 1152, 3, 0, 9, 0, {{Kind::verbatim}, {Kind::lpc, 8, 9, 0, 0, 1}}},
    {"mid/side, LPC order 1 precision 1", 576, 2, 12, 10, 4, {{Kind::lpc, 1, 1}, {Kind::fixed, 2, 0, 0, 1, 0, true}}},
    {"wasted bits in both channels", 2304, 4, 13, 1, 4, {{Kind::lpc, 12, 14, 3}, {Kind::verbatim, 0, 0, 1}}},
    {"192 samples (code 1), constant", 192, 1, 14, 1, 4, {{Kind::constant}, {Kind::fixed, 1}}},
    {"8-bit block size, 100 samples", 100, 6, 9, 1, 4, {{Kind::fixed, 4, 0, 0, 1, 2}, {Kind::lpc, 4, 6, 0, 0, 2}}},
    {"256 samples (code 8)", 256, 8, 9, 10, 4, {{Kind::fixed, 2, 0, 0, 0, 7}, {Kind::fixed, 2, 0, 0, 1, 7, true}}},
    {"32768 samples (code 15)", 32768, 15, 9, 8, 4, {{Kind::lpc, 16, 13, 0, 0, 6}, {Kind::fixed, 2}}},
};

// The sound each hand-made frame codes: music, with what its subframes need
// (one channel constant, bits that are always zero, a side that is zero).
Samples sound_for(const FramePlan& plan, std::size_t first, std::mt19937& random) {
    // The sound is made from time 0 and its start dropped, so that the sines run on from the frame
    // before.
    Samples samples = make_sound(Sound::music, first + plan.block_size, static_cast<unsigned>(random()));
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(2 * first));
    for (std::uint32_t i = 0; i < plan.block_size; ++i) {
        std::int16_t& left = samples[2 * i];
        std::int16_t& right = samples[2 * i + 1];
        if (plan.sub[0].kind == Kind::constant) left = -77;
        if (plan.sub[0].wasted) left = static_cast<std::int16_t>(left & ~((1 << plan.sub[0].wasted) - 1));
        if (plan.sub[1].wasted) right = static_cast<std::int16_t>(right & ~((1 << plan.sub[1].wasted) - 1));
        // Where the parts are small enough to lie inside that half, the escaped ones are then
        // stored with 0 bits.
        if (plan.sub[1].escape && plan.channel_code == 10 && i < plan.block_size / 2) right = left;  // zero side
        // Noise in left makes the verbatim side use its 17-bit range.
        if (plan.sub[0].kind == Kind::verbatim && plan.channel_code == 9) left = static_cast<std::int16_t>(random());
    }
    return samples;
}

TEST(FlacDecoder, AgreesWithLibflacOnHandMadeFrames) {
    std::mt19937 random(9);
    Bytes frames;
    Samples expected;
    for (const FramePlan& plan : hand_made_frames) {
        const Samples sound = sound_for(plan, expected.size() / 2, random);
        const Bytes frame = build_frame(plan, sound.data(), expected.size() / 2, random);
        frames.insert(frames.end(), frame.begin(), frame.end());
        expected.insert(expected.end(), sound.begin(), sound.end());

        // Each frame alone through libFLAC first: a frame the builder got wrong is its fault, not ours.
        Bytes whole = streaminfo_header();
        whole.insert(whole.end(), frame.begin(), frame.end());
        bool error = false;
        EXPECT_TRUE(libflac_decode(whole, &error) == sound) << plan.what;
        EXPECT_FALSE(error) << plan.what;
    }
    FlacState state;
    Samples out(expected.size());
    const FlacResult result = decode_flac_frames(frames, out, state);
    ASSERT_EQ(result.fault, FlacFault::none);
    EXPECT_EQ(result.consumed, frames.size());
    EXPECT_TRUE(out == expected);
    const FlacCounts& seen = state.counts;
    EXPECT_EQ(seen.frames, std::size(hand_made_frames));
    for (const auto count : seen.subframes) EXPECT_GT(count, 0u);
    for (const auto count : seen.fixed_orders) EXPECT_GT(count, 0u);
    for (const auto count : seen.channel_modes) EXPECT_GT(count, 0u);
    EXPECT_GT(seen.rice_partitions, 0u);
    EXPECT_GT(seen.rice2_partitions, 0u);
    EXPECT_GT(seen.escaped_partitions, 0u);
    // The one frame with wasted bits has them in both of its subframes.
    EXPECT_EQ(seen.wasted_bits_subframes, 2u);
    EXPECT_EQ(seen.max_lpc_order, 32u);
}


TEST(FlacDecoder, DamageEndsInAFault) {
    const Samples samples = make_sound(Sound::mixed, 4704 * 2, 21);
    const FlacStream stream = flac_encode(samples, {8, 2352, -1, 0});
    FlacState state;
    Samples out(samples.size());
    ASSERT_EQ(decode_flac_frames(stream.frames, out, state).fault, FlacFault::none);

    // Every cut short of the whole: the last frame is incomplete or missing.
    for (std::size_t length = 0; length < stream.frames.size(); length += 1 + length / 97) {
        const Bytes cut(stream.frames.begin(), stream.frames.begin() + static_cast<std::ptrdiff_t>(length));
        const FlacResult result = decode_flac_frames(cut, out, state);
        EXPECT_NE(result.fault, FlacFault::none) << length;
        // Whole frames before the cut may still be delivered, but not all of them.
        EXPECT_LT(result.samples, samples.size() / 2);
        EXPECT_LE(result.consumed, length);
    }
    // Every byte flipped: the CRCs (or the header's fields) find each one.
    for (std::size_t at = 0; at < stream.frames.size(); ++at) {
        Bytes damaged = stream.frames;
        damaged[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
        const FlacResult result = decode_flac_frames(damaged, out, state);
        ASSERT_NE(result.fault, FlacFault::none) << at;
        // Only frames that passed count as consumed, so the count cannot go beyond the flipped
        // byte.
        EXPECT_LE(result.consumed, at);
    }
}

TEST(FlacDecoder, FramesItCannotTakeAreRefusedBeforeDecoding) {
    std::mt19937 random(4);
    // The checksums are computed over the odd header too, so the refusal has to come from the
    // field itself and not from a CRC.
    const auto frame = [&](FramePlan plan) {
        const Samples sound = make_sound(Sound::music, plan.block_size, 1);
        return build_frame(plan, sound.data(), 0, random);
    };
    struct Refusal {
        const char* what;
        FramePlan plan;
        std::size_t room;  // samples per channel the caller wants
        FlacFault fault;
    };
    const SubPlan plain{Kind::fixed, 2};
    const Refusal cases[] = {
        {"more samples than the hunk holds", {"", 4608, 5, 9, 1, 4, {plain, plain}}, 2352, FlacFault::too_many_samples},
        {"mono", {"", 2352, 7, 9, 0, 4, {plain, plain}}, 2352, FlacFault::unsupported},
        {"six channels", {"", 2352, 7, 9, 5, 4, {plain, plain}}, 2352, FlacFault::unsupported},
        {"24-bit samples", {"", 2352, 7, 9, 1, 6, {plain, plain}}, 2352, FlacFault::unsupported},
        {"a reserved channel code", {"", 2352, 7, 9, 11, 4, {plain, plain}}, 2352, FlacFault::bad_frame_header},
        {"a reserved sample size", {"", 2352, 7, 9, 1, 3, {plain, plain}}, 2352, FlacFault::bad_frame_header},
        {"a reserved block size code", {"", 2352, 0, 9, 1, 4, {plain, plain}}, 2352, FlacFault::bad_frame_header},
        {"block size 65536", {"", 65536, 7, 9, 1, 4, {plain, plain}}, 70000, FlacFault::bad_frame_header},
    };
    FlacState state;
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes coded = frame(c.plan);
        // Only the first case is short of room. Block size 65,536 gets 70,000 samples, so that it
        // is refused for its size and not for lack of space.
        Samples out(2 * c.room, 0x5555);
        const FlacResult result = decode_flac_frames(coded, out, state);
        EXPECT_EQ(result.fault, c.fault);
        EXPECT_EQ(result.samples, 0u);
        EXPECT_EQ(result.consumed, 0u);
        // The whole pattern must survive: no sample may be written before the header is accepted.
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t v) { return v == 0x5555; }));
    }
    // No frame at all where one should start.
    Samples out(16);
    // The sync code would need 0xF8 or 0xF9 as the second byte.
    const Bytes not_a_frame = {0xFF, 0xF0, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(decode_flac_frames(not_a_frame, out, state).fault, FlacFault::bad_frame_header);
    EXPECT_EQ(decode_flac_frames({}, out, state).fault, FlacFault::data_ends_early);
}


// ---------------------------------------------------------------- chdman's own hunks

// The LZMA and FLAC parts of hunks Debian's chdman 0.251 wrote for a CD of
// 8-frame hunks (the fuzz targets' seeds: a properties byte or sample count
// in front). Decoded with what the hunk size gives, they take exactly their
// stored length and agree with the libraries.
Bytes chdman_seed(const std::string& name) {
    // A file that cannot be opened gives no bytes, which the size checks in the tests catch.
    std::ifstream in(std::string(DAT2BMP_TESTS_DIR) + "/../fuzz/chd_seeds/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Eight frames of 2,352 sector bytes and 96 more each. The dictionary and the block size are
// derived from this whole, while the decoders put out the sector bytes alone, 18,816.
constexpr std::uint32_t cd_hunk_bytes = 8 * 2448;
constexpr std::size_t cd_hunk_sector_bytes = 8 * 2352;

TEST(ChdmanHunks, LzmaPartsDecodeWithTheDerivedProperties) {
    for (const char* name : {"lzma/seed_lzma_cdlz_mode1_hunk", "lzma/seed_lzma_cdlz_audio_hunk"}) {
        SCOPED_TRACE(name);
        const Bytes seed = chdman_seed(name);
        ASSERT_GT(seed.size(), 4u);
        const Bytes stream(seed.begin() + 4, seed.end());
        LzmaState state;
        Bytes out(cd_hunk_sector_bytes);
        const LzmaProperties props{3, 0, 2, chd_lzma_dictionary(cd_hunk_bytes)};
        const LzmaResult result = decode_lzma(stream, out, props, state);
        ASSERT_EQ(result.fault, LzmaFault::none);
        EXPECT_EQ(result.consumed, stream.size());

        // Zeroed because the filter reads more fields than are set here: ext_flags and
        // ext_size_high stay 0, so no end marker is expected and the size is 18,816.
        lzma_options_lzma options{};
        options.dict_size = props.dictionary_bytes;
        options.lc = 3, options.lp = 0, options.pb = 2;
        options.ext_size_low = static_cast<std::uint32_t>(out.size());
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_stream reference = LZMA_STREAM_INIT;
        ASSERT_EQ(lzma_raw_decoder(&reference, filters), LZMA_OK);
        Bytes expected(out.size());
        reference.next_in = stream.data();
        reference.avail_in = stream.size();
        reference.next_out = expected.data();
        reference.avail_out = expected.size();
        EXPECT_EQ(lzma_code(&reference, LZMA_FINISH), LZMA_STREAM_END);
        lzma_end(&reference);
        EXPECT_TRUE(out == expected);
    }
}

TEST(ChdmanHunks, FlacPartDecodesAsTwoBlocksOfTheDerivedSize) {
    const Bytes seed = chdman_seed("flac/seed_flac_cdfl_audio_hunk");
    ASSERT_GT(seed.size(), 2u);
    const Bytes frames(seed.begin() + 2, seed.end());
    FlacState state;
    // 9,408 values, or 4,704 per channel: two blocks of 2,352.
    Samples out(cd_hunk_sector_bytes / 2);
    const FlacResult result = decode_flac_frames(frames, out, state);
    ASSERT_EQ(result.fault, FlacFault::none);
    EXPECT_EQ(result.consumed, frames.size());
    EXPECT_EQ(state.counts.frames * chd_flac_block_size(cd_hunk_bytes), out.size() / 2);
    EXPECT_EQ(state.counts.frames, 2u);

    // The hunk keeps bare frames, so libFLAC needs the stream head put in front of them.
    Bytes whole = streaminfo_header();
    whole.insert(whole.end(), frames.begin(), frames.end());
    bool error = false;
    EXPECT_TRUE(libflac_decode(whole, &error) == out);
    EXPECT_FALSE(error);
}

}  // namespace
