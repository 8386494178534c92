#include "shell/app.h"

#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <mutex>

#include "shell/dpi.h"
#include "shell/window_record.h"
#include "win32/win32.h"

namespace tidora::shell
{
namespace
{
constexpr UINT WM_SHELL_DRAIN = WM_APP + 1; // run the queued tasks
constexpr UINT WM_SHELL_EXIT = WM_APP + 2;  // wParam: the exit code

constexpr wchar_t MESSAGE_CLASS[] = L"TidoraShellMessages";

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

struct AppCore final : WindowOwner, std::enable_shared_from_this<AppCore>
{
    AppManifest manifest;
    bool folder_picker = false;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
    SetupHook setup;
    InvokeHandler invoke_handler;
    std::shared_ptr<WebViewHost> host;

    HWND message_window = nullptr;
    std::map<std::string, std::shared_ptr<Window::Record>, std::less<>> windows;

    // Tasks queued from any thread, run in order by the main thread.
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    bool accepting = false;
    bool wake_posted = false; // a WM_SHELL_DRAIN is on its way

    std::map<ListenerId, EventListener> listeners;
    ListenerId next_listener = 1;

    // Commands run one at a time, each to its end: while one runs (even when
    // its body pumps messages, as ShellExecuteW and COM can), queued tasks
    // wait and further page calls are kept, in order, for after it.
    bool command_running = false;
    std::deque<Call> deferred_calls;

    std::mutex cleanup_mutex;
    std::vector<std::function<void()>> cleanups;
    std::atomic<bool> cleaned_up{false};
    bool exiting = false;

    AppHandle handle()
    {
        return AppHandle(shared_from_this());
    }

    bool enqueue(std::function<void()> task)
    {
        std::lock_guard lock(queue_mutex);
        if (!accepting || !message_window)
            return false;
        queue.push_back(std::move(task));
        if (!wake_posted)
        {
            if (!PostMessageW(message_window, WM_SHELL_DRAIN, 0, 0))
            {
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
                if (queue.empty())
                    return;
                task = std::move(queue.front());
                queue.pop_front();
                if (!queue.empty() && !wake_posted)
                    wake_posted = PostMessageW(message_window, WM_SHELL_DRAIN, 0, 0) != FALSE;
            }
            run_guarded(task);
        }
    }

    // After a command: wakes the queue if tasks waited for it.
    void resume_after_command() noexcept
    {
        std::lock_guard lock(queue_mutex);
        if (!queue.empty() && !wake_posted && message_window)
            wake_posted = PostMessageW(message_window, WM_SHELL_DRAIN, 0, 0) != FALSE;
    }

    void deliver_event(const std::string& event, const std::string& payload)
    {
        if (host)
            host->deliver_event(event, payload);
        auto current = listeners; // a listener may unlisten while we iterate
        for (auto& [id, listener] : current)
            if (listener)
                listener(event, payload);
    }

    void run_cleanups() noexcept
    {
        if (cleaned_up.exchange(true))
            return;
        std::vector<std::function<void()>> todo;
        {
            std::lock_guard lock(cleanup_mutex);
            todo.swap(cleanups);
        }
        for (auto& cleanup : todo)
            run_guarded(cleanup);
    }

    void request_exit(int code) noexcept
    {
        HWND target = nullptr;
        {
            std::lock_guard lock(queue_mutex);
            target = accepting ? message_window : nullptr;
        }
        if (target && PostMessageW(target, WM_SHELL_EXIT, static_cast<WPARAM>(code), 0))
            return;
        run_cleanups();
        ExitProcess(static_cast<UINT>(code));
    }

    // On the main thread, from the loop.
    void orderly_exit(int code) noexcept
    {
        if (exiting)
            return;
        exiting = true;
        {
            std::lock_guard lock(queue_mutex);
            accepting = false;
            queue.clear();
        }
        run_cleanups();
        destroy_windows();
        PostQuitMessage(code);
    }

    // Main thread; `exiting` must be set, so no destruction asks for an exit.
    void destroy_windows() noexcept
    {
        auto all = std::move(windows);
        windows.clear();
        for (auto& [label, record] : all)
        {
            if (HWND hwnd = record->hwnd)
                DestroyWindow(hwnd);
            record->handler = nullptr;
        }
    }

    void window_event(const std::shared_ptr<Window::Record>& record, const WindowEvent& event) override
    {
        // Events of the creation itself are not the handler's business.
        if (!record->ready)
            return;
        enqueue([record, event] {
            if (record->handler)
            {
                auto handler = record->handler; // the handler may replace itself
                handler(event);
            }
        });
    }

    void window_destroyed(Window::Record& record) override;

    void acrylic_background_changed(const Window::Record& record, std::uint32_t gradient_color) override
    {
        if (host && record.label == MAIN_WINDOW)
            host->acrylic_background_changed(gradient_color);
    }

    Status create_window(const WindowDeclaration& decl)
    {
        auto created = shell::create_window(shared_from_this(), decl);
        if (!created)
            return fail(created.error());
        windows[(*created)->label] = *created;
        return success();
    }
};

void AppCore::window_destroyed(Window::Record& record)
{
    auto it = windows.find(record.label);
    if (it != windows.end() && it->second.get() == &record)
    {
        auto keep = it->second;
        windows.erase(it);
        window_event(keep, WindowEvent{WindowEventKind::destroyed});
        // A handler that holds the application or the window would otherwise
        // keep both alive for ever.
        if (!enqueue([keep] { keep->handler = nullptr; }))
            keep->handler = nullptr;
    }
    // The last window closed ends the application with code 0.
    if (windows.empty() && !exiting)
        request_exit(0);
}

namespace
{
LRESULT CALLBACK message_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept
{
    try
    {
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

Status register_message_class(HINSTANCE instance)
{
    WNDCLASSEXW message_class{sizeof message_class};
    message_class.lpfnWndProc = message_proc;
    message_class.hInstance = instance;
    message_class.lpszClassName = MESSAGE_CLASS;
    if (!RegisterClassExW(&message_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("failed to register the window class: " + win32::last_error_text());
    return success();
}
} // namespace

// ---------------------------------------------------------------------------

Status AppHandle::emit(std::string_view event, std::string payload_json) const
{
    if (!core_)
        return fail("the application is not running");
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
    if (core_ && core_->command_running)
    {
        core_->deferred_calls.push_back(call);
        return;
    }
    if (core_)
        core_->command_running = true;
    dispatch(call);
    while (core_ && !core_->deferred_calls.empty())
    {
        Call next = std::move(core_->deferred_calls.front());
        core_->deferred_calls.pop_front();
        dispatch(next);
    }
    if (core_)
    {
        core_->command_running = false;
        core_->resume_after_command();
    }
}

void AppHandle::dispatch(Call& call) const
{
    bool handled = false;
    try
    {
        AppHandle self = *this;
        handled = core_ && core_->invoke_handler && core_->invoke_handler(call, self);
    }
    catch (...)
    {
        // A dispatcher that let a throw through: the system's words, never
        // an exception's English text.
        call.responder.reject(win32::current_exception_text());
        return;
    }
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

Result<int> run(Builder builder, AppManifest manifest)
{
    make_process_per_monitor_dpi_aware();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (auto registered = register_window_class(instance); !registered)
        return fail(registered.error());
    if (auto registered = register_message_class(instance); !registered)
        return fail(registered.error());

    auto core = std::make_shared<AppCore>();
    core->manifest = std::move(manifest);
    core->folder_picker = builder.folder_picker_;
    core->states = std::move(builder.states_);
    core->setup = std::move(builder.setup_);
    core->invoke_handler = std::move(builder.invoke_handler_);
    core->host = std::move(builder.host_);

    core->message_window =
        CreateWindowExW(0, MESSAGE_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, core.get());
    if (!core->message_window)
        return fail("failed to create the shell's message window: " + win32::last_error_text());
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
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0)
        {
            code = static_cast<int>(msg.wParam);
            break;
        }
        if (got == -1)
        {
            std::string error = win32::last_error_text();
            stop();
            core->run_cleanups();
            return fail("the message loop failed: " + error);
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    stop();
    core->run_cleanups();
    return code;
}
} // namespace tidora::shell
