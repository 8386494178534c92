// The one watched folder: the folder last listed, watched on a thread of its
// own for changes of its direct entries; each change after a quiet spell of
// 250 ms emits "folder-changed". watch_folder runs on the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace tidora::watcher
{
// The shell's event emission (callable from any thread); it must not wait for
// the main thread, which may be stopping a watcher at that moment.
using EmitFn = std::function<void(std::string_view event, std::string payload_json)>;

inline constexpr std::string_view FOLDER_CHANGED = "folder-changed";
inline constexpr std::chrono::milliseconds THROTTLE_INTERVAL{250};
inline constexpr std::chrono::seconds INITIAL_BACKDATING{5};

class ChangeWatcher; // the running ReadDirectoryChangesW thread; stops when destroyed

struct FolderWatcher
{
    FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;
    ~FolderWatcher();

    // Never both locks at once.
    Guarded<std::unique_ptr<ChangeWatcher>> active_watcher;
    Guarded<std::optional<std::string>> watched_path;
};

// One watcher's callback state; the watcher's thread is its only user.
struct FolderCallback
{
    EmitFn emit;
    std::string folder; // exactly as the page passed it
    Guarded<std::chrono::steady_clock::time_point> last_emit;
};

enum class FolderEvent
{
    change,
    error,
};

// Makes `folder` the watched folder; a missing path or a non-folder changes
// nothing and succeeds. The system calls open `system_path`, the caller's
// form of it that reaches exactly that folder (the extended-length one, in
// which "photos." is not "photos"); `folder` is the text the events carry and
// the watched folders are compared by. The folder already watched keeps its
// watcher, unless that watch failed or the path now names another folder
// (one deleted and made again). Errors: "创建文件监听器失败: {}",
// "监听目录失败: {}".
Status watch_folder(FolderWatcher& watcher, const EmitFn& emit, std::string_view folder, std::wstring_view system_path);

// The change callback: leading-edge throttle, errors discarded. True when a
// change was held back by the throttle; the watcher then reports it once more
// when the interval is over, so the last change of a burst is never lost.
bool on_folder_event(FolderCallback& callback, FolderEvent event,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Path equality by components: "\" and "/" separate, empty and "." components
// (but a leading ".") do not count, the drive letter ignores case.
bool same_watch_path(std::string_view a, std::string_view b);
} // namespace tidora::watcher
