// The argument readers of the program's commands, one per kind, and the
// implicit inputs (the state, the calling window). A failure is the call's
// rejection text, "invalid args `<key>` for command `<command>`: <reason>",
// with the reason worded as "invalid type: string \"x\", expected u32".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "shell/app.h"
#include "text/text.h"

namespace tidora::lib
{
struct AppState;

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
} // namespace tidora::lib
