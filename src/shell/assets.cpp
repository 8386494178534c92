/*
 * Answers a page's request path with a file from a table of brotli-compressed assets held in
 * memory. A request is percent-decoded, repaired to valid UTF-8 and normalised to a key that
 * starts with "/", then tried under several spellings against the table. Lookup is a binary
 * search, so it depends on the order the constructor establishes. The first match that
 * decompresses is returned with its key and a content type derived from that key's extension.
 */
#include "shell/assets.h"

#include <algorithm>
#include <utility>

#include "brotli/brotli.h"

namespace tidora::shell
{
namespace
{
// Returns -1 for a non-digit, which percent_decode tests before it combines two digits.
int hex_value(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%XY" becomes the byte XY; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        // The bounds test comes first, so a "%" among the last two characters is copied as it is.
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0)
        {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            // Skipping both digits means decoded output is not scanned again: "%2541" gives "%41",
            // not "A".
            i += 2;
        }
        else
            out.push_back(s[i]);
    }
    return out;
}

// Every maximal ill-formed subsequence becomes one U+FFFD (the Unicode
// recommended practice, as browsers do).
std::string replace_invalid_utf8(std::string_view s)
{
    constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size())
    {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80)
        {
            out.push_back(s[i++]);
            continue;
        }
        // Length stays 0 for bytes that cannot start a sequence: stray continuation bytes, C0, C1
        // and F5 upwards.
        int length = 0;
        unsigned char low = 0x80, high = 0xBF; // range of the second byte
        if (b >= 0xC2 && b <= 0xDF)
            length = 2;
        else if (b >= 0xE0 && b <= 0xEF)
        {
            length = 3;
            // The narrowed second-byte ranges exclude overlong forms (after E0 and F0), surrogates
            // (after ED) and values above U+10FFFF (after F4).
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        }
        else if (b >= 0xF0 && b <= 0xF4)
        {
            length = 4;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        }
        // Counts the bytes accepted so far, including the lead byte. E2 82 41 stops at n = 2,
        // giving one U+FFFD and then "A"; since n is at least 1, the outer loop always advances.
        std::size_t n = 1;
        if (length > 0)
            for (; n < static_cast<std::size_t>(length) && i + n < s.size(); ++n)
            {
                const auto c = static_cast<unsigned char>(s[i + n]);
                if (c < (n == 1 ? low : 0x80) || c > (n == 1 ? high : 0xBF))
                    break;
            }
        if (length > 0 && n == static_cast<std::size_t>(length))
            out.append(s.substr(i, n));
        else
            out.append(REPLACEMENT);
        i += n;
    }
    return out;
}

// "/" + the components joined by "/"; "." and empty ones dropped, ".." kept.
std::string key_of(std::string_view path)
{
    std::string key;
    key.reserve(path.size() + 1);
    std::size_t start = 0;
    while (start <= path.size())
    {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            key.append("/").append(part);
        start = end + 1;
    }
    return key.empty() ? std::string("/") : key;
}

std::optional<std::vector<std::uint8_t>> decompress(const EmbeddedAsset& file)
{
    // The stored size is where the output buffer starts; the decoder grows it.
    auto plain = brotli_decode(file.brotli, file.brotli.size());
    // A decoding failure becomes an empty result, which serve_asset treats like a missing file.
    if (!plain)
        return std::nullopt;
    return std::move(plain).value();
}
} // namespace

EmbeddedAssetTable::EmbeddedAssetTable(std::span<const EmbeddedAsset> files,
                                       std::span<const std::string_view> script_hashes)
    : files_(files.begin(), files.end()), script_hashes_(script_hashes)
{
    // find needs this order; both compare keys with the same operator.
    std::sort(files_.begin(), files_.end(),
              [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.key < b.key; });
}

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view key) const noexcept
{
    auto it = std::lower_bound(files_.begin(), files_.end(), key,
                               [](const EmbeddedAsset& f, std::string_view k) { return f.key < k; });
    // lower_bound may stop at a greater key, hence the equality test. The pointer refers into
    // files_, so it must not outlive the table.
    return it != files_.end() && it->key == key ? &*it : nullptr;
}

std::optional<ServedAsset> serve_asset(const EmbeddedAssetTable& table, std::string_view path)
{
    if (path.ends_with('/'))
        path.remove_suffix(1);
    std::string decoded = replace_invalid_utf8(percent_decode(path));
    std::string_view rest = decoded;
    if (rest.starts_with('/'))
        rest.remove_prefix(1);
    if (rest.empty())
        rest = "index.html";

    // Order is priority: "/docs/" tries "/docs", "/docs.html", "/docs/index.html", then
    // "/index.html". The last entry makes an unknown path receive the index page.
    const std::string candidates[] = {key_of(rest), key_of(std::string(rest) + ".html"),
                                      key_of(std::string(rest) + "/index.html"), key_of("index.html")};
    for (const std::string& key : candidates)
    {
        const EmbeddedAsset* file = table.find(key);
        if (!file)
            continue;
        if (auto body = decompress(*file))
            return ServedAsset{key, std::move(*body), content_type(key)};
    }
    // Reached only when even the index page is absent or fails to decompress.
    return std::nullopt;
}

std::string_view content_type(std::string_view key)
{
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        {"html", "text/html"},        {"htm", "text/html"},
        {"js", "text/javascript"},    {"mjs", "text/javascript"},
        {"css", "text/css"},          {"json", "application/json"},
        {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
        {"wasm", "application/wasm"}, {"txt", "text/plain"},
        {"xml", "application/xml"},   {"svg", "image/svg+xml"},
        {"png", "image/png"},         {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
        {"webp", "image/webp"},       {"avif", "image/avif"},
        {"ico", "image/x-icon"},      {"woff", "font/woff"},
        {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
        {"otf", "font/otf"},
    };
    // Without a slash, npos + 1 wraps to 0 and the whole key is kept. Cutting to the last
    // component keeps a dot in a directory name from counting as an extension.
    std::string_view name = key.substr(key.find_last_of('/') + 1);
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    // Only the text after the last dot counts, in lower case: "/app.min.JS" yields "js" and so
    // "text/javascript".
    std::string extension(name.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [ext, type] : TYPES)
        if (ext == extension)
            return type;
    return "application/octet-stream";
}
} // namespace tidora::shell
