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

// What a window is now, as its style and the system report it.
struct WindowFlags
{
    bool maximized = false;
    bool minimized = false;
    bool visible = false;
    bool focused = false; // the foreground window
    bool resizable = false;
    bool maximizable = false;
    bool minimizable = false;
    bool decorated = false;
    bool closable = false;
};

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
    Status hide() const;
    // Asks the window to close; it goes from the loop, and with the last
    // window the application.
    Status close() const;
    // Maximised or restored, whichever it is not; fails with "the window is
    // not maximizable" when it has no maximize box.
    Status toggle_maximize() const;
    // The page's pointer press becomes a press on the caption, or on the edge
    // of `hit_test` (HTLEFT, HTBOTTOMRIGHT, ...): the system's own move or
    // size loop then follows the pointer until the button is up. Resizing
    // fails with "the window is not resizable" without a sizing frame.
    Status start_dragging() const;
    Status start_resize_dragging(int hit_test) const;
    Status set_focus() const;
    Status set_resizable(bool resizable) const;
    Status set_always_on_top(bool on_top) const;
    // Outer size and position in physical pixels.
    Status set_size(PhysicalSize size) const;
    Status set_position(PhysicalPosition position) const;

    // Physical pixels, screen coordinates; the inner rectangle is the client
    // area. Fail when the system cannot tell.
    Result<PhysicalSize> outer_size() const;
    Result<PhysicalPosition> outer_position() const;
    Result<PhysicalSize> inner_size() const;
    Result<PhysicalPosition> inner_position() const;
    Result<double> scale_factor() const;
    Result<std::string> title() const;
    Result<WindowFlags> flags() const;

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
