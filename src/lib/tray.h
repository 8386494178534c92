// The program's tray icon: its menu and what its choices and clicks do. Main
// thread, from the shell's loop.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "shell/app.h"
#include "shell/tray.h"

namespace tidora::lib
{
inline constexpr std::string_view WINDOW_MODE_CHANGED = "window-mode-changed";
inline constexpr shell::PhysicalPosition RESET_WINDOW_POSITION{100, 60};

// Builds the icon; the shell keeps it and removes it at exit.
Status build_tray(shell::AppHandle& app);
std::vector<shell::MenuItem> tray_menu_items();
void handle_tray_menu_event(shell::AppHandle& app, std::string_view id);
// Only a left-button release shows and focuses window "main".
void handle_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event);
// The event name and the mode as a compact JSON string.
std::pair<std::string, std::string> window_mode_event_payload(std::string_view event, config::WindowMode mode);
} // namespace tidora::lib
