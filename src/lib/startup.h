// Start-up: the program's entry, the single-instance rule and how the
// application is assembled and handed to the window shell. Main thread.
#pragma once

#include <string_view>

#include "config/config.h"
#include "shell/app.h"

namespace tidora::lib
{
inline constexpr std::wstring_view SINGLE_INSTANCE_MUTEX = L"Local\\Tidora_SingleInstance_Mutex_v1";
inline constexpr std::wstring_view MAIN_WINDOW_TITLE = L"Tidora";

// The program's entry: calls `run`.
[[noreturn]] void entry_main();

// Single-instance check, configuration, assembly, the loop; ends the process.
[[noreturn]] void run();

// Assembles the application from the loaded configuration and the file it
// came from (the builder steps of start-up, without the single-instance check
// or the loop).
shell::Builder build_app(config::AppConfig loaded, config::ConfigFile file = {});
} // namespace tidora::lib
