// The set-up step: the tray, the desktop shortcut and window "main"'s frame
// style, acrylic background, placement, layer, lock and event handler.
#include "lib/setup.h"

#include <filesystem>

#include <knownfolders.h>

#include "files/files.h"
#include "lib/bounds.h"
#include "lib/layering.h"
#include "lib/tray.h"
#include "win32/win32.h"

namespace tidora::lib
{
void apply_window_opacity(const shell::Window& window, float opacity)
{
    // Fails only when the window has no handle: then nothing is done.
    (void)window.set_acrylic_background(acrylic_gradient_color(opacity));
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
