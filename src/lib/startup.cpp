#include "lib/startup.h"

#include <memory>

#include "lib/app_state.h"
#include "lib/commands.h"
#include "lib/frontend.h"
#include "lib/rules/window_rules.h"
#include "lib/setup.h"
#include "manifest/manifest.h"
#include "shell/webview.h"
#include "win32/win32.h"

namespace tidora::lib
{
namespace
{
// Running the application failed: a GUI program has no console, so the text
// goes to whatever standard error the starter gave it and to the debugger.
[[noreturn]] void fatal(std::string_view error)
{
    std::string message = text::format("error while running tidora application: {}", {error});
    win32::write_standard_error(message);
    if (auto wide = text::utf8_to_wide(message)) // a NUL in the text must not end us another way
        OutputDebugStringW(wide->c_str());
    ExitProcess(1);
}

int run_application(config::AppConfig loaded, config::ConfigFile file, const Frontend& frontend)
{
    shell::Builder builder = build_app(std::move(loaded), std::move(file));
    if (frontend.make_host)
        builder.web_view_host(frontend.make_host());
    // The page's files are moved into the manifest, once.
    shell::AppManifest manifest =
        manifest::build_app_context(frontend.assets ? frontend.assets() : manifest::embedded_assets());
    auto code = shell::run(std::move(builder), std::move(manifest));
    if (!code)
        fatal(code.error());
    return *code;
}
} // namespace

shell::Builder build_app(config::AppConfig loaded, config::ConfigFile file)
{
    SetupValues values = setup_values(loaded);
    shell::Builder builder;
    builder.folder_picker();
    builder.manage(std::make_shared<AppState>(std::move(loaded), std::move(file)));
    builder.setup([values](shell::AppHandle& app) { return setup_app(app, values); });
    builder.invoke_handler(invoke_handler);
    return builder;
}

void entry_main()
{
    run();
}

void run()
{
    run(Frontend{shell::make_webview2_host, {}});
}

void run(const Frontend& frontend)
{
    // Nothing may read or write a file before this check: a second instance
    // must leave the configuration untouched.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, SINGLE_INSTANCE_MUTEX.data());
    if (!mutex || mutex == INVALID_HANDLE_VALUE)
        ExitProcess(0);
    if (GetLastError() == ERROR_ALREADY_EXISTS)
    {
        // FindWindowW finds hidden windows too; both results are ignored.
        if (HWND running = FindWindowW(nullptr, MAIN_WINDOW_TITLE.data()))
        {
            ShowWindow(running, SW_SHOW);
            SetForegroundWindow(running);
        }
        ExitProcess(0);
    }
    // The mutex handle stays open for the life of the process on purpose: the
    // system releases it when the process ends.
    int code = 0;
    {
        // The UI thread's apartment, for the life of the loop: WebView2 must be
        // created and called from an STA, and ShellExecuteW, SHGetFileInfoW,
        // shell links and the folder dialog expect COM on their thread. Not
        // OleInitialize: no window of ours is an OLE drop target or uses the
        // OLE clipboard (the page's file drops come through the web view), and
        // the shell calls want OLE1 DDE off.
        const win32::ComApartment apartment(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        if (FAILED(apartment.result()))
            fatal(text::format("failed to enter the UI thread's COM apartment: {}",
                               {win32::hresult_text(apartment.result())}));
        config::ConfigFile file;
        config::AppConfig loaded = file.load();
        code = run_application(std::move(loaded), std::move(file), frontend);
    }
    ExitProcess(static_cast<UINT>(code));
}
} // namespace tidora::lib
