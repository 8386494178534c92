#include <cstdlib>
#include <vector>

#include "manifest/manifest.h"
#include "win32/win32.h"

namespace tidora::manifest
{
namespace
{
using win32::UniqueHbitmap;
using win32::UniqueHdc;
using win32::UniqueHicon;

BITMAPINFO top_down_bgra(LONG w, LONG h) noexcept
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

int large_icon_metric(int index) noexcept
{
    const int value = GetSystemMetrics(index);
    return value < 1 ? 32 : value;
}
} // namespace

std::optional<shell::RgbaImage> load_window_icon(HMODULE module, int id)
{
    const int cx = large_icon_metric(SM_CXICON);
    const int cy = large_icon_metric(SM_CYICON);
    UniqueHicon icon(static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR)));
    if (!icon)
        return std::nullopt;
    ICONINFO info{};
    if (!GetIconInfo(icon.get(), &info))
        return std::nullopt;
    const UniqueHbitmap color(info.hbmColor);
    const UniqueHbitmap mask(info.hbmMask);
    if (!color)
        return std::nullopt;
    BITMAP bitmap{};
    if (GetObjectW(color.get(), sizeof bitmap, &bitmap) == 0 || bitmap.bmWidth < 1 || bitmap.bmHeight == 0)
        return std::nullopt;
    const LONG w = bitmap.bmWidth;
    const LONG h = std::abs(bitmap.bmHeight);

    UniqueHdc dc(CreateCompatibleDC(nullptr));
    if (!dc)
        return std::nullopt;
    const std::size_t size = std::size_t{4} * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<std::uint8_t> pixels(size);
    BITMAPINFO header = top_down_bgra(w, h);
    if (GetDIBits(dc.get(), color.get(), 0, static_cast<UINT>(h), pixels.data(), &header, DIB_RGB_COLORS) !=
        static_cast<int>(h))
        return std::nullopt;

    bool any_alpha = false;
    for (std::size_t i = 3; i < size && !any_alpha; i += 4)
        any_alpha = pixels[i] != 0;
    if (!any_alpha)
    {
        // An icon without alpha: its AND mask says what is transparent (white).
        if (!mask)
            return std::nullopt;
        std::vector<std::uint8_t> bits(size);
        BITMAPINFO mask_header = top_down_bgra(w, h);
        if (GetDIBits(dc.get(), mask.get(), 0, static_cast<UINT>(h), bits.data(), &mask_header, DIB_RGB_COLORS) !=
            static_cast<int>(h))
            return std::nullopt;
        for (std::size_t i = 0; i < size; i += 4)
            pixels[i + 3] = bits[i] < 0x80 ? 0xFF : 0x00;
    }
    for (std::size_t i = 0; i < size; i += 4)
        std::swap(pixels[i], pixels[i + 2]); // BGRA to RGBA
    return shell::RgbaImage{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::move(pixels)};
}
} // namespace tidora::manifest
