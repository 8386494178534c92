// The running application: the task queue that brings work and events to the
// main thread in order, the handle every part of the program holds, the
// builder that assembles it and `run`, which owns the Win32 message loop, the
// declared windows, the exit request and the clean-up. Main thread unless a
// function says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "shell/app_manifest.h"
#include "shell/call.h"
#include "shell/webview_host.h"
#include "shell/window.h"
#include "text/text.h"

namespace tidora::shell
{
using EventListener = std::function<void(std::string_view event, std::string_view payload_json)>;
using ListenerId = std::uint64_t;

struct AppCore;

// A handle to the running application; cheap to copy.
class AppHandle
{
  public:
    AppHandle() = default;

    // Any thread: queues the event; the main thread delivers it, in the order
    // of emission, to the web view host and to every listener. Fails only
    // when the loop is gone.
    Status emit(std::string_view event, std::string payload_json) const;

    // Any thread: runs `task` on the main thread from the loop, in order with
    // emitted events. False when it cannot be queued.
    bool post(std::function<void()> task) const;

    // Asks the loop to end with `code` after the current command has
    // answered; the shell's clean-up runs first. When the request cannot be
    // queued, the clean-up runs at once and the process ends with `code`.
    void exit(int code) const;

    // Runs at the orderly exit, before the process ends, in registration
    // order (the tray removes its icon here).
    void add_cleanup(std::function<void()> cleanup) const;

    // Window by label; none when there is no such window (or no longer).
    std::optional<Window> window(std::string_view label) const;

    const std::optional<RgbaImage>& default_window_icon() const;
    const AppManifest& manifest() const;
    bool folder_picker_enabled() const;

    // Managed state registered with Builder::manage; nullptr when absent.
    template <class T> T* state() const
    {
        return static_cast<T*>(state_ptr(typeid(T)));
    }

    // Main thread: dispatches one page call. The dispatcher answers it, or
    // the shell rejects it with "Command {} not found". Hosts and tests call
    // this; "plugin:" operations are the host's to route before it.
    void invoke(Call& call) const;

    // Main thread: observe emitted events in-process (tests, hosts).
    ListenerId listen(EventListener listener) const;
    void unlisten(ListenerId id) const;

  private:
    friend struct AppCore;
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core))
    {
    }
    void* state_ptr(std::type_index type) const;
    void dispatch(Call& call) const;
    std::shared_ptr<AppCore> core_;
};

using SetupHook = std::function<Status(AppHandle& app)>;

// Assembles the application; `run` consumes it.
class Builder
{
  public:
    // Registers the folder-picker dialog facility with its default settings.
    Builder& folder_picker();
    template <class T> Builder& manage(std::shared_ptr<T> state)
    {
        return manage_erased(typeid(T), std::shared_ptr<void>(std::move(state)));
    }
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& web_view_host(std::shared_ptr<WebViewHost> host);

    Builder& manage_erased(std::type_index type, std::shared_ptr<void> state);

  private:
    friend Result<int> run(Builder builder, AppManifest manifest);
    friend struct AppCore;
    bool folder_picker_ = false;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
    SetupHook setup_;
    InvokeHandler invoke_handler_;
    std::shared_ptr<WebViewHost> host_;
};

// Builds the application, creates the declared windows when the loop is
// ready, attaches the web view host, calls the set-up hook and runs the
// message loop. Returns the exit code of an orderly exit (the exit request's
// code; 0 when window "main" was closed), or the error that kept the
// application from being built or run: a window that cannot be created or a
// failed set-up hook. Makes the process per-monitor DPI aware first.
Result<int> run(Builder builder, AppManifest manifest);
} // namespace tidora::shell
