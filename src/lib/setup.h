// The set-up step, run by the shell once window "main" exists (hidden): the
// tray, the desktop shortcut and window "main"'s frame style, acrylic
// background, placement, layer, lock and event handler. Main thread.
#pragma once

#include <string_view>

#include "lib/rules/window_rules.h"
#include "shell/app.h"

namespace tidora::lib
{
inline constexpr std::wstring_view DESKTOP_SHORTCUT_NAME = L"Tidora.lnk";

// The parts in this order: the tray (its failure ends the step), the desktop
// shortcut when no entry of its name exists, then window "main".
Status setup_app(shell::AppHandle& app, const SetupValues& values);
void ensure_desktop_shortcut();
void prepare_main_window(shell::AppHandle& app, const SetupValues& values);

// The acrylic background of this opacity; best effort.
void apply_window_opacity(const shell::Window& window, float opacity);
} // namespace tidora::lib
