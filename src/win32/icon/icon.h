// Shell icons as PNG data URLs, and the icon cache that keeps one extraction
// per extension (per path for folders and files with icons of their own).
// Main thread; the cache has its own lock, never held during shell calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <windows.h>

#include "text/text.h"

namespace tidora::icon
{
// "data:image/png;base64,..." or null. Immutable and shared, so a cache hit
// hands out the cached text without copying it.
using DataUrl = std::shared_ptr<const std::string>;

// Icon key to data URL behind its own lock. A lock counts as broken once a
// holder failed while holding it; every later step that needs it is skipped.
class IconCache
{
  public:
    // The data URL under `key`; null when absent or the lock is broken.
    DataUrl find(const std::string& key);
    // Stores (or replaces) an entry; nothing when the lock is broken.
    void store(const std::string& key, DataUrl data_url);
    // Removes every entry; nothing when the lock is broken.
    void clear();
    std::size_t size();
    // Shell extractions started through this cache: an observation for tests
    // and benchmarks only.
    std::size_t extraction_count() const noexcept
    {
        return extractions_.load(std::memory_order_relaxed);
    }

  private:
    friend DataUrl get_file_icon(IconCache& cache, const std::string& key, std::wstring_view path);

    Guarded<std::unordered_map<std::string, DataUrl>> entries_;
    std::atomic<std::size_t> extractions_{0};
};

inline constexpr std::string_view PER_FILE_ICON_EXTENSIONS[] = {"exe", "lnk", "ico", "url", "msi", "appref-ms"};

// Name rules shared with the listing. The extension of a file name is the text
// after its last dot when that dot is not the first character (empty for a
// name ending in a dot); none otherwise.
std::optional<std::wstring_view> name_extension(std::wstring_view name) noexcept;
// The extension lower-cased as UTF-8; "" when there is none or it is not valid
// Unicode.
std::string lower_extension(std::wstring_view name);
// No unpaired surrogate.
bool is_valid_utf16(std::wstring_view text) noexcept;

// "dir:<lower path>", "file:<lower path>" or "ext:<lower extension>".
std::string icon_key(std::wstring_view path, bool is_dir);
// The same, for a caller that knows the path's lower_extension already.
std::string icon_key(std::wstring_view path, bool is_dir, std::string_view lower_extension);

// The shell's icon for a path, from the cache or extracted and then cached;
// null when no icon can be obtained.
DataUrl get_file_icon(IconCache& cache, std::wstring_view path, bool is_dir);
// The same under a key the caller built with icon_key.
DataUrl get_file_icon(IconCache& cache, const std::string& key, std::wstring_view path);

// The icon of an item whose path the shell must not be given (its plain form
// names another item): nothing is extracted. A type's icon cached under its
// "ext:" key serves; under a per-path key there is none.
DataUrl cached_type_icon(IconCache& cache, const std::string& key);

// An icon handle's pixels as R, G, B, A rows top to bottom, alpha from the
// mask when the colour bitmap carries none; none on any failure. The handle
// stays the caller's.
struct IconPixels
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};
std::optional<IconPixels> icon_to_rgba(HICON icon);

// Extraction alone: an icon handle's pixels as a PNG data URL, none on any
// failure. The handle stays the caller's.
std::optional<std::string> icon_to_data_url(HICON icon);

// Empties the cache (the command of the same name answers null).
void refresh_icons(IconCache& cache);
} // namespace tidora::icon
