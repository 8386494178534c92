// The page's files compiled into the executable, Brotli-compressed, and the
// lookup that answers every request of the application's origin from them.
// Portable and immutable; any thread may serve, each into its own buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tidora::shell
{
// One stored file: key "/" + its path below the page folder, and its bytes
// compressed with Brotli. Both views refer to static data.
struct EmbeddedAsset
{
    std::string_view key;
    std::span<const std::uint8_t> brotli;
};

class EmbeddedAssetTable
{
  public:
    EmbeddedAssetTable() = default;
    // Keys must be distinct; order does not matter.
    EmbeddedAssetTable(std::span<const EmbeddedAsset> files, std::span<const std::string_view> script_hashes);

    // Exact key, or nullptr.
    const EmbeddedAsset* find(std::string_view key) const noexcept;
    std::span<const EmbeddedAsset> files() const noexcept
    {
        return files_;
    }
    // 'sha256-<base64>' of the page's script module; kept for a content
    // security policy, of which none is configured.
    std::span<const std::string_view> script_hashes() const noexcept
    {
        return script_hashes_;
    }

  private:
    std::vector<EmbeddedAsset> files_; // sorted by key
    std::span<const std::string_view> script_hashes_;
};

struct ServedAsset
{
    std::string key; // the key that answered, after any fallback
    std::vector<std::uint8_t> body;
    std::string_view content_type;
};

// Answers a request for a URL path (no query or fragment). The path is
// percent-decoded (invalid UTF-8 replaced) and split at "/" and "\"; empty
// and "." components are dropped, ".." is kept, so it matches no file. Tried
// in order: the path, path + ".html", path + "/index.html", "index.html"; a
// file that does not decompress counts as a miss. None when all miss.
std::optional<ServedAsset> serve_asset(const EmbeddedAssetTable& table, std::string_view path);

// "text/html", "text/javascript", "text/css", ... by the key's extension;
// "application/octet-stream" when unknown.
std::string_view content_type(std::string_view key);
} // namespace tidora::shell
