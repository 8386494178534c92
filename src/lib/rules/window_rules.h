// The rules of window "main" that are decided from plain data: where it is
// placed at start, which bounds are stored, the acrylic alpha of an opacity
// and when an opacity counts as changed. No Windows headers: the Win32 half
// (shell, lib) gathers the facts, calls these and applies the answer.
#pragma once

#include <cstdint>
#include <optional>

#include "config/config.h"

namespace tidora::lib
{
// What the set-up step works from: a copy taken from the configuration as
// loaded, never from `AppState::config`.
struct SetupValues
{
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> y;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    float opacity = 0.42f;
    config::WindowMode mode{};
    bool locked = false;
};

SetupValues setup_values(const config::AppConfig& loaded);

// An outer window rectangle in physical pixels, screen coordinates.
struct WindowRect
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const WindowRect&) const = default;
};
// The stored rectangle when all four bounds are there, else the stored or
// default size 24 px from the right edge of a monitor this wide (left edge at
// least 20) and 18 px from its top; none when that needs a monitor and there
// is none.
std::optional<WindowRect> window_placement(const SetupValues& values, std::optional<std::uint32_t> monitor_width);

inline constexpr std::int32_t MIN_SAVED_WINDOW_EXTENT = 200;
inline constexpr std::int32_t MIN_SAVED_WINDOW_COORDINATE = -9999;
// A moved or resized window's rectangle is kept only when this holds.
bool window_rect_storable(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) noexcept;

// The acrylic alpha: opacity limited to 0.05..0.95, times 210, rounded half
// away from zero, at least 1 (11..200).
std::uint8_t opacity_alpha(float opacity) noexcept;
// (alpha << 24) | 0x221812.
std::uint32_t acrylic_gradient_color(float opacity) noexcept;
// More than 0.005 apart, in 32-bit floats.
bool opacity_changed(float before, float after) noexcept;
} // namespace tidora::lib
