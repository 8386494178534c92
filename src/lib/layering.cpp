// The window layer: the desktop layer or above all windows, and the two
// commands that switch it and show the window.
#include "lib/layering.h"

#include "win32/win32.h"

namespace tidora::lib
{
Status apply_window_mode(const shell::Window& window, config::WindowMode mode)
{
    auto hwnd = window.hwnd();
    if (!hwnd)
        return fail(text::format("获取窗口句柄失败: {}", {hwnd.error()}));
    // The single steps of a layer change ignore their own failures.
    if (mode == config::WindowMode::pinned)
    {
        win32::clear_owner_and_make_topmost(*hwnd);
        (void)window.set_always_on_top(true);
        return success();
    }
    (void)window.set_always_on_top(false);
    return win32::embed_in_desktop(*hwnd);
}

Result<config::WindowMode> set_window_mode(AppState& state, const shell::Window& window, config::WindowMode mode)
{
    // Applied before it is stored: a layer that cannot be entered leaves the
    // configuration as it was.
    if (Status applied = apply_window_mode(window, mode); !applied)
        return fail(applied.error());
    {
        std::lock_guard lock(state.config_mutex);
        state.config.window_mode = mode;
        (void)state.config_file.save(state.config); // memory holds the mode either way
    }
    return mode;
}

void show_main_window(const shell::Window& window, AppState& state)
{
    config::WindowMode mode;
    bool locked;
    {
        std::lock_guard lock(state.config_mutex);
        mode = state.config.window_mode;
        locked = state.config.locked;
    }
    (void)window.set_resizable(!locked);
    (void)window.show();
    (void)apply_window_mode(window, mode);
}
} // namespace tidora::lib
