// Positions, sizes and monitors in physical pixels, as the window shell
// reports and takes them. Plain data; no Windows headers.
#pragma once

#include <cstdint>

namespace tidora::shell
{
struct PhysicalPosition
{
    std::int32_t x = 0;
    std::int32_t y = 0;
};
struct PhysicalSize
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct Monitor
{
    PhysicalSize size;         // the full monitor, not its work area
    PhysicalPosition position; // top left in screen coordinates
    double scale_factor = 1.0;
};
} // namespace tidora::shell
