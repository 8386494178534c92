#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "brotli/brotli.h"
#include "brotli/dictionary.h"
#include "brotli/static_data.h"
#include "fixtures.h"

namespace
{
using tidora::brotli_decode;
using Bytes = std::vector<uint8_t>;

std::string text(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

const Fixture* find_fixture(std::string_view name)
{
    for (size_t i = 0; i < FIXTURE_COUNT; ++i)
    {
        if (FIXTURES[i].name == name)
        {
            return &FIXTURES[i];
        }
    }
    return nullptr;
}

std::vector<const Fixture*> streams()
{
    std::vector<const Fixture*> result;
    for (size_t i = 0; i < FIXTURE_COUNT; ++i)
    {
        if (std::string_view(FIXTURES[i].name).ends_with(".br"))
        {
            result.push_back(&FIXTURES[i]);
        }
    }
    return result;
}

Bytes data_of(const Fixture& f)
{
    return Bytes(f.data, f.data + f.size);
}

// Writes a stream least significant bit first, as the format reads it.
class BitWriter
{
  public:
    BitWriter& bits(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            if (used_ == 0)
            {
                out_.push_back(0);
            }
            out_.back() |= static_cast<uint8_t>(((value >> i) & 1) << used_);
            used_ = (used_ + 1) & 7;
        }
        return *this;
    }
    BitWriter& align()
    {
        used_ = 0;
        return *this;
    }
    BitWriter& raw(std::string_view s)
    {
        align();
        out_.insert(out_.end(), s.begin(), s.end());
        return *this;
    }
    // A simple prefix code of one symbol: decoding it reads no bits.
    BitWriter& single_symbol(uint32_t symbol, int alphabet_bits)
    {
        return bits(1, 2).bits(0, 2).bits(symbol, alphabet_bits);
    }
    Bytes done() const
    {
        return out_;
    }

  private:
    Bytes out_;
    int used_ = 0;
};

// One last, compressed meta-block of `mlen` bytes with one command: `insert`
// (0..5) literals 'x', then a copy of `copy` (2..9) bytes from `distance`
// back, which past the output so far names a dictionary word.
Bytes one_command_stream(uint32_t mlen, uint32_t insert, uint32_t copy, uint32_t distance)
{
    BitWriter w;
    w.bits(0, 1);                       // window bits 16
    w.bits(1, 1).bits(0, 1);            // last, not empty
    w.bits(0, 2).bits(mlen - 1, 16);    // four nibbles of length
    w.bits(0, 1).bits(0, 1).bits(0, 1); // one block type per category
    w.bits(0, 2).bits(0, 4);            // NPOSTFIX, NDIRECT
    w.bits(0, 2);                       // context mode
    w.bits(0, 1).bits(0, 1);            // one literal and one distance tree
    w.single_symbol('x', 8);
    w.single_symbol(128 + (insert << 3) + (copy - 2), 10);
    // The distance symbol whose range holds `distance`.
    for (uint32_t k = 0; k < 48; ++k)
    {
        uint32_t nbits = 1 + (k >> 1);
        uint32_t offset = ((2 + (k & 1)) << nbits) - 4;
        if (distance > offset && distance <= offset + (1u << nbits))
        {
            w.single_symbol(16 + k, 6);
            w.bits(distance - offset - 1, static_cast<int>(nbits));
            break;
        }
    }
    return w.done();
}

// The dictionary distance of a word for `pos` bytes of output so far (window 16).
uint32_t word_distance(uint32_t length, uint32_t index, uint32_t transform, uint32_t pos)
{
    return (transform << tidora::brotli_data::NDBITS[length]) + index + pos + 1;
}

TEST(BrotliDecode, ToolStreamsGiveTheirInputs)
{
    std::vector<const Fixture*> all = streams();
    ASSERT_EQ(all.size(), 40u);
    for (const Fixture* f : all)
    {
        std::string_view name = f->name;
        const Fixture* plain = find_fixture(name.substr(0, name.rfind(".q")));
        ASSERT_NE(plain, nullptr) << name;
        auto result = brotli_decode(data_of(*f), f->size);
        ASSERT_TRUE(result.ok()) << name << ": " << result.error();
        EXPECT_EQ(*result, data_of(*plain)) << name;
    }
}

TEST(BrotliDecode, OutputDoesNotDependOnTheSizeHint)
{
    const Fixture* f = find_fixture("english.txt.q11w24.br");
    ASSERT_NE(f, nullptr);
    const Bytes expected = data_of(*find_fixture("english.txt"));
    for (size_t hint : {size_t{0}, size_t{1}, f->size, expected.size(), expected.size() * 10})
    {
        auto result = brotli_decode(data_of(*f), hint);
        ASSERT_TRUE(result.ok()) << hint;
        EXPECT_EQ(*result, expected) << hint;
    }
}

// The RFC's trivial compressor: an empty metadata block, then uncompressed
// meta-blocks of at most 64 KiB, then an empty last meta-block.
Bytes trivial_stream(const std::string& u)
{
    if (u.empty())
    {
        return {6};
    }
    Bytes c{12};
    size_t i = 0;
    for (; i + 65535 < u.size(); i += 65536)
    {
        c.insert(c.end(), {248, 255, 15});
        c.insert(c.end(), u.begin() + static_cast<ptrdiff_t>(i), u.begin() + static_cast<ptrdiff_t>(i) + 65536);
    }
    if (i < u.size())
    {
        size_t r = u.size() - i - 1;
        c.insert(c.end(), {static_cast<uint8_t>((r & 31) << 3), static_cast<uint8_t>(r >> 5),
                           static_cast<uint8_t>(8 + (r >> 13))});
        c.insert(c.end(), u.begin() + static_cast<ptrdiff_t>(i), u.end());
    }
    c.push_back(3);
    return c;
}

TEST(BrotliDecode, UncompressedAndMetadataBlocks)
{
    std::string big(65536 * 2 + 1000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
    {
        big[i] = static_cast<char>(i * 7 + (i >> 9));
    }
    for (const std::string& u : {std::string(), std::string("a"), std::string("hello, world"), big})
    {
        auto result = brotli_decode(trivial_stream(u));
        ASSERT_TRUE(result.ok()) << u.size() << ": " << result.error();
        EXPECT_EQ(text(*result), u);
    }

    // Metadata of three bytes, skipped, then "abc" uncompressed.
    Bytes stream = BitWriter()
                       .bits(0, 1)
                       .bits(0, 1)
                       .bits(3, 2)
                       .bits(0, 1)
                       .bits(1, 2)
                       .bits(2, 8)
                       .raw("xyz")
                       .bits(0, 1)
                       .bits(0, 2)
                       .bits(2, 16)
                       .bits(1, 1)
                       .raw("abc")
                       .bits(1, 1)
                       .bits(1, 1)
                       .done();
    auto result = brotli_decode(stream);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(text(*result), "abc");
}

TEST(BrotliDecode, DictionaryReferences)
{
    // Length-4 words begin "time", "down", "life"; length-5 words "first".
    struct Case
    {
        uint32_t insert, copy, index, transform;
        std::string expected;
    } cases[] = {
        {0, 4, 0, 0, "time"},
        {0, 4, 1, 9, "Down"},  // ferment first
        {0, 4, 2, 44, "LIFE"}, // ferment all
        {0, 4, 0, 73, " the time of the "},
        {0, 4, 0, 3, "ime"},      // omit first 1
        {0, 4, 0, 12, "tim"},     // omit last 1
        {0, 4, 0, 54, ""},        // omit first 9
        {0, 4, 1, 49, "dowing "}, // omit last 1 + "ing "
        {3, 4, 0, 0, "xxxtime"},  // the output so far moves the dictionary's distances
        {5, 5, 0, 0, "xxxxxfirst"},
        {5, 4, 0, 120, "xxxxx Time='"}, // the last transform
    };
    for (const Case& c : cases)
    {
        uint32_t mlen = static_cast<uint32_t>(c.expected.size());
        Bytes stream = one_command_stream(mlen == 0 ? 1 : mlen, c.insert, c.copy,
                                          word_distance(c.copy, c.index, c.transform, c.insert));
        auto result = brotli_decode(stream);
        if (mlen == 0)
        {
            // Nothing written, so the one byte of the meta-block is missing.
            EXPECT_FALSE(result.ok());
            continue;
        }
        ASSERT_TRUE(result.ok()) << c.expected << ": " << result.error();
        EXPECT_EQ(text(*result), c.expected);
    }

    // A distance within the output is a copy, even one that overlaps.
    auto copy = brotli_decode(one_command_stream(9, 5, 4, 1));
    ASSERT_TRUE(copy.ok()) << copy.error();
    EXPECT_EQ(text(*copy), "xxxxxxxxx");
}

TEST(BrotliDecode, RejectsCorruptStreams)
{
    struct Case
    {
        const char* what;
        Bytes stream;
    } cases[] = {
        {"no input", {}},
        {"window bits 0010001", BitWriter().bits(0x11, 7).bits(1, 1).bits(1, 1).done()},
        {"fill bits after the last block", {0x0e}},
        {"data after the end", {0x06, 0x00}},
        {"reserved metadata bit", BitWriter().bits(0, 1).bits(0, 1).bits(3, 2).bits(1, 1).bits(0, 2).done()},
        {"metadata length with a zero last byte",
         BitWriter().bits(0, 1).bits(0, 1).bits(3, 2).bits(0, 1).bits(2, 2).bits(5, 8).bits(0, 8).done()},
        {"five nibbles with a zero last nibble",
         BitWriter().bits(0, 1).bits(0, 1).bits(1, 2).bits(7, 20).bits(1, 1).raw("abcdefgh").bits(3, 2).done()},
        {"padding before uncompressed data",
         BitWriter().bits(0, 1).bits(0, 1).bits(0, 2).bits(2, 16).bits(1, 1).bits(1, 1).raw("abc").bits(3, 2).done()},
        {"uncompressed data cut short",
         BitWriter().bits(0, 1).bits(0, 1).bits(0, 2).bits(9, 16).bits(1, 1).raw("abc").done()},
        {"literals beyond the block length", one_command_stream(4, 5, 4, 1)},
        {"copy beyond the block length", one_command_stream(7, 5, 4, 1)},
        {"word beyond the block length", one_command_stream(3, 0, 4, word_distance(4, 0, 0, 0))},
        {"dictionary copy of 3 bytes", one_command_stream(3, 0, 3, 1000)},
        {"transform 121", one_command_stream(4, 0, 4, word_distance(4, 0, 121, 0))},
    };
    for (const Case& c : cases)
    {
        auto result = brotli_decode(c.stream);
        EXPECT_FALSE(result.ok()) << c.what;
    }
}

TEST(BrotliTransforms, FollowTheirDefinitions)
{
    using tidora::brotli_data::transform_word;
    struct Case
    {
        std::string_view word;
        int transform;
        std::string_view expected;
    } cases[] = {
        {"word", 0, "word"},
        {"word", 2, " word "},
        {"word", 9, "Word"},
        {"word", 44, "WORD"},
        {"\xc3\xa9t\xc3\xa9", 44, "\xc3\x89T\xc3\x89"}, // two-byte sequences: the second byte flips
        {"\xe4\xb8\xad", 9, "\xe4\xb8\xa8"},            // three bytes: the third flips
        {"\xc3", 9, "\xc3"},                            // a cut sequence stays as it is
        {"pqrstuvwxyz", 54, "yz"},                      // omit first 9
        {"abc", 54, ""},
        {"abcdefghij", 64, "a"}, // omit last 9
        {"word", 102, "\xc2\xa0word"},
        {"word", 73, " the word of the "},
    };
    for (const Case& c : cases)
    {
        uint8_t out[tidora::brotli_data::MAX_TRANSFORMED_LENGTH];
        int n = transform_word(out, reinterpret_cast<const uint8_t*>(c.word.data()), static_cast<int>(c.word.size()),
                               c.transform);
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(out), static_cast<size_t>(n)), c.expected)
            << c.transform;
    }
}

// Every proper prefix of a valid stream is an error, and changed bytes give
// an error or some output, never a crash (the native build runs this under
// the sanitizers).
TEST(BrotliRobustness, TruncatedFlippedAndRandomInputs)
{
    std::mt19937 rng(20240607);
    for (const Fixture* f : streams())
    {
        const Bytes stream = data_of(*f);
        size_t step = std::max<size_t>(1, stream.size() / 300);
        for (size_t n = 0; n < stream.size(); n += step)
        {
            Bytes cut(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(n));
            EXPECT_FALSE(brotli_decode(cut).ok()) << f->name << " cut to " << n;
        }
        for (int i = 0; i < 200; ++i)
        {
            Bytes changed = stream;
            for (uint32_t flips = 1 + rng() % 3; flips > 0; --flips)
            {
                changed[rng() % changed.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            }
            (void)brotli_decode(changed, changed.size());
        }
    }
    for (int i = 0; i < 3000; ++i)
    {
        Bytes noise(rng() % 2048);
        for (uint8_t& b : noise)
        {
            b = static_cast<uint8_t>(rng());
        }
        (void)brotli_decode(noise);
    }
}
} // namespace
