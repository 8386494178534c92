// Inside the window shell: the bookkeeping of one window, what a window tells
// the application it belongs to, and how a declared window is made. The
// application core (shell/app.cpp) and the window (shell/window.cpp) share
// it; no other module includes it. Main thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "shell/app_manifest.h"
#include "shell/window.h"
#include "text/text.h"

namespace tidora::shell
{
// The application a window belongs to; it outlives its windows.
class WindowOwner
{
  public:
    // From the window procedure. `record` is ready, or the event is of the
    // creation itself and the owner drops it.
    virtual void window_event(const std::shared_ptr<Window::Record>& record, const WindowEvent& event) = 0;
    // WM_DESTROY: the record's handle is already cleared.
    virtual void window_destroyed(Window::Record& record) = 0;
    virtual void acrylic_background_changed(const Window::Record& record, std::uint32_t gradient_color) = 0;

  protected:
    ~WindowOwner() = default;
};

struct Window::Record
{
    std::string label;
    WindowDeclaration declaration;
    HWND hwnd = nullptr; // null once destroyed
    bool ready = false;  // created and placed; events are delivered from now on
    WindowEventHandler handler;
    std::weak_ptr<WindowOwner> owner;
};

// Registers the class of the declared windows once per process.
Status register_window_class(HINSTANCE instance);

// Creates, sizes for its monitor, places and (when declared visible) shows a
// window; `owner` hears of its events from then on.
Result<std::shared_ptr<Window::Record>> create_window(const std::shared_ptr<WindowOwner>& owner,
                                                      const WindowDeclaration& decl);
} // namespace tidora::shell
