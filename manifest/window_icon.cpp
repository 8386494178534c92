/*
 * Loads an icon resource at the system's large icon size and converts it to RGBA pixels, giving up
 * with an empty result as soon as either step fails.
 */
#include "manifest/manifest.h"
#include "win32/icon/icon.h"
#include "win32/win32.h"

namespace tidora::manifest
{
namespace
{
int large_icon_metric(int index) noexcept
{
    // GetSystemMetrics returns 0 on failure, which LoadImageW would not take as 32.
    const int value = GetSystemMetrics(index);
    return value < 1 ? 32 : value;
}
} // namespace

std::optional<shell::RgbaImage> load_window_icon(HMODULE module, int id)
{
    const int cx = large_icon_metric(SM_CXICON);
    const int cy = large_icon_metric(SM_CYICON);
    win32::UniqueHicon icon(
        static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR)));
    if (!icon)
        return std::nullopt;
    auto pixels = icon::icon_to_rgba(icon.get());
    if (!pixels)
        return std::nullopt;
    return shell::RgbaImage{pixels->width, pixels->height, std::move(pixels->rgba)};
}
} // namespace tidora::manifest
