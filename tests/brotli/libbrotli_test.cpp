// Native only: the decoder against Debian's libbrotli.
#include <gtest/gtest.h>

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "brotli/brotli.h"
#include "brotli/dictionary.h"
#include "brotli/static_data.h"
#include "corpus.h"
#include "reference_decode.h"

// libbrotlicommon exports these but Debian installs no header for them; the
// layout is that of its version 1.0.
extern "C"
{
    struct BrotliDictionary
    {
        // Base-two logarithm of the number of words of each length, so a value of 10 means 1024
        // words; compared with NDBITS below.
        uint8_t size_bits_by_length[32];
        uint32_t offsets_by_length[32];
        size_t data_size;
        const uint8_t* data;
    };
    // Left incomplete: the tests only hand the library's own pointer back to it, so its layout is
    // not needed here.
    struct BrotliTransforms;
    const BrotliDictionary* BrotliGetDictionary(void);
    const BrotliTransforms* BrotliGetTransforms(void);
    // Returns the number of bytes written to dst; no capacity is passed, so the caller's buffer
    // must hold the longest result.
    int BrotliTransformDictionaryWord(uint8_t* dst, const uint8_t* word, int len, const BrotliTransforms* transforms,
                                      int transform_idx);
}

namespace
{
namespace data = tidora::brotli_data;
namespace corpus = tidora::brotli_corpus;
using Bytes = std::vector<uint8_t>;

Bytes encode(const std::string& input, int quality, int window)
{
    Bytes out(BrotliEncoderMaxCompressedSize(input.size()) + 16);
    // In: the room in the buffer. Out: the bytes the encoder wrote, to which the buffer is then
    // cut.
    size_t size = out.size();
    bool ok = BrotliEncoderCompress(quality, window, BROTLI_MODE_GENERIC, input.size(),
                                    reinterpret_cast<const uint8_t*>(input.data()), &size, out.data());
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void; after a
    // failure the caller still gets a buffer back.
    EXPECT_TRUE(ok);
    out.resize(size);
    return out;
}

bool reference_decode(const Bytes& stream, Bytes& out)
{
    // The leading :: is needed: without it the lookup would stop at this two-argument overload and
    // never find the global function.
    return ::reference_decode(stream.data(), stream.size(), out);
}

TEST(BrotliStaticData, DictionaryMatchesLibbrotli)
{
    const BrotliDictionary* theirs = BrotliGetDictionary();
    // Must be fatal and come first: with unequal sizes the memcmp below could read past the end of
    // the shorter table.
    ASSERT_EQ(theirs->data_size, sizeof data::DICTIONARY);
    EXPECT_EQ(0, std::memcmp(theirs->data, data::DICTIONARY, sizeof data::DICTIONARY));
    for (int length = 0; length < 25; ++length)
    {
        EXPECT_EQ(theirs->size_bits_by_length[length], data::NDBITS[length]) << length;
        // Offsets are compared only for lengths that have words; for the others the two tables may
        // differ.
        if (data::NDBITS[length] != 0)
        {
            EXPECT_EQ(theirs->offsets_by_length[length], data::DOFFSET[length]) << length;
        }
    }
}

TEST(BrotliStaticData, TransformsMatchLibbrotliForEveryWord)
{
    const BrotliTransforms* transforms = BrotliGetTransforms();
    for (int length = 4; length <= 24; ++length)
    {
        for (uint32_t index = 0; index < (1u << data::NDBITS[length]); ++index)
        {
            // Words of one length lie end to end: for length 4, index 2 starts 8 bytes after
            // DOFFSET[4].
            const uint8_t* word = data::DICTIONARY + data::DOFFSET[length] + index * length;
            for (int id = 0; id < 121; ++id)
            {
                uint8_t ours[data::MAX_TRANSFORMED_LENGTH];
                uint8_t theirs[64];
                int n = data::transform_word(ours, word, length, id);
                int m = BrotliTransformDictionaryWord(theirs, word, length, transforms, id);
                // Compares just the n and m bytes written, so a wrong length fails too and the
                // uninitialised rest of the buffers is never read.
                ASSERT_EQ(Bytes(ours, ours + n), Bytes(theirs, theirs + m)) << length << " " << index << " " << id;
            }
        }
    }
}

struct Input
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture; the input is built
    // when a test calls it.
    std::string (*make)();
};

const Input INPUTS[] = {
    {"empty", [] { return std::string(); }},
    {"one_byte", [] { return std::string("\x7f"); }},
    {"random", [] { return corpus::random_bytes(65536); }},
    {"english", [] { return corpus::english_text(65536); }},
    {"cjk", [] { return corpus::cjk_text(65536); }},
    // The size of the page's script module.
    {"script", [] { return corpus::script_bundle(188094); }},
};

// The parameters are an index into INPUTS and an encoder quality.
class BrotliRoundTrip : public testing::TestWithParam<std::tuple<int, int>>
{
};

// Every window size at one quality, for one input.
TEST_P(BrotliRoundTrip, EveryWindowDecodesToTheInput)
{
    const auto [input_index, quality] = GetParam();
    const std::string input = INPUTS[input_index].make();
    const Bytes expected(input.begin(), input.end());
    for (int window = 10; window <= 24; ++window)
    {
        Bytes stream = encode(input, quality, window);
        auto result = tidora::brotli_decode(stream, stream.size());
        ASSERT_TRUE(result.ok()) << "window " << window << ": " << result.error();
        ASSERT_EQ(*result, expected) << "window " << window;
    }
}

// Range leaves out its end, so qualities run from 0 to 11: 6 inputs by 12 qualities make 72 tests
// of 15 windows each.
INSTANTIATE_TEST_SUITE_P(Corpus, BrotliRoundTrip,
                         testing::Combine(testing::Range(0, static_cast<int>(std::size(INPUTS))),
                                          testing::Range(0, 12)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                             // Index 3 with quality 11 gives "english_q11".
                             return std::string(INPUTS[std::get<0>(info.param)].name) + "_q" +
                                    std::to_string(std::get<1>(info.param));
                         });

// A 20 MB text in the largest window: many meta-blocks and long distances.
// Qualities 7 to 11 take from 8 s to minutes to encode this much; they use no
// part of the format that the smaller inputs above leave out.
class BrotliBigRoundTrip : public testing::TestWithParam<int>
{
};

TEST_P(BrotliBigRoundTrip, DecodesToTheInput)
{
    const int quality = GetParam();
    std::string input = corpus::english_text(12u << 20);
    input += corpus::script_bundle(4u << 20);
    input += corpus::cjk_text(4u << 20);
    const Bytes expected(input.begin(), input.end());
    // A window of 24 bits reaches back 16,777,200 bytes, less than the 20,971,520 asked for above,
    // so the decoder must also cope with output that has left the window.
    Bytes stream = encode(input, quality, 24);
    auto result = tidora::brotli_decode(stream, stream.size());
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(*result == expected);
}

INSTANTIATE_TEST_SUITE_P(TwentyMegabytes, BrotliBigRoundTrip, testing::Range(0, 7));

// Mutated streams: both decoders fail, or both give the same bytes.
TEST(BrotliRobustness, MutationsAgreeWithLibbrotli)
{
    // The fixed seed repeats the same draws in each run. All sources share the generator, so
    // adding or reordering one changes the mutations of those after it.
    std::mt19937 rng(7932);
    const struct
    {
        std::string input;
        int quality;
        int window;
    } sources[] = {
        {corpus::english_text(20000), 11, 22}, {corpus::cjk_text(20000), 9, 18},
        {corpus::script_bundle(20000), 5, 16}, {corpus::english_text(20000), 1, 10},
        {corpus::random_bytes(3000), 4, 12},
    };
    for (const auto& source : sources)
    {
        const Bytes stream = encode(source.input, source.quality, source.window);
        for (int i = 0; i < 1500; ++i)
        {
            // Starts again from the intact stream, so mutations do not pile up.
            Bytes changed = stream;
            switch (rng() % 3)
            {
            case 0:
                changed[rng() % changed.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                // The new byte can equal the old one; the stream is then still valid and both
                // decoders must accept it.
                changed[rng() % changed.size()] = static_cast<uint8_t>(rng());
                break;
            default:
                // Aims at the first 64 bytes, where the stream header lies; the min keeps the
                // index inside shorter streams.
                changed[rng() % std::min<size_t>(changed.size(), 64)] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            }
            Bytes expected;
            bool reference_ok = reference_decode(changed, expected);
            auto result = tidora::brotli_decode(changed, changed.size());
            // Only the verdicts must agree, not the error texts; error() is asked for only when
            // our decoder failed.
            ASSERT_EQ(result.ok(), reference_ok) << "mutation " << i << (result.ok() ? "" : ": " + result.error());
            if (reference_ok)
            {
                ASSERT_TRUE(*result == expected) << "mutation " << i;
            }
        }
    }
}
} // namespace
