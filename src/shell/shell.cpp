/*
 * Creates the declared native windows, runs the main thread's message loop and carries events,
 * page calls and queued tasks through it. run() fills one AppCore, which the handles and both
 * window procedures share. Other threads hand over work with enqueue: the task goes into a locked
 * queue and a posted message makes the hidden message window drain it. Window messages become
 * window events on the same queue, so handlers run later and not inside the window procedure.
 * While a command runs, the queue waits and further calls are deferred. Exit arrives as a second
 * posted message, which runs the clean-ups, destroys the windows and ends the loop.
 */
#include "shell/shell.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <exception>
#include <map>
#include <mutex>

#include "win32/win32.h"

namespace tidora::shell
{
namespace
{
// Messages from WM_APP up are free for a program's own use. Only the message window acts on these
// two.
constexpr UINT WM_SHELL_DRAIN = WM_APP + 1; // run the queued tasks
constexpr UINT WM_SHELL_EXIT = WM_APP + 2;  // wParam: the exit code

constexpr wchar_t WINDOW_CLASS[] = L"TidoraWindow";
constexpr wchar_t MESSAGE_CLASS[] = L"TidoraShellMessages";
// Windows counts 96 DPI as a scale of 1.0, so logical sizes equal physical ones there.
constexpr UINT DEFAULT_DPI = 96;
constexpr WORD APP_ICON_ID = 32512;

// Looked up at run time: the executable's manifest declares no DPI awareness,
// and the newer functions are missing on older systems.
template <class F> F user32_function(const char* name) noexcept
{
    // user32 is already loaded, so no reference is taken or released. The result is null on a
    // system without the function, and callers must test for that.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

// Tries the newest interface first and falls back step by step. It must run before the process
// makes its first window, because the awareness mode is settled by then; run() therefore calls it
// first.
void make_process_per_monitor_dpi_aware() noexcept
{
    using SetContext = BOOL(WINAPI*)(HANDLE);
    if (auto set_context = user32_function<SetContext>("SetProcessDpiAwarenessContext"))
    {
        // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then V1.
        if (set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))) ||
            set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3))))
            return;
        if (GetLastError() == ERROR_ACCESS_DENIED) // already set for this process
            return;
    }
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll"))
    {
        using SetAwareness = HRESULT(WINAPI*)(int);
        // Only E_INVALIDARG goes on to the last fallback. An access-denied result also ends the
        // search, because it means that the awareness is already set.
        auto set_awareness =
            reinterpret_cast<SetAwareness>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        // PROCESS_PER_MONITOR_DPI_AWARE; shcore stays loaded for the process.
        if (set_awareness && set_awareness(2) != E_INVALIDARG)
            return;
    }
    // The oldest form: the process is aware of one system DPI, and Windows stretches its windows
    // on monitors with another.
    SetProcessDPIAware();
}

UINT system_dpi() noexcept
{
    using GetForSystem = UINT(WINAPI*)();
    if (auto get = user32_function<GetForSystem>("GetDpiForSystem"))
        if (UINT dpi = get())
            return dpi;
    // Without GetDpiForSystem, the screen's device context tells the horizontal DPI. A missing
    // context or a zero ends as 96, so callers can divide by or scale with the result.
    win32::WindowDc screen(nullptr);
    int dpi = screen.get() ? GetDeviceCaps(screen.get(), LOGPIXELSX) : 0;
    return dpi > 0 ? static_cast<UINT>(dpi) : DEFAULT_DPI;
}

UINT window_dpi(HWND hwnd) noexcept
{
    using GetForWindow = UINT(WINAPI*)(HWND);
    if (auto get = user32_function<GetForWindow>("GetDpiForWindow"))
        if (UINT dpi = get(hwnd))
            return dpi;
    // On systems without per-window DPI, the system value stands for all windows.
    return system_dpi();
}

double monitor_scale(HMONITOR monitor) noexcept
{
    // Looked up once, on the first call; a failed lookup is remembered too, and later calls go
    // straight to the system DPI.
    static const auto get_for_monitor = [] {
        using GetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
        HMODULE shcore = LoadLibraryW(L"shcore.dll"); // stays loaded for the process
        return shcore ? reinterpret_cast<GetDpiForMonitor>(
                            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                      : nullptr;
    }();
    UINT x = 0, y = 0;
    // 144 DPI gives 1.5.
    if (get_for_monitor && SUCCEEDED(get_for_monitor(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x)
        return x / double(DEFAULT_DPI);
    return system_dpi() / double(DEFAULT_DPI);
}

LONG scale(double logical, UINT dpi) noexcept
{
    // Rounds to the nearest pixel: 101 logical units at 120 DPI are 126.25 and give 126. Negative
    // positions work too, since the result is signed.
    return static_cast<LONG>(std::lround(logical * dpi / DEFAULT_DPI));
}

Theme system_theme() noexcept
{
    // Starts as 1, so when the value does not exist the theme counts as light.
    DWORD light = 1, size = sizeof light;
    RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                 L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return light ? Theme::light : Theme::dark;
}

std::string window_gone(std::string_view label)
{
    return text::format("window `{}` does not exist", {label});
}
} // namespace

// ---------------------------------------------------------------------------

struct Responder::Shared
{
    // This state is shared by the copies of one Responder, so an answer given through one copy
    // counts for all of them.
    Send send;
    std::atomic<bool> answered{false};
};

Responder::Responder(Send send) : shared_(std::make_shared<Shared>())
{
    shared_->send = std::move(send);
}

void Responder::resolve(std::string json) const
{
    // exchange lets only the first answer through, even when two threads answer at once; later
    // ones are dropped without an error. That makes it harmless for dispatch to reject a call that
    // its handler has already answered.
    if (shared_ && !shared_->answered.exchange(true) && shared_->send)
        shared_->send(Answer{true, std::move(json)});
}

void Responder::reject(std::string text) const
{
    // Uses the same flag as resolve, so a call gets either a result or an error, not both.
    if (shared_ && !shared_->answered.exchange(true) && shared_->send)
        shared_->send(Answer{false, std::move(text)});
}

bool Responder::answered() const noexcept
{
    return shared_ && shared_->answered.load();
}

// ---------------------------------------------------------------------------

struct Window::Record
{
    std::string label;
    WindowDeclaration declaration;
    HWND hwnd = nullptr; // null once destroyed
    bool ready = false;  // created and placed; events are delivered from now on
    WindowEventHandler handler;
    // Weak because the core owns the records through `windows`; a strong pointer back would keep
    // both alive.
    std::weak_ptr<AppCore> core;
};

namespace
{
// A failing listener, handler or clean-up must not stop the others.
void run_guarded(const std::function<void()>& task) noexcept
{
    try
    {
        task();
    }
    catch (...)
    {
    }
}
} // namespace

// The state of one running application. The queue fields are guarded by queue_mutex and the
// clean-up list by cleanup_mutex. Windows, listeners, deferred calls and the command flag have no
// lock and belong to the main thread.
struct AppCore : std::enable_shared_from_this<AppCore>
{
    AppManifest manifest;
    bool folder_picker = false;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
    SetupHook setup;
    InvokeHandler invoke_handler;
    std::shared_ptr<WebViewHost> host;

    HWND message_window = nullptr;
    // std::less<> allows a lookup by string_view without building a string first.
    std::map<std::string, std::shared_ptr<Window::Record>, std::less<>> windows;

    // Tasks queued from any thread, run in order by the main thread.
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    // Guarded by queue_mutex, like `queue` and `wake_posted`. False before the loop is ready and
    // again once it is ending.
    bool accepting = false;
    bool wake_posted = false; // a WM_SHELL_DRAIN is on its way

    std::map<ListenerId, EventListener> listeners;
    // Starts at 1 because listen returns 0 when there is no application.
    ListenerId next_listener = 1;

    // Commands run one at a time, each to its end: while one runs (even when
    // its body pumps messages, as ShellExecuteW and COM can), queued tasks
    // wait and further page calls are kept, in order, for after it.
    bool command_running = false;
    std::deque<Call> deferred_calls;

    // Held only while the list is changed or taken, not while clean-ups run, so a clean-up may
    // itself call add_cleanup without a deadlock.
    std::mutex cleanup_mutex;
    std::vector<std::function<void()>> cleanups;
    std::atomic<bool> cleaned_up{false};
    bool exiting = false;

    AppHandle handle()
    {
        // shared_from_this needs a core that a shared_ptr already owns; run() creates it that way.
        return AppHandle(shared_from_this());
    }

    // Callable from any thread. False means that the task was not taken and will not run, so the
    // caller must deal with it. One wake-up message serves however many tasks are waiting when it
    // arrives.
    bool enqueue(std::function<void()> task)
    {
        std::lock_guard lock(queue_mutex);
        if (!accepting || !message_window)
            return false;
        queue.push_back(std::move(task));
        if (!wake_posted)
        {
            // Posted with the lock held. Otherwise the main thread could drain and clear
            // wake_posted before it is set below; the flag would then stay true with no message on
            // its way, and later tasks would never wake the loop.
            if (!PostMessageW(message_window, WM_SHELL_DRAIN, 0, 0))
            {
                // The lock is still held, so the last task is the one just added.
                queue.pop_back();
                return false;
            }
            wake_posted = true;
        }
        return true;
    }

    // Takes tasks one at a time from the front and keeps a wake-up pending
    // while tasks remain, so a task that runs a message loop of its own (a
    // modal dialog) drains the rest in order. Runs at most what was queued on
    // entry, so window messages are not starved.
    void drain() noexcept
    {
        std::size_t budget = 0;
        {
            std::lock_guard lock(queue_mutex);
            // This wake-up is now used up. Clearing the flag before the early return below lets
            // the end of the command post a new one.
            wake_posted = false;
            if (command_running)
                return; // resumed when the command ends
            budget = queue.size();
        }
        for (; budget > 0; --budget)
        {
            std::function<void()> task;
            {
                std::lock_guard lock(queue_mutex);
                // A task that ran a message loop of its own may already have emptied the queue, so
                // the count taken on entry is only an upper limit.
                if (queue.empty())
                    return;
                task = std::move(queue.front());
                queue.pop_front();
                // Must come before the task runs: if the task pumps messages, this wake-up starts
                // a nested drain that takes the remaining tasks.
                if (!queue.empty() && !wake_posted)
                    wake_posted = PostMessageW(message_window, WM_SHELL_DRAIN, 0, 0) != FALSE;
            }
            // Runs without the lock, since a task may itself enqueue and std::mutex cannot be
            // locked twice by one thread.
            run_guarded(task);
        }
    }

    // After a command: wakes the queue if tasks waited for it.
    void resume_after_command() noexcept
    {
        // A wake-up that arrived during the command was used up by the early return in drain.
        // Without a new one, the waiting tasks would sit there until something else was queued.
        std::lock_guard lock(queue_mutex);
        if (!queue.empty() && !wake_posted && message_window)
            wake_posted = PostMessageW(message_window, WM_SHELL_DRAIN, 0, 0) != FALSE;
    }

    void deliver_event(const std::string& event, const std::string& payload)
    {
        // The page is told first, then the program's own listeners in the order of their ids.
        if (host)
            host->deliver_event(event, payload);
        // Because of the copy, a listener removed during delivery still gets this event, and one
        // added during it first gets the next.
        auto current = listeners; // a listener may unlisten while we iterate
        for (auto& [id, listener] : current)
            if (listener)
                listener(event, payload);
    }

    void run_cleanups() noexcept
    {
        // Several exit paths call this, and the exchange makes only the first of them do the work,
        // whichever thread it is on.
        if (cleaned_up.exchange(true))
            return;
        std::vector<std::function<void()>> todo;
        {
            std::lock_guard lock(cleanup_mutex);
            // Takes the whole list so that the clean-ups run without the lock, in the order they
            // were added. One added after this point is not run.
            todo.swap(cleanups);
        }
        for (auto& cleanup : todo)
            run_guarded(cleanup);
    }

    // Callable from any thread. Normally it only posts a message and returns, so the caller runs
    // on until the loop takes it. Being a message of its own and not a queued task, it also works
    // while a command holds the queue back.
    void request_exit(int code) noexcept
    {
        HWND target = nullptr;
        {
            std::lock_guard lock(queue_mutex);
            target = accepting ? message_window : nullptr;
        }
        if (target && PostMessageW(target, WM_SHELL_EXIT, static_cast<WPARAM>(code), 0))
            return;
        // No loop can take the message, so the clean-ups run on this thread and the process ends
        // at once. This path does not return.
        run_cleanups();
        ExitProcess(static_cast<UINT>(code));
    }

    // On the main thread, from the loop.
    void orderly_exit(int code) noexcept
    {
        // Several exit messages may be waiting, or one may arrive while a clean-up pumps messages;
        // only the first counts.
        if (exiting)
            return;
        exiting = true;
        {
            std::lock_guard lock(queue_mutex);
            // Closed before the clean-ups run, so that they cannot queue tasks that would never be
            // run. Tasks still waiting are dropped.
            accepting = false;
            queue.clear();
        }
        run_cleanups();
        destroy_windows();
        // Makes GetMessageW in run() return 0, with this code as the program's result.
        PostQuitMessage(code);
    }

    // Main thread; `exiting` must be set, so no destruction asks for an exit.
    void destroy_windows() noexcept
    {
        // DestroyWindow sends WM_DESTROY before it returns, and window_destroyed erases from
        // `windows`. Moving the map away first keeps this loop's iterators valid. It also means
        // that no `destroyed` event is queued for these windows.
        auto all = std::move(windows);
        windows.clear();
        for (auto& [label, record] : all)
        {
            if (HWND hwnd = record->hwnd)
                DestroyWindow(hwnd);
            // The handler may hold the window or the application; dropping it breaks that cycle.
            record->handler = nullptr;
        }
    }

    void queue_window_event(const std::shared_ptr<Window::Record>& record, WindowEvent event)
    {
        // Events of the creation itself are not the handler's business.
        if (!record->ready)
            return;
        // The task shares the record, so the event can still be handled after the window is gone.
        // Once the queue is closed, events are silently dropped.
        enqueue([record, event] {
            if (record->handler)
            {
                auto handler = record->handler; // the handler may replace itself
                handler(event);
            }
        });
    }

    Result<std::shared_ptr<Window::Record>> create_window(const WindowDeclaration& decl);
    void window_destroyed(Window::Record& record);
};

namespace
{
// Links a native window to its core and record. It travels through lpCreateParams, stays in the
// window's user data and is deleted at WM_NCDESTROY. The core pointer is plain, so windows must be
// destroyed before the core; run() sees to that.
struct WindowCreation
{
    AppCore* core;
    std::shared_ptr<Window::Record> record;
};

LRESULT handle_window_message(AppCore& core, const std::shared_ptr<Window::Record>& record, HWND hwnd, UINT msg,
                              WPARAM wparam, LPARAM lparam)
{
    const WindowDeclaration& decl = record->declaration;
    switch (msg)
    {
    case WM_NCCALCSIZE:
        // Frameless: the client area is the whole window, so no frame is drawn
        // even with a sizing border (kept for resizing from the page).
        if (!decl.decorations && wparam)
        {
            // Windows places a maximized window with its sizing frame outside the work area. With
            // an 8-pixel frame, a window from -8 to 1928 gets a client area from 0 to 1920;
            // without this, the page's edges would be cut off.
            if (IsZoomed(hwnd))
            {
                auto& rect = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0];
                int frame_x = GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
                // The padded border has only this one metric, used for both directions.
                int frame_y = GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
                rect.left += frame_x;
                rect.right -= frame_x;
                rect.top += frame_y;
                rect.bottom -= frame_y;
            }
            return 0;
        }
        break;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        UINT dpi = window_dpi(hwnd);
        DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
        DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
        // Turns a declared limit, in logical client units, into the outer pixels that Windows
        // expects. A width of 400 at 144 DPI gives 600, plus the frame if the window has
        // decorations.
        auto outer = [&](double w, double h) {
            RECT rect{0, 0, scale(w, dpi), scale(h, dpi)};
            if (decl.decorations)
                AdjustWindowRectEx(&rect, style, FALSE, ex_style);
            return POINT{rect.right - rect.left, rect.bottom - rect.top};
        };
        // A limit that is not declared goes in as 0 just to fill the call. Its result is not used,
        // so the system's own value stays for that direction.
        if (decl.min_width || decl.min_height)
        {
            POINT min = outer(decl.min_width.value_or(0), decl.min_height.value_or(0));
            if (decl.min_width)
                info->ptMinTrackSize.x = min.x;
            if (decl.min_height)
                info->ptMinTrackSize.y = min.y;
        }
        if (decl.max_width || decl.max_height)
        {
            POINT max = outer(decl.max_width.value_or(0), decl.max_height.value_or(0));
            if (decl.max_width)
                info->ptMaxTrackSize.x = max.x;
            if (decl.max_height)
                info->ptMaxTrackSize.y = max.y;
        }
        return 0;
    }
    case WM_ERASEBKGND:
        // The web view paints everything; a transparent window must not be
        // filled with a brush first.
        return 1;
    case WM_MOVE: {
        RECT rect;
        // Reports the corner of the whole window. The message's own coordinates are those of the
        // client area, which differ when there is a frame.
        if (GetWindowRect(hwnd, &rect))
        {
            WindowEvent event{WindowEventKind::moved};
            event.position = {rect.left, rect.top};
            core.queue_window_event(record, event);
        }
        break;
    }
    case WM_SIZE: {
        WindowEvent event{WindowEventKind::resized};
        event.size = {LOWORD(lparam), HIWORD(lparam)};
        core.queue_window_event(record, event);
        break;
    }
    case WM_ENTERSIZEMOVE:
        // Sent when the user starts to drag or resize the window; WM_EXITSIZEMOVE marks the end.
        core.queue_window_event(record, WindowEvent{WindowEventKind::move_size_started});
        break;
    case WM_EXITSIZEMOVE:
        core.queue_window_event(record, WindowEvent{WindowEventKind::move_size_ended});
        break;
    case WM_ACTIVATE: {
        // Activation, not keyboard focus: the focus moves into the web view's
        // own child window while the panel stays the active window.
        WindowEvent event{WindowEventKind::focused};
        event.focused = LOWORD(wparam) != WA_INACTIVE;
        core.queue_window_event(record, event);
        break;
    }
    case WM_DPICHANGED: {
        // The rectangle that Windows proposes for the new DPI. Using it keeps the window's
        // apparent size when it moves to a monitor with another scale.
        const RECT& suggested = *reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                     suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
        WindowEvent event{WindowEventKind::scale_factor_changed};
        event.scale_factor = LOWORD(wparam) / double(DEFAULT_DPI);
        event.size = {static_cast<std::uint32_t>(suggested.right - suggested.left),
                      static_cast<std::uint32_t>(suggested.bottom - suggested.top)};
        core.queue_window_event(record, event);
        return 0;
    }
    case WM_SETTINGCHANGE:
        // The parameter may be null, and other settings arrive through this message too. Only this
        // name stands for a change of the colours, and the theme is then read anew from the
        // registry.
        if (lparam && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet")
        {
            WindowEvent event{WindowEventKind::theme_changed};
            event.theme = system_theme();
            core.queue_window_event(record, event);
        }
        break;
    case WM_CLOSE:
        // Nothing of the program's own refuses a close: the window goes, and
        // with the last window the application.
        core.queue_window_event(record, WindowEvent{WindowEventKind::close_requested});
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        core.window_destroyed(*record);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Windows calls this directly, so no exception may leave it. One that is caught here falls back to
// the system's default handling of the message.
LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept
{
    try
    {
        if (msg == WM_NCCREATE)
        {
            auto* creation = static_cast<WindowCreation*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
            // Set here and not after CreateWindowExW returns, because more messages arrive before
            // that.
            creation->record->hwnd = hwnd;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation));
        }
        auto* creation = reinterpret_cast<WindowCreation*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        // WM_GETMINMAXINFO comes even before WM_NCCREATE, when nothing is attached yet. Such
        // messages get the default handling.
        if (!creation)
            return DefWindowProcW(hwnd, msg, wparam, lparam);
        // The last message a window gets. The pointer is cleared before the object is deleted, so
        // nothing can find it afterwards.
        if (msg == WM_NCDESTROY)
        {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            delete creation;
            return DefWindowProcW(hwnd, msg, wparam, lparam);
        }
        auto record = creation->record; // keeps the record alive through the message
        return handle_window_message(*creation->core, record, hwnd, msg, wparam, lparam);
    }
    catch (...)
    {
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

LRESULT CALLBACK message_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept
{
    try
    {
        // Here the user data is the core itself, not owned by the window. run() destroys the
        // message window before it lets go of the core.
        if (msg == WM_NCCREATE)
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
        auto* core = reinterpret_cast<AppCore*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (core && msg == WM_SHELL_DRAIN)
        {
            core->drain();
            return 0;
        }
        if (core && msg == WM_SHELL_EXIT)
        {
            core->orderly_exit(static_cast<int>(wparam));
            return 0;
        }
    }
    catch (...)
    {
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

Status register_classes(HINSTANCE instance)
{
    WNDCLASSEXW window_class{sizeof window_class};
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The executable's own icon; absent in test programs, which is fine.
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(APP_ICON_ID));
    window_class.lpszClassName = WINDOW_CLASS;
    // A class that is already registered is fine: it stays for the life of the process, so a
    // second run() finds it there.
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("failed to register the window class: " + win32::last_error_text());

    WNDCLASSEXW message_class{sizeof message_class};
    message_class.lpfnWndProc = message_proc;
    message_class.hInstance = instance;
    message_class.lpszClassName = MESSAGE_CLASS;
    if (!RegisterClassExW(&message_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("failed to register the window class: " + win32::last_error_text());
    return success();
}

DWORD window_style(const WindowDeclaration& decl) noexcept
{
    // WS_CLIPCHILDREN keeps the window from painting over the web view's child window. WS_SYSMENU
    // gives the window the system menu in which create_window greys out the close entry.
    DWORD style = WS_CLIPCHILDREN | WS_SYSMENU;
    style |= decl.decorations ? WS_OVERLAPPED | WS_CAPTION : WS_POPUP;
    if (decl.resizable)
        style |= WS_THICKFRAME;
    if (decl.maximizable)
        style |= WS_MAXIMIZEBOX;
    if (decl.minimizable)
        style |= WS_MINIMIZEBOX;
    return style;
}

DWORD window_ex_style(const WindowDeclaration& decl) noexcept
{
    DWORD ex_style = 0;
    // A tool window gets no taskbar button (and no Alt+Tab entry).
    if (decl.skip_taskbar)
        ex_style |= WS_EX_TOOLWINDOW;
    else
        ex_style |= WS_EX_APPWINDOW;
    if (decl.always_on_top)
        ex_style |= WS_EX_TOPMOST;
    if (!decl.focusable)
        ex_style |= WS_EX_NOACTIVATE;
    if (decl.no_redirection_bitmap)
        ex_style |= WS_EX_NOREDIRECTIONBITMAP;
    return ex_style;
}
} // namespace

// Creates the window hidden, corrects its size and place for the monitor it landed on, and only
// then shows and registers it. The declared width and height are logical client sizes, so the
// frame is added for decorated windows.
Result<std::shared_ptr<Window::Record>> AppCore::create_window(const WindowDeclaration& decl)
{
    auto title = win32::to_wide(decl.title);
    if (!title)
        return fail(text::format("failed to create window `{}`: {}", {decl.label, title.error()}));

    auto record = std::make_shared<Window::Record>();
    record->label = decl.label;
    record->declaration = decl;
    record->core = weak_from_this();

    // Sized for the system DPI first, then for the monitor the window landed on.
    UINT dpi = system_dpi();
    auto* creation = new WindowCreation{this, record};
    HWND hwnd =
        CreateWindowExW(window_ex_style(decl), WINDOW_CLASS, title->c_str(), window_style(decl),
                        decl.x ? scale(*decl.x, dpi) : 0, decl.y ? scale(*decl.y, dpi) : 0, scale(decl.width, dpi),
                        scale(decl.height, dpi), nullptr, nullptr, GetModuleHandleW(nullptr), creation);
    if (!hwnd)
    {
        std::string error = win32::last_error_text();
        if (!record->hwnd) // WM_NCCREATE never came, so nobody owns `creation`
            delete creation;
        return fail(text::format("failed to create window `{}`: {}", {decl.label, error}));
    }
    if (!decl.closable)
        EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);

    UINT actual = window_dpi(hwnd);
    // A declared 800 by 600 at 144 DPI becomes 1200 by 900 pixels of client area.
    PhysicalSize size = logical_to_physical(decl.width, decl.height, actual);
    RECT rect{0, 0, static_cast<LONG>(size.width), static_cast<LONG>(size.height)};
    if (decl.decorations)
        AdjustWindowRectEx(&rect, window_style(decl), FALSE, window_ex_style(decl));
    int x = decl.x ? scale(*decl.x, actual) : 0;
    int y = decl.y ? scale(*decl.y, actual) : 0;
    // Centring overrides a declared x and y and uses the work area, which leaves out the taskbar.
    // A window 800 pixels wide in a work area from 0 to 1920 gets x = 560. If the monitor cannot
    // be read, the position from above stays.
    if (decl.center)
    {
        MONITORINFO info{sizeof info};
        if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &info))
        {
            x = info.rcWork.left + (info.rcWork.right - info.rcWork.left - (rect.right - rect.left)) / 2;
            y = info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - (rect.bottom - rect.top)) / 2;
        }
    }
    // SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE again, so the frameless client area takes
    // effect.
    SetWindowPos(hwnd, nullptr, x, y, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);

    // Set after the placement, so the moves and sizes above are not reported, but before the
    // window is shown, so its activation is.
    record->ready = true;
    if (decl.visible)
    {
        // Maximized wins over the focus setting. SW_SHOWNA shows the window without activating it.
        int show = decl.maximized ? SW_SHOWMAXIMIZED : decl.focus ? SW_SHOW : SW_SHOWNA;
        ShowWindow(hwnd, show);
    }
    windows[record->label] = record;
    return record;
}

void AppCore::window_destroyed(Window::Record& record)
{
    // From here on, Window::hwnd fails and AppHandle::window no longer finds this window.
    record.hwnd = nullptr;
    // The entry must be this very record. During destroy_windows the map is already empty, and
    // then nothing is queued.
    auto it = windows.find(record.label);
    if (it != windows.end() && it->second.get() == &record)
    {
        // Keeps the record alive: erasing the entry may drop the last other reference, while
        // `destroyed` has yet to be delivered.
        auto keep = it->second;
        windows.erase(it);
        // Queued ahead of the task that clears the handler. The queue keeps its order, so the
        // handler still sees this last event.
        queue_window_event(keep, WindowEvent{WindowEventKind::destroyed});
        // A handler that holds the application or the window would otherwise
        // keep both alive for ever.
        if (!enqueue([keep] { keep->handler = nullptr; }))
            keep->handler = nullptr;
    }
    // The last window closed ends the application with code 0.
    if (windows.empty() && !exiting)
        request_exit(0);
}

// ---------------------------------------------------------------------------

const std::string& Window::label() const noexcept
{
    // A static empty string, so that the returned reference stays valid for a Window without a
    // record.
    static const std::string none;
    return record_ ? record_->label : none;
}

Result<HWND> Window::hwnd() const
{
    // The operations on the native window go through here first, so one on a destroyed window
    // returns an error and does not reach Win32 with a stale handle.
    if (!record_ || !record_->hwnd)
        return fail(window_gone(label()));
    return record_->hwnd;
}

Status Window::show() const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    // The result is not tested because ShowWindow returns whether the window was visible before,
    // not whether the call worked.
    ShowWindow(*h, record_->declaration.focus ? SW_SHOW : SW_SHOWNA);
    return success();
}

Status Window::set_focus() const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    // A minimized window must be restored first; bringing it to the foreground alone would leave
    // it minimized.
    if (IsIconic(*h))
        ShowWindow(*h, SW_RESTORE);
    // Windows may refuse this when another program has the foreground, so failure is an ordinary
    // outcome here.
    if (!SetForegroundWindow(*h))
        return fail("failed to focus the window");
    return success();
}

Status Window::set_resizable(bool resizable) const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    LONG_PTR style = GetWindowLongPtrW(*h, GWL_STYLE);
    LONG_PTR wanted = resizable ? style | WS_THICKFRAME : style & ~LONG_PTR(WS_THICKFRAME);
    if (wanted != style)
    {
        // SetWindowLongPtrW returns the old value, and 0 may be a valid one. Clearing the last
        // error first is the only way to tell that from a failure.
        SetLastError(0);
        if (!SetWindowLongPtrW(*h, GWL_STYLE, wanted) && GetLastError())
            return fail(win32::last_error_text());
        // A changed frame style takes effect only after SWP_FRAMECHANGED. The other flags leave
        // size, place, order and activation alone.
        SetWindowPos(*h, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    record_->declaration.resizable = resizable;
    return success();
}

Status Window::set_always_on_top(bool on_top) const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    // The topmost state is set through the window order, so SWP_NOZORDER must not be among these
    // flags.
    if (!SetWindowPos(*h, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
        return fail(win32::last_error_text());
    return success();
}

Status Window::set_size(PhysicalSize size) const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    // Sets the outer size: with decorations, the frame is part of it, unlike the declared width
    // and height.
    if (!SetWindowPos(*h, nullptr, 0, 0, static_cast<int>(size.width), static_cast<int>(size.height),
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
        return fail(win32::last_error_text());
    return success();
}

Status Window::set_position(PhysicalPosition position) const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    if (!SetWindowPos(*h, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
        return fail(win32::last_error_text());
    return success();
}

Result<std::optional<Monitor>> Window::primary_monitor() const
{
    // The primary monitor's top left corner is the origin of the screen coordinates, so the point
    // 0,0 lies on it. No monitor at all gives an empty result, not an error.
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL);
    if (!monitor)
        return std::optional<Monitor>{};
    MONITORINFO info{sizeof info};
    if (!GetMonitorInfoW(monitor, &info))
        return fail(win32::last_error_text());
    Monitor result;
    // The whole monitor in physical pixels, taskbar included.
    result.size = {static_cast<std::uint32_t>(info.rcMonitor.right - info.rcMonitor.left),
                   static_cast<std::uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top)};
    result.position = {info.rcMonitor.left, info.rcMonitor.top};
    result.scale_factor = monitor_scale(monitor);
    return std::optional<Monitor>{result};
}

Status Window::set_acrylic_background(std::uint32_t gradient_color) const
{
    auto h = hwnd();
    if (!h)
        return fail(h.error());
    win32::set_acrylic_background(*h, gradient_color);
    // Only the main window has the web view, so the host hears of the colour only for that label.
    // The core may be gone already, hence the lock on the weak pointer.
    if (auto core = record_->core.lock(); core && core->host && record_->label == MAIN_WINDOW)
        core->host->acrylic_background_changed(gradient_color);
    return success();
}

void Window::on_window_event(WindowEventHandler handler) const
{
    // Replaces an earlier handler. The field has no lock and is read by tasks on the main thread,
    // so set it there.
    if (record_)
        record_->handler = std::move(handler);
}

// ---------------------------------------------------------------------------

Status AppHandle::emit(std::string_view event, std::string payload_json) const
{
    if (!core_)
        return fail("the application is not running");
    // A strong pointer in a task would let the core's own queue keep the core alive. Success below
    // means that the event was queued, not that listeners have seen it.
    std::weak_ptr<AppCore> weak = core_;
    bool queued = core_->enqueue([weak, event = std::string(event), payload = std::move(payload_json)] {
        if (auto core = weak.lock())
            core->deliver_event(event, payload);
    });
    if (!queued)
        return fail("the application is not running");
    return success();
}

bool AppHandle::post(std::function<void()> task) const
{
    return core_ && core_->enqueue(std::move(task));
}

void AppHandle::exit(int code) const
{
    if (core_)
        core_->request_exit(code);
    else
        ExitProcess(static_cast<UINT>(code));
}

void AppHandle::add_cleanup(std::function<void()> cleanup) const
{
    if (!core_)
        return;
    std::lock_guard lock(core_->cleanup_mutex);
    core_->cleanups.push_back(std::move(cleanup));
}

std::optional<Window> AppHandle::window(std::string_view label) const
{
    if (!core_)
        return std::nullopt;
    // This map has no lock, so look up windows on the main thread.
    auto it = core_->windows.find(label);
    if (it == core_->windows.end() || !it->second->hwnd)
        return std::nullopt;
    return Window(it->second);
}

const std::optional<RgbaImage>& AppHandle::default_window_icon() const
{
    return manifest().default_window_icon;
}

const AppManifest& AppHandle::manifest() const
{
    // Gives callers without an application a valid reference with default values.
    static const AppManifest empty;
    return core_ ? core_->manifest : empty;
}

bool AppHandle::folder_picker_enabled() const
{
    return core_ && core_->folder_picker;
}

void* AppHandle::state_ptr(std::type_index type) const
{
    if (!core_)
        return nullptr;
    for (auto& [t, state] : core_->states)
        if (t == type)
            return state.get();
    return nullptr;
}

void AppHandle::invoke(Call& call) const
{
    // A command may pump messages, and a page call may then arrive in the middle of it. Such a
    // call is copied, since the caller's object may not last, and answered after the current
    // command.
    if (core_ && core_->command_running)
    {
        core_->deferred_calls.push_back(call);
        return;
    }
    if (core_)
        core_->command_running = true;
    dispatch(call);
    // The flag stays set meanwhile, so a call that arrives during a deferred one joins the end of
    // this list and is handled by the same loop, not by a nested one.
    while (core_ && !core_->deferred_calls.empty())
    {
        Call next = std::move(core_->deferred_calls.front());
        core_->deferred_calls.pop_front();
        dispatch(next);
    }
    if (core_)
    {
        // Cleared before the queue is woken, because drain returns at once while it is set.
        core_->command_running = false;
        core_->resume_after_command();
    }
}

void AppHandle::dispatch(Call& call) const
{
    bool handled = false;
    try
    {
        // A copy of the handle keeps the core alive while the handler runs. An exception becomes a
        // rejection below, so that the page gets an answer and invoke goes on to clear its flag.
        AppHandle self = *this;
        handled = core_ && core_->invoke_handler && core_->invoke_handler(call, self);
    }
    catch (const std::exception& e)
    {
        call.responder.reject(e.what());
        return;
    }
    catch (...)
    {
        call.responder.reject("command failed");
        return;
    }
    // The handler returns false for a name it does not know. A handler that returns true has taken
    // over the duty to answer, now or later.
    if (!handled)
        call.responder.reject(text::format(COMMAND_NOT_FOUND, {call.name}));
}

ListenerId AppHandle::listen(EventListener listener) const
{
    if (!core_)
        return 0;
    ListenerId id = core_->next_listener++;
    core_->listeners.emplace(id, std::move(listener));
    return id;
}

void AppHandle::unlisten(ListenerId id) const
{
    // An unknown or already removed id does nothing.
    if (core_)
        core_->listeners.erase(id);
}

// ---------------------------------------------------------------------------

Builder& Builder::folder_picker()
{
    folder_picker_ = true;
    return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> state)
{
    // One state per type: a second one of the same type replaces the first, so state_ptr finds the
    // latest.
    for (auto& [t, s] : states_)
        if (t == type)
        {
            s = std::move(state);
            return *this;
        }
    states_.emplace_back(type, std::move(state));
    return *this;
}

Builder& Builder::setup(SetupHook hook)
{
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler)
{
    invoke_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::web_view_host(std::shared_ptr<WebViewHost> host)
{
    host_ = std::move(host);
    return *this;
}

PhysicalSize logical_to_physical(double width, double height, std::uint32_t dpi) noexcept
{
    // Rounds each side on its own to the nearest pixel: 333 at 120 DPI is 416.25 and gives 416.
    return {static_cast<std::uint32_t>(std::lround(width * dpi / DEFAULT_DPI)),
            static_cast<std::uint32_t>(std::lround(height * dpi / DEFAULT_DPI))};
}

// Runs the whole application on the calling thread, which becomes the main thread, and returns
// when the loop ends. A failure on the way stops what was already started, runs the clean-ups and
// returns the error.
Result<int> run(Builder builder, AppManifest manifest)
{
    make_process_per_monitor_dpi_aware();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (auto registered = register_classes(instance); !registered)
        return fail(registered.error());

    auto core = std::make_shared<AppCore>();
    core->manifest = std::move(manifest);
    core->folder_picker = builder.folder_picker_;
    core->states = std::move(builder.states_);
    core->setup = std::move(builder.setup_);
    core->invoke_handler = std::move(builder.invoke_handler_);
    core->host = std::move(builder.host_);

    // HWND_MESSAGE makes a window that is not shown and only receives messages. The core goes in
    // as a plain pointer.
    core->message_window =
        CreateWindowExW(0, MESSAGE_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, core.get());
    if (!core->message_window)
        return fail("failed to create the shell's message window: " + win32::last_error_text());
    // Declared after `core`, so it is destroyed before this function's reference to the core goes.
    win32::UniqueHwnd message_window(core->message_window);
    {
        std::lock_guard lock(core->queue_mutex);
        core->accepting = true;
    }
    // Whatever way run() leaves, nothing may be queued to a dead loop, and
    // windows that still exist go before the core does.
    auto stop = [&core] {
        {
            std::lock_guard lock(core->queue_mutex);
            core->accepting = false;
            core->queue.clear();
        }
        // Must be set before the windows go. Otherwise the last one would ask for an exit, and as
        // the queue no longer accepts tasks, request_exit would end the process right here.
        core->exiting = true;
        core->destroy_windows();
        // The host holds the core (a cycle otherwise) and its web view's COM
        // objects, which must be released while the caller's apartment lasts.
        core->host.reset();
    };

    // The loop is ready: the declared windows first, then the host, then set-up.
    for (const WindowDeclaration& decl : core->manifest.windows)
    {
        if (!decl.create)
            continue;
        auto created = core->create_window(decl);
        if (!created)
        {
            stop();
            core->run_cleanups();
            return fail(created.error());
        }
    }
    AppHandle app = core->handle();
    if (core->host)
    {
        // The host attaches to the main window, so that one must be declared and created by now.
        auto main = app.window(MAIN_WINDOW);
        if (!main)
        {
            stop();
            core->run_cleanups();
            return fail(window_gone(MAIN_WINDOW));
        }
        if (auto attached = core->host->attach(app, *main); !attached)
        {
            stop();
            core->run_cleanups();
            return fail(attached.error());
        }
    }
    if (core->setup)
    {
        // Starts as a failure, so only a hook that returns success lets the loop start.
        Status set_up = Status::failure("set-up failed");
        try
        {
            set_up = core->setup(app);
        }
        catch (const std::exception& e)
        {
            set_up = fail(std::string("set-up failed: ") + e.what());
        }
        if (!set_up)
        {
            stop();
            core->run_cleanups();
            return fail(set_up.error());
        }
    }

    MSG msg;
    int code = 0;
    for (;;)
    {
        // GetMessageW has three outcomes: 0 for WM_QUIT, -1 for an error and anything else for a
        // message. Testing it as a plain bool would take the error for a message.
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0)
        {
            code = static_cast<int>(msg.wParam);
            break;
        }
        if (got == -1)
        {
            // Read before stop(), whose own Win32 calls may overwrite the last error.
            std::string error = win32::last_error_text();
            stop();
            core->run_cleanups();
            return fail("the message loop failed: " + error);
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // After orderly_exit the windows are gone and the clean-ups have run, so these calls mainly
    // release the host. If WM_QUIT came another way, they do all of that work.
    stop();
    core->run_cleanups();
    return code;
}
} // namespace tidora::shell
