/*
 * Pins what the text helpers return: lower-casing, trimming, conversion between UTF-8 and UTF-16,
 * and filling of placeholders. Lower-casing and trimming run from tables in which a row becomes a
 * test of its own, while the remaining tests loop over their own data. No state passes between
 * tests, so they can run in any order. Expected values mix literal characters with raw bytes, so
 * they hold only when the compiler takes and emits UTF-8.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace tidora;
using namespace std::string_literals;

// A row of either table. The texts are std::string, so that a row can hold a NUL: "A\0B"s keeps
// its three bytes.
struct Case
{
    // Ends up in the test's name through the lambda at the end of each table, so it must be unique
    // there and made of letters, digits and underscores.
    const char* name;
    std::string input;
    std::string expected;
};

// GoogleTest finds this by the argument's type and prints the row's name with a failure, where it
// would otherwise dump the object's bytes.
std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << c.name;
}

class ToLower : public testing::TestWithParam<Case>
{
};

TEST_P(ToLower, MapsWholeText)
{
    EXPECT_EQ(text::to_lower(GetParam().input), GetParam().expected);
}

// The broken inputs fix how many replacements appear: the encoded surrogate ED A0 80 gives three
// U+FFFD, one a byte, but the cut-off E6 96 gives a single one.
INSTANTIATE_TEST_SUITE_P(
    Text, ToLower,
    testing::Values(
        Case{"empty", "", ""}, Case{"ascii", "Hello, World! 0-9 [@`{]", "hello, world! 0-9 [@`{]"},
        Case{"ascii_nul_kept", "A\0B"s, "a\0b"s}, Case{"latin1", "ÀÉÎÕÜÝÞ", "àéîõüýþ"},
        // Full mapping, not the locale's: İ becomes i and a combining dot.
        Case{"dotted_capital_i", "İstanbul", "i\xCC\x87stanbul"}, Case{"dotless_i_kept", "ı", "ı"},
        Case{"capital_i_no_turkish_rule", "I", "i"},
        // ß has no lower-case change (its upper-case is "SS").
        Case{"sharp_s", "STRAßE ẞ", "straße ß"}, Case{"final_sigma", "ΟΔΟΣ", "οδος"},
        Case{"final_sigma_each_word", "ΟΔΟΣ ΟΔΟΣ.", "οδος οδος."}, Case{"sigma_inside_word", "ΣΟΦΙΑ", "σοφια"},
        Case{"sigma_alone", "Σ", "σ"}, Case{"sigma_after_space", "A Σ", "a σ"},
        // Case-ignorable characters are looked through on both sides.
        Case{"sigma_before_apostrophe_then_letter", "ΑΣ'Α", "ασ'α"},
        Case{"sigma_before_apostrophe_at_end", "ΑΣ'", "ας'"},
        Case{"sigma_after_combining_mark", "Α\u0301Σ", "α\u0301ς"}, Case{"sigma_after_ascii_letter", "aΣ", "aς"},
        Case{"sigma_then_sigma", "ΑΣΣ", "ασς"}, Case{"greek", "ΑΒΓ ΆΈΉ Ω", "αβγ άέή ω"},
        Case{"greek_iota_subscript", "ᾈ", "ᾀ"}, Case{"cyrillic", "МОСКВА", "москва"}, Case{"armenian", "ԱԲ", "աբ"},
        Case{"cjk_unchanged", "文件夹 〇", "文件夹 〇"}, Case{"fullwidth", "ＡＢＣ", "ａｂｃ"},
        Case{"astral_deseret", "\U00010400", "\U00010428"}, Case{"emoji", "😀", "😀"}, Case{"kelvin_sign", "\u212A", "k"},
        Case{"lone_surrogate_bytes", "A\xED\xA0\x80Z", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
        Case{"truncated_sequence", "A\xE6\x96", "a\xEF\xBF\xBD"}, Case{"stray_continuation", "\x80Q", "\xEF\xBF\xBDq"}),
    [](const auto& info) { return std::string(info.param.name); });

class Trim : public testing::TestWithParam<Case>
{
};

TEST_P(Trim, RemovesWhiteSpaceAtBothEnds)
{
    const auto& c = GetParam();
    EXPECT_EQ(text::trim(c.input), c.expected);
    // Ties is_blank to trim: a text is blank exactly when trimming leaves nothing, as in the rows
    // "empty" and "only_space".
    EXPECT_EQ(text::is_blank(c.input), c.expected.empty());
}

// E3 80 80 is the ideographic space. E2 E3 80 80 loses it at the end and keeps the lone E2; E3 80
// 80 80 loses it at the front and keeps the extra 80.
INSTANTIATE_TEST_SUITE_P(
    Text, Trim,
    testing::Values(Case{"empty", "", ""}, Case{"ascii", " \t\r\n\v\fa b\n ", "a b"}, Case{"only_space", " \t ", ""},
                    Case{"ideographic_space", "\u3000名称\u3000", "名称"}, Case{"nbsp_nel", "\u00A0x\u0085", "x"},
                    Case{"unicode_spaces", "\u2000\u200A\u2028\u2029\u202F\u205F\u1680y\u1680", "y"},
                    // Not White_Space: zero-width space, BOM, and the ASCII separators 1C-1F.
                    Case{"zero_width_kept", "\u200Bz\uFEFF", "\u200Bz\uFEFF"},
                    Case{"separators_kept", "\x1Fz\x1C", "\x1Fz\x1C"}, Case{"inner_kept", "a\u3000b", "a\u3000b"},
                    // Broken bytes are not white space, but the space before them is kept too.
                    Case{"invalid_tail", "a \x80", "a \x80"}, Case{"space_after_lone_lead", "a\xE3 ", "a\xE3"},
                    Case{"ws_after_lone_lead", "\xE2\xE3\x80\x80", "\xE2"},
                    Case{"ws_before_extra_continuation", "\xE3\x80\x80\x80", "\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Text, LowerCaseOfEveryCodePointIsValidAndStable)
{
    int changed = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp)
    {
        // A lone surrogate converts to U+FFFD, which the replacement check below would take for a
        // failure.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        // Above U+FFFF a pair is needed. For U+1F600 the offset is F600: its upper bits, 3D, give
        // D83D and its lower ten, 200, give DE00.
        std::u16string unit;
        if (cp < 0x10000)
            unit.push_back(static_cast<char16_t>(cp));
        else
            unit = {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                    static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
        const std::string utf8 = text::utf16_to_utf8(unit);
        const std::string lower = text::to_lower(utf8);
        // Counts inputs, not output characters: İ becomes two code points but adds one.
        if (lower != utf8)
            ++changed;
        // No replacement appears, and lower-casing again changes nothing.
        ASSERT_TRUE(cp == 0xFFFD || lower.find("\uFFFD") == std::string::npos) << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(text::to_lower(lower), lower) << std::hex << static_cast<unsigned>(cp);
    }
    // Unicode 15.0 (the committed tables) changes 1433 code points.
    EXPECT_EQ(changed, 1433);
}

TEST(Text, TrimEndKeepsLeadingSpace)
{
    EXPECT_EQ(text::trim_end(" x \r\n"), " x");
}

TEST(Text, Utf16ToUtf8ReplacesUnpairedSurrogates)
{
    // A hex escape runs to the first character that is no hex digit, so \xDE00x is one low
    // surrogate followed by the letter x.
    const struct
    {
        std::u16string input;
        std::string expected;
    } cases[] = {
        {u"", ""},
        {u"abc 名称 😀", "abc 名称 😀"},
        {u"\xD83D", "\uFFFD"},                 // high at the end
        {u"\xDE00x", "\uFFFDx"},               // low alone
        {u"\xD83D\xD83D\xDE00", "\uFFFD😀"},    // high before a pair
        {u"\xDE00\xD83D", "\uFFFD\uFFFD"},     // reversed pair
        {std::u16string(u"a\0b", 3), "a\0b"s}, // NUL is fine this way
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::utf16_to_utf8(c.input), c.expected);
}

TEST(Text, Utf8ToUtf16RoundTripsAndRefusesNul)
{
    auto ok = text::utf8_to_utf16("C:\\文件\\😀.txt");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, u"C:\\文件\\😀.txt");
    EXPECT_EQ(*text::utf8_to_utf16("a\xFF"), u"a\uFFFD");
    // Broken bytes, as above, are replaced and the call succeeds, but a NUL is an error at the
    // start, in the middle or at the end.
    for (auto bad : {"\0"s, "a\0b"s, "abc\0"s})
    {
        auto r = text::utf8_to_utf16(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "strings passed to WinAPI cannot contain NULs");
    }
}

#if WCHAR_MAX == 0xFFFF
// One buffer serves text after text: each comes out whole, NUL-terminated,
// with nothing of a longer one before it.
TEST(Text, Utf8ToWideIntoAKeptBuffer)
{
    // The longest text comes first, so the shorter ones are written over its leftovers and a
    // missing terminator would show.
    const std::string long_ascii = std::string(400'000, 'x') + "{\"k\":1}";
    const std::string texts[] = {
        long_ascii,
        "C:\\文件\\😀.txt",
        "",
        "abcdefgh12345678\xFF\xC3\xA9tail and more ascii",
        "é",
        std::string(40, 'a') + "文件\xF0\x9F\x98\x80" + std::string(70, 'b'),
        long_ascii.substr(0, 70'000),
    };
    std::vector<wchar_t> buffer;
    for (const std::string& t : texts)
    {
        SCOPED_TRACE(t.substr(0, 40));
        auto into = text::utf8_to_wide(t, buffer);
        ASSERT_TRUE(into.ok());
        EXPECT_EQ(*into, *text::utf8_to_wide(t));
        EXPECT_EQ(into->data()[into->size()], L'\0');
        // The result is a view into the caller's buffer, so it holds only until the next
        // conversion into that buffer.
        EXPECT_EQ(into->data(), buffer.data());
    }
    // The last text has 70,000 characters; a buffer still sized for the first, of 400,007, would
    // fail here.
    EXPECT_LT(buffer.size(), 100'000u) << "a large text that leaves most of it unused frees the buffer";
    // The NULs stand at index 1 and index 100, so a conversion that takes plain ASCII in larger
    // steps has to notice both.
    for (const std::string& bad : {"a\0b"s, std::string(100, 'a') + '\0' + std::string(100, 'b')})
    {
        auto refused = text::utf8_to_wide(bad, buffer);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "strings passed to WinAPI cannot contain NULs");
        EXPECT_FALSE(text::utf8_to_wide(bad).ok());
    }
}
#endif

TEST(Text, LowerCasedTextsCompareInCodePointOrder)
{
    // Byte order of UTF-8 equals code-point order, unlike UTF-16 order.
    std::vector<std::string> sorted = {"a", "ab", "b", "\uFF5E", "\U00010428"};
    // The last pair tells the two orders apart: U+FF5E starts with byte EF and U+10428 with F0,
    // while in UTF-16 the latter starts with D801, below FF5E.
    for (std::size_t i = 1; i < sorted.size(); ++i)
        EXPECT_LT(text::to_lower(sorted[i - 1]), text::to_lower(sorted[i]));
    EXPECT_EQ(text::to_lower("FILE.TXT"), text::to_lower("file.txt"));
}

TEST(Text, Format)
{
    EXPECT_EQ(text::format("重命名失败: {}", {"拒绝访问。 (os error 5)"}), "重命名失败: 拒绝访问。 (os error 5)");
    EXPECT_EQ(text::format("{} and {}", {"a", "b"}), "a and b");
    // Arguments fill placeholders from the left; a placeholder without an argument stays as it is,
    // and an argument without a placeholder is dropped.
    EXPECT_EQ(text::format("{}{}", {"x"}), "x{}");
    EXPECT_EQ(text::format("none", {"x"}), "none");
}
} // namespace
