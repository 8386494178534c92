// Icon keys: pure rules over path text.
#include "win32/icon/icon.h"

#include <algorithm>

#include "text/text.h"
#include "win32/win32.h"

namespace tidora::icon
{
// A high surrogate must be followed directly by a low one, and the pair is then skipped as a unit;
// a low surrogate met on its own fails. Empty text is valid.
bool is_valid_utf16(std::wstring_view s) noexcept
{
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const wchar_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF)
        {
            if (i + 1 == s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF)
                return false;
            ++i;
        }
        else if (c >= 0xDC00 && c <= 0xDFFF)
            return false;
    }
    return true;
}

namespace
{
// Cuts off the folders so that a dot in one of them is not taken for the extension's: for
// "C:\v1.2\readme" only "readme" is examined.
std::wstring_view file_name(std::wstring_view path) noexcept
{
    const auto sep = path.find_last_of(L"\\/");
    return sep == std::wstring_view::npos ? path : path.substr(sep + 1);
}
} // namespace

std::optional<std::wstring_view> name_extension(std::wstring_view name) noexcept
{
    const auto dot = name.rfind(L'.');
    // A leading dot alone marks a name such as ".gitignore", which has no extension; "a.tar.gz"
    // gives "gz".
    if (dot == std::wstring_view::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}

std::string lower_extension(std::wstring_view name)
{
    const auto ext = name_extension(name);
    if (!ext || ext->empty())
        return {};
    // An ASCII extension lower-cases letter by letter (the listing's common case).
    if (std::all_of(ext->begin(), ext->end(), [](wchar_t c) { return c < 0x80; }))
    {
        std::string lower(ext->size(), '\0');
        std::transform(ext->begin(), ext->end(), lower.begin(),
                       [](wchar_t c) { return static_cast<char>(c >= L'A' && c <= L'Z' ? c | 0x20 : c); });
        return lower;
    }
    if (!is_valid_utf16(*ext))
        return {};
    return text::to_lower(text::utf16_to_utf8(*ext));
}

std::string icon_key(std::wstring_view path, bool is_dir)
{
    return icon_key(path, is_dir, is_dir ? std::string() : lower_extension(file_name(path)));
}

std::string icon_key(std::wstring_view path, bool is_dir, std::string_view lower_extension)
{
    if (is_dir)
        return "dir:" + text::to_lower(text::utf16_to_utf8(path));
    const bool per_file =
        lower_extension.empty() || std::find(std::begin(PER_FILE_ICON_EXTENSIONS), std::end(PER_FILE_ICON_EXTENSIONS),
                                             lower_extension) != std::end(PER_FILE_ICON_EXTENSIONS);
    if (per_file)
        return "file:" + text::to_lower(text::utf16_to_utf8(path));
    std::string key;
    key.reserve(4 + lower_extension.size());
    key.append("ext:").append(lower_extension);
    return key;
}
} // namespace tidora::icon
