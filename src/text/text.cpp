#include "text/text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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
inline char32_t decode(const Byte*& p, const Byte* end) noexcept
{
    const unsigned c = *p++;
    if (c < 0x80)
        return c;
    int more;
    char32_t cp;
    // Bounds for the second byte only; some lead bytes narrow them. For E0 80 80 the second byte
    // is below A0, so E0 alone gives U+FFFD and each 80 then gives another.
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
        // The offending byte is not consumed: E2 82 41 gives U+FFFD and then 'A'.
        if (p == end || *p < lo || *p > hi)
            return REPLACEMENT;
        cp = (cp << 6) | (*p++ & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return cp;
}

// Builds a UTF-8 text through raw pointers: per-byte push_back costs more
// than the mapping itself.
class Utf8Writer
{
  public:
    explicit Utf8Writer(std::size_t expected) : out_(expected, '\0'), w_(out_.data()), end_(w_ + out_.size())
    {
    }
    // Room for n bytes, to be written by the caller.
    char* claim(std::size_t n)
    {
        if (static_cast<std::size_t>(end_ - w_) < n)
            grow(n);
        // The pointer holds only until the next claim, which may move the buffer. The n bytes
        // count as written from here on, so the caller must fill them all.
        char* at = w_;
        w_ += n;
        return at;
    }
    void put(char32_t cp)
    {
        if (cp < 0x80)
            *claim(1) = static_cast<char>(cp);
        else if (cp < 0x800)
        {
            char* w = claim(2);
            w[0] = static_cast<char>(0xC0 | (cp >> 6));
            w[1] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        else if (cp < 0x10000)
        {
            char* w = claim(3);
            w[0] = static_cast<char>(0xE0 | (cp >> 12));
            w[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            w[2] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        else
        {
            char* w = claim(4);
            w[0] = static_cast<char>(0xF0 | (cp >> 18));
            w[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            w[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            w[3] = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    std::string finish() &&
    {
        out_.resize(static_cast<std::size_t>(w_ - out_.data()));
        return std::move(out_);
    }

  private:
    void grow(std::size_t n)
    {
        // Resizing may move the buffer, so the position is carried over as an offset. Adding n
        // makes one step enough even from size 0: 2 * 0 + 3 holds 3 bytes.
        const auto at = w_ - out_.data();
        out_.resize(out_.size() * 2 + n);
        w_ = out_.data() + at;
        end_ = out_.data() + out_.size();
    }
    // Must stay ahead of w_ and end_: members are initialised in declaration order and both point
    // into it.
    std::string out_;
    char* w_;
    char* end_;
};

// The end of the run of ASCII bytes that starts at p.
const Byte* ascii_run_end(const Byte* p, const Byte* end) noexcept
{
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
    for (std::uint64_t word; end - p >= 8; p += 8)
    {
        // memcpy allows an unaligned read. Byte order does not matter, as only the presence of a
        // high bit is tested; the loop below then finds the exact byte or handles the last few.
        std::memcpy(&word, p, 8);
        if (word & HIGH_BITS)
            break;
    }
    while (p != end && *p < 0x80)
        ++p;
    return p;
}

bool is_high_surrogate(char32_t u) noexcept
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char32_t u) noexcept
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

template <class Char> std::string utf16_units_to_utf8(const Char* p, std::size_t n)
{
    // Most names and paths are ASCII throughout: one byte per unit, no checks.
    std::size_t ascii = 0;
    while (ascii < n && static_cast<char16_t>(p[ascii]) < 0x80)
        ++ascii;
    if (ascii == n)
    {
        std::string plain(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            plain[i] = static_cast<char>(p[i]);
        return plain;
    }
    Utf8Writer out(n);
    const Char* end = p + n;
    while (p != end)
    {
        char32_t u = static_cast<char16_t>(*p++);
        if (is_high_surrogate(u) && p != end && is_low_surrogate(static_cast<char16_t>(*p)))
            u = 0x10000 + ((u - 0xD800) << 10) + (static_cast<char16_t>(*p++) - 0xDC00);
        else if (is_high_surrogate(u) || is_low_surrogate(u))
            u = REPLACEMENT;
        out.put(u);
    }
    return std::move(out).finish();
}

// Writes the UTF-16 form of [p, end) from w on, which has room for end - p
// units (never more units than bytes: four bytes give two, and every
// replacement stands for at least one byte). The end of what was written;
// null at a NUL, which no system call can take.
template <class Char> Char* write_utf16_units(const Byte* p, const Byte* end, Char* w) noexcept
{
    constexpr std::uint64_t LOW_BITS = 0x0101010101010101u;
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
    constexpr std::ptrdiff_t BLOCK = 32;
    while (p != end)
    {
        // A block of ASCII without NUL widens in a loop of fixed length, which
        // the compiler vectorises: a large answer is mostly such blocks.
        if (end - p >= BLOCK)
        {
            std::uint64_t high = 0, zero = 0;
            for (std::ptrdiff_t i = 0; i < BLOCK; i += 8)
            {
                std::uint64_t word;
                std::memcpy(&word, p + i, 8);
                high |= word;
                zero |= (word - LOW_BITS) & ~word;
            }
            if (!((high | zero) & HIGH_BITS))
            {
                for (std::ptrdiff_t i = 0; i < BLOCK; ++i)
                    w[i] = static_cast<Char>(p[i]);
                p += BLOCK;
                w += BLOCK;
                continue;
            }
        }
        if (*p == 0)
            return nullptr;
        if (*p < 0x80)
        {
            *w++ = static_cast<Char>(*p++);
            continue;
        }
        const char32_t cp = decode(p, end);
        if (cp < 0x10000)
            *w++ = static_cast<Char>(cp);
        else
        {
            *w++ = static_cast<Char>(0xD800 + ((cp - 0x10000) >> 10));
            *w++ = static_cast<Char>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return w;
}

template <class String> Result<String> utf8_to_utf16_units(std::string_view text)
{
    String out(text.size(), typename String::value_type{});
    auto p = reinterpret_cast<const Byte*>(text.data());
    const auto* end = write_utf16_units(p, p + text.size(), out.data());
    if (!end)
        return fail(std::string(NUL_IN_PATH));
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

bool is_ascii_letter(unsigned c) noexcept
{
    // Setting bit 0x20 folds upper case onto lower; results below 'a' then wrap to huge unsigned
    // values and fail the test.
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
        // Ignorable is tested first because a code point can be cased as well; the first one that
        // is not ignorable decides.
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

Result<std::wstring_view> utf8_to_wide(std::string_view text, std::vector<wchar_t>& buffer)
{
    // Small texts (events, short answers) never shrink it; a large one that
    // would leave most of it unused frees it rather than hold it on.
    constexpr std::size_t SMALL = 64 * 1024;
    const std::size_t needed = text.size() + 1;
    if (needed > SMALL && needed < buffer.size() / 4)
        buffer = std::vector<wchar_t>();
    if (buffer.size() < needed)
        buffer.resize(needed);
    auto p = reinterpret_cast<const Byte*>(text.data());
    wchar_t* end = write_utf16_units(p, p + text.size(), buffer.data());
    if (!end)
        return fail(std::string(NUL_IN_PATH));
    *end = L'\0';
    return std::wstring_view(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}
#endif

std::string to_lower(std::string_view utf8)
{
    Utf8Writer out(utf8.size());
    auto p = reinterpret_cast<const Byte*>(utf8.data());
    const Byte* end = p + utf8.size();
    // Final_Sigma's first half: the last code point that is not
    // case-ignorable is cased.
    bool after_cased = false;
    while (p != end)
    {
        if (*p < 0x80)
        {
            const Byte* run = p;
            p = ascii_run_end(p, end);
            char* w = out.claim(static_cast<std::size_t>(p - run));
            for (const Byte* q = run; q != p; ++q)
                *w++ = static_cast<char>(is_ascii_letter(*q) ? *q | 0x20 : *q);
            // Only the last character that is not ignorable counts: "a.'" leaves the flag true, "a
            // 1" false. A run of nothing but ignorable ones keeps the earlier value.
            const Byte* last = p;
            while (last != run && is_ascii_case_ignorable(last[-1]))
                --last;
            if (last != run)
                after_cased = is_ascii_letter(last[-1]);
            continue;
        }
        const Byte* start = p;
        const char32_t cp = decode(p, end);
        if (cp == CAPITAL_SIGMA)
        {
            // In "ΣΑΣ" the first sigma has nothing cased before it and becomes σ, while the last
            // ends the word and becomes ς. A lone sigma becomes σ.
            out.put(after_cased && !cased_follows(p, end) ? FINAL_SIGMA : SMALL_SIGMA);
            after_cased = true;
            continue;
        }
        const auto& info = unicode::info(cp);
        if (info.flags & unicode::MULTI)
        {
            // For these entries lower is an index, not an offset: the slot there holds the count
            // and the code points follow.
            const char32_t* m = unicode::MULTI_LOWER + info.lower;
            for (char32_t i = 1; i <= m[0]; ++i)
                out.put(m[i]);
        }
        else if (info.lower == 0 && cp != REPLACEMENT)
        {
            // Unchanged and well-formed: the input bytes are its encoding.
            const auto n = static_cast<std::size_t>(p - start);
            // U+FFFD is excluded above because decode also returns it for malformed bytes, which
            // must not be copied through.
            std::memcpy(out.claim(n), start, n);
        }
        else
            out.put(static_cast<char32_t>(static_cast<std::int32_t>(cp) + info.lower));
        if (!(info.flags & unicode::CASE_IGNORABLE))
            after_cased = (info.flags & unicode::CASED) != 0;
    }
    return std::move(out).finish();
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
        // Only continuation bytes remain back to the beginning, so no code point starts here and
        // nothing more is trimmed.
        if (start == begin)
            break;
        const Byte* p = --start;
        const char32_t cp = decode(p, end);
        // The sequence must finish exactly at end. For a space followed by a stray 80, decode
        // returns the space but stops one byte short, and both bytes stay.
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
std::string base64(std::string_view bytes)
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3)
    {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0)
    {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}
} // namespace tidora::text
