// The tray icon's menu and handlers.
#include "lib/tray.h"

#include "lib/app_state.h"
#include "lib/layering.h"

namespace tidora::lib
{
std::vector<shell::MenuItem> tray_menu_items()
{
    return {
        {"show", "显示 / 聚焦Tidora"},
        {"reset_pos", "重置窗口位置"},
        {"toggle_mode", "切换桌面层 / 置顶"},
        {"quit", "退出Tidora"},
    };
}

Status build_tray(shell::AppHandle& app)
{
    auto menu = shell::TrayMenu::create(tray_menu_items());
    if (!menu)
        return fail(menu.error());
    shell::TrayIconOptions options;
    options.tooltip = "Tidora";
    options.icon = app.default_window_icon();
    options.menu = std::move(*menu);
    options.on_menu_event = handle_tray_menu_event;
    options.on_icon_event = handle_tray_icon_event;
    // The shell keeps the icon and removes it at exit.
    auto tray = shell::TrayIcon::build(app, std::move(options));
    if (!tray)
        return fail(tray.error());
    return success();
}

std::pair<std::string, std::string> window_mode_event_payload(std::string_view event, config::WindowMode mode)
{
    return {std::string(event), config::window_mode_to_json(mode)};
}

void handle_tray_menu_event(shell::AppHandle& app, std::string_view id)
{
    // The results of the window calls and of emit are ignored.
    if (id == "show")
    {
        if (auto window = app.window(shell::MAIN_WINDOW))
        {
            (void)window->show();
            (void)window->set_focus();
        }
    }
    else if (id == "reset_pos")
    {
        // Stores nothing: the moved and resized events that follow do.
        if (auto window = app.window(shell::MAIN_WINDOW))
        {
            (void)window->set_size({config::DEFAULT_WINDOW_SIZE.width, config::DEFAULT_WINDOW_SIZE.height});
            (void)window->set_position(RESET_WINDOW_POSITION);
            (void)window->show();
        }
    }
    else if (id == "toggle_mode")
    {
        auto window = app.window(shell::MAIN_WINDOW);
        AppState* state = app.state<AppState>();
        if (!window || !state)
            return;
        // Stored before it is applied (unlike set_window_mode): configuration
        // and page hold the new mode even when the layer cannot be entered.
        config::WindowMode mode;
        {
            std::lock_guard lock(state->config_mutex);
            state->config.window_mode = state->config.window_mode == config::WindowMode::desktop
                                            ? config::WindowMode::pinned
                                            : config::WindowMode::desktop;
            (void)state->config_file.save(state->config);
            mode = state->config.window_mode;
        }
        (void)apply_window_mode(*window, mode);
        auto [event, payload] = window_mode_event_payload(WINDOW_MODE_CHANGED, mode);
        (void)app.emit(event, std::move(payload));
    }
    else if (id == "quit")
    {
        app.exit(0); // the shell's clean-up removes the icon
    }
}

void handle_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event)
{
    // Only the release of the left button: the press, other buttons, double
    // clicks and pointer movements do nothing.
    if (event.kind != shell::TrayIconEventKind::click || event.button != shell::MouseButton::left ||
        event.button_state != shell::MouseButtonState::up)
        return;
    if (auto window = app.window(shell::MAIN_WINDOW))
    {
        (void)window->show();
        (void)window->set_focus();
    }
}
} // namespace tidora::lib
