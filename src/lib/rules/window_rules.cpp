#include "lib/rules/window_rules.h"

#include <cmath>

namespace tidora::lib
{
namespace
{
constexpr std::uint32_t ACRYLIC_TINT = 0x221812; // red 0x12, green 0x18, blue 0x22
constexpr std::uint32_t RIGHT_MARGIN = 24;
constexpr std::int32_t MIN_LEFT_EDGE = 20;
constexpr std::int32_t TOP_EDGE = 18;
} // namespace

SetupValues setup_values(const config::AppConfig& loaded)
{
    SetupValues values;
    values.x = loaded.window_x;
    values.y = loaded.window_y;
    values.width = loaded.window_width;
    values.height = loaded.window_height;
    values.opacity = loaded.opacity;
    values.mode = loaded.window_mode;
    values.locked = loaded.locked;
    return values;
}

std::optional<WindowRect> window_placement(const SetupValues& values, std::optional<std::uint32_t> monitor_width)
{
    // No visibility test: stored bounds far off every monitor are used too.
    if (values.x && values.y && values.width && values.height)
        return WindowRect{*values.x, *values.y, *values.width, *values.height};
    if (!monitor_width)
        return std::nullopt;
    const std::uint32_t width = values.width.value_or(config::DEFAULT_WINDOW_SIZE.width);
    const std::uint32_t height = values.height.value_or(config::DEFAULT_WINDOW_SIZE.height);
    // Signed 32-bit arithmetic that wraps like the two's complement.
    auto left = static_cast<std::int32_t>(*monitor_width - width - RIGHT_MARGIN);
    if (left <= MIN_LEFT_EDGE)
        left = MIN_LEFT_EDGE;
    return WindowRect{left, TOP_EDGE, width, height};
}

bool window_rect_storable(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) noexcept
{
    // A minimised window reports -32000 for left and top.
    return height >= MIN_SAVED_WINDOW_EXTENT && width >= MIN_SAVED_WINDOW_EXTENT &&
           left >= MIN_SAVED_WINDOW_COORDINATE && top >= MIN_SAVED_WINDOW_COORDINATE;
}

std::uint8_t opacity_alpha(float opacity) noexcept
{
    // All in 32-bit floats: 0.95f * 210 must come out as 199.5, then 200.
    float limited = opacity;
    if (limited < 0.05f)
        limited = 0.05f;
    if (limited > 0.95f)
        limited = 0.95f;
    float scaled = std::round(limited * 210.0f); // halves away from zero
    if (!(scaled >= 0.0f))                       // NaN as well
        scaled = 0.0f;
    if (scaled > 255.0f)
        scaled = 255.0f;
    const auto alpha = static_cast<std::uint8_t>(scaled);
    return alpha == 0 ? 1 : alpha;
}

std::uint32_t acrylic_gradient_color(float opacity) noexcept
{
    return (std::uint32_t(opacity_alpha(opacity)) << 24) | ACRYLIC_TINT;
}

bool opacity_changed(float before, float after) noexcept
{
    return std::fabs(before - after) > 0.005f;
}
} // namespace tidora::lib
