#include "text/text.h"

#include <cstddef>

#include "text/unicode_tables.h"

namespace tidora::text
{
namespace
{
constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr char32_t CAPITAL_SIGMA = 0x3A3;
constexpr char32_t SMALL_SIGMA = 0x3C3;
constexpr char32_t FINAL_SIGMA = 0x3C2;

using Byte = unsigned char;

bool is_continuation(Byte b) noexcept
{
    return (b & 0xC0) == 0x80;
}

// Decodes the code point at p (p < end) and advances p past it. An ill-formed
// sequence gives U+FFFD for its longest valid start, at least one byte, so
// decoding resumes at the first byte that cannot continue it.
char32_t decode(const Byte*& p, const Byte* end) noexcept
{
    const unsigned c = *p++;
    if (c < 0x80)
        return c;
    int more;
    char32_t cp;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
    {
        more = 1;
        cp = c & 0x1F;
    }
    else if (c >= 0xE0 && c <= 0xEF)
    {
        more = 2;
        cp = c & 0x0F;
        if (c == 0xE0)
            lo = 0xA0; // overlong
        else if (c == 0xED)
            hi = 0x9F; // surrogates
    }
    else if (c >= 0xF0 && c <= 0xF4)
    {
        more = 3;
        cp = c & 0x07;
        if (c == 0xF0)
            lo = 0x90; // overlong
        else if (c == 0xF4)
            hi = 0x8F; // above U+10FFFF
    }
    else
        return REPLACEMENT;
    for (; more > 0; --more)
    {
        if (p == end || *p < lo || *p > hi)
            return REPLACEMENT;
        cp = (cp << 6) | (*p++ & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return cp;
}

void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80)
        out.push_back(static_cast<char>(cp));
    else if (cp < 0x800)
    {
        const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 2);
    }
    else if (cp < 0x10000)
    {
        const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 3);
    }
    else
    {
        const char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                           static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 4);
    }
}

template <class Char> std::string utf16_units_to_utf8(const Char* p, std::size_t n)
{
    std::string out;
    out.reserve(n);
    const Char* end = p + n;
    while (p != end)
    {
        char32_t u = static_cast<char16_t>(*p++);
        if (u < 0x80)
        {
            out.push_back(static_cast<char>(u));
            continue;
        }
        if (u >= 0xD800 && u <= 0xDFFF)
        {
            if (u <= 0xDBFF && p != end && static_cast<char16_t>(*p) >= 0xDC00 && static_cast<char16_t>(*p) <= 0xDFFF)
                u = 0x10000 + ((u - 0xD800) << 10) + (static_cast<char16_t>(*p++) - 0xDC00);
            else
                u = REPLACEMENT;
        }
        append_utf8(out, u);
    }
    return out;
}

template <class String> Result<String> utf8_to_utf16_units(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return fail(std::string(NUL_IN_PATH));
    using Char = typename String::value_type;
    String out;
    out.reserve(text.size());
    auto p = reinterpret_cast<const Byte*>(text.data());
    const Byte* end = p + text.size();
    while (p != end)
    {
        if (*p < 0x80)
        {
            out.push_back(static_cast<Char>(*p++));
            continue;
        }
        const char32_t cp = decode(p, end);
        if (cp < 0x10000)
            out.push_back(static_cast<Char>(cp));
        else
        {
            out.push_back(static_cast<Char>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<Char>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

bool is_ascii_letter(unsigned c) noexcept
{
    return ((c | 0x20) - 'a') < 26;
}

// The ASCII characters with Case_Ignorable (the generator checks this set).
bool is_ascii_case_ignorable(unsigned c) noexcept
{
    return c == '\'' || c == '.' || c == ':' || c == '^' || c == '`';
}

bool is_white_space(char32_t cp) noexcept
{
    return (unicode::info(cp).flags & unicode::WHITE_SPACE) != 0;
}

// Final_Sigma's second half: no cased letter follows after case-ignorable ones.
bool cased_follows(const Byte* p, const Byte* end) noexcept
{
    while (p != end)
    {
        const auto flags = unicode::info(decode(p, end)).flags;
        if (!(flags & unicode::CASE_IGNORABLE))
            return (flags & unicode::CASED) != 0;
    }
    return false;
}
} // namespace

std::string utf16_to_utf8(std::u16string_view text)
{
    return utf16_units_to_utf8(text.data(), text.size());
}

Result<std::u16string> utf8_to_utf16(std::string_view text)
{
    return utf8_to_utf16_units<std::u16string>(text);
}

#if WCHAR_MAX == 0xFFFF
std::string utf16_to_utf8(std::wstring_view text)
{
    return utf16_units_to_utf8(text.data(), text.size());
}

Result<std::wstring> utf8_to_wide(std::string_view text)
{
    return utf8_to_utf16_units<std::wstring>(text);
}
#endif

std::string to_lower(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    auto p = reinterpret_cast<const Byte*>(utf8.data());
    const Byte* end = p + utf8.size();
    // Final_Sigma's first half: the last code point that is not
    // case-ignorable is cased.
    bool after_cased = false;
    while (p != end)
    {
        const unsigned c = *p;
        if (c < 0x80)
        {
            ++p;
            const bool letter = is_ascii_letter(c);
            out.push_back(static_cast<char>(letter ? c | 0x20 : c));
            if (letter || !is_ascii_case_ignorable(c))
                after_cased = letter;
            continue;
        }
        const char32_t cp = decode(p, end);
        if (cp == CAPITAL_SIGMA)
        {
            append_utf8(out, after_cased && !cased_follows(p, end) ? FINAL_SIGMA : SMALL_SIGMA);
            after_cased = true;
            continue;
        }
        const auto& info = unicode::info(cp);
        if (info.flags & unicode::MULTI)
        {
            const char32_t* m = unicode::MULTI_LOWER + info.lower;
            for (char32_t i = 1; i <= m[0]; ++i)
                append_utf8(out, m[i]);
        }
        else
            append_utf8(out, static_cast<char32_t>(static_cast<std::int32_t>(cp) + info.lower));
        if (!(info.flags & unicode::CASE_IGNORABLE))
            after_cased = (info.flags & unicode::CASED) != 0;
    }
    return out;
}

std::string_view trim_end(std::string_view utf8)
{
    auto begin = reinterpret_cast<const Byte*>(utf8.data());
    const Byte* end = begin + utf8.size();
    while (end != begin)
    {
        if (end[-1] < 0x80)
        {
            if (!is_white_space(end[-1]))
                break;
            --end;
            continue;
        }
        // Every byte that is not a continuation byte starts a sequence, so
        // the last code point starts at the last such byte. White space
        // needs at most three bytes.
        const Byte* start = end;
        while (start != begin && end - start < 3 && is_continuation(start[-1]))
            --start;
        if (start == begin)
            break;
        const Byte* p = --start;
        const char32_t cp = decode(p, end);
        if (p != end || !is_white_space(cp))
            break;
        end = start;
    }
    return utf8.substr(0, static_cast<std::size_t>(end - begin));
}

std::string_view trim(std::string_view utf8)
{
    auto p = reinterpret_cast<const Byte*>(utf8.data());
    const Byte* end = p + utf8.size();
    std::size_t start = 0;
    while (p != end)
    {
        const Byte* next = p;
        if (!is_white_space(decode(next, end)))
            break;
        start += static_cast<std::size_t>(next - p);
        p = next;
    }
    return trim_end(utf8.substr(start));
}

bool is_blank(std::string_view utf8)
{
    return trim(utf8).empty();
}

std::string format(std::string_view pattern, std::initializer_list<std::string_view> args)
{
    std::string out;
    std::size_t size = pattern.size();
    for (auto a : args)
        size += a.size();
    out.reserve(size);
    auto arg = args.begin();
    std::size_t pos = 0;
    for (std::size_t at; arg != args.end() && (at = pattern.find("{}", pos)) != std::string_view::npos; pos = at + 2)
    {
        out.append(pattern.substr(pos, at - pos));
        out.append(*arg++);
    }
    out.append(pattern.substr(pos));
    return out;
}
} // namespace tidora::text
