// The window layer: the desktop layer or above all windows. Main thread; none
// of these holds the configuration lock while it changes a window.
#pragma once

#include "config/config.h"
#include "lib/app_state.h"
#include "shell/window.h"

namespace tidora::lib
{
// "pinned": no owner, topmost. "desktop": owned by the desktop icons' host,
// at the bottom. Fails only with "获取窗口句柄失败: {}" or "Unable to find
// Windows desktop shell window"; changes nothing in the configuration.
Status apply_window_mode(const shell::Window& window, config::WindowMode mode);
// Applies the mode first; only then stores and writes it (a failed write is
// ignored). A failure leaves memory and file with the previous mode.
Result<config::WindowMode> set_window_mode(AppState& state, const shell::Window& window, config::WindowMode mode);
// Resizable unless locked, shown, the stored layer applied; never fails.
void show_main_window(const shell::Window& window, AppState& state);
} // namespace tidora::lib
