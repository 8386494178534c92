// Window layer, set-up, bounds and the configuration commands, on Wine's null
// display driver with the desktop shell windows each test makes itself.
#include "window_support.h"

#include <cmath>
#include <limits>

#include <knownfolders.h>

namespace
{
using namespace tidora;
using namespace tidora::test;
using config::WindowMode;
using nlohmann::json;

// ---------------------------------------------------------------------------
// Pure rules

TEST(CommandTable, HoldsAllSixteenInTableOrder)
{
    // Whole vectors are compared, so a missing, added or moved command fails the test just as a
    // misspelt one does.
    const std::vector<std::string_view> expected = {
        "get_config",         "get_autostart",           "set_window_mode",  "save_window_bounds",
        "list_folder",        "refresh_icons",           "drop_files",       "open_item",
        "reveal_in_explorer", "open_folder_in_explorer", "rename_file_item", "delete_file_item",
        "save_app_config",    "set_autostart",           "show_main_window", "exit_app",
    };
    EXPECT_EQ(lib::command_names(), expected);
}

TEST(TrayMenuItems, FourEnabledItemsWithoutAccelerators)
{
    auto items = lib::tray_menu_items();
    // Stops here on another count, because the loop below indexes the items up to 3.
    ASSERT_EQ(items.size(), 4u);
    const char* ids[] = {"show", "reset_pos", "toggle_mode", "quit"};
    const char* texts[] = {"显示 / 聚焦Tidora", "重置窗口位置", "切换桌面层 / 置顶", "退出Tidora"};
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(items[i].id, ids[i]);
        EXPECT_EQ(items[i].text, texts[i]);
        EXPECT_TRUE(items[i].enabled);
        EXPECT_FALSE(items[i].accelerator.has_value());
    }
    // The payload is JSON text, so the mode's name arrives with its quotes.
    auto [event, payload] = lib::window_mode_event_payload(lib::WINDOW_MODE_CHANGED, WindowMode::desktop);
    EXPECT_EQ(event, "window-mode-changed");
    EXPECT_EQ(payload, "\"desktop\"");
    EXPECT_EQ(lib::window_mode_event_payload(lib::WINDOW_MODE_CHANGED, WindowMode::pinned).second, "\"pinned\"");
}

// ---------------------------------------------------------------------------
// The layer

TEST(WindowMode, DesktopOwnerFollowsTheShellWindowsThatExist)
{
    // The arrangements of desktop windows the lookup can meet. run_app gives the thread a desktop
    // of its own here, so the lookup finds just the windows each case makes.
    enum class Shell
    {
        none,
        progman_alone,
        view_under_progman, // plus a second host that must not be chosen
        view_under_worker,
    };
    auto code = run_app(plain_config(), [](shell::AppHandle& app) {
        shell::Window window = main_window(app);
        HWND main = main_hwnd(app);
        // A neutral owner that takes window "main" over between the cases, while their shell
        // windows are being destroyed.
        win32::UniqueHwnd other = make_window(L"TidoraTestOther");
        for (Shell shell_case :
             {Shell::none, Shell::progman_alone, Shell::view_under_progman, Shell::view_under_worker})
        {
            SCOPED_TRACE(static_cast<int>(shell_case));
            // From the pinned layer: no owner, topmost. (Wine keeps an owned
            // window topmost whatever it is told, so the owner comes last.)
            SetWindowLongPtrW(main, GWLP_HWNDPARENT, 0);
            ASSERT_TRUE(window.set_always_on_top(true).ok());
            // Made anew in each turn and destroyed in reverse order at its end, so a child view
            // goes before the window that holds it.
            win32::UniqueHwnd progman, progman_view, worker, worker_view;
            // Progman also exists in the view_under_worker case, without a view in it: there the
            // WorkerW holding the view has to win over a Progman that is merely present.
            if (shell_case != Shell::none)
                progman = make_window(L"Progman");
            if (shell_case == Shell::view_under_progman)
                progman_view = make_window(L"SHELLDLL_DefView", progman.get());
            if (shell_case == Shell::view_under_progman || shell_case == Shell::view_under_worker)
            {
                worker = make_window(L"WorkerW");
                worker_view = make_window(L"SHELLDLL_DefView", worker.get());
            }

            Status applied = lib::apply_window_mode(window, WindowMode::desktop);
            EXPECT_FALSE(is_topmost(main)) << "always-on-top is switched off first";
            switch (shell_case)
            {
            case Shell::none:
                // The failed call has already taken the window off the top, but it has not touched
                // the owner: none stays none, and below an existing one stays as well.
                ASSERT_FALSE(applied.ok());
                EXPECT_EQ(applied.error(), "Unable to find Windows desktop shell window");
                EXPECT_EQ(owner_of(main), nullptr);
                // An owner it had stays.
                SetWindowLongPtrW(main, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(other.get()));
                EXPECT_FALSE(lib::apply_window_mode(window, WindowMode::desktop).ok());
                EXPECT_EQ(owner_of(main), other.get());
                break;
            case Shell::progman_alone:
            case Shell::view_under_progman:
                EXPECT_TRUE(applied.ok()) << applied.error();
                EXPECT_EQ(owner_of(main), progman.get());
                break;
            case Shell::view_under_worker:
                EXPECT_TRUE(applied.ok()) << applied.error();
                EXPECT_EQ(owner_of(main), worker.get());
                break;
            }
            EXPECT_EQ(GetAncestor(main, GA_PARENT), GetDesktopWindow()) << "owned, never a child";
            // An owned window goes with its owner: hand it back before the
            // shell windows of this case are destroyed.
            SetWindowLongPtrW(main, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(other.get()));
        }
        // `other` is destroyed when the body returns, and Windows destroys owned windows together
        // with their owner, so "main" must not be left with it.
        SetWindowLongPtrW(main, GWLP_HWNDPARENT, 0);

        ASSERT_TRUE(lib::apply_window_mode(window, WindowMode::pinned).ok());
        EXPECT_EQ(owner_of(main), nullptr);
        EXPECT_TRUE(is_topmost(main));
        app.exit(0);
    });
    ASSERT_TRUE(code) << code.error();
}

// Here the layer comes first: if it cannot be applied, the command is rejected and neither memory
// nor file changes. A write that fails after that is not reported.
TEST(SetWindowMode, StoresAndWritesOnlyAfterTheLayerWasApplied)
{
    ConfigFile file;
    config::AppConfig loaded = plain_config();
    loaded.window_mode = WindowMode::desktop;
    file.write(loaded);
    auto code = run_app(loaded, [&](shell::AppHandle& app) {
        HWND main = main_hwnd(app);
        win32::UniqueHwnd progman = make_window(L"Progman");
        // Puts the real window into the layer the record names, so that the switch to pinned has
        // an owner to remove.
        ASSERT_TRUE(lib::apply_window_mode(main_window(app), WindowMode::desktop).ok());
        ASSERT_EQ(owner_of(main), progman.get());

        Answered pinned = invoke(app, "set_window_mode", {{"mode", "pinned"}});
        EXPECT_TRUE(pinned.ok);
        EXPECT_EQ(pinned.text, "\"pinned\"");
        EXPECT_EQ(owner_of(main), nullptr);
        EXPECT_TRUE(is_topmost(main));
        EXPECT_EQ(memory_record(app).window_mode, WindowMode::pinned);
        EXPECT_EQ(file.record()->window_mode, WindowMode::pinned);
        // Possible at this point because the pinned layer has cleared the owner; while Progman
        // still owned "main", destroying it would take "main" along.
        progman.reset();

        // No desktop shell window: rejected, configuration kept, no longer on top.
        Answered desktop = invoke(app, "set_window_mode", {{"mode", "desktop"}});
        EXPECT_FALSE(desktop.ok);
        EXPECT_EQ(desktop.text, "Unable to find Windows desktop shell window");
        EXPECT_FALSE(is_topmost(main));
        EXPECT_EQ(memory_record(app).window_mode, WindowMode::pinned);
        EXPECT_EQ(file.record()->window_mode, WindowMode::pinned);
        // get_config answers from the record in memory, which the rejected call left alone.
        EXPECT_EQ(invoke(app, "get_config").text, config::app_config_to_json(memory_record(app)));

        // The mode in force again: applied and written again.
        file.remove();
        EXPECT_EQ(invoke(app, "set_window_mode", {{"mode", "pinned"}}).text, "\"pinned\"");
        ASSERT_TRUE(file.record().has_value());

        // A failed write is ignored: memory has the new mode, the file the old.
        file.fail_writes();
        win32::UniqueHwnd progman_again = make_window(L"Progman");
        // The mode may also come as an object with the mode's name as its key and null as its
        // value; the answer is the plain string all the same.
        Answered unsaved = invoke(app, "set_window_mode", {{"mode", {{"desktop", nullptr}}}});
        EXPECT_TRUE(unsaved.ok);
        EXPECT_EQ(unsaved.text, "\"desktop\"");
        EXPECT_EQ(memory_record(app).window_mode, WindowMode::desktop);
        file.allow_writes();
        EXPECT_EQ(file.record()->window_mode, WindowMode::pinned);
        // `progman_again` is destroyed at the end of the body and would take its owned window with
        // it.
        SetWindowLongPtrW(main, GWLP_HWNDPARENT, 0);

        Answered missing = invoke(app, "set_window_mode");
        EXPECT_EQ(missing.text, "invalid args `mode` for command `set_window_mode`: command set_window_mode missing "
                                "required key mode");
        app.exit(0);
    });
    ASSERT_TRUE(code) << code.error();
}

// Unlike set_window_mode, this command answers with success when the desktop layer finds no shell
// window. The window is shown and locked, and it loses its topmost style even so.
TEST(ShowMainWindow, ShowsLockedAndAppliesTheLayerEvenWithoutDesktopShell)
{
    config::AppConfig loaded = plain_config();
    loaded.window_mode = WindowMode::desktop;
    loaded.locked = true;
    auto code = run_app(loaded, [](shell::AppHandle& app) {
        HWND main = main_hwnd(app);
        // Topmost to begin with, so that losing the style shows that the desktop layer was tried.
        ASSERT_TRUE(main_window(app).set_always_on_top(true).ok());
        ASSERT_FALSE(IsWindowVisible(main));
        Answered shown = invoke(app, "show_main_window", json{{"ignored", 1}});
        EXPECT_TRUE(shown.ok);
        EXPECT_EQ(shown.text, "null");
        EXPECT_TRUE(IsWindowVisible(main));
        EXPECT_FALSE(is_resizable(main));
        EXPECT_FALSE(is_topmost(main)) << "the desktop layer was applied";

        {
            // Changed under the mutex, in a block of its own that releases it before the command
            // runs on this same thread. The second call has to follow these values, not the ones
            // the run was started with.
            std::lock_guard lock(state_of(app).config_mutex);
            state_of(app).config.locked = false;
            state_of(app).config.window_mode = WindowMode::pinned;
        }
        EXPECT_EQ(invoke(app, "show_main_window").text, "null");
        EXPECT_TRUE(is_resizable(main));
        EXPECT_TRUE(is_topmost(main));
        app.exit(0);
    });
    ASSERT_TRUE(code) << code.error();
}

// ---------------------------------------------------------------------------
// save_app_config

json config_arg(const config::AppConfig& record)
{
    // Goes through the program's own JSON writer, so the argument has the shape a page would send
    // back after reading the configuration.
    return json{{"newConfig", json::parse(config::app_config_to_json(record))}};
}

TEST(SaveAppConfig, BoundsAreNeverTakenFromThePage)
{
    ConfigFile file;
    config::AppConfig loaded = plain_config();
    auto code = run_app(loaded, [&](shell::AppHandle& app) {
        config::AppConfig page = loaded;
        page.active_tab_id = "changed";
        // The loaded record has no bounds, so whatever the page sends for them has to be dropped
        // rather than fill the gap.
        page.window_x = 0;
        page.window_y = 0;
        page.window_width = 476;
        Answered saved = invoke(app, "save_app_config", config_arg(page));
        EXPECT_TRUE(saved.ok) << saved.text;
        EXPECT_EQ(saved.text, "null");
        config::AppConfig expected = loaded;
        expected.active_tab_id = "changed";
        EXPECT_EQ(memory_record(app), expected) << "absent bounds stay absent";
        EXPECT_EQ(file.record(), expected);

        // Now real bounds are stored. The page then sends three other values and leaves y out;
        // neither a different value nor a missing one may replace what is stored.
        ASSERT_TRUE(lib::store_window_bounds(state_of(app), -500, 30, 300, 400).ok());
        page.window_x = 1;
        page.window_y = std::nullopt;
        page.window_width = 2;
        page.window_height = 3;
        EXPECT_TRUE(invoke(app, "save_app_config", config_arg(page)).ok);
        config::AppConfig stored = memory_record(app);
        EXPECT_EQ(stored.window_x, -500);
        EXPECT_EQ(stored.window_y, 30);
        EXPECT_EQ(stored.window_width, 300u);
        EXPECT_EQ(stored.window_height, 400u);
        EXPECT_EQ(file.record(), stored);
        app.exit(0);
    });
    ASSERT_TRUE(code) << code.error();
}

// The lock reaches the window only when it differs from the record before the call. The test sets
// the window's style by hand to tell "applied again" from "left alone".
TEST(SaveAppConfig, LockingMakesTheWindowNotResizableAndUnlockingResizable)
{
    ConfigFile file;
    config::AppConfig loaded = plain_config();
    auto code = run_app(loaded, [&](shell::AppHandle& app) {
        HWND main = main_hwnd(app);
        ASSERT_TRUE(is_resizable(main));
        config::AppConfig page = loaded;
        page.locked = true;
        EXPECT_EQ(invoke(app, "save_app_config", config_arg(page)).text, "null");
        EXPECT_FALSE(is_resizable(main));
        EXPECT_TRUE(memory_record(app).locked);
        EXPECT_TRUE(file.record()->locked);

        // The same record again: written again, nothing applied to the window.
        ASSERT_TRUE(main_window(app).set_resizable(true).ok());
        file.remove();
        EXPECT_EQ(invoke(app, "save_app_config", config_arg(page)).text, "null");
        EXPECT_TRUE(is_resizable(main));
        EXPECT_TRUE(file.record().has_value());

        page.locked = false;
        // The step before left the window resizable, so it is fixed by hand first; otherwise
        // unlocking would have nothing visible to do.
        ASSERT_TRUE(main_window(app).set_resizable(false).ok());
        EXPECT_EQ(invoke(app, "save_app_config", config_arg(page)).text, "null");
        EXPECT_TRUE(is_resizable(main));
        app.exit(0);
    });
    ASSERT_TRUE(code) << code.error();
}

// The write comes before everything else in this command. When it fails, memory keeps the old
// record, and neither the mode nor the lock reaches the window.
TEST(SaveAppConfig, AFailedWriteRejectsAndKeepsTheRecordAndTheWindow)
{
    ConfigFile file;
    config::AppConfig loaded = plain_config();
    file.write(loaded);
    auto code = run_app(loaded, [&](shell::AppHandle& app) {
        HWND main = main_hwnd(app);
        file.fail_writes();
        config::AppConfig page = loaded;
        // Three changes, so that a partial application would show: the lock in the window's style,
        // the mode and the tab in the record.
        page.locked = true;
        page.window_mode = WindowMode::desktop;
        page.active_tab_id = "lost";
        Answered saved = invoke(app, "save_app_config", config_arg(page));
        EXPECT_FALSE(saved.ok);
        // rfind with start 0 finds a match at the very beginning or nowhere, so this tests for the
        // prefix; the system's own text after it may vary.
        EXPECT_EQ(saved.text.rfind("Failed to write config: ", 0), 0u) << saved.text;
        EXPECT_NE(saved.text.find("(os error "), std::string::npos) << saved.text;
        EXPECT_EQ(invoke(app, "get_config").text, config::app_config_to_json(loaded));
        EXPECT_TRUE(is_resizable(main));
        file.allow_writes();
        EXPECT_EQ(file.record(), loaded);
        app.exit(0);
    });
    ASSERT_TRUE(code) << code.error();
}

// A file that could not be read at start-up is never written over: the
// page's change still holds for this run and reaches the window, but the
// answer says the file was not written. The bounds' save says so too.
TEST(SaveAppConfig, AFileHeldSinceStartUpIsNeverWrittenOver)
{
    ConfigFile file;
    const config::AppConfig users = plain_config();
    file.write(users);
    config::ConfigFile store;
    config::AppConfig loaded;
    {
        // Share mode 0 makes every other attempt to open the file fail while this handle lives, so
        // the load cannot read it.
        win32::UniqueHandle held(
            CreateFileW(file.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        loaded = store.load(1);
        // The store has noted that the file was held. The handle closes with this block, so the
        // refusals below come from that note and not from a file that is still locked.
        ASSERT_FALSE(store.held().empty());
    }
    // The store moves into the application's state and takes its note along; with a fresh store,
    // as other tests use, the writes would go through.
    auto code = run_app(
        loaded,
        [&](shell::AppHandle& app) {
            HWND main = main_hwnd(app);
            config::AppConfig page = loaded;
            page.locked = true;
            page.active_tab_id = "changed";
            Answered saved = invoke(app, "save_app_config", config_arg(page));
            EXPECT_FALSE(saved.ok);
            EXPECT_EQ(saved.text.rfind("Failed to write config: ", 0), 0u) << saved.text;
            // Differs from an ordinary failed write, which keeps the old record: here the change
            // holds in memory and the lock reaches the window, though the answer is a rejection.
            EXPECT_EQ(memory_record(app), page);
            EXPECT_FALSE(is_resizable(main));
            // Saving bounds goes through the same store and is refused for the same reason.
            EXPECT_FALSE(lib::store_window_bounds(state_of(app), 10, 20, 300, 400).ok());
            EXPECT_EQ(file.record(), users);
            app.exit(0);
        },
        true, std::move(store));
    ASSERT_TRUE(code) << code.error();
}

// The steps run in the order file, memory, mode, lock. With no desktop shell window the mode
// fails, so the first two are done and the lock is skipped.
TEST(SaveAppConfig, AFailedModeSwitchRejectsAfterFileAndMemoryHoldTheRecord)
{
    ConfigFile file;
    config::AppConfig loaded = plain_config(); // pinned
    // A width without the other bounds. The page leaves it out, and the stored 500 has to survive
    // in memory and in the file.
    loaded.window_width = 500;
    auto code = run_app(loaded, [&](shell::AppHandle& app) {
        HWND main = main_hwnd(app);
        config::AppConfig page = loaded;
        page.window_width = std::nullopt;
        page.window_mode = WindowMode::desktop;
        page.locked = true;
        page.opacity = 0.9f;
        Answered saved = invoke(app, "save_app_config", config_arg(page));
        EXPECT_FALSE(saved.ok);
        EXPECT_EQ(saved.text, "Unable to find Windows desktop shell window");
        config::AppConfig expected = page;
        expected.window_width = 500u;
        EXPECT_EQ(memory_record(app), expected);
        EXPECT_EQ(file.record(), expected);
        EXPECT_TRUE(is_resizable(main)) << "the lock of the same call is not applied";

        // An empty object lacks required fields and is refused while the arguments are read,
        // before anything is stored.
        Answered bad = invoke(app, "save_app_config", json{{"newConfig", json::object()}});
        EXPECT_FALSE(bad.ok);
        EXPECT_EQ(bad.text.rfind("invalid args `newConfig` for command `save_app_config`: ", 0), 0u) << bad.text;
        EXPECT_EQ(memory_record(app), expected);
        app.exit(0);
    });
    ASSERT_TRUE(code) << code.error();
}

// ---------------------------------------------------------------------------
// Bounds

TEST(WindowBounds, MovedOrResizedStoresOnlyUsableChangedRectangles)
{
    ConfigFile file;
    // Starts without a file, so that a missing record means that nothing has been written yet.
    file.remove();
    auto code = run_app(plain_config(), [&](shell::AppHandle& app) {
        shell::Window window = main_window(app);
        HWND main = main_hwnd(app);
        struct Bounds
        {
            std::optional<std::int32_t> x, y;
            std::optional<std::uint32_t> width, height;
        };
        // Takes a fresh copy at each call; a result kept in a variable does not follow later
        // moves.
        auto stored = [&] {
            config::AppConfig c = memory_record(app);
            return Bounds{c.window_x, c.window_y, c.window_width, c.window_height};
        };
        // Moves the real window, then calls the handler directly, since run_app registers none.
        // The event carries just its kind, so the handler has to read the rectangle from the
        // window. The checks in between make sure that the system accepted the requested place and
        // width.
        auto move_to = [&](int x, int y, int w, int h, shell::WindowEventKind kind) {
            SetWindowPos(main, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
            RECT r = rect_of(main);
            ASSERT_EQ(r.left, x);
            ASSERT_EQ(r.right - r.left, w);
            lib::handle_window_event(app, window, shell::WindowEvent{kind});
        };

        // 200 is the smallest usable width and height: 199 in either one is refused, while 200 x
        // 200 is stored further down. At -32000, where Windows parks minimised windows, a good
        // size does not help.
        move_to(100, 100, 199, 680, shell::WindowEventKind::resized);
        move_to(100, 100, 476, 199, shell::WindowEventKind::resized);
        move_to(-32000, -32000, 476, 680, shell::WindowEventKind::moved); // minimised
        EXPECT_FALSE(stored().x.has_value());
        EXPECT_FALSE(file.record().has_value());

        move_to(100, 120, 200, 200, shell::WindowEventKind::resized);
        Bounds b = stored();
        EXPECT_EQ(b.x, 100);
        EXPECT_EQ(b.y, 120);
        EXPECT_EQ(b.width, 200u);
        EXPECT_EQ(b.height, 200u);
        ASSERT_TRUE(file.record().has_value());
        EXPECT_EQ(file.record()->window_width, 200u);

        // The same rectangle again writes nothing.
        file.remove();
        move_to(100, 120, 200, 200, shell::WindowEventKind::moved);
        EXPECT_FALSE(file.record().has_value());

        // A negative x is a usable position, as on a monitor to the left of the primary one; it
        // must not be taken for a minimised window.
        move_to(-500, 40, 476, 680, shell::WindowEventKind::moved);
        EXPECT_EQ(stored().x, -500);
        EXPECT_EQ(file.record()->window_x, -500);

        // A failed write is ignored; memory keeps the bounds.
        file.fail_writes();
        move_to(10, 20, 300, 300, shell::WindowEventKind::moved);
        EXPECT_EQ(stored().x, 10);
        file.allow_writes();
        EXPECT_EQ(file.record()->window_x, -500);

        // Events that are not about the rectangle do nothing.
        SetWindowPos(main, nullptr, 30, 30, 400, 400, SWP_NOZORDER | SWP_NOACTIVATE);
        lib::handle_window_event(app, window, shell::WindowEvent{shell::WindowEventKind::focused, {}, {}, true});
        lib::handle_window_event(app, window, shell::WindowEvent{shell::WindowEventKind::close_requested});
        EXPECT_EQ(stored().x, 10);
        app.exit(0);
    });
    ASSERT_TRUE(code) << code.error();
}

// The stages are nested posts: each one is queued by the stage before it, behind the window events
// that stage caused, and the innermost ends the run.
TEST(WindowBounds, ADragWritesTheFileOnceWhenTheSystemsMoveLoopEnds)
{
    ConfigFile file;
    file.remove();
    auto code = run_app(plain_config(), [&](shell::AppHandle& app) {
        // The handler as the set-up step registers it, fed by the window's own messages.
        main_window(app).on_window_event([app](const shell::WindowEvent& event) mutable {
            // The window is looked up anew for each event, so an event that arrives when "main" is
            // no longer there is ignored.
            if (auto main = app.window(shell::MAIN_WINDOW))
                lib::handle_window_event(app, *main, event);
        });
        HWND main = main_hwnd(app);
        // The system sends this message when the user starts to drag or size a window. From here
        // on the bounds go to memory only.
        SendMessageW(main, WM_ENTERSIZEMOVE, 0, 0);
        // The last step, 5, leaves x 105, y 55, width 405 and height 600, the values checked
        // below.
        for (int step = 1; step <= 5; ++step)
            SetWindowPos(main, nullptr, 100 + step, 50 + step, 400 + step, 600, SWP_NOZORDER | SWP_NOACTIVATE);
        // Posted tasks run after the events queued before them.
        app.post([&, app, main]() mutable {
            config::AppConfig during = memory_record(app);
            EXPECT_EQ(during.window_x, 105);
            EXPECT_EQ(during.window_width, 405u);
            EXPECT_FALSE(file.record().has_value()) << "nothing is written inside the loop";
            // The end of the loop is what triggers the one write. The check goes into another
            // task, because the resulting event may still be queued.
            SendMessageW(main, WM_EXITSIZEMOVE, 0, 0);
            app.post([&, app, main]() mutable {
                const std::optional<config::AppConfig> written = file.record();
                EXPECT_EQ(written, memory_record(app)) << "the loop's end writes the bounds";
                EXPECT_EQ(memory_record(app).window_y, 55);
                EXPECT_EQ(memory_record(app).window_height, 600u);

                // A move outside a loop (the tray's position reset) writes at once.
                file.remove();
                // Width and height stay at 405 and 600, so this is a pure move, and no size-move
                // loop is open that would hold the write back.
                SetWindowPos(main, nullptr, 30, 40, 405, 600, SWP_NOZORDER | SWP_NOACTIVATE);
                app.post([&, app]() mutable {
                    EXPECT_EQ(file.record(), memory_record(app));
                    EXPECT_EQ(memory_record(app).window_x, 30);
                    // A loop without a change writes nothing.
                    file.remove();
                    HWND hwnd = main_hwnd(app);
                    // Entering and leaving the loop alone is not enough for a write; the removed
                    // file has to stay missing.
                    SendMessageW(hwnd, WM_ENTERSIZEMOVE, 0, 0);
                    SendMessageW(hwnd, WM_EXITSIZEMOVE, 0, 0);
                    app.post([&, app]() mutable {
                        EXPECT_FALSE(file.record().has_value());
                        app.exit(0);
                    });
                });
            });
        });
    });
    ASSERT_TRUE(code) << code.error();
}

TEST(WindowBounds, FocusLostInTheDesktopLayerSendsTheWindowToTheBottom)
{
    config::AppConfig loaded = plain_config();
    loaded.window_mode = WindowMode::desktop;
    auto code = run_app(loaded, [](shell::AppHandle& app) {
        shell::Window window = main_window(app);
        HWND main = main_hwnd(app);
        win32::UniqueHwnd other = make_window(L"TidoraTestOther");
        // A second visible window, so that reaching the bottom means passing something. SW_SHOWNA
        // shows without activating, which keeps real focus changes out of the test.
        ShowWindow(other.get(), SW_SHOWNA);
        ShowWindow(main, SW_SHOWNA);
        // Starts at the very top, so that both the lost topmost style and the new place in the
        // order are the handler's work.
        SetWindowPos(main, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
        ASSERT_TRUE(is_topmost(main));
        shell::WindowEvent lost{shell::WindowEventKind::focused};
        lost.focused = false;

        lib::handle_window_event(app, window, lost);
        EXPECT_FALSE(is_topmost(main));
        // GW_HWNDLAST gives the lowest window in the stacking order, which now has to be "main"
        // itself.
        EXPECT_EQ(GetWindow(main, GW_HWNDLAST), main);

        {
            // Only the record changes, not the window: the handler decides by the mode it finds in
            // memory when the event comes.
            std::lock_guard lock(state_of(app).config_mutex);
            state_of(app).config.window_mode = WindowMode::pinned;
        }
        SetWindowPos(main, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
        lib::handle_window_event(app, window, lost);
        EXPECT_TRUE(is_topmost(main)) << "the pinned layer is left alone";
        app.exit(0);
    });
    ASSERT_TRUE(code) << code.error();
}

// The explicit command has none of the event handler's filters: a minimised position and a size of
// zero, which that handler refuses, are stored as given.
TEST(SaveWindowBounds, StoresExactlyWhatIsGivenAndReportsAFailedWrite)
{
    ConfigFile file;
    auto code = run_app(plain_config(), [&](shell::AppHandle& app) {
        Answered saved = invoke(app, "save_window_bounds", {{"x", -32000}, {"y", -32000}, {"width", 0}, {"height", 0}});
        EXPECT_TRUE(saved.ok);
        EXPECT_EQ(saved.text, "null");
        config::AppConfig c = memory_record(app);
        EXPECT_EQ(c.window_x, -32000);
        EXPECT_EQ(c.window_y, -32000);
        EXPECT_EQ(c.window_width, 0u);
        EXPECT_EQ(c.window_height, 0u);
        EXPECT_EQ(file.record(), c);

        file.fail_writes();
        Answered failed = invoke(app, "save_window_bounds", {{"x", 5}, {"y", 6}, {"width", 700}, {"height", 800}});
        // Memory is updated before the write, so a failure is reported yet the new bounds stay.
        // save_app_config does it the other way round and keeps the old record.
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.text.rfind("Failed to write config: ", 0), 0u) << failed.text;
        EXPECT_EQ(memory_record(app).window_width, 700u) << "memory keeps the new bounds";
        file.allow_writes();
        EXPECT_EQ(file.record()->window_width, 0u);

        // Width is unsigned, so -1 is refused while the arguments are read, and the message names
        // the argument.
        Answered bad = invoke(app, "save_window_bounds", {{"x", 5}, {"y", 6}, {"width", -1}, {"height", 800}});
        EXPECT_EQ(bad.text.rfind("invalid args `width` for command `save_window_bounds`: ", 0), 0u) << bad.text;
        EXPECT_EQ(memory_record(app).window_x, 5);
        app.exit(0);
    });
    ASSERT_TRUE(code) << code.error();
}

// ---------------------------------------------------------------------------
// Set-up

TEST(SetupStep, StylesPlacesLayersLocksAndWatchesWindowMain)
{
    ConfigFile file;
    config::AppConfig loaded = plain_config(); // pinned
    loaded.locked = true;
    loaded.window_width = 600; // no position: the monitor rule with this size
    // An x without a y does not count as a position. If it did, the window would stand at 5
    // instead of where the monitor rule puts it.
    loaded.window_x = 5;
    lib::SetupValues values = lib::setup_values(loaded);
    auto code = run_app(loaded, [&](shell::AppHandle& app) {
        HWND main = main_hwnd(app);
        // cbSize has to be filled in before the call, or GetMonitorInfoW fails.
        MONITORINFO monitor{sizeof monitor};
        ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
        const LONG monitor_width = monitor.rcMonitor.right - monitor.rcMonitor.left;

        lib::prepare_main_window(app, values);
        RECT r = rect_of(main);
        // The window keeps 24 from the right edge, but its left never goes below 20. A monitor
        // 1920 wide gives 1920 - 600 - 24 = 1296; one 640 wide would give 16 and is raised to 20.
        EXPECT_EQ(r.left, std::max<LONG>(monitor_width - 600 - 24, 20));
        EXPECT_EQ(r.top, 18);
        EXPECT_EQ(r.right - r.left, 600);
        // The record has no height, so the 680 the window is declared with applies, next to the
        // width of 600 from the record.
        EXPECT_EQ(r.bottom - r.top, 680);
        EXPECT_TRUE(is_topmost(main));
        EXPECT_EQ(owner_of(main), nullptr);
        EXPECT_FALSE(is_resizable(main));
        EXPECT_FALSE(IsWindowVisible(main)) << "the step leaves the window hidden";

        // The registered handler stores the rectangle after a move.
        SetWindowPos(main, nullptr, 40, 50, 300, 400, SWP_NOZORDER | SWP_NOACTIVATE);
        app.post([&, app]() mutable {
            config::AppConfig c = memory_record(app);
            EXPECT_EQ(c.window_x, 40);
            EXPECT_EQ(c.window_y, 50);
            EXPECT_EQ(c.window_width, 300u);
            EXPECT_EQ(c.window_height, 400u);
            EXPECT_EQ(file.record(), c);
            app.exit(0);
        });
    });
    ASSERT_TRUE(code) << code.error();
}

TEST(SetupStep, WithoutWindowMainStillSucceeds)
{
    // A handle without an application behind it has no window "main". There is nothing to compare:
    // the test passes if the step returns normally.
    shell::AppHandle no_app;
    lib::prepare_main_window(no_app, lib::setup_values(plain_config()));
}

TEST(DesktopShortcut, CreatedWhenMissingNotOverAFolderAndAgainAfterDeletion)
{
    // The desktop folder is shared by the test processes of one Wine prefix, so the lock is held
    // until the shortcut is back as it was.
    NamedLock lock(L"Local\\TidoraTestDesktopShortcut");
    const fs::path link = fs::path(win32::known_folder(FOLDERID_Desktop)) / lib::DESKTOP_SHORTCUT_NAME;
    // Has to come before the removal: if the desktop folder were unknown, the link would be a bare
    // file name, and the removal would work in the current directory.
    ASSERT_FALSE(link.parent_path().empty());
    std::error_code ec;
    const bool existed = fs::is_regular_file(link, ec);
    fs::remove_all(link, ec);

    lib::ensure_desktop_shortcut();
    ASSERT_TRUE(fs::is_regular_file(link));
    // The length is given because a string built from the literal alone would end at its first
    // zero byte.
    EXPECT_EQ(read_bytes(link).substr(0, 4), std::string("\x4C\0\0\0", 4)) << "a shell-link file";

    fs::remove(link);
    lib::ensure_desktop_shortcut();
    EXPECT_TRUE(fs::is_regular_file(link)) << "created again at the next start";

    fs::remove(link);
    // A folder now has the shortcut's name. It must be neither replaced nor used as a place to put
    // the link in.
    fs::create_directory(link);
    lib::ensure_desktop_shortcut();
    EXPECT_TRUE(fs::is_directory(link));
    EXPECT_TRUE(fs::is_empty(link));

    fs::remove_all(link, ec);
    // The old bytes are not kept; a shortcut that was there before is made again by the program's
    // own function.
    if (existed)
        lib::ensure_desktop_shortcut();
}

// The current user's hive is mapped to a scratch key for this process, so the
// commands can write the value without touching the one other tests use.
class ScratchUserHive
{
  public:
    // The process id in the path gives each test process a key of its own, so tests running side
    // by side do not see one another's values.
    ScratchUserHive() : path_(L"Software\\TidoraTest\\Hive" + std::to_wstring(GetCurrentProcessId()))
    {
        // Process ids are reused, so an earlier process that ended early may have left a key of
        // this name behind.
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
        // The scratch key is created while HKEY_CURRENT_USER still means the real hive; the
        // mapping follows only if that worked. ok_ holds when both steps did.
        ok_ = RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, hive_.put(),
                              nullptr) == ERROR_SUCCESS &&
              RegOverridePredefKey(HKEY_CURRENT_USER, hive_.get()) == ERROR_SUCCESS;
    }
    ~ScratchUserHive()
    {
        // The mapping has to go first. While it is in force, HKEY_CURRENT_USER means the scratch
        // key itself, and the path deleted below would be looked up inside it. The handle is
        // closed before the key is deleted.
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        hive_.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    bool ok() const
    {
        return ok_;
    }
    // The value's type and text, as the Run key holds it now.
    std::optional<std::pair<DWORD, std::wstring>> run_value() const
    {
        win32::UniqueHkey run;
        // Read through the scratch key's own handle, so the check does not depend on the mapping
        // that the commands go through.
        if (RegOpenKeyExW(hive_.get(), RUN_KEY, 0, KEY_READ, run.put()) != ERROR_SUCCESS)
            return std::nullopt;
        // The first query asks only for the type and the size in bytes, the second fetches the
        // data into a string of that size.
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(run.get(), L"Tidora", nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        std::wstring data(size / sizeof(wchar_t), L'\0');
        RegQueryValueExW(run.get(), L"Tidora", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        // The stored size normally includes the terminating zero. The two letters "ab" take 6
        // bytes and give three characters, of which the last is dropped. A value stored without a
        // zero is left whole.
        if (!data.empty() && data.back() == L'\0')
            data.pop_back();
        return std::pair{type, data};
    }
    void create_run_key() const
    {
        // RegCreateKeyExW also creates the missing keys along the path; the handle is closed on
        // return, and the key stays.
        win32::UniqueHkey run;
        RegCreateKeyExW(hive_.get(), RUN_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, run.put(), nullptr);
    }

    static constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

  private:
    std::wstring path_;
    win32::UniqueHkey hive_;
    bool ok_ = false;
};

// The mapping is in place before the application starts and is undone after it has ended, so the
// commands' registry calls all land in the scratch key.
TEST(AutostartCommands, WriteTheQuotedPathAndAnswerTheState)
{
    ScratchUserHive hive;
    ASSERT_TRUE(hive.ok());
    auto code = run_app(
        plain_config(),
        [&](shell::AppHandle& app) {
            // Without the Run key: off, and switching on cannot open it.
            EXPECT_EQ(invoke(app, "get_autostart").text, "false");
            Answered no_key = invoke(app, "set_autostart", {{"enabled", true}});
            EXPECT_FALSE(no_key.ok);
            EXPECT_EQ(no_key.text.rfind("打开注册表启动项失败: ", 0), 0u) << no_key.text;
            // 0x80070002 is the HRESULT form of Windows error 2, not found: switching on opens the
            // Run key and does not create it.
            EXPECT_NE(no_key.text.find("(0x80070002)"), std::string::npos) << no_key.text;

            hive.create_run_key();
            EXPECT_EQ(invoke(app, "set_autostart", {{"enabled", false}}).text, "false") << "nothing to delete is fine";
            // The second turn finds the value already there and has to overwrite it with the same
            // answer.
            for (int i = 0; i < 2; ++i)
            {
                Answered on = invoke(app, "set_autostart", {{"enabled", true}});
                EXPECT_TRUE(on.ok) << on.text;
                EXPECT_EQ(on.text, "true");
            }
            EXPECT_EQ(invoke(app, "get_autostart").text, "true");
            auto value = hive.run_value();
            ASSERT_TRUE(value.has_value());
            EXPECT_EQ(value->first, static_cast<DWORD>(REG_SZ));
            // The quotes keep a path with spaces in one piece when Windows runs the entry as a
            // command line.
            EXPECT_EQ(value->second, L"\"" + *win32::executable_path() + L"\"");

            EXPECT_EQ(invoke(app, "set_autostart", {{"enabled", false}}).text, "false");
            EXPECT_FALSE(hive.run_value().has_value());
            EXPECT_EQ(invoke(app, "get_autostart").text, "false");

            // The text "true" is not taken for the boolean; it is refused while the arguments are
            // read.
            Answered bad = invoke(app, "set_autostart", {{"enabled", "true"}});
            EXPECT_FALSE(bad.ok);
            EXPECT_EQ(bad.text.rfind("invalid args `enabled` for command `set_autostart`: ", 0), 0u) << bad.text;
            app.exit(0);
        },
        false);
    ASSERT_TRUE(code) << code.error();
}
} // namespace
