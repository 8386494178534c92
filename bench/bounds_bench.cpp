// Main-thread time that window "main"'s bounds handler spends on a drag of
// 100 moves: each move handled on its own, as outside the system's move loop
// (every changed rectangle written at once), against the same moves inside
// the loop (kept in memory, written once when it ends), in one run. Times the
// handler calls only, not the moves themselves. Writes the configuration
// file of the prefix it runs in and puts its old bytes back afterwards.
//   bounds_bench [moves=100] [rounds=9]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_state.h"
#include "lib/bounds.h"

namespace
{
using namespace tidora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::optional<std::string> read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

shell::AppManifest manifest()
{
    shell::WindowDeclaration decl;
    decl.label = std::string(shell::MAIN_WINDOW);
    decl.title = "Tidora";
    decl.width = 476;
    decl.height = 680;
    decl.visible = false;
    decl.decorations = false;
    shell::AppManifest m;
    m.windows.push_back(std::move(decl));
    return m;
}

// One drag: `moves` moved events, bracketed by the loop's two events or not;
// the milliseconds spent in the handler.
double drag(shell::AppHandle& app, const shell::Window& window, HWND hwnd, int moves, bool in_loop, int round)
{
    using Kind = shell::WindowEventKind;
    double spent = 0;
    auto handle = [&](Kind kind) {
        const auto start = Clock::now();
        lib::handle_window_event(app, window, shell::WindowEvent{kind});
        spent += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    if (in_loop)
        handle(Kind::move_size_started);
    for (int i = 0; i < moves; ++i)
    {
        // A new rectangle every time, so every event outside the loop writes.
        SetWindowPos(hwnd, nullptr, 100 + i, 80 + round, 476, 680, SWP_NOZORDER | SWP_NOACTIVATE);
        handle(Kind::moved);
    }
    if (in_loop)
        handle(Kind::move_size_ended);
    return spent;
}
} // namespace

int main(int argc, char** argv)
{
    const int moves = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    const fs::path file = config::config_path();
    const std::optional<std::string> kept = read_file(file);

    std::vector<double> each, once;
    shell::Builder builder;
    builder.manage(std::make_shared<lib::AppState>(config::default_config_for(std::nullopt, std::nullopt, "C")));
    builder.setup([&](shell::AppHandle& app) -> Status {
        app.post([&, app]() mutable {
            const shell::Window window = *app.window(shell::MAIN_WINDOW);
            const HWND hwnd = *window.hwnd();
            for (int r = 0; r < rounds; ++r)
            {
                each.push_back(drag(app, window, hwnd, moves, false, 2 * r));
                once.push_back(drag(app, window, hwnd, moves, true, 2 * r + 1));
            }
            app.exit(0);
        });
        return success();
    });
    const Result<int> code = shell::run(std::move(builder), manifest());

    std::error_code ec;
    if (kept)
        std::ofstream(file, std::ios::binary | std::ios::trunc) << *kept;
    else
        fs::remove(file, ec);
    if (!code || each.empty())
    {
        std::printf("the application did not run: %s\n", code ? "no rounds" : code.error().c_str());
        return 1;
    }
    const double e = median(each), o = median(once);
    std::printf("%d moves, median of %d rounds: every move written %.2f ms, written once at the loop's end %.2f ms "
                "(ratio %.3f, %.1fx less)\n",
                moves, rounds, e, o, o / e, e / o);
    return 0;
}
