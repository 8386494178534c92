// Shared by the window-layer, set-up, bounds and tray tests: the application
// run with window "main" and the real command table, windows made by the
// tests, and guards for what the Wine prefix shares between test processes
// (the configuration file, the desktop shortcut).
#pragma once

#include "lib/app_state.h"
#include "lib/bounds.h"
#include "lib/commands.h"
#include "lib/config_commands.h"
#include "lib/layering.h"
#include "lib/rules/window_rules.h"
#include "lib/setup.h"
#include "lib/tray.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace tidora::test
{
namespace fs = std::filesystem;

// Held across processes for the whole test: ctest runs every test in a
// process of its own, several at a time, in one Wine prefix.
class NamedLock
{
  public:
    explicit NamedLock(const wchar_t* name) : handle_(CreateMutexW(nullptr, FALSE, name))
    {
        if (handle_)
        {
            DWORD waited = WaitForSingleObject(handle_.get(), 60000);
            owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        }
    }
    ~NamedLock()
    {
        if (owned_)
            ReleaseMutex(handle_.get());
    }
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

  private:
    win32::UniqueHandle handle_;
    bool owned_ = false;
};

inline std::string read_bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The prefix's configuration file, kept as found: restored at the end.
class ConfigFile
{
  public:
    ConfigFile() : lock_(L"Local\\TidoraTestConfigFile"), path_(config::config_path())
    {
        std::error_code ec;
        existed_ = fs::exists(path_, ec);
        if (existed_)
            bytes_ = read_bytes(path_);
        fs::create_directories(path_.parent_path(), ec);
    }
    ~ConfigFile()
    {
        std::error_code ec;
        fs::remove_all(temp(), ec);
        if (existed_)
            std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes_;
        else
            fs::remove(path_, ec);
    }

    const fs::path& path() const
    {
        return path_;
    }
    // The record the file holds now; none when it is missing or does not parse.
    std::optional<config::AppConfig> record() const
    {
        std::error_code ec;
        if (!fs::exists(path_, ec))
            return std::nullopt;
        auto parsed = config::parse_app_config(read_bytes(path_));
        if (!parsed)
            return std::nullopt;
        return *parsed;
    }
    void write(const config::AppConfig& record) const
    {
        ASSERT_TRUE(config::save_config(record).ok());
    }
    void remove() const
    {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    // The writer goes through "<file>.tmp": a folder of that name makes every
    // write fail and leaves the file as it is.
    void fail_writes() const
    {
        fs::create_directories(temp());
    }
    void allow_writes() const
    {
        std::error_code ec;
        fs::remove_all(temp(), ec);
    }

  private:
    fs::path temp() const
    {
        fs::path t = path_;
        t += L".tmp";
        return t;
    }
    NamedLock lock_;
    fs::path path_;
    bool existed_ = false;
    std::string bytes_;
};

inline config::AppConfig plain_config()
{
    config::AppConfig c = config::default_config_for(std::nullopt, std::nullopt, std::string("C:\\下载"));
    c.window_mode = config::WindowMode::pinned;
    return c;
}

// Window "main" as the program declares it (hidden, frameless, no taskbar
// button, 476 x 680 logical pixels) but without its smallest size, so tests
// can give it the rectangles the bounds rules are about.
inline shell::AppManifest panel_manifest()
{
    shell::WindowDeclaration decl;
    decl.label = "main";
    decl.title = "Tidora";
    decl.width = 476;
    decl.height = 680;
    decl.visible = false;
    decl.decorations = false;
    decl.transparent = true;
    decl.shadow = false;
    decl.skip_taskbar = true;
    shell::AppManifest manifest;
    manifest.windows.push_back(std::move(decl));
    return manifest;
}

// Runs the application (state, window "main", the real dispatcher) and hands
// `body` the handle once the loop runs; the body ends the run with exit.
// With `own_desktop`, the thread is bound to a desktop of its own meanwhile,
// so the "Progman" and "SHELLDLL_DefView" windows a test makes are seen by no
// other test process, and theirs not by this one.
inline Result<int> run_app(config::AppConfig loaded, std::function<void(shell::AppHandle&)> body,
                           bool own_desktop = true, config::ConfigFile store = {})
{
    auto run = [&]() -> Result<int> {
        shell::Builder builder;
        builder.manage(std::make_shared<lib::AppState>(std::move(loaded), std::move(store)));
        builder.invoke_handler(lib::invoke_handler);
        builder.setup([body](shell::AppHandle& app) -> Status {
            app.post([app, body]() mutable { body(app); });
            return success();
        });
        return shell::run(std::move(builder), panel_manifest());
    };
    if (!own_desktop)
        return run();
    // The calling thread runs it, not one of its own: under Wine, threads that
    // are still ending as the process ends (such a thread, and the one gtest
    // starts to watch it) now and then bring the process down at exit with a
    // segmentation fault.
    HDESK original = GetThreadDesktop(GetCurrentThreadId()); // not ours to close
    static std::atomic<int> counter{0};
    std::wstring name = L"TidoraTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    HDESK desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (!desktop)
        return fail("no desktop of its own: " + win32::last_error_text());
    if (!SetThreadDesktop(desktop))
    {
        Result<int> failed = fail("no desktop of its own: " + win32::last_error_text());
        CloseDesktop(desktop);
        return failed;
    }
    Result<int> code = run();
    // Both only succeed once the run has destroyed every window it made.
    SetThreadDesktop(original);
    CloseDesktop(desktop);
    return code;
}

inline lib::AppState& state_of(shell::AppHandle& app)
{
    return *app.state<lib::AppState>();
}

inline shell::Window main_window(shell::AppHandle& app)
{
    return *app.window(shell::MAIN_WINDOW);
}

inline HWND main_hwnd(shell::AppHandle& app)
{
    return *main_window(app).hwnd();
}

struct Answered
{
    bool ok = false;
    std::string text;
    int count = 0;
};

// One page call through the dispatcher, answered synchronously.
inline Answered invoke(shell::AppHandle& app, std::string name, nlohmann::json args = nlohmann::json::object())
{
    Answered out;
    shell::Call call;
    call.name = std::move(name);
    call.payload = std::move(args);
    call.responder = shell::Responder([&out](shell::Answer a) {
        out.ok = a.ok;
        out.text = std::move(a.json_or_text);
        ++out.count;
    });
    app.invoke(call);
    return out;
}

inline config::AppConfig memory_record(shell::AppHandle& app)
{
    lib::AppState& state = state_of(app);
    std::lock_guard lock(state.config_mutex);
    return state.config;
}

// Test windows of a class, top-level or child.
inline win32::UniqueHwnd make_window(const wchar_t* cls, HWND parent = nullptr)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = cls;
    RegisterClassW(&wc);
    DWORD style = parent ? WS_CHILD : WS_OVERLAPPEDWINDOW;
    return win32::UniqueHwnd(
        CreateWindowExW(0, cls, L"", style, 0, 0, 100, 100, parent, nullptr, GetModuleHandleW(nullptr), nullptr));
}

inline HWND owner_of(HWND hwnd)
{
    return reinterpret_cast<HWND>(GetWindowLongPtrW(hwnd, GWLP_HWNDPARENT));
}

inline bool is_topmost(HWND hwnd)
{
    return (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

inline bool is_resizable(HWND hwnd)
{
    return (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_THICKFRAME) != 0;
}

inline RECT rect_of(HWND hwnd)
{
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    return rect;
}
} // namespace tidora::test
