/*
 * Runs the shell for real inside the test process: its window, event delivery, command dispatch,
 * exit and set-up. Most tests pass run_app a body that becomes the set-up step; run then works
 * through the message loop on the test's own thread and returns the exit code, or the error that
 * set-up gave. Bodies record what they see in the test's local variables, captured by reference,
 * and the test checks these once run has returned. Each body must therefore lead to an end, by
 * app.exit, by closing the window or by failing, or the test would hang. Whether work is done at
 * once or posted to the loop matters, since many tests check exactly that order.
 */
#include "shell/app.h"
#include "shell/dpi.h"
#include "shell/tray.h"

#include "manifest/manifest.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <algorithm>
#include <string_view>
#include <thread>
#include <vector>

namespace
{
using namespace tidora;
using namespace tidora::shell;

// The MainWindow tests expect what this declares: 476 by 680, with a minimum of 320 by 260. A
// change to the declaration has to be carried over to them.
WindowDeclaration panel_declaration()
{
    return manifest::main_window_declaration();
}

AppManifest manifest_with(WindowDeclaration decl)
{
    AppManifest manifest;
    manifest.windows.push_back(std::move(decl));
    return manifest;
}

// Runs the application with `body` as its set-up step; the body ends it.
Result<int> run_app(std::function<Status(AppHandle&)> body, InvokeHandler handler = {},
                    AppManifest manifest = manifest_with(panel_declaration()))
{
    Builder builder;
    builder.setup(std::move(body));
    // An empty std::function counts as no handler, so tests without commands leave the builder as
    // it is.
    if (handler)
        builder.invoke_handler(std::move(handler));
    // Returns only after the loop has ended, so the body may capture the test's locals by
    // reference.
    return run(std::move(builder), std::move(manifest));
}

// This process's top-level window of that title: test processes run side by
// side, so FindWindowW may find another one's.
HWND own_window_titled(const wchar_t* title)
{
    // Carries the title in and the window out through the callback's single parameter. EnumWindows
    // returns after its last callback, so the address of a local is good enough.
    struct Search
    {
        const wchar_t* title;
        HWND found = nullptr;
    } search{title};
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            // Holds 63 characters and the terminator; a longer title would be cut and never match.
            wchar_t text[64] = {};
            GetWindowTextW(hwnd, text, 64);
            // Process and title must both match. TRUE moves on to the next window, FALSE ends the
            // search with this one.
            if (pid != GetCurrentProcessId() || std::wstring_view(text) != s->title)
                return TRUE;
            s->found = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

RECT window_rect(HWND hwnd)
{
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    return rect;
}

TEST(LogicalToPhysical, ScalesByMonitorDpi)
{
    // The factor is dpi / 96. At 144 that is 1.5, so 476 by 680 becomes 714 by 1020; at 120 it is
    // 1.25, so 320 by 260 becomes 400 by 325.
    struct Case
    {
        double width, height;
        std::uint32_t dpi, expected_width, expected_height;
    } cases[] = {
        {476, 680, 96, 476, 680},   {476, 680, 192, 952, 1360}, {320, 260, 192, 640, 520},
        {476, 680, 144, 714, 1020}, {320, 260, 120, 400, 325},
    };
    for (const Case& c : cases)
    {
        PhysicalSize size = logical_to_physical(c.width, c.height, c.dpi);
        EXPECT_EQ(size.width, c.expected_width) << c.dpi;
        EXPECT_EQ(size.height, c.expected_height) << c.dpi;
    }
}

TEST(MainWindow, CreatedHiddenFramelessWithoutTaskbarButton)
{
    // Proves at the end that the body ran through; without it, a body that was never called would
    // leave its expectations unnoticed.
    bool checked = false;
    auto code = run_app([&](AppHandle& app) -> Status {
        auto window = app.window("main");
        EXPECT_TRUE(window.has_value());
        // GoogleTest's ASSERT macros return void and don't compile in a lambda that returns a
        // Status, so the body leaves by hand.
        if (!window)
            return fail("no window");
        HWND hwnd = *window->hwnd();
        EXPECT_EQ(own_window_titled(L"Tidora"), hwnd);
        EXPECT_FALSE(IsWindowVisible(hwnd));
        LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
        LONG_PTR ex_style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
        // A tool window gets no taskbar button, while WS_EX_APPWINDOW would force one, so both
        // bits matter.
        EXPECT_TRUE(ex_style & WS_EX_TOOLWINDOW);
        EXPECT_FALSE(ex_style & WS_EX_APPWINDOW);
        // WS_CAPTION consists of two bits, and this demands that neither is set. WS_THICKFRAME
        // stays, since it is what lets the user resize the window.
        EXPECT_FALSE(style & WS_CAPTION);
        EXPECT_TRUE(style & WS_POPUP);
        EXPECT_TRUE(style & WS_THICKFRAME);
        EXPECT_FALSE(ex_style & WS_EX_TOPMOST);
        // The null display driver reports 96 DPI: logical equals physical.
        RECT rect = window_rect(hwnd);
        EXPECT_EQ(rect.right - rect.left, 476);
        EXPECT_EQ(rect.bottom - rect.top, 680);
        RECT client{};
        GetClientRect(hwnd, &client);
        // WS_THICKFRAME would normally take a border out of the client area; equal widths show
        // that the window gives it none.
        EXPECT_EQ(client.right, 476) << "a frameless window's client area is the whole window";
        EXPECT_FALSE(app.window("other").has_value());

        // Per-monitor aware, set at run time (the executable declares none).
        using GetContext = HANDLE(WINAPI*)();
        using GetAwareness = int(WINAPI*)(HANDLE);
        // The two functions are looked up by name because older Windows 10 releases lack them;
        // there the check is skipped.
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        auto get_context = reinterpret_cast<GetContext>(
            reinterpret_cast<void*>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
        auto get_awareness = reinterpret_cast<GetAwareness>(
            reinterpret_cast<void*>(GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
        if (get_context && get_awareness)
        {
            EXPECT_EQ(get_awareness(get_context()), 2 /* DPI_AWARENESS_PER_MONITOR_AWARE */);
        }
        checked = true;
        app.exit(0);
        return success();
    });
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(checked);
    EXPECT_EQ(own_window_titled(L"Tidora"), nullptr) << "the window is gone after the loop";
}

TEST(MainWindow, MinimumSizeIsEnforcedWhileResizable)
{
    auto code = run_app([&](AppHandle& app) -> Status {
        Window window = *app.window("main");
        HWND hwnd = *window.hwnd();
        // Below the minimum in both directions, so the window must end up at 320 by 260 instead.
        EXPECT_TRUE(window.set_size({100, 100}));
        RECT rect = window_rect(hwnd);
        EXPECT_EQ(rect.right - rect.left, 320);
        EXPECT_EQ(rect.bottom - rect.top, 260);
        // Windows asks for these limits while the user drags a border. The structure starts
        // zeroed, so the numbers can't be left over from elsewhere.
        MINMAXINFO info{};
        SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(info.ptMinTrackSize.x, 320);
        EXPECT_EQ(info.ptMinTrackSize.y, 260);

        // Above the minimum, the size is taken as given.
        EXPECT_TRUE(window.set_size({900, 700}));
        rect = window_rect(hwnd);
        EXPECT_EQ(rect.right - rect.left, 900);
        EXPECT_EQ(rect.bottom - rect.top, 700);

        EXPECT_TRUE(window.set_resizable(false));
        EXPECT_FALSE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_THICKFRAME);
        EXPECT_TRUE(window.set_resizable(true));
        EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_THICKFRAME);
        app.exit(0);
        return success();
    });
    ASSERT_TRUE(code) << code.error();
}

TEST(MainWindow, OperationsInPhysicalPixels)
{
    auto code = run_app([&](AppHandle& app) -> Status {
        Window window = *app.window("main");
        HWND hwnd = *window.hwnd();
        // A negative x is valid: it lies on a monitor to the left of the primary one, so it must
        // arrive unchanged.
        EXPECT_TRUE(window.set_position({-500, 60}));
        EXPECT_TRUE(window.set_size({476, 680}));
        RECT rect = window_rect(hwnd);
        EXPECT_EQ(rect.left, -500);
        EXPECT_EQ(rect.top, 60);
        EXPECT_EQ(rect.right - rect.left, 476);

        EXPECT_TRUE(window.set_always_on_top(true));
        EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
        EXPECT_TRUE(window.set_always_on_top(false));
        EXPECT_FALSE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);

        auto monitor = window.primary_monitor();
        EXPECT_TRUE(monitor);
        // The outer check is for the call itself, the inner one for whether it found a primary
        // monitor.
        if (monitor && *monitor)
        {
            // Windows puts the primary monitor's top left corner at the origin of the desktop's
            // coordinates.
            EXPECT_EQ((*monitor)->position.x, 0);
            EXPECT_EQ(static_cast<int>((*monitor)->size.width), GetSystemMetrics(SM_CXSCREEN));
            EXPECT_EQ(static_cast<int>((*monitor)->size.height), GetSystemMetrics(SM_CYSCREEN));
        }

        EXPECT_TRUE(window.show());
        EXPECT_TRUE(IsWindowVisible(hwnd));
        app.exit(0);
        return success();
    });
    ASSERT_TRUE(code) << code.error();
}

TEST(MainWindow, EventsReachTheHandlerAfterTheCall)
{
    std::vector<WindowEventKind> kinds;
    PhysicalPosition moved_to;
    auto code = run_app([&](AppHandle& app) -> Status {
        Window window = *app.window("main");
        window.on_window_event([&](const WindowEvent& event) {
            kinds.push_back(event.kind);
            if (event.kind == WindowEventKind::moved)
                moved_to = event.position;
        });
        EXPECT_TRUE(window.set_position({100, 60}));
        // The window has already moved here, yet the handler hasn't run: a handler can't be
        // entered in the middle of the code that caused its event.
        EXPECT_TRUE(kinds.empty()) << "events are delivered from the loop, never inside a call";
        // Posted, so that the close comes once the loop runs and behind the move event. The body
        // never calls exit; closing the window has to end the loop by itself.
        app.post([window] { PostMessageW(*window.hwnd(), WM_CLOSE, 0, 0); });
        return success();
    });
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0) << "closing window main ends the application with 0";
    // Other events may come in between, so only the first and the last two are pinned. The size
    // check also keeps the index size() - 2 valid.
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds.front(), WindowEventKind::moved);
    EXPECT_EQ(moved_to.x, 100);
    EXPECT_EQ(moved_to.y, 60);
    EXPECT_EQ(kinds[kinds.size() - 2], WindowEventKind::close_requested);
    EXPECT_EQ(kinds.back(), WindowEventKind::destroyed);
}

TEST(MainWindow, TheSystemsMoveLoopIsBracketedByTwoEvents)
{
    std::vector<WindowEventKind> kinds;
    auto code = run_app([&](AppHandle& app) -> Status {
        Window window = *app.window("main");
        window.on_window_event([&](const WindowEvent& event) { kinds.push_back(event.kind); });
        HWND hwnd = *window.hwnd();
        // Stands in for a user's drag. A message sent to a window of the same thread is handled
        // before SendMessageW returns, so start, move and end are queued in this order.
        SendMessageW(hwnd, WM_ENTERSIZEMOVE, 0, 0);
        EXPECT_TRUE(window.set_position({120, 70}));
        SendMessageW(hwnd, WM_EXITSIZEMOVE, 0, 0);
        // Posted behind the three events, so they are delivered before the exit. The lambda is
        // mutable because its copy of the handle would otherwise be const.
        app.post([app]() mutable { app.exit(0); });
        return success();
    });
    ASSERT_TRUE(code) << code.error();
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds.front(), WindowEventKind::move_size_started);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), WindowEventKind::moved), kinds.end());
    // The end of the move is the last event seen: this way out gives the handler no destroyed
    // event.
    EXPECT_EQ(kinds.back(), WindowEventKind::move_size_ended);
}

TEST(Events, EmittedFromAnyThreadArriveInOrderOnTheMainThread)
{
    constexpr int COUNT = 200;
    std::vector<std::string> payloads;
    DWORD main_thread = GetCurrentThreadId();
    bool all_on_main = true;
    std::thread emitter;
    auto code = run_app([&](AppHandle& app) -> Status {
        app.listen([&](std::string_view event, std::string_view payload) {
            // Once false, this stays false, so a single event on another thread is enough to fail
            // the test.
            all_on_main = all_on_main && GetCurrentThreadId() == main_thread;
            // Emitted last, "done" must also arrive last; an earlier arrival would end the loop
            // with payloads still to come. The code 3 shows that this call ended the run.
            if (event == "done")
                app.exit(3);
            else if (event == "folder-changed")
                payloads.emplace_back(payload);
        });
        // The thread may emit before the loop has started, and those events have to be kept. It
        // takes its own copy of the handle, as the reference belongs to the set-up call.
        emitter = std::thread([app] {
            for (int i = 0; i < COUNT; ++i)
                EXPECT_TRUE(app.emit("folder-changed", std::to_string(i)));
            EXPECT_TRUE(app.emit("done", "null"));
        });
        return success();
    });
    // A std::thread that is still joinable when destroyed terminates the process, so the join
    // comes before the first assertion that can return.
    emitter.join();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 3);
    EXPECT_TRUE(all_on_main);
    ASSERT_EQ(payloads.size(), size_t(COUNT));
    for (int i = 0; i < COUNT; ++i)
        EXPECT_EQ(payloads[i], std::to_string(i));
}

TEST(Events, OrderHoldsWhenATaskPumpsMessages)
{
    std::vector<std::string> seen;
    auto code = run_app([&](AppHandle& app) -> Status {
        app.listen([&](std::string_view event, std::string_view) { seen.emplace_back(event); });
        // The queue holds "a", the task and "b" when the loop starts. The task then adds "c"
        // behind "b", and its inner loop must deliver "b" before "c", although the outer loop is
        // still inside the task.
        EXPECT_TRUE(app.emit("a", "null"));
        // Like a modal dialog: runs a loop of its own until "c" has arrived.
        app.post([&, app] {
            EXPECT_TRUE(app.emit("c", "null"));
            MSG msg;
            // Ends with the arrival of "c", and also on WM_QUIT or an error, where GetMessageW
            // returns 0 or -1.
            while ((seen.empty() || seen.back() != "c") && GetMessageW(&msg, nullptr, 0, 0) > 0)
                DispatchMessageW(&msg);
            seen.emplace_back("dialog closed");
            app.exit(0);
        });
        EXPECT_TRUE(app.emit("b", "null"));
        return success();
    });
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "dialog closed"}));
}

// A command body that pumps messages (ShellExecuteW and COM calls can) must
// still run to its end before any queued task or further call.
TEST(Dispatch, CommandsNeverOverlapEvenWhenABodyPumpsMessages)
{
    // The trace to expect: "slow" posts a task and makes a further call, then pumps messages, yet
    // neither starts before "end slow". The waiting call then runs ahead of the task, although the
    // task was posted first.
    std::vector<std::string> seen;
    auto handler = [&](Call& call, AppHandle& app) {
        seen.push_back("start " + call.name);
        if (call.name == "slow")
        {
            app.post([&] { seen.emplace_back("task"); });
            Call inner{"inner"};
            inner.responder = Responder([&](Answer) { seen.emplace_back("inner answered"); });
            app.invoke(inner);
            // Pump for a while, as a nested loop would.
            const DWORD until = GetTickCount() + 200;
            MSG msg;
            // PeekMessageW doesn't block, so the loop ends on time even when no message comes.
            while (GetTickCount() < until)
                if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                    DispatchMessageW(&msg);
        }
        seen.push_back("end " + call.name);
        // Answered after the "end" entry, which is why "inner answered" follows "end inner".
        call.responder.resolve_null();
        return true;
    };
    auto code = run_app(
        [&](AppHandle& app) -> Status {
            app.post([&, app] {
                // This call has no recording responder, so its answer adds nothing to the list.
                Call slow{"slow"};
                app.invoke(slow);
                // Queued behind the task that "slow" posted, so that task still runs before the
                // loop ends.
                app.post([app] { app.exit(0); });
            });
            return success();
        },
        handler);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(seen, (std::vector<std::string>{"start slow", "end slow", "start inner", "end inner", "inner answered",
                                              "task"}));
}

TEST(Dispatch, UnhandledCallsAreRejectedWithTheNameAsSent)
{
    std::vector<Answer> answers;
    auto handler = [](Call& call, AppHandle&) {
        // Returning false leaves the call unanswered and tells the application to reject it.
        if (call.name != "known")
            return false;
        call.responder.resolve("42");
        return true;
    };
    auto code = run_app(
        [&](AppHandle& app) -> Status {
            // Near misses of "known": another case, a trailing space, a missing letter and nothing
            // at all. The match must be exact, without trimming or folding.
            for (const char* name : {"known", "Known", "known ", "know", ""})
            {
                Call call{name};
                call.responder = Responder([&](Answer a) { answers.push_back(a); });
                app.invoke(call);
            }
            app.exit(0);
            return success();
        },
        handler);
    ASSERT_TRUE(code) << code.error();
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].json_or_text, "42");
    EXPECT_EQ(answers[1].json_or_text, "Command Known not found");
    // Two spaces: one belongs to the name as sent, the other to the message.
    EXPECT_EQ(answers[2].json_or_text, "Command known  not found");
    EXPECT_EQ(answers[3].json_or_text, "Command know not found");
    EXPECT_EQ(answers[4].json_or_text, "Command  not found");
    for (size_t i = 1; i < answers.size(); ++i)
        EXPECT_FALSE(answers[i].ok);
}

TEST(Dispatch, ResponderAnswersOnce)
{
    int sent = 0;
    Responder responder([&](Answer) { ++sent; });
    // Copies share one answered state. The first answer, through either of them, is sent; the
    // later reject is dropped and the count stays at 1.
    Responder copy = responder;
    EXPECT_FALSE(copy.answered());
    responder.resolve_null();
    copy.reject("late");
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(copy.answered());
}

TEST(Dispatch, AnswerBufferHandsOutKeptMemoryEmpty)
{
    EXPECT_EQ(Responder([](Answer) {}).answer_buffer(), "") << "a channel that keeps nothing";
    auto buffer = std::make_shared<AnswerBuffer>();
    Responder responder([](Answer) {}, buffer);
    // 1 << 20 is 1,048,576 bytes. The small string given back next must not push this larger one
    // out.
    buffer->give_back(std::string(1 << 20, 'a'));
    buffer->give_back("small");
    std::string taken = responder.answer_buffer();
    // The text is gone but its memory is kept, so a new large answer can be written without
    // allocating again.
    EXPECT_EQ(taken, "");
    EXPECT_GE(taken.capacity(), std::size_t{1} << 20);
    EXPECT_LT(buffer->take().capacity(), std::size_t{1} << 20) << "handed out once";
    // Only 1,000 of more than a million bytes are in use now. Such a string is let go when given
    // back, so one large answer doesn't tie up its memory for good.
    taken.assign(1000, 'b');
    buffer->give_back(std::move(taken));
    EXPECT_LT(buffer->take().capacity(), std::size_t{1} << 20) << "mostly unused: not held";
}

TEST(Exit, HandledAfterTheCurrentCommandAnsweredWithCleanUpOnce)
{
    std::vector<std::string> order;
    auto handler = [&](Call& call, AppHandle& app) {
        // The request only marks the end: the body goes on, the answer is still sent, and the
        // clean-up runs after both.
        app.exit(0);
        order.push_back("exit requested");
        app.exit(5); // a second request: the first one wins
        call.responder.resolve_null();
        return true;
    };
    auto code = run_app(
        [&](AppHandle& app) -> Status {
            app.add_cleanup([&] { order.push_back("tray removed"); });
            Call call{"exit_app"};
            call.responder = Responder([&](Answer a) { order.push_back("answered " + a.json_or_text); });
            // Posted, so that the exit is requested from a command in the running loop and not
            // during set-up. The lambda is mutable because invoke is given the captured call
            // itself.
            app.post([app, call]() mutable { app.invoke(call); });
            return success();
        },
        handler);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    // The exact list also shows that the clean-up ran once, despite two exit requests.
    EXPECT_EQ(order, (std::vector<std::string>{"exit requested", "answered null", "tray removed"}));
}

TEST(SetUp, FailureEndsTheRunWithItsError)
{
    bool cleaned = false;
    auto code = run_app([&](AppHandle& app) -> Status {
        // Registered before the failure, so it must run even though the loop never starts.
        app.add_cleanup([&] { cleaned = true; });
        return fail("tray icon failed");
    });
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error(), "tray icon failed");
    EXPECT_TRUE(cleaned);
    // The window exists before set-up runs, so a failed set-up has to take it down as well.
    EXPECT_EQ(own_window_titled(L"Tidora"), nullptr);
}

// The null display driver has no notification area, as a start at logon can
// come before the taskbar exists: the icon waits for the taskbar instead of
// ending the start.
TEST(SetUp, ATrayIconWithoutATaskbarWaitsForIt)
{
    auto code = run_app([&](AppHandle& app) -> Status {
        TrayIconOptions options;
        options.tooltip = "Tidora";
        auto tray = TrayIcon::build(app, std::move(options));
        if (!tray)
            return fail(tray.error());
        // The window and the id together name the icon. Modifying an icon that was never added
        // fails, which shows here that none is in place, although build succeeded.
        NOTIFYICONDATAW nid{};
        nid.cbSize = sizeof nid;
        nid.hWnd = (*tray)->hwnd();
        nid.uID = (*tray)->id();
        EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &nid)) << "no icon without a taskbar";
        // Explorer announces a new taskbar by a broadcast that only top-level windows get. A
        // message-only window has another parent and would never hear of it.
        EXPECT_EQ(GetAncestor(nid.hWnd, GA_PARENT), GetDesktopWindow()) << "a window that gets the broadcast";
        app.exit(0);
        return success();
    });
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
}

TEST(SetUp, ManagedStateIsReachableThroughTheHandle)
{
    struct State
    {
        int value = 7;
    };
    // Built by hand because run_app has no parameter for managed state.
    Builder builder;
    builder.manage(std::make_shared<State>());
    int seen = 0;
    builder.setup([&](AppHandle& app) -> Status {
        // State is looked up by its type. The -1 tells a missing State from a wrong value, and a
        // type that was never managed, such as int, gives null.
        seen = app.state<State>() ? app.state<State>()->value : -1;
        EXPECT_EQ(app.state<int>(), nullptr);
        app.exit(0);
        return success();
    });
    auto code = run(std::move(builder), manifest_with(panel_declaration()));
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(seen, 7);
}
} // namespace
