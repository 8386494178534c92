// Starts the application as Tidora.exe assembles it, then, once the loop
// runs, sends it exit_app the way the page would. Prints the answer and the
// clean-up to stdout; the process's exit code is the loop's.
#include <windows.h>

#include <string>

#include "lib/rules/window_rules.h"
#include "lib/setup.h"
#include "lib/startup.h"
#include "manifest/manifest.h"
#include "win32/win32.h"

namespace
{
void print(std::string line)
{
    line += "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}
} // namespace

int wmain()
{
    using namespace tidora;
    const win32::ComApartment apartment(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE); // as Tidora.exe's
    config::ConfigFile file;
    config::AppConfig loaded = file.load();
    lib::SetupValues values = lib::setup_values(loaded);
    shell::Builder builder = lib::build_app(std::move(loaded), std::move(file));
    builder.setup([values](shell::AppHandle& app) -> Status {
        Status set_up = lib::setup_app(app, values);
        app.add_cleanup([] { print("clean-up"); });
        app.post([app]() mutable {
            shell::Call call;
            call.name = "exit_app";
            call.responder = shell::Responder(
                [](shell::Answer answer) { print((answer.ok ? "ok " : "err ") + answer.json_or_text); });
            app.invoke(call);
            print("returned");
        });
        return set_up;
    });
    auto code = shell::run(std::move(builder), manifest::build_app_context(manifest::embedded_assets()));
    if (!code)
    {
        print("run failed: " + code.error());
        return 1;
    }
    ExitProcess(static_cast<UINT>(*code));
}
