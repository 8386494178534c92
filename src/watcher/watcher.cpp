// The folder watcher: ReadDirectoryChangesW (overlapped) on a thread of its
// own per watched folder, and the throttled "folder-changed" emission.
#include "watcher/watcher.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "config/config.h"
#include "win32/win32.h"

namespace tidora::watcher
{
namespace
{
using win32::UniqueHandle;

constexpr DWORD NOTIFY_FILTER = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;
constexpr DWORD BUFFER_SIZE = 16 * 1024;

// Which folder a handle has open: a folder deleted (or moved to the recycle
// bin) and made again under the same path is another folder.
struct FolderIdentity
{
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    bool operator==(const FolderIdentity&) const = default;
};

std::optional<FolderIdentity> identity_of(HANDLE handle, bool folder_only = false) noexcept
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) ||
        (folder_only && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0))
        return std::nullopt;
    return FolderIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The folder the path names now, links followed; none for a file or nothing.
std::optional<FolderIdentity> folder_at(const std::wstring& path) noexcept
{
    // c_str() would end the path at a NUL and name another item.
    if (path.find(L'\0') != std::wstring::npos)
        return std::nullopt;
    UniqueHandle folder(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return folder ? identity_of(folder.get(), true) : std::nullopt;
}

// A deleted folder stays delete-pending while a handle is open on it.
bool delete_pending(HANDLE handle) noexcept
{
    FILE_STANDARD_INFO info{};
    return GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info) && info.DeletePending;
}
} // namespace

// Owns the directory handle, the buffer and the thread that waits on them;
// destroying it stops and joins the thread. The callback never takes a lock
// of FolderWatcher, so joining under the active_watcher lock cannot deadlock.
// A watch that fails closes the handle at once, so the folder can go and its
// drive can be ejected; the watcher then counts as no watch.
class ChangeWatcher
{
  public:
    static Result<std::unique_ptr<ChangeWatcher>> create(std::unique_ptr<FolderCallback> callback)
    {
        std::unique_ptr<ChangeWatcher> w(new ChangeWatcher(std::move(callback)));
        w->stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        w->io_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!w->stop_ || !w->io_)
            return fail(win32::last_error_text());
        return w;
    }

    ChangeWatcher(const ChangeWatcher&) = delete;
    ChangeWatcher& operator=(const ChangeWatcher&) = delete;

    ~ChangeWatcher()
    {
        if (thread_.joinable())
        {
            SetEvent(stop_.get());
            thread_.join();
        }
    }

    // Opens the folder and returns once the first read is pending, so no
    // change after a successful start is missed.
    Status start(const std::wstring& path)
    {
        directory_.reset(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
        if (!directory_)
            return fail(win32::last_error_text());
        identity_ = identity_of(directory_.get());
        buffer_.resize(BUFFER_SIZE / sizeof(DWORD));
        if (!arm())
        {
            auto text = win32::last_error_text();
            directory_.reset();
            return fail(std::move(text));
        }
        try
        {
            thread_ = std::thread([this] { run(); });
        }
        catch (const std::system_error&)
        {
            const std::string text = win32::current_exception_text();
            CancelIoEx(directory_.get(), &overlapped_);
            DWORD bytes = 0;
            GetOverlappedResult(directory_.get(), &overlapped_, &bytes, TRUE);
            directory_.reset();
            return fail(text);
        }
        return success();
    }

    // Any thread: still watching the folder that has this identity now.
    bool watches(const std::optional<FolderIdentity>& folder) const noexcept
    {
        return !failed_ && identity_ == folder;
    }

  private:
    explicit ChangeWatcher(std::unique_ptr<FolderCallback> callback) : callback_(std::move(callback))
    {
    }

    bool arm() noexcept
    {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = io_.get();
        ResetEvent(io_.get());
        return ReadDirectoryChangesW(directory_.get(), buffer_.data(), BUFFER_SIZE, FALSE, NOTIFY_FILTER, nullptr,
                                     &overlapped_, nullptr) != 0;
    }

    void run() noexcept
    {
        bool pending = true;
        while (pending)
        {
            const HANDLE waits[] = {stop_.get(), io_.get()};
            const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, wait_time());
            if (woke == WAIT_TIMEOUT)
            {
                trailing_.reset();
                notify(FolderEvent::change);
                continue;
            }
            if (woke != WAIT_OBJECT_0 + 1)
                break;
            DWORD bytes = 0;
            pending = false;
            if (GetOverlappedResult(directory_.get(), &overlapped_, &bytes, FALSE) ||
                GetLastError() == ERROR_NOTIFY_ENUM_DIR)
            {
                // 0 bytes: the buffer overflowed, still a change.
                notify(FolderEvent::change);
                // A deleted folder may report an empty change rather than an error.
                pending = !delete_pending(directory_.get()) && arm();
            }
            if (!pending)
            {
                // E.g. the folder is gone: no more reads, wait for the stop only.
                give_up();
                notify(FolderEvent::error);
                break;
            }
        }
        if (pending)
        {
            // The read must be over before the buffer and the OVERLAPPED go away.
            CancelIoEx(directory_.get(), &overlapped_);
            DWORD bytes = 0;
            GetOverlappedResult(directory_.get(), &overlapped_, &bytes, TRUE);
        }
        else
            WaitForSingleObject(stop_.get(), INFINITE);
    }

    // No read is pending here, so the handle can go.
    void give_up() noexcept
    {
        directory_.reset();
        failed_ = true;
    }

    void notify(FolderEvent event) noexcept
    {
        const auto now = std::chrono::steady_clock::now();
        try
        {
            if (on_folder_event(*callback_, event, now) && !trailing_)
                trailing_ = now + THROTTLE_INTERVAL;
        }
        catch (...)
        {
            // A broken last_emit lock: nothing more is emitted by this watcher.
        }
    }

    // Milliseconds until a held-back change is due, rounded up; INFINITE when none is.
    DWORD wait_time() const noexcept
    {
        if (!trailing_)
            return INFINITE;
        const auto left = *trailing_ - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return 0;
        return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }

    std::unique_ptr<FolderCallback> callback_;
    std::optional<std::chrono::steady_clock::time_point> trailing_; // watcher thread only
    UniqueHandle stop_;
    UniqueHandle io_;
    UniqueHandle directory_;
    std::optional<FolderIdentity> identity_; // set by start, read-only afterwards
    std::atomic<bool> failed_{false};
    std::vector<DWORD> buffer_;
    OVERLAPPED overlapped_{};
    std::thread thread_;
};

FolderWatcher::FolderWatcher() = default;
FolderWatcher::~FolderWatcher() = default;

bool on_folder_event(FolderCallback& callback, FolderEvent event, std::chrono::steady_clock::time_point now)
{
    if (event == FolderEvent::error)
        return false;
    bool held_back = false;
    with_lock(callback.last_emit, [&](std::chrono::steady_clock::time_point& last) {
        if (now < last || now - last < THROTTLE_INTERVAL)
        {
            held_back = true;
            return;
        }
        last = now;
        try
        {
            callback.emit(FOLDER_CHANGED, config::json_string(callback.folder));
        }
        catch (...)
        {
            // A failed emission is ignored.
        }
    });
    return held_back;
}

Status watch_folder(FolderWatcher& watcher, const EmitFn& emit, std::string_view folder, std::wstring_view system_path)
{
    const std::wstring path(system_path);
    const auto now = folder_at(path);
    if (!now)
        return success();

    bool same = false;
    with_lock(watcher.watched_path,
              [&](std::optional<std::string>& watched) { same = watched && same_watch_path(*watched, folder); });
    if (same)
    {
        // A watch that failed, or one of a folder since replaced by another of
        // the same path, counts as none.
        bool alive = false;
        with_lock(watcher.active_watcher,
                  [&](std::unique_ptr<ChangeWatcher>& active) { alive = active && active->watches(now); });
        if (alive)
            return success();
    }

    auto callback = std::make_unique<FolderCallback>();
    callback->emit = emit;
    callback->folder = std::string(folder);
    callback->last_emit.value = std::chrono::steady_clock::now() - INITIAL_BACKDATING;

    auto created = ChangeWatcher::create(std::move(callback));
    if (!created)
        return fail(text::format("创建文件监听器失败: {}", {created.error()}));
    if (auto started = (*created)->start(path); !started)
        return fail(text::format("监听目录失败: {}", {started.error()}));

    // The previous watcher stops here, under the lock.
    with_lock(watcher.active_watcher, [&](std::unique_ptr<ChangeWatcher>& active) { active = std::move(*created); });
    with_lock(watcher.watched_path, [&](std::optional<std::string>& watched) { watched = std::string(folder); });
    return success();
}
} // namespace tidora::watcher
