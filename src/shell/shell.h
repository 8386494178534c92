// The window shell: our small application framework in place of a web-view
// application framework. It owns the Win32 message loop, window "main" (made
// from its declaration), the ordered delivery of events to the page, the
// exit request and the clean-up. Everything here runs on the main thread
// unless a function says otherwise.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/text.h"

namespace tidora::shell
{
// Defined in shell/permissions.h and shell/assets.h; the manifest holds them
// by shared pointer so this header does not depend on them.
class PagePermissions;
class EmbeddedAssetTable;

class AppHandle;
class Window;

inline constexpr std::string_view MAIN_WINDOW = "main";

// ---------------------------------------------------------------------------
// The manifest

enum class TitleBarStyle
{
    visible, // the shell's default
    transparent,
    overlay,
};

// One declared window. Sizes and positions are logical pixels, multiplied by
// the scale factor of the monitor the window is on. The member defaults are
// the shell's own defaults; a manifest sets what it declares. An empty
// optional is a key left without a value (the shell's behaviour for an absent
// setting applies); several keys matter only on other systems or to the web
// view and are carried for completeness.
struct WindowDeclaration
{
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;
    std::optional<double> y;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool skip_taskbar = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool drag_drop_enabled = true;
    bool focus = true;
    bool focusable = true;
    bool center = false;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool no_redirection_bitmap = false;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool browser_accelerator_keys = true;
    bool use_https_scheme = false;
    bool allow_link_preview = true;
    bool disable_input_accessory_view = false;
    bool general_autofill_enabled = true;
    bool limit_navigations_to_app_bound_domains = false;
    std::string scroll_bar_style = "default";
    std::optional<bool> prevent_overflow;
    std::optional<std::string> user_agent;
    std::optional<std::string> window_classname;
    std::optional<std::string> theme; // "light" or "dark"
    std::optional<std::string> traffic_light_position;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    std::optional<std::string> window_effects;
    std::optional<std::string> parent;
    std::optional<std::string> proxy_url;
    std::optional<bool> devtools;
    std::optional<std::string> background_color;
    std::optional<std::string> background_throttling;
    std::optional<std::string> data_directory;
    std::optional<std::string> data_store_identifier;
    std::optional<std::string> profile_identifier;
    std::optional<std::string> activity_name;
    std::optional<std::string> created_by_activity_name;
    std::optional<std::string> requested_by_scene_identifier;
    std::optional<std::string> on_new_window;
};

struct PackageIdentity
{
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string authors;
    std::string description;
};

struct SemanticVersion
{
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
};

struct PackageInfo
{
    std::string product_name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct SecuritySettings
{
    std::optional<std::string> content_security_policy; // none: served without one
    bool freeze_prototype = false;
    bool isolation_page = false;
    bool asset_protocol = false; // a protocol that serves arbitrary local files
};

struct BuildSettings
{
    std::string frontend_dist;          // relative to the manifest's sources
    std::optional<std::string> dev_url; // development builds only; never contacted otherwise
};

struct RgbaImage
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba; // width * height * 4 bytes, rows top-down
};

// The program's compiled-in description of itself, handed to the shell once.
struct AppManifest
{
    PackageIdentity identity;
    std::vector<WindowDeclaration> windows;
    SecuritySettings security;
    bool global_script_api = false;  // the page brings its own client code
    bool declared_tray_icon = false; // the tray is built in code
    BuildSettings build;
    std::vector<std::string> bundle_icons;
    PackageInfo package;
    std::optional<RgbaImage> default_window_icon;
    std::shared_ptr<const PagePermissions> permissions;
    std::shared_ptr<const EmbeddedAssetTable> assets;
};

// ---------------------------------------------------------------------------
// Calls from the page

// One answer: a JSON text that resolves the page's call (compact, written by
// the program's own writers so the byte layout is theirs), or an error text
// that rejects it.
struct Answer
{
    bool ok = false;
    std::string json_or_text;
};

// Answers one call exactly once; later answers are dropped. Copies share the
// once-flag. A call never answered (the process ended first) is allowed.
class Responder
{
  public:
    using Send = std::function<void(Answer)>;
    Responder() = default;
    explicit Responder(Send send);

    // `json` is one JSON value as compact text ("null", "true", "{...}").
    void resolve(std::string json) const;
    void resolve_null() const
    {
        resolve("null");
    }
    void reject(std::string text) const;
    bool answered() const noexcept;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// The call body: a JSON value (normally the argument object) or raw bytes.
using CallPayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct Call
{
    std::string name;
    CallPayload payload = nlohmann::json::object();
    std::string window_label = std::string(MAIN_WINDOW);
    Responder responder;
};

// The program's dispatcher: runs the named command and answers (true), or
// leaves the call unanswered (false); the shell then rejects it with
// "Command {} not found".
using InvokeHandler = std::function<bool(Call& call, AppHandle& app)>;

inline constexpr std::string_view COMMAND_NOT_FOUND = "Command {} not found";

// ---------------------------------------------------------------------------
// Windows

struct PhysicalPosition
{
    std::int32_t x = 0;
    std::int32_t y = 0;
};
struct PhysicalSize
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct Monitor
{
    PhysicalSize size;         // the full monitor, not its work area
    PhysicalPosition position; // top left in screen coordinates
    double scale_factor = 1.0;
};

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

    struct Record; // the shell's own bookkeeping of one window

  private:
    friend class AppHandle;
    friend struct AppCore;
    explicit Window(std::shared_ptr<Record> record) : record_(std::move(record))
    {
    }
    std::shared_ptr<Record> record_;
};

// ---------------------------------------------------------------------------
// The web view host (shell/webview.h holds the implementations)

// Shows the page in a window and carries calls and events. The shell attaches
// it to window "main" right after creating the window, before the set-up
// step, and hands it every emitted event in emission order, on the main
// thread. The host delivers page calls with AppHandle::invoke on the main
// thread.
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

// ---------------------------------------------------------------------------
// The running application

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

// The declared logical size scaled to a monitor's DPI (96 = 100 %), rounded.
PhysicalSize logical_to_physical(double width, double height, std::uint32_t dpi) noexcept;
} // namespace tidora::shell

// The notification-area icon.
#include "shell/tray.h"
