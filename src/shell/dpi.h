// The DPI look-ups of the window shell, in one place: the process's
// awareness, the DPI of the system, of a window and of a monitor, and logical
// pixels scaled to a DPI. The newer functions are looked up at run time; each
// falls back to the older call, then to 96 (100 %). Any thread.
#pragma once

#include <windows.h>

#include <cstdint>

#include "shell/geometry.h"

namespace tidora::shell
{
inline constexpr UINT DEFAULT_DPI = 96;

// Per-monitor (v2, else v1) DPI awareness for the process, else system
// awareness; a process whose awareness is already set keeps it.
void make_process_per_monitor_dpi_aware() noexcept;

UINT system_dpi() noexcept;
// The window's DPI, or the system's when the system cannot tell.
UINT window_dpi(HWND hwnd) noexcept;
// The monitor's effective scale factor (1.0 = 96 DPI), or the system's.
double monitor_scale(HMONITOR monitor) noexcept;

// One logical length at `dpi`, rounded.
LONG scale_to_dpi(double logical, UINT dpi) noexcept;
// The declared logical size scaled to a monitor's DPI (96 = 100 %), rounded.
PhysicalSize logical_to_physical(double width, double height, std::uint32_t dpi) noexcept;
} // namespace tidora::shell
