// The set-up step: the tray, the desktop shortcut and window "main"'s frame
// style, acrylic background, placement, layer, lock and event handler.
#include "lib/lib.h"

#include <cmath>
#include <filesystem>

#include <knownfolders.h>

#include "files/files.h"
#include "win32/win32.h"

namespace tidora::lib
{
namespace
{
constexpr std::uint32_t ACRYLIC_TINT = 0x221812; // red 0x12, green 0x18, blue 0x22
constexpr std::uint32_t RIGHT_MARGIN = 24;
constexpr std::int32_t MIN_LEFT_EDGE = 20;
constexpr std::int32_t TOP_EDGE = 18;
} // namespace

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

void apply_window_opacity(const shell::Window& window, float opacity)
{
    // Fails only when the window has no handle: then nothing is done.
    (void)window.set_acrylic_background(acrylic_gradient_color(opacity));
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

void ensure_desktop_shortcut()
{
    // Looked for at every start, so a deleted shortcut comes back.
    const std::wstring desktop = win32::known_folder(FOLDERID_Desktop);
    if (desktop.empty())
        return;
    const std::filesystem::path link = std::filesystem::path(desktop) / DESKTOP_SHORTCUT_NAME;
    WIN32_FILE_ATTRIBUTE_DATA entry;
    if (GetFileAttributesExW(link.c_str(), GetFileExInfoStandard, &entry))
        return; // an entry of that name, of whatever kind
    auto executable = win32::executable_path();
    if (!executable)
        return;
    (void)files::create_shortcut(*executable, link.native());
}

void prepare_main_window(shell::AppHandle& app, const SetupValues& values)
{
    auto window = app.window(shell::MAIN_WINDOW);
    if (!window)
        return;
    // Each step ignores its own failure.
    if (auto hwnd = window->hwnd())
        win32::apply_window_frame_style(*hwnd);
    apply_window_opacity(*window, values.opacity);

    std::optional<WindowRect> rect = window_placement(values, std::nullopt);
    if (!rect)
    {
        auto monitor = window->primary_monitor();
        if (monitor && *monitor)
            rect = window_placement(values, (*monitor)->size.width);
    }
    if (rect)
        if (auto hwnd = window->hwnd())
            win32::set_window_rect(*hwnd, rect->x, rect->y, static_cast<int>(rect->width),
                                   static_cast<int>(rect->height));

    (void)apply_window_mode(*window, values.mode);
    (void)window->set_resizable(!values.locked);
    // The handler finds window "main" through the handle at each event; holding
    // a copy of the window inside the window's own handler would keep both
    // alive for ever.
    window->on_window_event([app](const shell::WindowEvent& event) mutable {
        if (auto main = app.window(shell::MAIN_WINDOW))
            handle_window_event(app, *main, event);
    });
}

// Window "main" exists, hidden, when this runs; it stays hidden until the
// page or a second start shows it. Works from the values as loaded, without
// the configuration lock.
Status setup_app(shell::AppHandle& app, const SetupValues& values)
{
    if (Status tray = build_tray(app); !tray)
        return tray;
    ensure_desktop_shortcut();
    prepare_main_window(app, values);
    return success();
}
} // namespace tidora::lib
