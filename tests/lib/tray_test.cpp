// The tray: the shell's icon (Shell_NotifyIconW needs Wine's X11 driver, so
// this executable runs under Xvfb) and the program's handlers.
#include "window_support.h"

#include <shellapi.h>

#include <chrono>

namespace
{
using namespace tidora;
using namespace tidora::test;
using namespace std::chrono_literals;
using config::WindowMode;

// A pixel takes four bytes, so side 32 gives 32 * 32 * 4 = 4096 bytes of 0x80; the widening to
// size_t comes before the multiplication. The byte count has to match width and height, a rule the
// icon test breaks on purpose to see the build refused.
shell::RgbaImage square_image(std::uint32_t side)
{
    shell::RgbaImage image;
    image.width = image.height = side;
    image.rgba.assign(std::size_t(side) * side * 4, 0x80);
    return image;
}

// Sends a modify request with no flags set: nothing about the icon changes, and the result tells
// whether the shell knows this pair of window and id. It can still be asked once the window is
// gone, and then answers false.
bool icon_present(HWND hwnd, UINT id)
{
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = id;
    return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

// The tray windows this process still has.
int own_tray_windows()
{
    // The callback has to convert to a plain function pointer, so it cannot capture; the counter
    // travels by address in the LPARAM instead. EnumWindows calls back before it returns, so the
    // local outlives its use.
    struct Count
    {
        int n = 0;
    } count;
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            wchar_t cls[32] = {};
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            // The process id is compared because other test processes can have tray windows on the
            // same display. A failed GetClassNameW returns 0, and such a window is not counted.
            if (pid == GetCurrentProcessId() && GetClassNameW(hwnd, cls, 32) && std::wstring(cls) == L"TidoraTray")
                ++reinterpret_cast<Count*>(param)->n;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count.n;
}

// What a broadcast does, limited to this process: other test processes share
// the display. EnumWindows sees top-level windows only, as a broadcast does.
void send_to_own_windows(UINT message)
{
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            // SendMessageW returns after the window has handled the message, so a caller can check
            // the effect on its next line without giving the loop a turn.
            if (pid == GetCurrentProcessId())
                SendMessageW(hwnd, static_cast<UINT>(param), 0, 0);
            return TRUE;
        },
        static_cast<LPARAM>(message));
}

// Runs `then` from the loop after everything queued so far (window events,
// emitted events, tray handlers) has been handled.
void after_queued(shell::AppHandle& app, std::function<void()> then, int rounds = 2)
{
    // With two rounds, the first task runs behind what is queued now and posts the second, which
    // therefore also runs behind whatever those handlers queued themselves. One round would miss
    // such follow-up work, for example an event emitted by a handler. The handle is captured by
    // value because the caller's frame may be gone by then.
    app.post([app, then, rounds]() mutable {
        if (rounds > 1)
            after_queued(app, then, rounds - 1);
        else
            then();
    });
}

// Checks `ready` from the loop every 50 ms, leaving the loop idle in between
// (timers fire only then), and runs `then` once it holds or after a minute.
void poll_until(shell::AppHandle app, std::function<bool()> ready, std::function<void()> then,
                std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 60s)
{
    // The default deadline is worked out once, at the first call, and handed on with each retry,
    // so the minute covers the whole wait. `then` also runs on a timeout: the loop still ends, and
    // the checks after the run report what is missing.
    if (ready() || std::chrono::steady_clock::now() >= deadline)
    {
        then();
        return;
    }
    // Only the sleep happens on the other thread. `ready` and `then` run in the posted task on the
    // loop, the same place the handlers run, so the vectors they look at need no lock.
    win32::start_detached_thread([=] {
        std::this_thread::sleep_for(50ms);
        app.post([=] { poll_until(app, ready, then, deadline); });
    });
}

// ---------------------------------------------------------------------------
// The shell's icon

TEST(TrayIcon, AddedWithImageAddedAgainForARestartedTaskbarAndRemovedByTheCleanUp)
{
    // Kept outside the body so that the icon can be asked for again after the run, when the tray
    // object is gone.
    HWND hwnd = nullptr;
    UINT id = 0;
    auto code = run_app(
        plain_config(),
        [&](shell::AppHandle& app) {
            auto menu = shell::TrayMenu::create(lib::tray_menu_items());
            ASSERT_TRUE(menu) << menu.error();
            shell::TrayIconOptions options;
            options.tooltip = "Tidora";
            options.icon = square_image(32);
            options.menu = std::move(*menu);
            auto tray = shell::TrayIcon::build(app, std::move(options));
            ASSERT_TRUE(tray) << tray.error();
            hwnd = (*tray)->hwnd();
            id = (*tray)->id();
            EXPECT_TRUE(icon_present(hwnd, id));
            // GA_PARENT gives the desktop window for a top-level window. A message-only window has
            // another parent and gets no broadcasts, so it would miss the taskbar's message tested
            // below.
            EXPECT_EQ(GetAncestor(hwnd, GA_PARENT), GetDesktopWindow()) << "a top-level window, not message-only";

            // A restarted taskbar has lost every icon, then tells every
            // top-level window; sent again while the icon is there, it stays
            // and the clean-up still knows it.
            const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
            // The same name yields the same message number throughout the session, so this is the
            // number a window gets that registers "TaskbarCreated" itself.
            NOTIFYICONDATAW nid{};
            nid.cbSize = sizeof nid;
            nid.hWnd = hwnd;
            nid.uID = id;
            // Deleted behind the tray object's back: the object still believes its icon is there,
            // just as after a taskbar restart.
            ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
            ASSERT_FALSE(icon_present(hwnd, id));
            send_to_own_windows(taskbar_created);
            EXPECT_TRUE(icon_present(hwnd, id)) << "added again";
            send_to_own_windows(taskbar_created);
            EXPECT_TRUE(icon_present(hwnd, id));

            // No image at all is fine; one that does not fit its size is not.
            shell::TrayIconOptions plain;
            plain.tooltip = std::string(300, 'x'); // cut to what fits
            auto without = shell::TrayIcon::build(app, std::move(plain));
            ASSERT_TRUE(without) << without.error();
            // Read before remove(), because the checks afterwards need both values to ask the
            // shell about an icon that no longer exists.
            const HWND plain_hwnd = (*without)->hwnd();
            const UINT plain_id = (*without)->id();
            EXPECT_TRUE(icon_present(plain_hwnd, plain_id));
            (*without)->remove();
            EXPECT_FALSE(icon_present(plain_hwnd, plain_id));
            (*without)->remove(); // a second time does nothing

            shell::TrayIconOptions broken;
            // 16 * 16 * 4 is 1024 bytes; with one taken away the 1023 left do not fill the last
            // pixel, and the build has to give an error.
            broken.icon = square_image(16);
            broken.icon->rgba.pop_back();
            EXPECT_FALSE(shell::TrayIcon::build(app, std::move(broken)));
            app.exit(0);
        },
        false);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(icon_present(hwnd, id)) << "the clean-up removed it";
    EXPECT_EQ(own_tray_windows(), 0);
}

TEST(TrayIcon, ReportsClicksDoubleClicksAndThePointerAndShowsTheMenuOnRightRelease)
{
    using Kind = shell::TrayIconEventKind;
    using Button = shell::MouseButton;
    using State = shell::MouseButtonState;
    // Declared before the run and filled by reference from the handlers, so both outlive every
    // callback and can be compared once the loop has ended.
    std::vector<shell::TrayIconEvent> events;
    std::vector<std::string> chosen;
    // The closing false keeps the run on the process's own desktop. The picker thread below starts
    // on that desktop, and FindWindowW would not see a menu opened on another one.
    auto code = run_app(
        plain_config(),
        [&](shell::AppHandle& app) {
            auto menu = shell::TrayMenu::create(lib::tray_menu_items());
            ASSERT_TRUE(menu) << menu.error();
            shell::TrayIconOptions options;
            options.tooltip = "Tidora";
            options.menu = std::move(*menu);
            options.on_icon_event = [&](shell::AppHandle&, const shell::TrayIconEvent& e) { events.push_back(e); };
            options.on_menu_event = [&](shell::AppHandle&, std::string_view id) { chosen.emplace_back(id); };
            auto tray = shell::TrayIcon::build(app, std::move(options));
            ASSERT_TRUE(tray) << tray.error();
            HWND hwnd = (*tray)->hwnd();
            // Plays the shell's part: the mouse message travels in lParam. As it is sent, not
            // posted, its event is recorded before the next one goes out, which fixes the order
            // compared at the end.
            auto notify = [hwnd](UINT message) { SendMessageW(hwnd, shell::TRAY_CALLBACK_MESSAGE, 1, message); };

            // The messages carry no position, so the place reported with the events has to come
            // from the cursor itself; the x of 300 is checked on the enter event.
            SetCursorPos(300, 300);
            for (UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_MBUTTONDOWN,
                                 WM_MBUTTONUP, WM_RBUTTONDBLCLK, WM_MOUSEMOVE, WM_MOUSEMOVE})
                notify(message);
            // The pointer leaves: the next polls notice it.
            SetCursorPos(600, 500);

            // The menu opens on the right release; the third item is chosen
            // with the keyboard from another thread.
            std::thread picker([] {
                // "#32768" is the system's window class for menus. The search runs on a second
                // thread because the thread that opens the menu stays in the menu's own loop until
                // it closes.
                HWND popup = nullptr;
                for (auto end = std::chrono::steady_clock::now() + 60s;
                     !popup && std::chrono::steady_clock::now() < end;)
                {
                    std::this_thread::sleep_for(20ms);
                    popup = FindWindowW(L"#32768", nullptr);
                }
                if (!popup)
                    return;
                // The first key down selects the first item, so three of them go show, reset_pos,
                // toggle_mode, and return chooses the last. Posted keys are picked up by the
                // menu's loop.
                for (int i = 0; i < 3; ++i)
                    PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
                PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
            });
            // Returns once the menu has closed. The join follows at once, since destroying a
            // std::thread that is still joinable ends the process.
            notify(WM_RBUTTONUP);
            picker.join();

            // The leave comes from the hover polls, which need an idle loop.
            poll_until(
                app, [&] { return !events.empty() && events.back().kind == Kind::leave; },
                [app]() mutable { app.exit(0); });
        },
        false);
    ASSERT_TRUE(code) << code.error();

    // Nine messages give the first nine rows, the right release the tenth and the hover poll the
    // last. Enter, move and leave have no meaningful button, and a double click no checked state;
    // those cells just complete the row.
    struct Expected
    {
        Kind kind;
        Button button;
        State state;
    } expected[] = {
        {Kind::click, Button::left, State::down},       {Kind::click, Button::left, State::up},
        {Kind::double_click, Button::left, State::up},  {Kind::click, Button::right, State::down},
        {Kind::click, Button::middle, State::down},     {Kind::click, Button::middle, State::up},
        {Kind::double_click, Button::right, State::up}, {Kind::enter, Button::left, State::up},
        {Kind::move, Button::left, State::up},          {Kind::click, Button::right, State::up},
        {Kind::leave, Button::left, State::up},
    };
    // Has to stop the test on a mismatch: the loop below indexes `expected` by the number of
    // events.
    ASSERT_EQ(events.size(), std::size(expected));
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].kind, expected[i].kind);
        if (events[i].kind == Kind::click || events[i].kind == Kind::double_click)
        {
            EXPECT_EQ(events[i].button, expected[i].button);
        }
        if (events[i].kind == Kind::click)
        {
            EXPECT_EQ(events[i].button_state, expected[i].state);
        }
    }
    // Index 7 is the enter event, caused by the first of the two mouse moves.
    EXPECT_EQ(events[7].position.x, 300);
    EXPECT_EQ(chosen, std::vector<std::string>{"toggle_mode"});
}

// ---------------------------------------------------------------------------
// The program's handlers

TEST(TrayMenu, ShowAndResetPositionAndUnknownIds)
{
    ConfigFile file;
    config::AppConfig loaded = plain_config();
    auto code = run_app(
        loaded,
        [&](shell::AppHandle& app) {
            HWND main = main_hwnd(app);
            lib::prepare_main_window(app, lib::setup_values(loaded)); // the bounds handler
            // Near misses in case, trailing characters, length and emptiness: an id has to match
            // exactly. The window starts hidden, so a wrong match with show or reset_pos would be
            // seen below, and one with toggle_mode in the mode checked last.
            for (std::string_view id : {"Show", "show ", "", "reset", "quit\n", "toggle_mode2"})
                lib::handle_tray_menu_event(app, id);
            EXPECT_FALSE(IsWindowVisible(main));

            lib::handle_tray_menu_event(app, "show");
            EXPECT_TRUE(IsWindowVisible(main));
            ShowWindow(main, SW_HIDE);
            // Hidden, moved away and given another size, so the reset has to show the window as
            // well as restore both its position and its size.
            SetWindowPos(main, nullptr, 700, 500, 300, 300, SWP_NOZORDER | SWP_NOACTIVATE);

            lib::handle_tray_menu_event(app, "reset_pos");
            EXPECT_TRUE(IsWindowVisible(main));
            RECT r = rect_of(main);
            EXPECT_EQ(r.left, 100);
            EXPECT_EQ(r.top, 60);
            EXPECT_EQ(r.right - r.left, 476);
            EXPECT_EQ(r.bottom - r.top, 680);
            // The record follows from the window's move and size events, not from the menu
            // handler's own call, so the checks wait until those events have been handled.
            after_queued(app, [&, app]() mutable {
                config::AppConfig c = memory_record(app);
                EXPECT_EQ(c.window_x, 100);
                EXPECT_EQ(c.window_y, 60);
                EXPECT_EQ(c.window_width, 476u);
                EXPECT_EQ(c.window_height, 680u);
                EXPECT_EQ(file.record(), c) << "stored through the window events";
                EXPECT_EQ(c.window_mode, WindowMode::pinned) << "no id but toggle_mode changes the mode";
                app.exit(0);
            });
        },
        false);
    ASSERT_TRUE(code) << code.error();
}

// Four toggles go through desktop, pinned, desktop, pinned. The next mode comes from the record in
// memory, so the sequence goes on even when the layer or the write fails.
TEST(TrayMenu, ToggleStoresFirstThenAppliesAndTellsThePage)
{
    ConfigFile file;
    std::vector<std::pair<std::string, std::string>> emitted;
    auto code = run_app(
        plain_config(),
        [&](shell::AppHandle& app) {
            HWND main = main_hwnd(app);
            app.listen([&](std::string_view event, std::string_view payload) { emitted.emplace_back(event, payload); });
            ASSERT_TRUE(lib::apply_window_mode(main_window(app), WindowMode::pinned).ok());

            // No desktop shell window: the desktop layer cannot be entered, yet the
            // mode is stored, written and sent.
            lib::handle_tray_menu_event(app, "toggle_mode");
            // The order is the reverse of the set_window_mode command, which keeps the old mode
            // when the layer cannot be applied.
            EXPECT_EQ(memory_record(app).window_mode, WindowMode::desktop);
            EXPECT_EQ(file.record()->window_mode, WindowMode::desktop);
            EXPECT_FALSE(is_topmost(main));

            // A failed write is ignored as well.
            file.fail_writes();
            lib::handle_tray_menu_event(app, "toggle_mode");
            file.allow_writes();
            EXPECT_EQ(memory_record(app).window_mode, WindowMode::pinned);
            EXPECT_EQ(file.record()->window_mode, WindowMode::desktop);
            EXPECT_TRUE(is_topmost(main));
            EXPECT_EQ(owner_of(main), nullptr);

            lib::handle_tray_menu_event(app, "toggle_mode");
            lib::handle_tray_menu_event(app, "toggle_mode");
            EXPECT_EQ(file.record()->window_mode, WindowMode::pinned) << "back to the first layer";
            // Leaves the loop time to deliver the emitted events to the listener before the run
            // ends.
            after_queued(app, [app]() mutable { app.exit(0); });
        },
        false);
    ASSERT_TRUE(code) << code.error();
    using Emitted = std::pair<std::string, std::string>;
    // The payload is JSON text, so the quotes belong to it. All four toggles are announced,
    // including the ones whose layer or write failed.
    EXPECT_EQ(emitted, (std::vector<Emitted>{{"window-mode-changed", "\"desktop\""},
                                             {"window-mode-changed", "\"pinned\""},
                                             {"window-mode-changed", "\"desktop\""},
                                             {"window-mode-changed", "\"pinned\""}}));
}

TEST(TrayIconHandler, OnlyALeftReleaseShowsTheWindow)
{
    using Kind = shell::TrayIconEventKind;
    using Button = shell::MouseButton;
    using State = shell::MouseButtonState;
    auto code = run_app(
        plain_config(),
        [](shell::AppHandle& app) {
            HWND main = main_hwnd(app);
            // Each entry differs from a left release in at least one field. Double click, enter,
            // move and leave carry left and up as well, so there the kind alone has to rule them
            // out.
            const shell::TrayIconEvent ignored[] = {
                {Kind::click, Button::left, State::down}, {Kind::click, Button::right, State::up},
                {Kind::click, Button::middle, State::up}, {Kind::double_click, Button::left, State::up},
                {Kind::enter, Button::left, State::up},   {Kind::move, Button::left, State::up},
                {Kind::leave, Button::left, State::up},
            };
            for (const shell::TrayIconEvent& event : ignored)
                lib::handle_tray_icon_event(app, event);
            EXPECT_FALSE(IsWindowVisible(main));
            lib::handle_tray_icon_event(app, {Kind::click, Button::left, State::up});
            EXPECT_TRUE(IsWindowVisible(main));
            app.exit(0);
        },
        false);
    ASSERT_TRUE(code) << code.error();
}

TEST(TraySetup, TheWholeStepThenQuitEndsWithZeroAndRemovesTheIcon)
{
    ConfigFile file;
    config::AppConfig loaded = plain_config();
    loaded.locked = true;
    shell::Builder builder;
    // Built by hand because run_app puts its own set-up step in place, while this test needs the
    // program's whole step with the tray.
    builder.manage(std::make_shared<lib::AppState>(loaded));
    builder.invoke_handler(lib::invoke_handler);
    builder.setup([values = lib::setup_values(loaded)](shell::AppHandle& app) -> Status {
        Status set_up = lib::setup_app(app, values);
        // The checks are posted so that they run once the loop does, after the set-up has
        // finished. If the set-up fails, nothing is posted and its error is returned.
        if (set_up)
            app.post([app]() mutable {
                HWND main = main_hwnd(app);
                EXPECT_EQ(own_tray_windows(), 1);
                EXPECT_TRUE(is_topmost(main));
                EXPECT_FALSE(is_resizable(main));
                EXPECT_FALSE(IsWindowVisible(main));
                lib::handle_tray_menu_event(app, "quit");
            });
        return set_up;
    });
    auto code = shell::run(std::move(builder), panel_manifest());
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(own_tray_windows(), 0);
}
} // namespace
