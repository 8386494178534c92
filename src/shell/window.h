// A window of the running application: its handle, the operations the
// program and the page call on it, and the events it reports. Main thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/geometry.h"
#include "text/text.h"

namespace tidora::shell
{
enum class Theme
{
    light,
    dark,
};

enum class WindowEventKind
{
    moved,   // position
    resized, // size (client area, physical pixels)
    focused, // focused: gained (true) or lost (false)
    close_requested,
    destroyed,
    scale_factor_changed, // scale_factor, size (the suggested new outer size)
    theme_changed,        // theme
    move_size_started,    // the system's move or size loop (a drag of the window or its edge) began
    move_size_ended,      // and ended; the moves and sizes of the loop came before
};

struct WindowEvent
{
    WindowEventKind kind{};
    PhysicalPosition position;
    PhysicalSize size;
    bool focused = false;
    double scale_factor = 1.0;
    Theme theme = Theme::light;
};

using WindowEventHandler = std::function<void(const WindowEvent& event)>;

// "window `<label>` does not exist": the failure of an operation on a window
// that is gone.
std::string window_gone(std::string_view label);

// A handle to a window of the running application; copies name the same
// window. Operations on a window that no longer exists fail with a text.
class Window
{
  public:
    Window() = default;

    const std::string& label() const noexcept;
    Result<HWND> hwnd() const;

    Status show() const;
    Status set_focus() const;
    Status set_resizable(bool resizable) const;
    Status set_always_on_top(bool on_top) const;
    // Outer size and position in physical pixels.
    Status set_size(PhysicalSize size) const;
    Status set_position(PhysicalPosition position) const;
    // The primary monitor, or none when the system reports none.
    Result<std::optional<Monitor>> primary_monitor() const;
    // The acrylic background behind the page (the accent policy's gradient
    // colour, alpha in the top byte, then blue, green, red); best effort.
    // Window "main"'s web view host hears of it too.
    Status set_acrylic_background(std::uint32_t gradient_color) const;
    // Replaces the window's handler; it runs on the main thread, one event at
    // a time, never during a command.
    void on_window_event(WindowEventHandler handler) const;

    struct Record; // the shell's own bookkeeping of one window (shell/window_record.h)

  private:
    friend class AppHandle;
    explicit Window(std::shared_ptr<Record> record) : record_(std::move(record))
    {
    }
    std::shared_ptr<Record> record_;
};
} // namespace tidora::shell
