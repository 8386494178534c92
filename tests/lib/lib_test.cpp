#include "lib/app_state.h"
#include "lib/args.h"
#include "lib/commands.h"
#include "lib/responders.h"
#include "lib/rules/window_rules.h"
#include "lib/startup.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <set>

namespace
{
// The seam for commands that throw: the next allocation of the thread named
// here fails with std::bad_alloc, as it would when memory runs out.
std::atomic<DWORD> fail_next_allocation_on{0};
} // namespace

void* operator new(std::size_t size)
{
    DWORD armed = GetCurrentThreadId();
    if (fail_next_allocation_on.load(std::memory_order_relaxed) == armed &&
        fail_next_allocation_on.compare_exchange_strong(armed, 0))
        throw std::bad_alloc();
    if (void* block = HeapAlloc(GetProcessHeap(), 0, size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}

namespace
{
using namespace tidora;
using namespace tidora::lib;
using nlohmann::json;
using namespace std::string_literals;

// Leaves the responder unset, which is enough for the argument readers: they take the payload, and
// the name for their error texts. A test that expects an answer sets the responder afterwards.
shell::Call call_with(std::string name, shell::CallPayload payload)
{
    shell::Call call;
    call.name = std::move(name);
    call.payload = std::move(payload);
    return call;
}

// The changed fields are ones that a JSON round trip could damage: 0.61f has no exact binary form,
// and the custom order has a key with a backslash and non-ASCII letters.
config::AppConfig sample_config()
{
    config::AppConfig c = config::default_config_for(std::nullopt, std::nullopt, std::string("C:\\下载"));
    c.opacity = 0.61f;
    c.window_mode = config::WindowMode::pinned;
    c.custom_orders["c:\\下载"] = {"b.txt", "a.txt"};
    return c;
}

// What one call got back. The count tells a single answer from none or several, which ok and text
// alone could not show.
struct Answered
{
    bool ok = false;
    std::string text;
    int count = 0;
};

// Runs the assembled application without windows; `body` gets the handle
// once the loop is ready and must end the run.
Result<int> with_app(config::AppConfig loaded, std::function<void(shell::AppHandle&)> body)
{
    shell::Builder builder = build_app(std::move(loaded));
    builder.setup([body](shell::AppHandle& app) -> Status {
        // Posting puts the body behind the start of the loop instead of running it inside set-up.
        // The handle and the body are captured by value because the task runs after this callback
        // has returned.
        app.post([app, body]() mutable { body(app); });
        return success();
    });
    return shell::run(std::move(builder), shell::AppManifest{});
}

// The responder writes through a reference, so `out` must stay at the same address until the call
// is answered.
shell::Call answering_call(std::string name, json args, Answered& out)
{
    shell::Call call = call_with(std::move(name), std::move(args));
    call.responder = shell::Responder([&out](shell::Answer a) {
        out.ok = a.ok;
        out.text = std::move(a.json_or_text);
        ++out.count;
    });
    return call;
}

TEST(CommandTable, NamesMatchOnlyExactly)
{
    // A set drops duplicates, so equal sizes prove that no name is listed twice.
    std::vector<std::string_view> names = command_names();
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
    EXPECT_NE(std::find(names.begin(), names.end(), "get_config"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "exit_app"), names.end());

    // A miss is not answered by the dispatcher; the shell rejects it.
    shell::AppHandle no_app;
    // The s suffix keeps the embedded NUL: "get_config\0"s has 11 characters, while a plain C
    // string would end after 10 and become a correct name.
    const std::string near_names[] = {"Get_config",    "GET_CONFIG", "get_config ",
                                      " get_config",   "get_conf",   "get_configs",
                                      "get_config\0"s, "exit_app\t", ""};
    for (const std::string& name : near_names)
    {
        shell::Call call = call_with(name, json::object());
        bool answered = false;
        call.responder = shell::Responder([&](shell::Answer) { answered = true; });
        // False means the dispatcher did not claim the call. The responder must then be untouched,
        // so that the one answer is left to the shell.
        EXPECT_FALSE(invoke_handler(call, no_app)) << name;
        EXPECT_FALSE(answered) << name;
    }
}

TEST(CommandTable, NotFoundTextCarriesTheNameAsSent)
{
    // Sized before the run because the responders hold references to the elements; growing the
    // vector later would leave them dangling.
    std::vector<Answered> answers(3);
    auto code =
        with_app(config::default_config_for(std::nullopt, std::nullopt, std::nullopt), [&](shell::AppHandle& app) {
            const char* names[] = {"Get_config", "get_config ", "get"};
            for (int i = 0; i < 3; ++i)
            {
                shell::Call call = answering_call(names[i], json::object(), answers[i]);
                // Goes through the shell rather than straight to invoke_handler, since the text
                // for an unknown name comes from the shell.
                app.invoke(call);
            }
            app.exit(0);
        });
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(answers[0].text, "Command Get_config not found");
    // One of the two spaces belongs to the name as sent, the other is the separator of the
    // message, so the name is not trimmed.
    EXPECT_EQ(answers[1].text, "Command get_config  not found");
    EXPECT_EQ(answers[2].text, "Command get not found");
    for (const Answered& a : answers)
        EXPECT_FALSE(a.ok);
}

TEST(GetConfig, AnswersTheRecordCompactlyWhateverTheArguments)
{
    config::AppConfig loaded = sample_config();
    // Made from the same record before the run, so the comparison covers the whole text, including
    // field order and number format.
    std::string expected = config::app_config_to_json(loaded);
    std::vector<Answered> answers(4);
    auto code = with_app(loaded, [&](shell::AppHandle& app) {
        // The command takes no arguments, so unknown keys, an array in place of an object and a
        // bare null must all give the same answer as an empty object.
        json payloads[] = {json::object(), json{{"extra", 1}, {"newConfig", nullptr}}, json::array({1, 2}),
                           json(nullptr)};
        for (int i = 0; i < 4; ++i)
        {
            shell::Call call = answering_call("get_config", payloads[i], answers[i]);
            app.invoke(call);
        }
        app.exit(0);
    });
    ASSERT_TRUE(code) << code.error();
    for (const Answered& a : answers)
    {
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.text, expected);
        EXPECT_EQ(a.count, 1);
    }
    // Shows that no blanks are put between tokens. This works as long as no key or text value in
    // the sample record contains a space.
    EXPECT_EQ(expected.find(' '), std::string::npos) << expected;
    // The float must be written in its short form: widened to double, 0.61f would print as
    // 0.6100000143...
    EXPECT_NE(expected.find("\"opacity\":0.61"), std::string::npos) << expected;
}

// A path longer than the shell call takes is refused before the call, which
// could overrun; the same back end answers the next call.
TEST(OpenItem, ALongPathIsRefusedAndTheBackEndStillAnswers)
{
    config::AppConfig loaded = sample_config();
    std::vector<Answered> answers(2);
    auto code = with_app(loaded, [&](shell::AppHandle& app) {
        shell::Call open = answering_call("open_item", json{{"path", "C:\\" + std::string(1000, 'a')}}, answers[0]);
        app.invoke(open);
        shell::Call get = answering_call("get_config", json::object(), answers[1]);
        app.invoke(get);
        app.exit(0);
    });
    ASSERT_TRUE(code) << code.error();
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].text.rfind("ShellExecuteW failed (code 206): C:\\aaaa", 0), 0u) << answers[0].text;
    EXPECT_TRUE(answers[1].ok);
    EXPECT_EQ(answers[1].text, config::app_config_to_json(loaded));
}

TEST(CommandTable, ACommandThatThrowsAnswersItsOwnPhraseAndTheSystemsText)
{
    const std::string path = "C:\\tidora-no-such-folder\\long enough to be allocated.txt";
    const json record = json::parse(config::app_config_to_json(sample_config()));
    struct
    {
        std::string command;
        json args;
        std::string phrase;
    } cases[] = {
        {"get_config", json::object(), "读取配置失败"},
        {"list_folder", {{"folderPath", path}, {"sortMode", "name"}}, "读取文件夹失败"},
        {"drop_files", {{"sources", {path}}, {"targetDir", path}, {"dropMode", "copy"}}, "处理拖入文件失败"},
        {"rename_file_item", {{"oldPath", path}, {"newName", "a new name long enough.txt"}}, "重命名失败"},
        {"delete_file_item", {{"path", path}, {"toTrash", true}}, "移入回收站失败"},
        {"delete_file_item", {{"path", path}, {"toTrash", false}}, "删除文件失败"},
        {"save_app_config", {{"newConfig", record}}, "保存配置失败"},
        {"reveal_in_explorer", {{"path", path}}, "Failed to open Explorer"},
    };
    std::vector<Answered> answers(std::size(cases));
    Answered after;
    auto code = with_app(sample_config(), [&](shell::AppHandle& app) {
        for (std::size_t i = 0; i < std::size(cases); ++i)
        {
            shell::Call call = answering_call(cases[i].command, cases[i].args, answers[i]);
            fail_next_allocation_on = GetCurrentThreadId();
            app.invoke(call);
            fail_next_allocation_on = 0;
        }
        shell::Call call = answering_call("get_config", json::object(), after);
        app.invoke(call);
        app.exit(0);
    });
    ASSERT_TRUE(code) << code.error();
    const std::string out_of_memory = win32::os_error_text(ERROR_OUTOFMEMORY);
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].command + " " + cases[i].args.dump());
        EXPECT_FALSE(answers[i].ok);
        EXPECT_EQ(answers[i].text, cases[i].phrase + ": " + out_of_memory);
        EXPECT_EQ(answers[i].count, 1);
    }
    EXPECT_TRUE(after.ok) << after.text;
    EXPECT_EQ(after.text, config::app_config_to_json(sample_config())) << "the state is whole";
}

TEST(ExitApp, AnswersNullThenTheLoopEndsWithZero)
{
    std::vector<std::string> order;
    auto code = with_app(sample_config(), [&](shell::AppHandle& app) {
        // Clean-ups run when the loop ends, so this entry marks that moment in the recorded order.
        app.add_cleanup([&] { order.push_back("clean-up"); });
        shell::Call call = call_with("exit_app", json::object());
        call.responder = shell::Responder([&](shell::Answer a) { order.push_back(a.ok ? a.json_or_text : "error"); });
        // The body has no exit call of its own; the command ends the run. The answer must arrive
        // before invoke_handler returns, and the clean-up must wait until the body is done, which
        // gives "null", "returned", "clean-up".
        EXPECT_TRUE(invoke_handler(call, app));
        order.push_back("returned");
    });
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(order, (std::vector<std::string>{"null", "returned", "clean-up"}));
}

// ---------------------------------------------------------------------------
// Argument readers

std::string outer(std::string_view key, std::string_view command, std::string_view reason)
{
    // For example, key "x", command "c" and reason "r" give "invalid args `x` for command `c`: r".
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

TEST(ArgumentReaders, MismatchesAndMissingKeys)
{
    // The rows probe the edges of each reader. 4294967295 and -2147483648 still read, one step
    // further is refused. A number written as a float is refused even when it is whole, so 44.0
    // and 1e3 fail, the latter reported as `1000.0`. Keys match by exact case, and extra keys are
    // ignored. A payload that is an array or a string has no keys, so it reports the key as
    // missing. A mode may be plain text or an object such as {"pinned": null}.
    struct Case
    {
        const char* command;
        const char* args; // JSON text
        const char* key;
        char kind;         // t text, i i32, u u32, b bool, l list, m mode
        const char* error; // the reason inside the outer text; nullptr: reads
    } cases[] = {
        {"save_window_bounds", R"({"width": -1})", "width", 'u', "invalid value: integer `-1`, expected u32"},
        {"save_window_bounds", R"({"width": 1.5})", "width", 'u', "invalid type: floating point `1.5`, expected u32"},
        {"save_window_bounds", R"({"width": 1e3})", "width", 'u',
         "invalid type: floating point `1000.0`, expected u32"},
        {"save_window_bounds", R"({"width": 44.0})", "width", 'u', "invalid type: floating point `44.0`, expected u32"},
        {"save_window_bounds", R"({"width": 4294967296})", "width", 'u',
         "invalid value: integer `4294967296`, expected u32"},
        {"save_window_bounds", R"({"width": "476"})", "width", 'u', "invalid type: string \"476\", expected u32"},
        {"save_window_bounds", R"({"width": null})", "width", 'u', "invalid type: null, expected u32"},
        {"save_window_bounds", R"({"width": 4294967295})", "width", 'u', nullptr},
        {"save_window_bounds", R"({"x": -32000})", "x", 'i', nullptr},
        {"save_window_bounds", R"({"x": -2147483648})", "x", 'i', nullptr},
        {"save_window_bounds", R"({"x": 2147483648})", "x", 'i', "invalid value: integer `2147483648`, expected i32"},
        {"save_window_bounds", R"({"x": -2147483649})", "x", 'i', "invalid value: integer `-2147483649`, expected i32"},
        {"save_window_bounds", R"({"x": -0.0})", "x", 'i', "invalid type: floating point `-0.0`, expected i32"},
        {"save_window_bounds", R"({"y": 1})", "x", 'i', "command save_window_bounds missing required key x"},
        {"delete_file_item", R"({"path": "C:\\a", "toTrash": "true"})", "toTrash", 'b',
         "invalid type: string \"true\", expected a boolean"},
        {"delete_file_item", R"({"path": "C:\\a", "toTrash": 1})", "toTrash", 'b',
         "invalid type: integer `1`, expected a boolean"},
        {"delete_file_item", R"({"toTrash": false, "extra": [1]})", "toTrash", 'b', nullptr},
        {"delete_file_item", R"({"Path": "C:\\a"})", "path", 't', "command delete_file_item missing required key path"},
        {"delete_file_item", R"({"path": null})", "path", 't', "invalid type: null, expected a string"},
        {"delete_file_item", R"({"path": ["C:\\a"]})", "path", 't', "invalid type: sequence, expected a string"},
        {"delete_file_item", R"(["C:\\a", true])", "path", 't', "command delete_file_item missing required key path"},
        {"delete_file_item", R"("C:\\a")", "path", 't', "command delete_file_item missing required key path"},
        {"drop_files", R"({"sources": ["a", 3]})", "sources", 'l', "invalid type: integer `3`, expected a string"},
        {"drop_files", R"({"sources": "a"})", "sources", 'l', "invalid type: string \"a\", expected a sequence"},
        {"drop_files", R"({"sources": []})", "sources", 'l', nullptr},
        {"set_window_mode", R"({})", "mode", 'm', "command set_window_mode missing required key mode"},
        {"set_window_mode", R"({"mode": {"pinned": null}})", "mode", 'm', nullptr},
        {"set_window_mode", R"({"mode": "desktop", "other": 1})", "mode", 'm', nullptr},
    };
    for (const Case& c : cases)
    {
        shell::Call call = call_with(c.command, json::parse(c.args));
        // Generic because the readers return results of different value types. Success becomes an
        // empty text, so both outcomes can be compared as strings.
        auto error_of = [](const auto& result) { return result ? std::string() : result.error(); };
        std::string error;
        // Each letter used in the table needs a branch here: an unmatched one leaves the error
        // empty, which is also how success looks.
        switch (c.kind)
        {
        case 't':
            error = error_of(read_text_arg(call, c.key));
            break;
        case 'i':
            error = error_of(read_i32_arg(call, c.key));
            break;
        case 'u':
            error = error_of(read_u32_arg(call, c.key));
            break;
        case 'b':
            error = error_of(read_bool_arg(call, c.key));
            break;
        case 'l':
            error = error_of(read_text_list_arg(call, c.key));
            break;
        case 'm':
            error = error_of(read_window_mode_arg(call, c.key));
            break;
        }
        if (c.error)
            EXPECT_EQ(error, outer(c.key, c.command, c.error)) << c.args;
        else
            EXPECT_EQ(error, "") << c.args;
    }
}

TEST(ArgumentReaders, ReadValues)
{
    shell::Call call = call_with("any", json::parse(R"({"x": -32000, "width": 0, "on": true, "p": "C:\\下载",
        "list": ["a", "ä"], "mode": "pinned", "sortMode": {"type": null}, "dropMode": "shortcut"})"));
    EXPECT_EQ(*read_i32_arg(call, "x"), -32000);
    EXPECT_EQ(*read_u32_arg(call, "width"), 0u);
    EXPECT_TRUE(*read_bool_arg(call, "on"));
    EXPECT_EQ(*read_text_arg(call, "p"), "C:\\下载");
    EXPECT_EQ(*read_text_list_arg(call, "list"), (std::vector<std::string>{"a", "ä"}));
    EXPECT_EQ(*read_window_mode_arg(call, "mode"), config::WindowMode::pinned);
    EXPECT_EQ(*read_sort_mode_arg(call, "sortMode"), config::SortMode::type);
    EXPECT_EQ(*read_drop_mode_arg(call, "dropMode"), config::DropMode::shortcut);
}

TEST(ArgumentReaders, ProgramTypesCarryTheReadersText)
{
    shell::Call call =
        call_with("save_app_config", json::parse(R"({"newConfig": {}, "mode": "Pinned", "sortMode": 1})"));
    std::string prefix = "invalid args `newConfig` for command `save_app_config`: ";
    // An empty object is valid JSON but lacks the record's fields. The reason has to name "tabs"
    // behind the usual prefix; the rest of its wording is left open.
    auto config_error = read_app_config_arg(call, "newConfig");
    ASSERT_FALSE(config_error);
    // rfind with position 0 can match only at the start, so this is a starts-with check.
    EXPECT_EQ(config_error.error().rfind(prefix, 0), 0u) << config_error.error();
    EXPECT_NE(config_error.error().find("tabs"), std::string::npos) << config_error.error();

    // Mode names are case-sensitive: "Pinned" is refused and quoted back, although "pinned" reads.
    auto mode = read_window_mode_arg(call, "mode");
    ASSERT_FALSE(mode);
    EXPECT_EQ(mode.error().rfind("invalid args `mode` for command `save_app_config`: ", 0), 0u) << mode.error();
    EXPECT_NE(mode.error().find("Pinned"), std::string::npos) << mode.error();
    EXPECT_FALSE(read_sort_mode_arg(call, "sortMode"));

    config::AppConfig sample = sample_config();
    // Full round trip: the record is written as JSON, parsed, wrapped as an argument and read
    // back, and must compare equal in every field that the record's equality covers.
    shell::Call good =
        call_with("save_app_config", json{{"newConfig", json::parse(config::app_config_to_json(sample))}});
    auto read = read_app_config_arg(good, "newConfig");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, sample);
}

TEST(ArgumentReaders, BytesPayload)
{
    // A byte vector selects the other kind of payload. The reader must say so instead of reporting
    // a missing key.
    shell::Call call = call_with("drop_files", std::vector<std::uint8_t>{1, 2, 3});
    auto sources = read_text_list_arg(call, "sources");
    ASSERT_FALSE(sources);
    EXPECT_EQ(sources.error(),
              outer("sources", "drop_files",
                    "command drop_files expected a value for key sources but the IPC call used a bytes payload"));
}

TEST(Responders, CompactValuesOrTheTextUnchanged)
{
    std::vector<shell::Answer> answers;
    shell::Call call;
    // Gives the call a new responder before each answer. All of them append to one list, so
    // answers[i] belongs to the i-th respond call.
    auto fresh = [&] { call.responder = shell::Responder([&](shell::Answer a) { answers.push_back(std::move(a)); }); };
    fresh();
    respond_null(call, success());
    fresh();
    // An error goes out as it is, without quotes or escapes, unlike the text value further down,
    // which is encoded as JSON.
    respond_null(call, fail("Failed to write config: 磁盘已满 (os error 112)"));
    fresh();
    respond_bool(call, true);
    fresh();
    respond_text(call, std::string("C:\\新建 \"x\"\n"));
    fresh();
    respond_window_mode(call, config::WindowMode::desktop);
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0].json_or_text, "null");
    EXPECT_FALSE(answers[1].ok);
    EXPECT_EQ(answers[1].json_or_text, "Failed to write config: 磁盘已满 (os error 112)");
    EXPECT_EQ(answers[2].json_or_text, "true");
    // The value C:\新建 "x" plus a line break is sent with surrounding quotes; backslash, quotes and
    // line break are escaped, while the Chinese letters stay as they are.
    EXPECT_EQ(answers[3].json_or_text, "\"C:\\\\新建 \\\"x\\\"\\n\"");
    EXPECT_EQ(answers[4].json_or_text, "\"desktop\"");
}

TEST(SetupValues, TakenFromTheLoadedRecord)
{
    config::AppConfig c = sample_config();
    c.window_x = -5;
    // A missing coordinate must stay missing and not turn into 0, which would be a real position.
    c.window_y = std::nullopt;
    c.locked = true;
    SetupValues v = setup_values(c);
    EXPECT_EQ(v.x, -5);
    EXPECT_EQ(v.y, std::nullopt);
    // The sample record does not set a size, so these are the default width and height.
    EXPECT_EQ(v.width, 476u);
    EXPECT_EQ(v.height, 680u);
    EXPECT_EQ(v.opacity, 0.61f);
    EXPECT_EQ(v.mode, config::WindowMode::pinned);
    EXPECT_TRUE(v.locked);
}
} // namespace
