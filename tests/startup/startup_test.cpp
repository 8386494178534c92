/*
 * Runs the built executables as child processes and checks from outside how they start, hand over
 * to a running instance and exit. Process owns a child and, on request, the pipe that carries its
 * output, while the polling helpers wait for what the child does in its own time. The Startup
 * tests share state with the whole session: the window title, the named mutex and the user's
 * configuration file. They therefore cannot run beside each other or beside an open instance. A
 * test has to wait for the window and for the file to settle before it takes the state it later
 * compares with.
 */
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace
{
using namespace std::chrono_literals;

constexpr wchar_t TITLE[] = L"Tidora";
// "Local\" puts the name in the session's own namespace. The test that holds this mutex relies on
// the application using the same name; otherwise the started process would not take itself for a
// second instance.
constexpr wchar_t MUTEX_NAME[] = L"Local\\Tidora_SingleInstance_Mutex_v1";

// The executables are built next to the build tree's root; tests run from
// their own folder.
std::wstring built_exe(const wchar_t* name)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir = self;
    // From C:\b\tests\startup\t.exe the first pass cuts the file name and looks in
    // C:\b\tests\startup, the second in C:\b\tests, the third in C:\b. Each pass also tries the
    // tests\startup folder below the one it reached.
    for (int up = 0; up < 3; ++up)
    {
        dir = dir.substr(0, dir.find_last_of(L"\\/"));
        for (const wchar_t* sub : {L"", L"\\tests\\startup"})
        {
            std::wstring candidate = dir + sub + L"\\" + name;
            if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES)
                return candidate;
        }
    }
    // An empty path means not found; the callers assert on it before they start anything.
    return {};
}

// Owns the handles of one child. A child still running at the end of the scope is ended, so a
// failed assertion leaves no instance behind to disturb the next test.
class Process
{
  public:
    // `capture`: the child's stdout goes to a pipe, read by output().
    explicit Process(const std::wstring& exe, bool capture = false)
    {
        // TRUE makes both pipe ends inheritable, which the child needs for the write end.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        STARTUPINFOW si{sizeof si};
        HANDLE write_end = nullptr;
        if (capture && CreatePipe(&read_end_, &write_end, &inherit, 0))
        {
            // The read end stays with the parent, so the child must not inherit it.
            SetHandleInformation(read_end_, HANDLE_FLAG_INHERIT, 0);
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdOutput = write_end;
            si.hStdError = write_end;
            si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        }
        // CreateProcessW may write into the command line, hence a mutable string. The quotes keep
        // a path with spaces together as one argument.
        std::wstring cmd = L"\"" + exe + L"\"";
        // Handles are inherited only when capturing. A failed start leaves pi_ zeroed, which is
        // what started() and the destructor test for.
        if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, capture, 0, nullptr, nullptr, &si, &pi_))
            pi_ = {};
        // The child has its own copy by now. Keeping this one open would hold the pipe open after
        // the child has ended.
        if (write_end)
            CloseHandle(write_end);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process()
    {
        if (pi_.hProcess && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT)
        {
            TerminateProcess(pi_.hProcess, 1);
            // Termination is asynchronous. The wait gives the child's window and mutex time to go
            // before another test looks for them.
            WaitForSingleObject(pi_.hProcess, 5000);
        }
        for (HANDLE h : {pi_.hThread, pi_.hProcess, read_end_})
            if (h)
                CloseHandle(h);
    }
    bool started() const
    {
        return pi_.hProcess != nullptr;
    }
    DWORD id() const
    {
        return pi_.dwProcessId;
    }
    HANDLE handle() const
    {
        return pi_.hProcess;
    }
    // The exit code, or none when the process still runs after `timeout`.
    std::optional<DWORD> wait(std::chrono::milliseconds timeout) const
    {
        // A timeout of zero only asks whether the child still runs; none is also the result when
        // the wait itself fails.
        if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }
    // What the child wrote so far. Read after it ended: under Wine the pipe's
    // write end can outlive the child, so reading to the end could block.
    std::string output()
    {
        std::string out;
        char buffer[4096];
        DWORD available = 0, got = 0;
        // ReadFile blocks on an empty pipe while a write end is open, so the loop peeks first and
        // stops once nothing is available.
        while (read_end_ && PeekNamedPipe(read_end_, nullptr, 0, nullptr, &available, nullptr) && available &&
               ReadFile(read_end_, buffer, sizeof buffer, &got, nullptr) && got)
            out.append(buffer, got);
        return out;
    }

  private:
    PROCESS_INFORMATION pi_{};
    HANDLE read_end_ = nullptr;
};

// The top-level window titled "Tidora" of process `pid`, once it exists.
HWND wait_for_window(DWORD pid, std::chrono::milliseconds timeout = 30s)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    do
    {
        HWND hwnd = FindWindowW(nullptr, TITLE);
        DWORD owner = 0;
        // The title alone could match a window of another process, so the owner must match as
        // well. FindWindowW also finds hidden windows, which the start-up test depends on.
        if (hwnd && GetWindowThreadProcessId(hwnd, &owner) && owner == pid)
            return hwnd;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return nullptr;
}

// The condition is tested before the deadline is looked at, so it runs at least once, even with a
// timeout of zero.
template <class F> bool eventually(F&& condition, std::chrono::milliseconds timeout = 5s)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::wstring config_file()
{
    PWSTR roaming = nullptr;
    std::wstring path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming)))
        path = std::wstring(roaming) + L"\\tidora\\config.json";
    // The buffer has to be freed whether or not the call succeeded; a null pointer is accepted.
    CoTaskMemFree(roaming);
    return path;
}

// What a start must not change: existence, bytes and time stamps.
struct FileState
{
    // A missing file keeps these defaults, so two states without a file compare equal. The test
    // without a window can thus run before any configuration exists.
    bool exists = false;
    std::string bytes;
    FILETIME created{}, written{};

    bool operator==(const FileState& o) const
    {
        return exists == o.exists && bytes == o.bytes && CompareFileTime(&created, &o.created) == 0 &&
               CompareFileTime(&written, &o.written) == 0;
    }
};

FileState file_state(const std::wstring& path)
{
    FileState state;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return state;
    state.exists = true;
    state.created = data.ftCreationTime;
    state.written = data.ftLastWriteTime;
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    state.bytes.assign(std::istreambuf_iterator<char>(in), {});
    return state;
}

// The first instance's state once its start-up has settled.
FileState settled_config(const Process& first)
{
    WaitForInputIdle(first.handle(), 10000);
    FileState state = file_state(config_file());
    // Two equal readings 100 ms apart count as settled. After 20 rounds, about two seconds, the
    // last reading is returned even if the file still changes.
    for (int i = 0; i < 20; ++i)
    {
        std::this_thread::sleep_for(100ms);
        FileState again = file_state(config_file());
        if (again == state)
            break;
        state = again;
    }
    return state;
}

class Startup : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        exe_ = built_exe(TIDORA_EXE);
        ASSERT_FALSE(exe_.empty());
        ASSERT_FALSE(config_file().empty());
        // A window already open would receive the hand-over in place of the instance under test.
        ASSERT_EQ(FindWindowW(nullptr, TITLE), nullptr) << "another instance is running";
    }
    std::wstring exe_;
};

TEST_F(Startup, HoldsAHiddenWindowWithoutTaskbarButtonAndEndsWithZeroWhenItCloses)
{
    Process first(exe_);
    ASSERT_TRUE(first.started());
    HWND hwnd = wait_for_window(first.id());
    ASSERT_NE(hwnd, nullptr);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    // The tool window style is what keeps a window off the taskbar.
    EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_FALSE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CAPTION);
    EXPECT_TRUE(file_state(config_file()).exists) << "the first start writes the default configuration";

    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.wait(30s), DWORD{0});
}

// A record whose stored bounds are where the set-up places the window: being
// shown by the hand-over then moves nothing, so the first instance has no
// bounds of its own to store and any change to the file would be the second's.
void write_placed_config()
{
    const std::wstring path = config_file();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out << R"({"tabs":[],"activeTabId":"","opacity":0.42,"iconSize":44,"dropMode":"smart","sortMode":"name",)"
        << R"("windowMode":"pinned","locked":false,"customOrders":{},)"
        << R"("windowX":100,"windowY":60,"windowWidth":476,"windowHeight":680})";
}

TEST_F(Startup, SecondInstanceShowsTheFirstWindowAndLeavesTheConfigurationAlone)
{
    write_placed_config();
    Process first(exe_);
    ASSERT_TRUE(first.started());
    HWND hwnd = wait_for_window(first.id());
    ASSERT_NE(hwnd, nullptr);
    ASSERT_FALSE(IsWindowVisible(hwnd));
    // The first instance may still write during its start-up. Taking the state too early would
    // blame the second instance for that.
    FileState before = settled_config(first);
    ASSERT_TRUE(before.exists);

    Process second(exe_);
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(30s), DWORD{0});
    // The second process can be gone before the first has handled the request, hence the polling.
    EXPECT_TRUE(eventually([&] { return IsWindowVisible(hwnd) != FALSE; })) << "the hand-over shows the window";
    EXPECT_EQ(file_state(config_file()), before);
    EXPECT_EQ(first.wait(0ms), std::nullopt) << "the first instance keeps running";

    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.wait(30s), DWORD{0});
}

TEST_F(Startup, SecondInstanceWithoutAWindowStillExitsZero)
{
    // The mutex held by this test stands for an instance without a window.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, MUTEX_NAME);
    ASSERT_NE(mutex, nullptr);
    // CreateMutexW also succeeds for an existing name and tells so only through the last error.
    // That case would mean a real instance is running.
    ASSERT_NE(GetLastError(), DWORD{ERROR_ALREADY_EXISTS});
    FileState before = file_state(config_file());

    Process second(exe_);
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(30s), DWORD{0});
    EXPECT_EQ(FindWindowW(nullptr, TITLE), nullptr);
    EXPECT_EQ(file_state(config_file()), before);
    CloseHandle(mutex);
}

TEST(ExitRequest, ExitAppAnswersNullAndTheProcessEndsWithZeroAfterTheCleanUp)
{
    std::wstring probe = built_exe(EXIT_PROBE_EXE);
    ASSERT_FALSE(probe.empty());
    Process process(probe, true);
    ASSERT_TRUE(process.started());
    // The output is read after this wait; the probe's three short lines fit in the pipe's buffer
    // meanwhile.
    EXPECT_EQ(process.wait(30s), DWORD{0});
    std::string out = process.output();
    // Console output through Wine ends lines in CRLF or LF; compare the lines.
    std::istringstream lines(out);
    std::string line, joined;
    while (std::getline(lines, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        joined += line + "|";
    }
    // The answer is printed from inside invoke, so it precedes "returned"; the clean-up follows
    // once the loop ends.
    EXPECT_EQ(joined, "ok null|returned|clean-up|");
}
} // namespace
