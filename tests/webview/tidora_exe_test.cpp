// Tidora.exe itself, end to end, through the stand-in runtime registered
// where the product looks for the real one: the page served from the
// embedded table, the page's calls answered, navigation and new windows
// refused, a drop's paths taken from the attached files, and exit_app ending
// the process with 0 after every COM object was released in its apartment.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "stand_in_runtime.h"
#include "support/scratch_folder.h"

namespace
{
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr wchar_t STABLE_CLIENT_STATE[] =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr std::string_view ORIGIN = "http://tidora.localhost";

fs::path own_folder()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path();
}

fs::path built(const wchar_t* name)
{
    for (fs::path dir = own_folder(); !dir.empty(); dir = dir.parent_path())
    {
        if (fs::exists(dir / name))
            return dir / name;
        if (dir == dir.parent_path())
            break;
    }
    return {};
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The page's build output, as the build embedded it (a Linux path, seen
// through Wine's Z: drive).
fs::path page_folder()
{
    std::wstring path = L"Z:" + std::wstring(TIDORA_PAGE_DIR);
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

// The dialog of process `pid`, if it shows one.
HWND dialog_of(DWORD pid)
{
    struct Search
    {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD owner = 0;
            wchar_t cls[16] = {};
            GetWindowThreadProcessId(hwnd, &owner);
            GetClassNameW(hwnd, cls, 16);
            if (owner == s->pid && std::wstring_view(cls) == L"#32770")
            {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string dialog_text(HWND dialog)
{
    std::wstring text;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    {
        wchar_t buffer[512] = {};
        GetWindowTextW(child, buffer, 512);
        text += buffer;
        text += L" ";
    }
    std::string out(text.size() * 3, '\0');
    out.resize(
        static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                                     static_cast<int>(out.size()), nullptr, nullptr)));
    return out;
}

// The stand-in installed as the Stable channel's runtime of this prefix,
// with a session script; removed afterwards.
class TidoraExe : public testing::Test
{
  protected:
    void SetUp() override
    {
        exe_ = built(TIDORA_EXE);
        ASSERT_FALSE(exe_.empty());
        runtime_ = scratch_.path() / L"EdgeWebView" / L"Application" / L"120.0.2210.91";
        fs::path dll_folder = runtime_ / L"EBWebView" / L"x64";
        fs::create_directories(dll_folder);
        fs::copy_file(own_folder() / STAND_IN_DLL, dll_folder / L"EmbeddedBrowserWebView.dll");
        session_folder_ = dll_folder;
        std::wstring folder = runtime_.wstring();
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, STABLE_CLIENT_STATE, 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        LONG set = RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                  static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        ASSERT_EQ(set, ERROR_SUCCESS);
    }
    void TearDown() override
    {
        RegDeleteKeyExW(HKEY_CURRENT_USER, STABLE_CLIENT_STATE, KEY_WOW64_32KEY, 0);
    }

    // Runs the program through `steps` (the page's, once loaded) until it
    // ends; its exit code, and the stand-in's log. `while_running` is called
    // with the process id as the program runs.
    std::vector<json> run(const json& steps, DWORD& exit_code, const std::function<void(DWORD)>& while_running = {})
    {
        std::ofstream(session_folder_ / tidora::stand_in::SESSION_FILE, std::ios::binary) << steps.dump();
        STARTUPINFOW si{sizeof si};
        PROCESS_INFORMATION pi{};
        std::wstring command = L"\"" + exe_.wstring() + L"\"";
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        {
            ADD_FAILURE() << "Tidora.exe did not start";
            return {};
        }
        // Ends by itself, or shows a dialog (a failed start), or hangs: the
        // last two fail the test, with what the dialog said.
        auto end = std::chrono::steady_clock::now() + 90s;
        while (WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT)
        {
            if (while_running)
                while_running(pi.dwProcessId);
            HWND dialog = dialog_of(pi.dwProcessId);
            if (dialog || std::chrono::steady_clock::now() > end)
            {
                std::string text;
                for (int i = 0; dialog && i < 100 && text.find_first_not_of(' ') == std::string::npos; ++i)
                {
                    std::this_thread::sleep_for(20ms); // its texts come just after the window
                    text = dialog_text(dialog);
                }
                ADD_FAILURE() << (dialog ? "Tidora.exe shows: " + text : "Tidora.exe did not end");
                TerminateProcess(pi.hProcess, 99);
                WaitForSingleObject(pi.hProcess, 10000);
                break;
            }
        }
        GetExitCodeProcess(pi.hProcess, &exit_code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        std::vector<json> records;
        std::ifstream log(session_folder_ / tidora::stand_in::LOG_FILE, std::ios::binary);
        for (std::string line; std::getline(log, line);)
            records.push_back(json::parse(line));
        return records;
    }

    bool log_mentions(std::string_view kind) const
    {
        return read_file(session_folder_ / tidora::stand_in::LOG_FILE).find("\"kind\":\"" + std::string(kind) + "\"") !=
               std::string::npos;
    }

    // Nothing the real runtime would refuse, nothing left to the network.
    static void expect_nothing_refused(const std::vector<json>& log)
    {
        for (std::string_view kind :
             {"refused", "unexpected", "after-close", "bad-handler", "violation", "network", "message-not-delivered"})
            for (const json& r : of_kind(log, kind))
                ADD_FAILURE() << r.dump();
    }

    // Closed, and every object released while the apartment lasted.
    static void expect_all_released(const std::vector<json>& log)
    {
        EXPECT_EQ(of_kind(log, "closed").size(), 1u);
        ASSERT_EQ(log.back()["kind"], "end");
        EXPECT_EQ(log.back()["live"], 0) << log.back();
        EXPECT_EQ(log.back()["held"], 0) << log.back();
        EXPECT_EQ(log.back()["refusals"], 0);
        EXPECT_EQ(log.back()["background_variable"], nullptr);
    }

    static std::vector<json> of_kind(const std::vector<json>& records, std::string_view kind)
    {
        std::vector<json> found;
        for (const json& r : records)
            if (r["kind"] == kind)
                found.push_back(r);
        return found;
    }
    static json answer(const std::vector<json>& records, int id)
    {
        for (const json& r : of_kind(records, "posted"))
            if (r["message"].is_object() && r["message"].value("id", json()) == id)
                return r["message"];
        return nullptr;
    }

    fs::path exe_;
    tidora::test_support::ScratchFolder scratch_{L"tidora-exe"};
    fs::path runtime_;
    fs::path session_folder_;
};

TEST_F(TidoraExe, ServesItsPageAnswersItsCallsAndExitsCleanly)
{
    const json steps = json::parse(R"([
        {"fetch": "/favicon.ico"},
        {"post": {"id": 1, "cmd": "get_config", "args": {}}},
        {"post": {"id": 2, "cmd": "no_such_command", "args": {}}},
        {"post": {"id": 3, "cmd": "plugin:shell|open", "args": {"path": "C:\\"}}},
        {"navigate": "https://example.org/"},
        {"new_window": "https://example.org/popup"},
        {"post": {"event": "tidora://drag-drop",
                  "payload": {"type": "drop", "paths": ["C:\\typed\\by-the-page.txt"], "position": {"x": 5, "y": 6}}},
         "files": ["C:\\dropped\\a.txt", "C:\\dropped\\b c.txt"], "wait_event": "tidora://drag-drop"},
        {"post": {"id": 4, "cmd": "exit_app", "args": {}}}
    ])");
    DWORD code = 99;
    std::vector<json> log = run(steps, code);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(code, 0u);

    expect_nothing_refused(log);

    ASSERT_EQ(of_kind(log, "filter").size(), 1u);
    EXPECT_EQ(of_kind(log, "filter")[0]["uri"], std::string(ORIGIN) + "/*");
    EXPECT_EQ(of_kind(log, "filter")[0]["context"], 0);

    // What the host put before its page loaded.
    std::vector<json> states = of_kind(log, "state");
    ASSERT_FALSE(states.empty());
    const json& controller = states[0]["controller"];
    const json& settings = controller["settings"];
#ifdef NDEBUG
    const bool dev_tools = false;
#else
    const bool dev_tools = true;
#endif
    const std::pair<const char*, bool> expected_settings[] = {
        {"IsScriptEnabled", true},
        {"IsWebMessageEnabled", true},
        {"AreDefaultContextMenusEnabled", false},
        {"IsZoomControlEnabled", false},
        {"IsStatusBarEnabled", false},
        {"AreDevToolsEnabled", dev_tools},
        {"AreHostObjectsAllowed", false},
        {"AreBrowserAcceleratorKeysEnabled", true},
        {"IsGeneralAutofillEnabled", true},
    };
    for (auto [name, value] : expected_settings)
        EXPECT_EQ(settings.value(name, !value), value) << name;
    EXPECT_EQ(controller["visible"], true);
    EXPECT_EQ(controller["background"], json::array({0, 0, 0, 0})) << "transparent";
    EXPECT_EQ(controller["external_drop"], true);
    EXPECT_GT(controller["bounds"][2].get<int>(), 0) << "the view fills the window's client area";

    // The variable the runtime reads for a controller's first background:
    // set until the controller exists, gone from then on.
    ASSERT_EQ(of_kind(log, "create-environment").size(), 1u);
    EXPECT_EQ(of_kind(log, "create-environment")[0]["background_variable"], "0");
    ASSERT_EQ(of_kind(log, "controller").size(), 1u);
    EXPECT_EQ(of_kind(log, "controller")[0]["background_variable"], "0");
    EXPECT_EQ(of_kind(log, "controller-ready")[0]["background_variable"], nullptr);

    // The entry page, then every file it names, byte for byte as built; a
    // path that names no file gets the entry page.
    std::vector<json> navigations = of_kind(log, "navigation");
    ASSERT_EQ(navigations.size(), 2u);
    EXPECT_EQ(navigations[0]["uri"], std::string(ORIGIN) + "/index.html");
    EXPECT_EQ(navigations[0]["cancelled"], false);
    EXPECT_EQ(navigations[1]["uri"], "https://example.org/");
    EXPECT_EQ(navigations[1]["cancelled"], true) << "another origin is never shown";

    const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}};
    std::set<std::string> page_files;
    for (const auto& entry : fs::recursive_directory_iterator(page_folder()))
        if (entry.is_regular_file())
            page_files.insert("/" + fs::relative(entry.path(), page_folder()).generic_string());
    std::set<std::string> served;
    for (const json& r : of_kind(log, "resource"))
    {
        std::string path = r["uri"].get<std::string>().substr(ORIGIN.size());
        std::string file = path == "/favicon.ico" ? "/index.html" : path;
        SCOPED_TRACE(path);
        EXPECT_EQ(r["status"], 200);
        std::string extension = fs::path(file).extension().string();
        for (auto [ext, type] : types)
        {
            if (extension == ext)
            {
                EXPECT_EQ(r["content_type"], type);
            }
        }
        EXPECT_EQ(read_file(session_folder_ / r["body"].get<std::string>()), read_file(page_folder() / file.substr(1)));
        if (path != "/favicon.ico")
            served.insert(path);
    }
    EXPECT_EQ(served, page_files) << "every file of the page, and only those";
    EXPECT_EQ(of_kind(log, "resource").size(), page_files.size() + 1);

    // The page's calls.
    json config = answer(log, 1);
    ASSERT_TRUE(config.is_object()) << config;
    EXPECT_TRUE(config["ok"].is_object() && config["ok"].contains("tabs")) << config;
    EXPECT_EQ(answer(log, 2), json({{"id", 2}, {"err", "Command no_such_command not found"}}));
    EXPECT_EQ(answer(log, 3), json({{"id", 3}, {"err", "Command plugin:shell|open not allowed by ACL"}}));

    std::vector<json> windows = of_kind(log, "new-window");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]["handled"], true);
    EXPECT_EQ(windows[0]["opened"], false);

    json dropped;
    for (const json& r : of_kind(log, "posted"))
        if (r["message"].is_object() && r["message"].value("event", "") == "tidora://drag-drop")
            dropped = r["message"]["payload"];
    EXPECT_EQ(dropped, json::parse(R"({"type": "drop", "paths": ["C:\\dropped\\a.txt", "C:\\dropped\\b c.txt"],
                                       "position": {"x": 5, "y": 6}})"))
        << "the paths come from the attached files only";

    EXPECT_EQ(answer(log, 4), json({{"id", 4}, {"ok", nullptr}}));

    expect_all_released(log);
}

// Only a table without the entry page leaves a request unanswered by a file
// (a missing file gets the entry page): the host then answers 404. Closing
// the window ends the program with 0, releasing everything as exit_app does.
TEST_F(TidoraExe, AnswersNotFoundWithoutTheEntryPageAndEndsWhenItsWindowCloses)
{
    exe_ = built(EMPTY_PAGE_PROBE);
    ASSERT_FALSE(exe_.empty());
    bool closed = false;
    DWORD code = 99;
    std::vector<json> log = run(json::array(), code, [&](DWORD pid) {
        if (closed || !log_mentions("resource"))
            return;
        for (HWND window = FindWindowW(nullptr, L"Tidora"); window && !closed;
             window = FindWindowExW(nullptr, window, nullptr, L"Tidora"))
        {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == pid)
                closed = PostMessageW(window, WM_CLOSE, 0, 0) != FALSE;
        }
    });
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(closed);
    EXPECT_EQ(code, 0u);
    expect_nothing_refused(log);
    std::vector<json> resources = of_kind(log, "resource");
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(resources[0]["uri"], std::string(ORIGIN) + "/index.html");
    EXPECT_EQ(resources[0]["status"], 404);
    EXPECT_EQ(resources[0]["reason"], "Not Found");
    EXPECT_EQ(resources[0]["content_type"], "text/plain");
    EXPECT_EQ(resources[0]["size"], 0);
    EXPECT_TRUE(of_kind(log, "loaded").empty()) << "no page, so nothing more is fetched";
    expect_all_released(log);
}
} // namespace
