// Window "main"'s bounds kept in the configuration, and its event handler.
#include "lib/bounds.h"

#include <utility>

#include "lib/rules/window_rules.h"
#include "win32/win32.h"

namespace tidora::lib
{
Status store_window_bounds(AppState& state, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height)
{
    std::lock_guard lock(state.config_mutex);
    state.config.window_x = x;
    state.config.window_y = y;
    state.config.window_width = width;
    state.config.window_height = height;
    return state.config_file.save(state.config);
}

void handle_window_event(shell::AppHandle& app, const shell::Window& window, const shell::WindowEvent& event)
{
    AppState* state = app.state<AppState>();
    if (!state)
        return;
    switch (event.kind)
    {
    case shell::WindowEventKind::moved:
    case shell::WindowEventKind::resized: {
        // The rectangle the system reports now, not the one the event carries.
        auto hwnd = window.hwnd();
        if (!hwnd)
            return;
        RECT rect;
        if (!GetWindowRect(*hwnd, &rect))
            return;
        const std::int32_t width = rect.right - rect.left;
        const std::int32_t height = rect.bottom - rect.top;
        if (!window_rect_storable(rect.left, rect.top, width, height))
            return;
        std::lock_guard lock(state->config_mutex);
        config::AppConfig& c = state->config;
        if (c.window_x == rect.left && c.window_y == rect.top && c.window_width == std::uint32_t(width) &&
            c.window_height == std::uint32_t(height))
            return; // spares the write while nothing changed
        c.window_x = rect.left;
        c.window_y = rect.top;
        c.window_width = static_cast<std::uint32_t>(width);
        c.window_height = static_cast<std::uint32_t>(height);
        if (state->in_move_size_loop)
        {
            state->bounds_unwritten = true; // a drag raises dozens a second: written when it ends
            return;
        }
        (void)state->config_file.save(c); // memory holds the bounds; the next save writes them
        return;
    }
    case shell::WindowEventKind::move_size_started: {
        std::lock_guard lock(state->config_mutex);
        state->in_move_size_loop = true;
        return;
    }
    case shell::WindowEventKind::move_size_ended: {
        std::lock_guard lock(state->config_mutex);
        state->in_move_size_loop = false;
        if (std::exchange(state->bounds_unwritten, false))
            (void)state->config_file.save(state->config);
        return;
    }
    case shell::WindowEventKind::focused: {
        if (event.focused)
            return;
        config::WindowMode mode;
        {
            std::lock_guard lock(state->config_mutex);
            mode = state->config.window_mode;
        }
        if (mode == config::WindowMode::desktop)
            if (auto hwnd = window.hwnd())
                win32::send_to_bottom(*hwnd);
        return;
    }
    default:
        return;
    }
}
} // namespace tidora::lib
