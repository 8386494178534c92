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
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "shell/shell.h"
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

    std::mutex config_mutex; // the configuration lock; guards `config`
    config::AppConfig config;
    icon::IconCache icon_cache;         // has its own lock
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
inline constexpr std::string_view BYTES_PAYLOAD = "command {} expected a value for key {} but the IPC call used a bytes payload";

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
} // namespace tidora::lib
