// The one application state, managed by the window shell: the configuration
// as the program holds it, the icon cache and the folder watcher.
#pragma once

#include <mutex>
#include <utility>

#include "config/config.h"
#include "watcher/watcher.h"
#include "win32/icon/icon.h"

namespace tidora::lib
{
// Every lock is taken on the main thread only, and no code holds two at once;
// none of the locks is held while a window is changed or the shell is called.
struct AppState
{
    explicit AppState(config::AppConfig loaded, config::ConfigFile file = {})
        : config(std::move(loaded)), config_file(std::move(file))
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
    // Every writer saves through it, when and as it writes the file.
    config::ConfigFile config_file;
    icon::IconCache icon_cache;            // has its own lock
    watcher::FolderWatcher folder_watcher; // one lock per field
};
} // namespace tidora::lib
