#include "shell/webview.h"

#include "manifest/manifest.h"
#include "shell/permissions.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

namespace
{
using namespace tidora;
using namespace tidora::shell;
using nlohmann::json;

// The parser returns a variant. std::get throws when it holds another kind, so a message taken for
// the wrong kind fails the test at once.
TEST(PageMessages, ParsesCallsEventsAndNamesWhatIsWrong)
{
    auto call = std::get<PageCallMessage>(parse_page_message(R"({"id":7,"cmd":"get_config","args":{"a":1}})"));
    EXPECT_EQ(call.id, 7);
    EXPECT_EQ(call.cmd, "get_config");
    EXPECT_EQ(call.args, json({{"a", 1}}));
    // Missing args become an object; arguments of another type go on to the
    // dispatcher, which rejects them with its own text.
    EXPECT_EQ(std::get<PageCallMessage>(parse_page_message(R"({"id":1,"cmd":"x"})")).args, json::object());
    // An array is passed on unchanged here, while the missing arguments above were replaced by an
    // empty object.
    EXPECT_EQ(std::get<PageCallMessage>(parse_page_message(R"({"id":1,"cmd":"x","args":[1]})")).args, json({1}));

    auto event =
        std::get<PageEventMessage>(parse_page_message(R"({"event":"tidora://drag-drop","payload":{"type":"over"}})"));
    EXPECT_EQ(event.event, DRAG_DROP_EVENT);
    EXPECT_EQ(event.payload, json({{"type", "over"}}));

    struct
    {
        std::string_view text;
        // Whether an id could be read, so that the page can be told about the error. The id must
        // be a number: "1" in quotes leaves nobody to answer, while id 3 without a usable command
        // still gets a reply.
        bool answerable;
    } bad[] = {
        {"not json", false},       {"[1]", false},        {R"({"id":"1","cmd":"x"})", false},
        {R"({"cmd":"x"})", false}, {R"({"id":3})", true}, {R"({"id":3,"cmd":5})", true},
    };
    for (const auto& c : bad)
    {
        auto message = parse_page_message(c.text);
        ASSERT_TRUE(std::holds_alternative<BadMessage>(message)) << c.text;
        EXPECT_EQ(std::get<BadMessage>(message).id.has_value(), c.answerable) << c.text;
    }
}

TEST(PageMessages, RefusesDeepAndOversizedMessagesWithAnAnswer)
{
    // Two containers (the message and its arguments) around `levels` arrays.
    auto nested = [](int levels) {
        return R"({"id":1,"cmd":"get_autostart","args":{"x":)" + std::string(levels, '[') + std::string(levels, ']') +
               "}}";
    };
    // A call of exactly `size` bytes whose `id` comes after its arguments.
    auto sized = [](std::size_t size) {
        std::string head = R"({"args":{"a":")", tail = R"("},"id":5,"cmd":"x"})";
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    const std::string deep = "invalid message: nested deeper than 128 levels";
    const std::string big = "invalid message: larger than 4194304 bytes";
    struct
    {
        std::string text;
        std::optional<std::string> refused; // none: a call
        json id;
    } cases[] = {
        {nested(MAX_MESSAGE_DEPTH - 2), std::nullopt, 1},
        {nested(MAX_MESSAGE_DEPTH - 1), deep, 1},
        {nested(11000), deep, 1},
        {R"({"cmd":"x","args":)" + std::string(11000, '[') + std::string(11000, ']') + R"(,"id":2})", deep, 2},
        {std::string(1, '[').append(nested(200)).append("]"), deep, nullptr},
        {sized(MAX_MESSAGE_SIZE), std::nullopt, 5},
        {sized(MAX_MESSAGE_SIZE + 1), big, 5},
        {R"({"id":"7","cmd":"x","args":")" + std::string(MAX_MESSAGE_SIZE, 'y') + "\"}", big, nullptr},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 60) + " (" + std::to_string(c.text.size()) + " bytes)");
        auto message = parse_page_message(c.text);
        if (!c.refused)
        {
            ASSERT_TRUE(std::holds_alternative<PageCallMessage>(message));
            EXPECT_EQ(std::get<PageCallMessage>(message).id, c.id);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<BadMessage>(message));
        const BadMessage& bad = std::get<BadMessage>(message);
        EXPECT_EQ(bad.text, *c.refused);
        EXPECT_EQ(bad.id.value_or(json()), c.id);
    }
    // The deepest call that passes keeps its arguments whole.
    auto call = std::get<PageCallMessage>(parse_page_message(nested(MAX_MESSAGE_DEPTH - 2)));
    const json* inner = &call.args["x"];
    int levels = 0;
    for (; inner->is_array() && !inner->empty(); inner = &(*inner)[0])
        ++levels;
    EXPECT_EQ(levels, MAX_MESSAGE_DEPTH - 3);
}

TEST(PageMessages, AnswerAndEventForms)
{
    EXPECT_EQ(answer_message(4, Answer{true, R"({"a":"桌面"})"}), R"({"id":4,"ok":{"a":"桌面"}})");
    EXPECT_EQ(answer_message(4, Answer{true, "null"}), R"({"id":4,"ok":null})");
    EXPECT_EQ(answer_message(4, Answer{true, ""}), R"({"id":4,"ok":null})");
    EXPECT_EQ(answer_message(5, Answer{false, "重命名失败: \"x\"\n"}), R"({"id":5,"err":"重命名失败: \"x\"\n"})");
    EXPECT_EQ(answer_message(2.5, Answer{false, "bad \xFF"}), "{\"id\":2.5,\"err\":\"bad \xEF\xBF\xBD\"}");
    EXPECT_EQ(event_message("folder-changed", R"("C:\\a")"), R"({"event":"folder-changed","payload":"C:\\a"})");
}

// A large answer (a listing) becomes its message in the buffer its writer
// filled, with room to spare: no second buffer of its size.
TEST(PageMessages, AnswerWrappedInItsOwnBuffer)
{
    Answer answer{true, std::string()};
    answer.json_or_text.reserve(4096);
    answer.json_or_text.assign(3000, 'x').front() = '"';
    answer.json_or_text.back() = '"';
    const std::string expected = R"({"id":"k7","ok":)" + answer.json_or_text + "}";
    const char* buffer = answer.json_or_text.data();
    const std::string message = answer_message("k7", std::move(answer));
    EXPECT_EQ(message, expected);
    EXPECT_EQ(message.data(), buffer);
}

TEST(PageMessages, EightResizeDirections)
{
    struct
    {
        std::string_view name;
        int hit;
    } cases[] = {{"North", HTTOP},
                 {"South", HTBOTTOM},
                 {"West", HTLEFT},
                 {"East", HTRIGHT},
                 {"NorthWest", HTTOPLEFT},
                 {"NorthEast", HTTOPRIGHT},
                 {"SouthWest", HTBOTTOMLEFT},
                 {"SouthEast", HTBOTTOMRIGHT}};
    for (const auto& c : cases)
        EXPECT_EQ(resize_hit_test(c.name), c.hit) << c.name;
    // Names must match exactly, including case, and an unknown or empty one gives no hit code.
    for (std::string_view bad : {"north", "Up", "", "NorthSouth"})
        EXPECT_FALSE(resize_hit_test(bad)) << bad;
}

// The routes of one application: every call is routed during set-up, whose
// end stops the application.
struct Routed
{
    std::vector<std::string> sent;
    std::vector<std::string> commands; // names the dispatcher saw
    std::vector<FolderPickerRequest> picks;
    std::vector<std::string> events;
    std::vector<std::size_t> kept; // capacity of the answer memory "write" was handed
};

class Router : public testing::Test
{
  protected:
    // Runs `body` with a router whose picker answers from `picker_answers`.
    void run_with(std::function<void(AppHandle&, PageRouter&)> body)
    {
        AppManifest manifest;
        manifest.identity = manifest::package_identity();
        manifest.windows.push_back(manifest::main_window_declaration());
        manifest.permissions = std::make_shared<PagePermissions>(page_permissions());
        Builder builder;
        builder.folder_picker();
        builder.invoke_handler([this](Call& call, AppHandle&) {
            routed.commands.push_back(call.name);
            if (call.name == "write")
            {
                // A JSON string of the given length in the channel's memory,
                // with room for the message around it, as a listing leaves.
                const auto length = std::get<json>(call.payload)["length"].get<std::size_t>();
                std::string out = call.responder.answer_buffer();
                routed.kept.push_back(out.capacity());
                out.reserve(length + 64);
                out += '"';
                out.append(length - 2, 'w');
                call.responder.resolve(std::move(out += '"'));
                return true;
            }
            if (call.name == "throw")
                throw std::runtime_error("English words");
            if (call.name != "echo")
                return false;
            call.responder.resolve(std::get<json>(call.payload).dump());
            return true;
        });
        builder.setup([&](AppHandle& app) -> Status {
            app.listen([this](std::string_view event, std::string_view payload) {
                routed.events.push_back(std::string(event) + " " + std::string(payload));
            });
            PageRouter router(
                app,
                [this](const FolderPickerRequest& request, std::function<void(FolderPickerAnswer)> done) {
                    // Out of answers, it throws as an allocation failing would.
                    if (routed.picks.size() == picker_answers.size())
                        throw std::bad_alloc();
                    routed.picks.push_back(request);
                    done(picker_answers.at(routed.picks.size() - 1));
                },
                page_in_window);
            body(app, router);
            app.post([app] { app.exit(0); });
            return success();
        });
        auto code = run(std::move(builder), std::move(manifest));
        ASSERT_TRUE(code) << code.error();
    }

    // Routes one call and answers what was sent for it.
    std::string call(PageRouter& router, std::string_view cmd, json args = json::object(),
                     MessageSource source = {std::string(MAIN_WINDOW), true})
    {
        // The list grows over the whole test, so the answers to this call are counted as the
        // difference.
        std::size_t before = routed.sent.size();
        router.route(PageCallMessage{1, std::string(cmd), std::move(args)}, source,
                     [this](std::string message) { routed.sent.push_back(std::move(message)); });
        // Exactly one answer is due. Otherwise the text names the count, such as "0 answers" or "2
        // answers", and the comparison in the test fails with it.
        if (routed.sent.size() != before + 1)
            return std::to_string(routed.sent.size() - before) + " answers";
        return routed.sent.back();
    }

    Routed routed;
    std::vector<FolderPickerAnswer> picker_answers;
    // Read when run_with builds the router, so a test has to change it before that call.
    bool page_in_window = true;
};

TEST_F(Router, CommandsGoToTheDispatcherAndShellOperationsThroughThePermissions)
{
    run_with([&](AppHandle&, PageRouter& router) {
        EXPECT_EQ(call(router, "echo", {{"k", "v"}}), R"({"id":1,"ok":{"k":"v"}})");
        EXPECT_EQ(call(router, "Echo"), R"({"id":1,"err":"Command Echo not found"})");
        // A throw that passes the dispatcher is answered in the system's words.
        EXPECT_EQ(call(router, "throw"), R"({"id":1,"err":)" + json(win32::hresult_text(E_FAIL)).dump() + "}");
        EXPECT_EQ(call(router, "plugin:window|set_title", {{"value", "x"}}),
                  R"({"id":1,"err":"Command plugin:window|set_title not allowed by ACL"})");
        EXPECT_EQ(call(router, "plugin:dialog|message"),
                  R"({"id":1,"err":"Command plugin:dialog|message not allowed by ACL"})");
        EXPECT_EQ(call(router, "plugin:menu|new"),
                  R"({"id":1,"err":"plugin:menu|new is not supported by this window shell"})");
        // Another window's page may call commands but no shell operation.
        EXPECT_EQ(call(router, "plugin:window|is_visible", json::object(), {"other", true}),
                  R"({"id":1,"err":"Command plugin:window|is_visible not allowed by ACL"})");
    });
    EXPECT_EQ(routed.commands, (std::vector<std::string>{"echo", "Echo", "throw"}))
        << "shell operations never reach it";
}

// A sent answer's memory serves the next large one, and nothing of what it
// held reaches that answer.
TEST_F(Router, AnswerMemoryIsReusedEmpty)
{
    auto written = [](std::size_t length) { return R"({"id":1,"ok":")" + std::string(length - 2, 'w') + "\"}"; };
    run_with([&](AppHandle&, PageRouter& router) {
        EXPECT_EQ(call(router, "write", {{"length", 3'000'000}}), written(3'000'000));
        EXPECT_EQ(call(router, "echo", {{"k", "v"}}), R"({"id":1,"ok":{"k":"v"}})");
        EXPECT_EQ(call(router, "write", {{"length", 1'000'000}}), written(1'000'000));
        EXPECT_EQ(call(router, "write", {{"length", 2}}), written(2));
        EXPECT_EQ(call(router, "write", {{"length", 5}}), written(5));
    });
    ASSERT_EQ(routed.kept.size(), 4u);
    EXPECT_LT(routed.kept[0], 3'000'000u);
    EXPECT_GE(routed.kept[1], 3'000'000u) << "a small answer in between keeps the larger memory";
    EXPECT_GE(routed.kept[2], 3'000'000u);
    EXPECT_LT(routed.kept[3], 1'000'000u) << "mostly unused by the tiny answer, the large memory was freed";
}

TEST_F(Router, MessagesFromAnotherOriginNeverReachACommand)
{
    run_with([&](AppHandle&, PageRouter& router) {
        // The same window name as a normal call but with the second field false, so that field
        // alone causes the refusals.
        MessageSource foreign{std::string(MAIN_WINDOW), false};
        EXPECT_EQ(call(router, "echo", json::object(), foreign), R"({"id":1,"err":"Command echo not allowed by ACL"})");
        EXPECT_EQ(call(router, "exit_app", json::object(), foreign),
                  R"({"id":1,"err":"Command exit_app not allowed by ACL"})");
        EXPECT_EQ(call(router, "plugin:window|show", json::object(), foreign),
                  R"({"id":1,"err":"Command plugin:window|show not allowed by ACL"})");
    });
    // The handler was not even asked. The texts above agree: a name that had reached it unhandled
    // would be reported as not found, not as not allowed.
    EXPECT_TRUE(routed.commands.empty());
}

TEST_F(Router, WindowOperationsActOnWindowMain)
{
    run_with([&](AppHandle& app, PageRouter& router) {
        // The tests read the real window through its handle, so an operation that answers well but
        // does nothing is noticed.
        HWND hwnd = *app.window("main")->hwnd();
        EXPECT_EQ(call(router, "plugin:window|set_size", {{"width", 500}, {"height", 420}}), R"({"id":1,"ok":null})");
        RECT rect{};
        GetWindowRect(hwnd, &rect);
        EXPECT_EQ(rect.right - rect.left, 500);
        EXPECT_EQ(rect.bottom - rect.top, 420);
        // The keys come out in alphabetical order, as nlohmann's json sorts them, so height stands
        // before width.
        EXPECT_EQ(call(router, "plugin:window|outer_size"), R"({"id":1,"ok":{"height":420,"width":500}})");
        // A negative x is a legal position, left of the primary monitor's origin.
        EXPECT_EQ(call(router, "plugin:window|set_position", {{"x", -20}, {"y", 30}}), R"({"id":1,"ok":null})");
        EXPECT_EQ(call(router, "plugin:window|outer_position"), R"({"id":1,"ok":{"x":-20,"y":30}})");
        EXPECT_EQ(call(router, "plugin:window|is_visible"), R"({"id":1,"ok":false})");
        EXPECT_EQ(call(router, "plugin:window|show"), R"({"id":1,"ok":null})");
        EXPECT_TRUE(IsWindowVisible(hwnd));
        EXPECT_EQ(call(router, "plugin:window|title"), R"({"id":1,"ok":"Tidora"})");
        // A press on the page becomes a press on the frame; taken off the
        // queue here, as no button is down to end the system's move loop.
        auto posted_press = [hwnd] {
            // Filtering on a single message leaves other queued messages alone. The result is the
            // hit code carried by the press, or -1 when none was posted. Removing it keeps one
            // check from seeing the press of another.
            MSG msg{};
            return PeekMessageW(&msg, hwnd, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE) ? int(msg.wParam) : -1;
        };
        EXPECT_EQ(call(router, "plugin:window|start_dragging"), R"({"id":1,"ok":null})");
        EXPECT_EQ(posted_press(), HTCAPTION);
        EXPECT_EQ(call(router, "plugin:window|start_resize_dragging", {{"direction", "SouthEast"}}),
                  R"({"id":1,"ok":null})");
        EXPECT_EQ(posted_press(), HTBOTTOMRIGHT);
        EXPECT_EQ(call(router, "plugin:window|start_resize_dragging", {{"direction", "Up"}}),
                  R"({"id":1,"err":"unknown resize direction `Up`"})");
        EXPECT_EQ(
            call(router, "plugin:window|start_resize_dragging"),
            R"({"id":1,"err":"invalid args `direction` for command `start_resize_dragging`: command start_resize_dragging missing required key direction"})");
        // A negative width is refused while the arguments are read, so the window keeps its size.
        EXPECT_EQ(call(router, "plugin:window|set_size", {{"width", -1}, {"height", 420}}),
                  R"({"id":1,"err":"invalid args `width` for command `set_size`: expected an integer in range"})");
        EXPECT_EQ(call(router, "plugin:window|internal_toggle_maximize"), R"({"id":1,"ok":null})");
        EXPECT_TRUE(IsZoomed(hwnd));
        // The same call restores the window, since the operation toggles.
        EXPECT_EQ(call(router, "plugin:window|internal_toggle_maximize"), R"({"id":1,"ok":null})");
        EXPECT_FALSE(IsZoomed(hwnd));
        // Not resizable (locked): no resize can start.
        ASSERT_TRUE(app.window("main")->set_resizable(false));
        EXPECT_EQ(call(router, "plugin:window|start_resize_dragging", {{"direction", "North"}}),
                  R"({"id":1,"err":"the window is not resizable"})");
        // The refusal must come before the press is posted; an error answer alone would not show
        // that.
        EXPECT_EQ(posted_press(), -1);
    });
}

TEST_F(Router, APageOutsideTheWindowCannotDragIt)
{
    page_in_window = false;
    run_with([&](AppHandle& app, PageRouter& router) {
        EXPECT_EQ(
            call(router, "plugin:window|start_dragging"),
            R"({"id":1,"err":"plugin:window|start_dragging needs the page inside window `main`; this page is shown by a browser elsewhere"})");
        EXPECT_EQ(
            call(router, "plugin:window|start_resize_dragging", {{"direction", "East"}}),
            R"({"id":1,"err":"plugin:window|start_resize_dragging needs the page inside window `main`; this page is shown by a browser elsewhere"})");
        MSG msg{};
        // Neither refused call may leave a press in the window's queue.
        EXPECT_FALSE(PeekMessageW(&msg, *app.window("main")->hwnd(), WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE));
        // Operations that do not depend on the mouse still work for a page shown elsewhere.
        EXPECT_EQ(call(router, "plugin:window|set_size", {{"width", 400}, {"height", 300}}), R"({"id":1,"ok":null})");
    });
}

TEST_F(Router, FolderPickerAnswersPathNullOrError)
{
    picker_answers = {std::optional<std::string>("C:\\users\\桌面"), std::optional<std::string>(),
                      fail("dialog failed")};
    run_with([&](AppHandle&, PageRouter& router) {
        json args = {{"directory", true}, {"multiple", false}, {"title", "选择要映射的文件夹"}};
        EXPECT_EQ(call(router, "plugin:dialog|open", args), R"({"id":1,"ok":"C:\\users\\桌面"})");
        EXPECT_EQ(call(router, "plugin:dialog|open", args), R"({"id":1,"ok":null})");
        EXPECT_EQ(call(router, "plugin:dialog|open", args), R"({"id":1,"err":"dialog failed"})");
        EXPECT_EQ(call(router, "plugin:dialog|open", args),
                  R"({"id":1,"err":)" + json(win32::os_error_text(ERROR_OUTOFMEMORY)).dump() + "}");
        EXPECT_EQ(
            call(router, "plugin:dialog|open", {{"directory", false}}),
            R"({"id":1,"err":"the folder picker picks one folder: `directory` must be true and `multiple` false"})");
    });
    ASSERT_EQ(routed.picks.size(), 3u);
    EXPECT_EQ(routed.picks[0].title, "选择要映射的文件夹");
    EXPECT_NE(routed.picks[0].owner, nullptr);
}

TEST_F(Router, EventsListenBookkeepingAndEmit)
{
    run_with([&](AppHandle&, PageRouter& router) {
        // Each listen call answers with a new id, counted from 1, and unlisten names the listener
        // by that id.
        EXPECT_EQ(call(router, "plugin:event|listen", {{"event", "folder-changed"}}), R"({"id":1,"ok":1})");
        EXPECT_EQ(call(router, "plugin:event|listen", {{"event", "window-mode-changed"}}), R"({"id":1,"ok":2})");
        EXPECT_EQ(call(router, "plugin:event|unlisten", {{"event", "folder-changed"}, {"eventId", 1}}),
                  R"({"id":1,"ok":null})");
        EXPECT_EQ(call(router, "plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}),
                  R"({"id":1,"ok":null})");
        EXPECT_EQ(call(router, "plugin:app|version"), R"({"id":1,"ok":"0.1.0"})");
    });
    // Emit alone reaches the application's listeners, with its payload as compact JSON; the listen
    // and unlisten calls raise no event.
    EXPECT_EQ(routed.events, (std::vector<std::string>{R"(ping {"n":1})"}));
}
} // namespace
