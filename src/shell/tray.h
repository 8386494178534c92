// The notification-area icon of the window shell: a tooltip, an image, a
// popup menu shown on a right click and two handlers (menu choices, events on
// the icon). Built and handled on the main thread; the handlers run from the
// loop, one event at a time, never during a command.
#pragma once

#include "shell/app.h"
#include "win32/win32.h"

namespace tidora::shell
{
struct MenuItem
{
    std::string id; // what the menu handler receives
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator; // shown after the text
};

// A popup menu of items, in order. Move-only: it owns its native menu.
class TrayMenu
{
  public:
    // Fails when a text cannot be handed to the system or the menu cannot be
    // made.
    static Result<TrayMenu> create(std::vector<MenuItem> items);

    TrayMenu() = default; // no items

    const std::vector<MenuItem>& items() const noexcept
    {
        return items_;
    }
    HMENU native() const noexcept
    {
        return menu_.get();
    }

  private:
    TrayMenu(std::vector<MenuItem> items, win32::UniqueHmenu menu) : items_(std::move(items)), menu_(std::move(menu))
    {
    }
    std::vector<MenuItem> items_;
    win32::UniqueHmenu menu_;
};

enum class TrayIconEventKind
{
    click,
    double_click,
    enter, // the pointer entered the icon
    move,  // the pointer moved over the icon
    leave, // the pointer left the icon
};

enum class MouseButton
{
    left,
    right,
    middle,
};

enum class MouseButtonState
{
    up,
    down,
};

struct TrayIconEvent
{
    TrayIconEventKind kind{};
    MouseButton button = MouseButton::left;               // click and double click
    MouseButtonState button_state = MouseButtonState::up; // click
    PhysicalPosition position;                            // the pointer, screen coordinates
};

using TrayMenuHandler = std::function<void(AppHandle& app, std::string_view id)>;
using TrayIconHandler = std::function<void(AppHandle& app, const TrayIconEvent& event)>;

struct TrayIconOptions
{
    std::string tooltip; // cut to what the notification area holds (127 units)
    std::optional<RgbaImage> icon;
    std::optional<TrayMenu> menu;
    TrayMenuHandler on_menu_event;
    TrayIconHandler on_icon_event;
};

// The message the notification area sends to the icon's window, with the
// mouse message as lParam.
inline constexpr UINT TRAY_CALLBACK_MESSAGE = WM_APP + 1;

// One icon in the notification area, alive until removed; added again when
// a restarted taskbar broadcasts "TaskbarCreated".
class TrayIcon
{
  public:
    // Adds the icon, or, while there is no taskbar to take it, adds it when
    // the taskbar announces itself. The application's clean-up removes it at
    // exit, so the caller need not keep the result.
    static Result<std::shared_ptr<TrayIcon>> build(const AppHandle& app, TrayIconOptions options);

    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;
    ~TrayIcon();

    // Takes the icon out of the notification area; later calls do nothing.
    void remove() noexcept;

    // The icon's identity for Shell_NotifyIconW.
    HWND hwnd() const noexcept;
    UINT id() const noexcept;

    struct Impl;

  private:
    explicit TrayIcon(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
} // namespace tidora::shell
