// Start-up, the single-instance rule, the application state and the command
// table: the program's entry, how the application is assembled and handed to
// the window shell, and how one page call is dispatched and its arguments
// read. Main thread throughout.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "shell/app.h"
#include "shell/tray.h"
#include "text/text.h"
#include "watcher/watcher.h"
#include "win32/icon/icon.h"

namespace tidora::lib
{
inline constexpr std::wstring_view SINGLE_INSTANCE_MUTEX = L"Local\\Tidora_SingleInstance_Mutex_v1";
inline constexpr std::wstring_view MAIN_WINDOW_TITLE = L"Tidora";

// The one application state, managed by the window shell. Every lock is taken
// on the main thread only, and no code holds two at once; none of the locks
// is held while a window is changed or the shell is called.
struct AppState
{
    explicit AppState(config::AppConfig loaded) : config(std::move(loaded))
    {
    }
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    std::mutex config_mutex; // the configuration lock; guards `config` and the two below
    config::AppConfig config;
    // Inside the system's move or size loop the window's bounds go to `config`
    // only; the file is written once, when the loop ends.
    bool in_move_size_loop = false;
    bool bounds_unwritten = false;
    icon::IconCache icon_cache;            // has its own lock
    watcher::FolderWatcher folder_watcher; // one lock per field
};

// What the set-up step works from: a copy taken from the configuration as
// loaded, never from `AppState::config`.
struct SetupValues
{
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> y;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    float opacity = 0.42f;
    config::WindowMode mode{};
    bool locked = false;
};

SetupValues setup_values(const config::AppConfig& loaded);

// The program's entry: calls `run`.
[[noreturn]] void entry_main();

// Single-instance check, configuration, assembly, the loop; ends the process.
[[noreturn]] void run();

// Assembles the application from the loaded configuration (the builder steps
// of start-up, without the single-instance check or the loop).
shell::Builder build_app(config::AppConfig loaded);

// The set-up step, run by the shell once window "main" exists (hidden).
Status setup_app(shell::AppHandle& app, const SetupValues& values);

// The command dispatcher: exact, byte-for-byte name match. Answers the call
// and returns true, or returns false without answering.
bool invoke_handler(shell::Call& call, shell::AppHandle& app);

// The names in the command table, in table order.
std::vector<std::string_view> command_names();

// ---------------------------------------------------------------------------
// Argument readers: one per kind. A failure is the call's rejection text,
// "invalid args `<key>` for command `<command>`: <reason>".

inline constexpr std::string_view INVALID_ARGS = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view MISSING_KEY = "command {} missing required key {}";
inline constexpr std::string_view BYTES_PAYLOAD =
    "command {} expected a value for key {} but the IPC call used a bytes payload";

Result<std::string> read_text_arg(const shell::Call& call, std::string_view key);
Result<std::int32_t> read_i32_arg(const shell::Call& call, std::string_view key);
Result<std::uint32_t> read_u32_arg(const shell::Call& call, std::string_view key);
Result<bool> read_bool_arg(const shell::Call& call, std::string_view key);
Result<std::vector<std::string>> read_text_list_arg(const shell::Call& call, std::string_view key);
Result<config::WindowMode> read_window_mode_arg(const shell::Call& call, std::string_view key);
Result<config::SortMode> read_sort_mode_arg(const shell::Call& call, std::string_view key);
Result<config::DropMode> read_drop_mode_arg(const shell::Call& call, std::string_view key);
Result<config::AppConfig> read_app_config_arg(const shell::Call& call, std::string_view key);

// The implicit inputs, for the commands that declare them.
Result<AppState*> read_state(const shell::Call& call, shell::AppHandle& app);
Result<shell::Window> read_window(const shell::Call& call, shell::AppHandle& app);

// The JSON value under `key`, or the missing-key / bytes-payload rejection.
Result<const nlohmann::json*> find_arg(const shell::Call& call, std::string_view key);
// The outer rejection text for `key` of this call with `reason` inside.
std::string invalid_args(const shell::Call& call, std::string_view key, std::string_view reason);

// ---------------------------------------------------------------------------
// Responders: the success value in its compact JSON form, or the failure text
// passed on unchanged.

void respond_null(const shell::Call& call, const Status& result);
void respond_bool(const shell::Call& call, const Result<bool>& result);
void respond_text(const shell::Call& call, const Result<std::string>& result);
void respond_app_config(const shell::Call& call, const Result<config::AppConfig>& result);
void respond_window_mode(const shell::Call& call, const Result<config::WindowMode>& result);

// ---------------------------------------------------------------------------
// Window layer, appearance and placement, bounds, the tray and the
// configuration commands. Main thread; none of these holds the configuration
// lock while it changes a window or calls the shell.

inline constexpr std::string_view WINDOW_MODE_CHANGED = "window-mode-changed";
inline constexpr shell::PhysicalPosition RESET_WINDOW_POSITION{100, 60};
inline constexpr std::int32_t MIN_SAVED_WINDOW_EXTENT = 200;
inline constexpr std::int32_t MIN_SAVED_WINDOW_COORDINATE = -9999;
inline constexpr std::wstring_view DESKTOP_SHORTCUT_NAME = L"Tidora.lnk";

// "pinned": no owner, topmost. "desktop": owned by the desktop icons' host,
// at the bottom. Fails only with "获取窗口句柄失败: {}" or "Unable to find
// Windows desktop shell window"; changes nothing in the configuration.
Status apply_window_mode(const shell::Window& window, config::WindowMode mode);
// Applies the mode first; only then stores and writes it (a failed write is
// ignored). A failure leaves memory and file with the previous mode.
Result<config::WindowMode> set_window_mode(AppState& state, const shell::Window& window, config::WindowMode mode);
// Resizable unless locked, shown, the stored layer applied; never fails.
void show_main_window(const shell::Window& window, AppState& state);

// Saves the page's record with the bounds stored here (never the page's),
// replaces the record, then applies what changed in the layer, the opacity
// and the lock. A failed write rejects with the record unchanged; a failed
// layer rejects after file and record were replaced.
Status save_app_config(AppState& state, const shell::Window& window, config::AppConfig new_config);
// More than 0.005 apart, in 32-bit floats.
bool opacity_changed(float before, float after) noexcept;

// The acrylic alpha: opacity limited to 0.05..0.95, times 210, rounded half
// away from zero, at least 1 (11..200).
std::uint8_t opacity_alpha(float opacity) noexcept;
// (alpha << 24) | 0x221812.
std::uint32_t acrylic_gradient_color(float opacity) noexcept;
void apply_window_opacity(const shell::Window& window, float opacity);

// An outer window rectangle in physical pixels, screen coordinates.
struct WindowRect
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const WindowRect&) const = default;
};
// The stored rectangle when all four bounds are there, else the stored or
// default size 24 px from the right edge of a monitor this wide (left edge at
// least 20) and 18 px from its top; none when that needs a monitor and there
// is none.
std::optional<WindowRect> window_placement(const SetupValues& values, std::optional<std::uint32_t> monitor_width);

// The set-up step's parts, in its order: the tray (its failure ends the
// step), the desktop shortcut when no entry of its name exists, window
// "main"'s style, opacity, placement, layer, lock and event handler.
Status build_tray(shell::AppHandle& app);
void ensure_desktop_shortcut();
void prepare_main_window(shell::AppHandle& app, const SetupValues& values);

// A moved or resized window's rectangle is kept only when this holds.
bool window_rect_storable(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) noexcept;
// Stores the four bounds as given and writes the file; after a failed write
// the record keeps them.
Status store_window_bounds(AppState& state, std::int32_t x, std::int32_t y, std::uint32_t width,
                           std::uint32_t height);
// Window "main"'s handler: stores the outer rectangle after a move or resize
// when it changed (inside the system's move or size loop in memory only,
// written once when the loop ends); sends the window to the bottom when it
// loses the focus in the desktop layer.
void handle_window_event(shell::AppHandle& app, const shell::Window& window, const shell::WindowEvent& event);

std::vector<shell::MenuItem> tray_menu_items();
void handle_tray_menu_event(shell::AppHandle& app, std::string_view id);
// Only a left-button release shows and focuses window "main".
void handle_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event);
// The event name and the mode as a compact JSON string.
std::pair<std::string, std::string> window_mode_event_payload(std::string_view event, config::WindowMode mode);
} // namespace tidora::lib
