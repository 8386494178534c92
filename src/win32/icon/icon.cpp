// Shell icon extraction (system image list, 48 x 48) to PNG data URLs, and
// the icon cache.
#include "win32/icon/icon.h"

#include <commctrl.h>
#include <commoncontrols.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "text/text.h"
#include "win32/win32.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace tidora::icon
{
namespace
{
using win32::ComPtr;
using win32::UniqueHbitmap;
using win32::UniqueHdc;
using win32::UniqueHicon;

constexpr std::string_view DATA_URL_PREFIX = "data:image/png;base64,";

// 0 and all bits set both mean "no handle".
template <class H> H handle_or_null(H h) noexcept
{
    // Image list and icon calls can report failure as either value, while UniqueHicon and
    // UniqueHbitmap treat only nullptr as empty. Mapping -1 to nullptr keeps the owners from
    // passing it to a destroy call.
    return h == reinterpret_cast<H>(static_cast<std::intptr_t>(-1)) ? nullptr : h;
}

// Tries the extra-large system image list first, then the plain icon from SHGetFileInfoW. Either
// way the icon handle is newly created for the caller, so the returned owner must destroy it; an
// empty owner means both routes failed.
UniqueHicon shell_icon(const std::wstring& path) noexcept
{
    SHFILEINFOW info{};
    if (SHGetFileInfoW(path.c_str(), 0, &info, sizeof info, SHGFI_SYSICONINDEX) != 0)
    {
        // The system image list belongs to the shell: only our interface on it is released.
        ComPtr<IImageList> list;
        if (SUCCEEDED(SHGetImageList(SHIL_EXTRALARGE, __uuidof(IImageList), list.put_void())) && list)
        {
            HICON icon = nullptr;
            if (SUCCEEDED(list->GetIcon(info.iIcon, ILD_TRANSPARENT, &icon)))
                if (UniqueHicon owned(handle_or_null(icon)); owned)
                    return owned;
        }
    }
    SHFILEINFOW fallback{};
    if (SHGetFileInfoW(path.c_str(), 0, &fallback, sizeof fallback, SHGFI_ICON) != 0)
        return UniqueHicon(handle_or_null(fallback.hIcon));
    return {};
}

BITMAPINFO top_down_header(LONG w, LONG h) noexcept
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // A negative height asks GDI for rows from top to bottom, the order the PNG encoder expects; a
    // positive one would give an upside-down image.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// The icon's colour pixels as B, G, R, A rows top to bottom, alpha from the
// mask when the colour bitmap carries none.
bool read_pixels(HBITMAP color, HBITMAP mask, LONG w, LONG h, std::vector<std::uint8_t>& pixels)
{
    UniqueHdc dc(CreateCompatibleDC(nullptr));
    if (!dc)
        return false;
    const std::size_t size = std::size_t{4} * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    pixels.assign(size, 0);
    BITMAPINFO info = top_down_header(w, h);
    if (GetDIBits(dc.get(), color, 0, static_cast<UINT>(h), pixels.data(), &info, DIB_RGB_COLORS) == 0)
        return false;
    bool any_alpha = false;
    for (std::size_t i = 3; i < size && !any_alpha; i += 4)
        any_alpha = pixels[i] != 0;
    if (!any_alpha && mask)
    {
        std::vector<std::uint8_t> mask_pixels(size, 0);
        BITMAPINFO mask_info = top_down_header(w, h);
        const bool read =
            GetDIBits(dc.get(), mask, 0, static_cast<UINT>(h), mask_pixels.data(), &mask_info, DIB_RGB_COLORS) != 0;
        for (std::size_t i = 0; i < size; i += 4)
            pixels[i + 3] = !read || mask_pixels[i] < 0x80 ? 0xFF : 0x00;
    }
    return true;
}

// Callback for the encoder; context is the std::string that encode_png passes in, and data is
// appended by length because PNG bytes may contain zeros.
void append_bytes(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::optional<std::string> encode_png(const std::vector<std::uint8_t>& rgba, LONG w, LONG h)
{
    // Fastest compression the encoder offers, adaptive filter choice per row.
    stbi_write_png_compression_level = 1;
    stbi_write_force_png_filter = -1;
    std::string png;
    if (stbi_write_png_to_func(append_bytes, &png, w, h, 4, rgba.data(), w * 4) == 0 || png.empty())
        return std::nullopt;
    return png;
}
} // namespace

DataUrl IconCache::find(const std::string& key)
{
    DataUrl hit;
    with_lock(entries_, [&](auto& entries) {
        if (auto it = entries.find(key); it != entries.end())
            hit = it->second;
    });
    return hit;
}

void IconCache::store(const std::string& key, DataUrl data_url)
{
    with_lock(entries_, [&](auto& entries) { entries.insert_or_assign(key, std::move(data_url)); });
}

void IconCache::clear()
{
    with_lock(entries_, [](auto& entries) { entries.clear(); });
}

std::size_t IconCache::size()
{
    std::size_t n = 0;
    with_lock(entries_, [&](const auto& entries) { n = entries.size(); });
    return n;
}

std::optional<IconPixels> icon_to_rgba(HICON icon)
{
    ICONINFO info{};
    if (!GetIconInfo(icon, &info))
        return std::nullopt;
    // GetIconInfo creates both bitmaps for the caller, so they are owned here at once and freed on
    // each return path. A black-and-white icon has only a mask and ends at the check below.
    const UniqueHbitmap color(handle_or_null(info.hbmColor));
    const UniqueHbitmap mask(handle_or_null(info.hbmMask));
    if (!color)
        return std::nullopt;
    BITMAP bitmap{};
    if (GetObjectW(color.get(), sizeof bitmap, &bitmap) == 0)
        return std::nullopt;
    const LONG w = std::max<LONG>(bitmap.bmWidth, 1);
    const LONG h = std::max<LONG>(std::abs(bitmap.bmHeight), 1);
    IconPixels out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
    if (!read_pixels(color.get(), mask.get(), w, h, out.rgba))
        return std::nullopt;
    // For example, the bytes 10, 20, 30, 255 become 30, 20, 10, 255; green and alpha stay in
    // place.
    for (std::size_t i = 0; i < out.rgba.size(); i += 4)
        std::swap(out.rgba[i], out.rgba[i + 2]); // BGRA to RGBA
    return out;
}

std::optional<std::string> icon_to_data_url(HICON icon)
{
    const auto pixels = icon_to_rgba(icon);
    if (!pixels)
        return std::nullopt;
    const auto png = encode_png(pixels->rgba, static_cast<LONG>(pixels->width), static_cast<LONG>(pixels->height));
    if (!png)
        return std::nullopt;
    std::string url(DATA_URL_PREFIX);
    url += text::base64(*png);
    return url;
}

DataUrl get_file_icon(IconCache& cache, std::wstring_view path, bool is_dir)
{
    return get_file_icon(cache, icon_key(path, is_dir), path);
}

DataUrl get_file_icon(IconCache& cache, const std::string& key, std::wstring_view path)
{
    if (DataUrl hit = cache.find(key))
        return hit;
    cache.extractions_.fetch_add(1, std::memory_order_relaxed);
    const UniqueHicon icon = shell_icon(std::wstring(path));
    if (!icon)
        return nullptr;
    auto url = icon_to_data_url(icon.get());
    if (!url)
        return nullptr;
    auto shared = std::make_shared<const std::string>(std::move(*url));
    cache.store(key, shared);
    return shared;
}

DataUrl cached_type_icon(IconCache& cache, const std::string& key)
{
    return key.starts_with("ext:") ? cache.find(key) : nullptr;
}

void refresh_icons(IconCache& cache)
{
    cache.clear();
}
} // namespace tidora::icon
