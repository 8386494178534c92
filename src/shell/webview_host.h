// What shows the page in window "main" and carries its calls and events; the
// hosts themselves are in shell/webview.h. Main thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/text.h"

namespace tidora::shell
{
class AppHandle;
class Window;

// The shell attaches the host to window "main" right after creating the
// window, before the set-up step, and hands it every emitted event in
// emission order, on the main thread. The host delivers page calls with
// AppHandle::invoke on the main thread.
class WebViewHost
{
  public:
    virtual ~WebViewHost() = default;
    virtual Status attach(AppHandle& app, const Window& window) = 0;
    virtual void deliver_event(std::string_view event, std::string_view payload_json) = 0;
    // The window's acrylic background changed. A page inside the window sees
    // it through its own transparent background; a host that shows the page
    // elsewhere (the preview's browser) draws it there.
    virtual void acrylic_background_changed(std::uint32_t /*gradient_color*/)
    {
    }
};
} // namespace tidora::shell
