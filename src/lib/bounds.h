// Window "main"'s bounds kept in the configuration, and its event handler.
// Main thread.
#pragma once

#include <cstdint>

#include "lib/app_state.h"
#include "shell/app.h"

namespace tidora::lib
{
// Stores the four bounds as given and writes the file; after a failed write
// the record keeps them.
Status store_window_bounds(AppState& state, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
// Window "main"'s handler: stores the outer rectangle after a move or resize
// when it changed (inside the system's move or size loop in memory only,
// written once when the loop ends); sends the window to the bottom when it
// loses the focus in the desktop layer.
void handle_window_event(shell::AppHandle& app, const shell::Window& window, const shell::WindowEvent& event);
} // namespace tidora::lib
