// Path rules on the text alone: the prefix grammar, the last component and
// the parent, name splitting, candidates, text comparison and quoting.
#include "files/paths.h"

#include "text/text.h"

namespace tidora::files
{
namespace
{
bool is_separator(wchar_t c) noexcept
{
    return c == L'\\' || c == L'/';
}

bool is_ascii_letter(wchar_t c) noexcept
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// What follows the colon is not looked at: "C:", "C:\a" and the drive-relative "C:a" all pass.
bool starts_with_drive(std::wstring_view s) noexcept
{
    return s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == L':';
}

// Up to the next separator ("\" only when verbatim).
std::size_t component_length(std::wstring_view s, bool verbatim) noexcept
{
    std::size_t n = 0;
    while (n < s.size() && !(s[n] == L'\\' || (!verbatim && s[n] == L'/')))
        ++n;
    return n;
}

enum class PrefixKind
{
    none,
    disk,     // C:
    unc,      // \\server\share
    device,   // \\.\name
    verbatim, // \\?\name, \\?\C:, \\?\UNC\server\share
};

// The length counts characters from the start of the path. The default value, returned as {},
// means no prefix.
struct Prefix
{
    PrefixKind kind = PrefixKind::none;
    std::size_t length = 0;
};

Prefix parse_prefix(std::wstring_view path) noexcept
{
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]))
    {
        const std::wstring_view rest = path.substr(2);
        // The extended-length form keeps its meaning only when written with
        // backslashes throughout its first eight characters.
        const bool backslashes_only = path.substr(0, 8).find(L'/') == std::wstring_view::npos;
        if (backslashes_only && rest.size() >= 2 && rest[0] == L'?' && rest[1] == L'\\')
        {
            const std::wstring_view after = path.substr(4);
            if (after.substr(0, 4) == L"UNC\\")
            {
                const std::wstring_view server_on = after.substr(4);
                const std::size_t server = component_length(server_on, true);
                // The 8 covers \\?\UNC\. For \\?\UNC\srv\data\x the length is 8 + 3 + 1 + 4 = 16;
                // with no share after the server, the separator is not counted either.
                std::size_t length = 8 + server;
                if (server < server_on.size())
                {
                    const std::size_t share = component_length(server_on.substr(server + 1), true);
                    if (share > 0)
                        length += 1 + share;
                }
                return {PrefixKind::verbatim, length};
            }
            // The drive must stand alone or be followed by a backslash: \\?\C:\a has a prefix of
            // 6, while \\?\C:foo falls through and takes the whole name, 4 + 5 = 9.
            if (starts_with_drive(after) && (after.size() == 2 || after[2] == L'\\'))
                return {PrefixKind::verbatim, 6};
            return {PrefixKind::verbatim, 4 + component_length(after, true)};
        }
        if (rest.size() >= 2 && rest[0] == L'.' && is_separator(rest[1]))
            return {PrefixKind::device, 4 + component_length(path.substr(4), false)};
        // A UNC prefix needs both server and share: \\srv\data\x gives 2 + 3 + 1 + 4 = 10. \\srv
        // alone has no prefix, and its first separator is later taken as a plain root.
        const std::size_t server = component_length(rest, false);
        if (server == 0 || server == rest.size())
            return {};
        const std::size_t share = component_length(rest.substr(server + 1), false);
        if (share == 0)
            return {};
        return {PrefixKind::unc, 2 + server + 1 + share};
    }
    if (starts_with_drive(path))
        return {PrefixKind::disk, 2};
    return {};
}

// The path cut into prefix, root and body, as the component rules see it.
struct Layout
{
    std::wstring_view path;
    bool verbatim = false;
    std::size_t body = 0;  // first character after prefix and root
    std::size_t floor = 0; // body, or after a leading "." step that counts
    bool leading_dot = false;

    bool separator(wchar_t c) const noexcept
    {
        return c == L'\\' || (!verbatim && c == L'/');
    }
};

// For C:\a the prefix is 2 and body and floor are 3; for ./a the body is 0 and the floor 1, so the
// later trimming cannot eat the leading step.
Layout layout(std::wstring_view path) noexcept
{
    const Prefix prefix = parse_prefix(path);
    Layout l;
    l.path = path;
    l.verbatim = prefix.kind == PrefixKind::verbatim;
    l.body = prefix.length;
    // Either separator counts as the root here, also after \\?\.
    const bool physical_root = l.body < path.size() && is_separator(path[l.body]);
    if (physical_root)
        ++l.body;
    // Prefixes other than a drive letter count as rooted even with no separator after them. A
    // drive letter does not: "C:." is relative and keeps its dot.
    const bool has_root = physical_root || (prefix.kind != PrefixKind::none && prefix.kind != PrefixKind::disk);
    // A relative path that starts with "." keeps that step: "./a" has parent ".".
    if (!has_root && l.body < path.size() && path[l.body] == L'.' &&
        (l.body + 1 == path.size() || l.separator(path[l.body + 1])))
        l.leading_dot = true;
    l.floor = l.body + (l.leading_dot ? 1 : 0);
    return l;
}

// End of the text once trailing separators and "." steps are dropped, never
// below the floor.
std::size_t trimmed_end(const Layout& l, std::size_t end) noexcept
{
    for (;;)
    {
        while (end > l.floor && l.separator(l.path[end - 1]))
            --end;
        // After a verbatim prefix "." is an ordinary name, so only separators are trimmed.
        if (end <= l.floor || l.verbatim)
            return end;
        std::size_t start = end;
        while (start > l.floor && !l.separator(l.path[start - 1]))
            --start;
        // A ".." step is kept: what it leads to cannot be told from the text when links are
        // involved.
        if (l.path.substr(start, end - start) != L".")
            return end;
        end = start;
    }
}

struct Component
{
    std::size_t start = 0;
    std::size_t end = 0;
};

std::optional<Component> last_component(const Layout& l) noexcept
{
    const std::size_t end = trimmed_end(l, l.path.size());
    if (end > l.floor)
    {
        std::size_t start = end;
        while (start > l.floor && !l.separator(l.path[start - 1]))
            --start;
        return Component{start, end};
    }
    // Everything after the leading "." was trimmed away, so that step is itself the last
    // component, as in "." or "./".
    if (l.leading_dot)
        return Component{l.body, l.body + 1};
    return std::nullopt;
}

// Only A-Z are folded, independent of the locale; accented and other letters must match exactly.
bool ascii_equal_ignoring_case(wchar_t a, wchar_t b) noexcept
{
    auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    return fold(a) == fold(b);
}
} // namespace

std::size_t path_prefix_length(std::wstring_view path) noexcept
{
    return parse_prefix(path).length;
}

std::optional<std::string> path_prefix_key(std::wstring_view path)
{
    const std::size_t length = path_prefix_length(path);
    if (length == 0)
        return std::nullopt;
    // Separators stay as written, so \\srv\data and //srv/data give different keys.
    return text::to_lower(text::utf16_to_utf8(path.substr(0, length)));
}

std::optional<std::wstring_view> path_name(std::wstring_view path) noexcept
{
    const Layout l = layout(path);
    const auto last = last_component(l);
    if (!last)
        return std::nullopt;
    const std::wstring_view name = path.substr(last->start, last->end - last->start);
    // A lone "." can arrive here as a leading step or from a verbatim path; neither it nor ".."
    // names an item.
    if (name == L".." || name == L".")
        return std::nullopt;
    return name;
}

// The answer is a view into the caller's text. Steps are not resolved: the parent of a\.. is a.
std::optional<std::wstring_view> path_parent(std::wstring_view path) noexcept
{
    const Layout l = layout(path);
    const auto last = last_component(l);
    if (!last)
        return std::nullopt;
    if (last->start < l.floor) // the leading "." itself
        return path.substr(0, l.body);
    // Trimming also removes the separators before the component, so C:\a\\b gives C:\a, but the
    // floor keeps the root: C:\a gives C:\.
    return path.substr(0, trimmed_end(l, last->start));
}

NameParts split_name(std::wstring_view name) noexcept
{
    const std::size_t dot = name.rfind(L'.');
    // ".." needs its own test because its last dot is at index 1, not 0.
    if (dot == std::wstring_view::npos || dot == 0 || name == L"..")
        return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::wstring target_name_candidate(std::wstring_view name, int index)
{
    if (index == 0)
        return std::wstring(name);
    const NameParts parts = split_name(name);
    std::wstring candidate(parts.stem);
    candidate += L" (";
    candidate += std::to_wstring(index);
    candidate += L')';
    // An empty extension still counts: "a." with index 1 becomes "a (1).", keeping its dot.
    if (parts.extension)
    {
        candidate += L'.';
        candidate += *parts.extension;
    }
    return candidate;
}

std::optional<std::wstring> extended_path(std::wstring_view path)
{
    const Prefix prefix = parse_prefix(path);
    std::wstring out = L"\\\\?\\";
    std::wstring_view rest;
    switch (prefix.kind)
    {
    case PrefixKind::none:
        return std::nullopt;
    case PrefixKind::verbatim:
        return std::wstring(path);
    case PrefixKind::disk:
        if (path.size() < 3 || !is_separator(path[2]))
            return std::nullopt; // C: and C:x name the drive's current folder
        out += path.substr(0, 2);
        out += L'\\';
        rest = path.substr(3);
        break;
    case PrefixKind::unc:
        out += L"UNC\\";
        for (const wchar_t c : path.substr(2, prefix.length - 2))
            out += is_separator(c) ? L'\\' : c;
        rest = path.substr(prefix.length);
        break;
    case PrefixKind::device:
        out += path.substr(4, prefix.length - 4);
        rest = path.substr(prefix.length);
        break;
    }
    // The root the steps never leave: "\\?\C:\", "\\?\UNC\server\share".
    const std::size_t floor = out.size();
    while (!rest.empty())
    {
        const std::size_t length = component_length(rest, false);
        const std::wstring_view step = rest.substr(0, length);
        rest.remove_prefix(length < rest.size() ? length + 1 : length);
        if (step.empty() || step == L".")
            continue;
        if (step == L"..")
        {
            const std::size_t cut = out.rfind(L'\\');
            out.resize(cut == std::wstring::npos || cut < floor ? floor : cut);
            continue;
        }
        if (out.back() != L'\\')
            out += L'\\';
        out += step;
    }
    return out;
}

std::wstring plain_path(std::wstring_view path)
{
    if (path.substr(0, 8) == L"\\\\?\\UNC\\")
        return L"\\\\" + std::wstring(path.substr(8));
    if (path.substr(0, 4) == L"\\\\?\\" && starts_with_drive(path.substr(4)))
        return std::wstring(path.substr(4));
    return std::wstring(path);
}

std::wstring_view plain_name(std::wstring_view name) noexcept
{
    while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
        name.remove_suffix(1);
    return name;
}

bool is_device_name(std::wstring_view name) noexcept
{
    auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; };
    auto equal = [&](std::wstring_view a, std::wstring_view b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (upper(a[i]) != b[i])
                return false;
        return true;
    };
    std::wstring_view stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ')
        stem.remove_suffix(1);
    static constexpr std::wstring_view NAMES[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const std::wstring_view device : NAMES)
        if (equal(stem, device))
            return true;
    // COM1..COM9 and LPT1..LPT9, the superscript digits included.
    if (stem.size() != 4 || !(equal(stem.substr(0, 3), L"COM") || equal(stem.substr(0, 3), L"LPT")))
        return false;
    const wchar_t d = stem[3];
    return (d >= L'1' && d <= L'9') || d == L'\u00B9' || d == L'\u00B2' || d == L'\u00B3';
}

bool plain_form_is_exact(std::wstring_view extended) noexcept
{
    std::wstring_view rest = extended.substr(parse_prefix(extended).length);
    while (!rest.empty())
    {
        const std::size_t length = component_length(rest, true);
        std::wstring_view step = rest.substr(0, length);
        rest.remove_prefix(length < rest.size() ? length + 1 : length);
        if (step.empty())
            continue;
        if (plain_name(step).size() != step.size() || is_device_name(step))
            return false;
    }
    return true;
}

bool same_path_text(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    // The bytes of multi-byte UTF-8 characters are all above the ASCII letters, so they are
    // compared unchanged.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!ascii_equal_ignoring_case(static_cast<unsigned char>(a[i]), static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool path_within(std::wstring_view path, std::wstring_view ancestor) noexcept
{
    if (path.size() < ancestor.size())
        return false;
    for (std::size_t i = 0; i < ancestor.size(); ++i)
        if (!ascii_equal_ignoring_case(path[i], ancestor[i]))
            return false;
    // An empty ancestor contains nothing, not even an empty path.
    if (path.size() == ancestor.size() || ancestor.empty())
        return !ancestor.empty();
    return is_separator(ancestor.back()) || is_separator(path[ancestor.size()]);
}

std::wstring quote_argument(std::wstring_view argument)
{
    const bool quote = argument.empty() || argument.find_first_of(L" \t\n\v") != std::wstring_view::npos;
    std::wstring out;
    out.reserve(argument.size() + 2);
    if (quote)
        out += L'"';
    // Backslashes are held back until the next character shows whether they must be doubled.
    std::size_t backslashes = 0;
    for (const wchar_t c : argument)
    {
        if (c == L'\\')
        {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(quote ? backslashes * 2 : backslashes, L'\\');
    if (quote)
        out += L'"';
    return out;
}
} // namespace tidora::files
