// The WebView2 loader against fake registry keys and the stand-in runtime DLL,
// and Tidora.exe without a runtime (Wine has none).
#include "shell/webview2.h"

#include "stand_in_runtime.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

namespace
{
using namespace tidora;
using namespace tidora::webview2;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path own_folder()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path();
}

TEST(WebView2Runtime, SupportedVersions)
{
    struct
    {
        std::wstring_view version;
        bool supported;
    } cases[] = {
        {L"131.0.2903.146", true}, {L"86.0.616.0", true},    {L"86.0.616.1", true},
        {L"87.0.0.0", true},       {L"86.0.615.99", false},  {L"85.9.999.9", false},
        {L"86.0.616", false},      {L"86.0.616.0.1", false}, {L"", false},
        {L"Application", false},   {L"86.0.x.0", false},     {L"86..616.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_supported(c.version), c.supported) << testing::PrintToString(std::wstring(c.version));
}

// Environment variables belong to the whole process, so one left set would steer the next case's
// search. TearDown clears the names listed here; a case that sets another variable must add it.
constexpr const wchar_t* OVERRIDE_VARIABLES[] = {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                                 L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"};

// Two fake registry roots below HKCU and a folder for fake installs; all
// removed afterwards.
class FakeRuntimes : public testing::Test
{
  protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's keys.
        base_ = L"Software\\TidoraTest\\WebView2-" + std::to_wstring(GetCurrentProcessId());
        for (auto* root : {&root_a_, &root_b_})
        {
            std::wstring name = base_ + (root == &root_a_ ? L"\\A" : L"\\B");
            ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                      root->put(), nullptr),
                      ERROR_SUCCESS);
        }
        // The order is part of the test: the cases take the first root as the machine's and the
        // second as the user's. The search holds plain handles that root_a_ and root_b_ own, so
        // they must stay open until the last lookup.
        search_.roots = {root_a_.get(), root_b_.get()};
        // The trailing backslash is needed because key names are made by plain concatenation, as
        // in register_runtime and set_policy.
        search_.client_state = L"ClientState\\";
        search_.policies = L"Policies\\";
        // This is the value name an app's own policy must carry. It is set here because the
        // running executable is the test and not Tidora.exe.
        search_.app_id = L"Tidora.exe";
        // A name of its own each run: a loaded stand-in keeps an earlier
        // run's folder, and Wine gives the same process ids again.
        folder_ = scratch_.path();
    }
    void TearDown() override
    {
        // Clearing a variable that was never set does no harm, so every case can share this loop.
        for (const wchar_t* name : OVERRIDE_VARIABLES)
            SetEnvironmentVariableW(name, nullptr);
        // The handles are closed first, so the tree is deleted with neither root still open.
        root_a_.reset();
        root_b_.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
    }

    // An install of `version` (with the stand-in DLL when `with_dll`); returns its folder.
    std::wstring install(std::wstring_view name, std::wstring_view version, bool with_dll = true)
    {
        fs::path root = folder_ / name / L"Application" / version;
        fs::create_directories(root / L"EBWebView" / L"x64");
        // copy_file throws when the target exists, so a case must not install the same name and
        // version twice. Without the DLL the folders are still made, which gives an install that
        // looks right by its path alone.
        if (with_dll)
            fs::copy_file(own_folder() / STAND_IN_DLL, root / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll");
        return root.wstring();
    }
    // The channel is an index into CHANNELS; the cases use 0 for Stable, 1 for Beta and 3 for
    // Canary. Registering the same root and channel again replaces the folder. A failed assertion
    // leaves only this helper, and the case goes on.
    void register_runtime(HKEY root, std::size_t channel, const std::wstring& folder)
    {
        std::wstring key = search_.client_state + std::wstring(CHANNELS[channel]);
        // The size is in bytes and includes the terminating NUL: a folder of 10 characters gives
        // (10 + 1) * 2 = 22. RegSetKeyValueW creates the subkey when it is not there yet.
        ASSERT_EQ(RegSetKeyValueW(root, key.c_str(), L"EBWebView", REG_SZ, folder.c_str(),
                                  static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    // The policy names the key and the app names the value in it, with * standing for every app.
    // The data is always a string, even for the channel preference, whose setting is the text 1.
    void set_policy(HKEY root, const wchar_t* policy, const wchar_t* app, const std::wstring& value)
    {
        std::wstring key = search_.policies + policy;
        ASSERT_EQ(RegSetKeyValueW(root, key.c_str(), app, REG_SZ, value.c_str(),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    // Results are compared with this as exact strings, so the loader must join the parts with
    // single backslashes.
    static std::wstring dll_of(const std::wstring& folder)
    {
        return folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    }

    std::wstring base_;
    win32::UniqueHkey root_a_, root_b_;
    RuntimeSearch search_;
    tidora::test_support::ScratchFolder scratch_{L"webview2"};
    fs::path folder_;
};

TEST_F(FakeRuntimes, NoRuntimeIsAClearError)
{
    // Both roots are still empty here, so this is the plain case of nothing registered.
    auto found = find_runtime_dll(search_);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), RUNTIME_NOT_FOUND);
    // Each root now has a Stable entry that fails for a different reason: the first is below the
    // lowest supported version, the second has a good version but no DLL. The search must pass
    // over both.
    register_runtime(root_a_.get(), 0, install(L"old", L"85.0.564.68"));
    register_runtime(root_b_.get(), 0, install(L"nodll", L"120.0.2210.91", false));
    EXPECT_FALSE(find_runtime_dll(search_)) << "too old, or no DLL in the folder";
}

TEST_F(FakeRuntimes, PicksTheFirstUsableChannelThenRoot)
{
    std::wstring old_stable = install(L"stable-old", L"85.0.564.68");
    std::wstring beta = install(L"beta", L"121.0.2277.4");
    std::wstring stable_a = install(L"stable-a", L"120.0.2210.91");
    std::wstring stable_b = install(L"stable-b", L"131.0.2903.146");

    // Stable in the first root is too old, so it must be skipped without ending the search, which
    // then reaches Beta in the second root.
    register_runtime(root_a_.get(), 0, old_stable);
    register_runtime(root_b_.get(), 1, beta);
    EXPECT_EQ(find_runtime_dll(search_).value(), dll_of(beta)) << "an old Stable gives way to Beta";

    // The registered folder ends in a backslash here, and the result must still equal
    // dll_of(stable_b), without a doubled separator.
    register_runtime(root_b_.get(), 0, stable_b + L"\\");
    EXPECT_EQ(find_runtime_dll(search_).value(), dll_of(stable_b)) << "Stable before Beta, in either root";

    // This replaces the old Stable of the first root. Version 120 now wins over 131 in the second
    // root: the order of the roots decides, not the higher version.
    register_runtime(root_a_.get(), 0, stable_a);
    EXPECT_EQ(find_runtime_dll(search_).value(), dll_of(stable_a)) << "the first root first";
}

// A fixed-version folder, from the variable or the machine's or the user's
// policy, wins over every installed channel.
TEST_F(FakeRuntimes, AFixedVersionFolderComesFromTheVariableThenThePolicies)
{
    register_runtime(root_a_.get(), 0, install(L"stable", L"120.0.2210.91"));
    // The path is put together by hand because the folder install returned went straight into
    // register_runtime.
    std::wstring stable = dll_of((folder_ / L"stable" / L"Application" / L"120.0.2210.91").wstring());
    std::wstring for_all = install(L"fixed-all", L"121.0.2277.4");
    std::wstring for_us = install(L"fixed-us", L"122.0.2365.52");
    std::wstring from_variable = install(L"fixed-variable", L"123.0.2420.65");
    std::wstring empty = install(L"fixed-empty", L"124.0.2478.51", false);
    EXPECT_EQ(find_runtime_dll(search_).value(), stable);

    // From here on each step adds a source that outranks the earlier ones, which stay in place.
    // Each expectation therefore shows precedence and not merely that the new source is read.
    set_policy(root_b_.get(), L"BrowserExecutableFolder", L"*", for_all);
    EXPECT_EQ(find_runtime_dll(search_).value(), dll_of(for_all)) << "the user's policy for every app";
    set_policy(root_b_.get(), L"BrowserExecutableFolder", L"Other.exe", for_us);
    EXPECT_EQ(find_runtime_dll(search_).value(), dll_of(for_all)) << "another app's policy";
    set_policy(root_a_.get(), L"BrowserExecutableFolder", L"Tidora.exe", for_us);
    EXPECT_EQ(find_runtime_dll(search_).value(), dll_of(for_us)) << "the machine's policy for this app";
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", from_variable.c_str());
    EXPECT_EQ(find_runtime_dll(search_).value(), dll_of(from_variable)) << "the variable first";

    // A fixed folder that does not hold the runtime is an error, not a fall-back.
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", empty.c_str());
    // The policies and the Stable install are still there and would each give a DLL, so a failure
    // here can only mean that the search stopped at the variable.
    EXPECT_FALSE(find_runtime_dll(search_));
    // The word Application in the version argument makes the path end in
    // Edge\Application\Application\120.0.2210.91. The DLL is present in it, so the refusal comes
    // from the path and not from a missing file.
    std::wstring browser = install(L"Edge", L"Application\\120.0.2210.91");
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", browser.c_str());
    auto refused = find_runtime_dll(search_);
    ASSERT_FALSE(refused) << "a browser's own folder";
    // System error 50 is ERROR_NOT_SUPPORTED, which tells this refusal apart from a folder without
    // the DLL.
    EXPECT_NE(refused.error().find("(os error 50)"), std::string::npos) << refused.error();

    // Relative to the executable's folder.
    fs::path beside = own_folder() / (L"tidora-fixed-" + std::to_wstring(GetCurrentProcessId()));
    fs::create_directories(beside / L"EBWebView" / L"x64");
    fs::copy_file(own_folder() / STAND_IN_DLL, beside / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll");
    // Only the last part of the path is set, so it can be found only by resolving it against the
    // executable's folder. That name is no version number, and the runtime in it is accepted all
    // the same.
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", beside.filename().c_str());
    auto relative = find_runtime_dll(search_);
    std::error_code ignored;
    // The folder lies beside the executable, outside the scratch folder, so it is removed before
    // the assertions: a failing one would leave the case early and the folder behind. The error
    // code overload keeps a failed removal from throwing.
    fs::remove_all(beside, ignored);
    ASSERT_TRUE(relative) << relative.error();
    // Comparing as paths ignores differences in how the separators are written.
    EXPECT_EQ(fs::path(*relative), beside / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll");
}

TEST_F(FakeRuntimes, TheChannelPreferenceReversesTheSearch)
{
    std::wstring stable = install(L"stable", L"120.0.2210.91");
    std::wstring canary = install(L"canary", L"125.0.2495.0");
    register_runtime(root_a_.get(), 0, stable);
    // Stable and Canary are both usable and lie in different roots, so which one is found depends
    // only on the direction of the channel search.
    register_runtime(root_b_.get(), 3, canary);
    EXPECT_EQ(find_runtime_dll(search_).value(), dll_of(stable));
    set_policy(root_b_.get(), L"ReleaseChannelPreference", L"*", L"1");
    EXPECT_EQ(find_runtime_dll(search_).value(), dll_of(canary)) << "the policy: Canary first";
    // A variable set to 0 is still a setting: it must override the policy's 1 and not count as
    // absent.
    SetEnvironmentVariableW(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"0");
    EXPECT_EQ(find_runtime_dll(search_).value(), dll_of(stable)) << "the variable over the policy";
    SetEnvironmentVariableW(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"1");
    EXPECT_EQ(find_runtime_dll(search_).value(), dll_of(canary));
}

using stand_in::Recorded;

// The stand-in's exports, from the module the loader loads.
struct StandIn
{
    // The first argument is what the creating call itself returns, the second is the result handed
    // to the completion later. They are separate so that an accepted call can still complete with
    // a failure.
    void (*configure)(HRESULT call, HRESULT completion) = nullptr;
    // The pointer leads to a record kept inside the module, so it stays good only while the module
    // is loaded.
    const Recorded* (*recorded)() = nullptr;
    LONG (*live)() = nullptr;
    // Counts calls turned down for coming from the wrong kind of thread or the wrong thread. It
    // adds up over a case and is never reset by these tests.
    LONG (*refusals)() = nullptr;

    explicit StandIn(const std::wstring& dll)
    {
        // Loading by the same full path yields the module the loader uses, with the same static
        // data, so configuring it here affects the loader's calls. The reference is never given
        // back, which keeps the function pointers valid until the process ends.
        HMODULE module = LoadLibraryW(dll.c_str());
        // On failure the pointers stay null and the object tests as false, which the cases assert
        // before using it.
        if (!module)
            return;
        // GetProcAddress returns a generic function pointer; the step through void* avoids the
        // warning some compilers give for a direct cast to an unrelated function type.
        configure = reinterpret_cast<void (*)(HRESULT, HRESULT)>(
            reinterpret_cast<void*>(GetProcAddress(module, "stand_in_configure")));
        recorded = reinterpret_cast<const Recorded* (*)()>(
            reinterpret_cast<void*>(GetProcAddress(module, "stand_in_recorded")));
        live = reinterpret_cast<LONG (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "stand_in_live_objects")));
        refusals = reinterpret_cast<LONG (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "stand_in_refusals")));
    }
    explicit operator bool() const
    {
        // One missing export is enough to make the whole object unusable, so no case calls through
        // a null pointer.
        return configure && recorded && live && refusals;
    }
};

// Runs this thread's message loop until `done` holds (the runtime completes
// from there), or gives up after a minute.
template <class F> bool pump_until(F&& done)
{
    // The deadline is fixed once and each wait gets only what is left of it, so a steady stream of
    // unrelated messages cannot stretch the minute.
    auto end = std::chrono::steady_clock::now() + 60s;
    while (!done())
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // With no handles given, this sleeps until a message arrives or the time is up. It wakes
        // only for input that is new since the queue was last examined, so the loop below must
        // empty the queue before the next wait.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

// Handles every message posted to this thread so far: a completion posted
// during a call comes before the marker posted after it.
void drain_posted()
{
    // A number in the WM_APP range, which the system's own messages do not use.
    constexpr UINT MARKER = WM_APP + 0x77;
    // Posted messages are handled in the order they were posted. The marker also gives GetMessageW
    // something to return: on an empty queue it would block.
    PostThreadMessageW(GetCurrentThreadId(), MARKER, 0, 0);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
    {
        // A thread message has no window, so a window's private message with the same number is
        // not mistaken for the marker.
        if (msg.message == MARKER && !msg.hwnd)
            break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// What a completion delivered. The count shows both a missing and a repeated call, and the result
// begins as an error so that a completion that never ran cannot pass for success.
struct Outcome
{
    int calls = 0;
    HRESULT result = E_UNEXPECTED;
    win32::ComPtr<ICoreWebView2Environment> environment;
};

// The completion writes through a reference to outcome, so outcome must live until the completion
// has run or the start has been refused. After a successful start the caller must pump messages on
// this thread, or the completion never arrives.
Status start(const std::wstring& dll, const std::wstring& user_data, Outcome& outcome)
{
    return create_environment(dll, user_data, [&outcome](HRESULT hr, win32::ComPtr<ICoreWebView2Environment> env) {
        ++outcome.calls;
        outcome.result = hr;
        // Moving the pointer adds no reference, so resetting outcome.environment later can release
        // the last one.
        outcome.environment = std::move(env);
    });
}

TEST_F(FakeRuntimes, CreatesTheEnvironmentThroughTheRuntimeDllFromTheMessageLoop)
{
    const win32::ComApartment com(COINIT_APARTMENTTHREADED);
    std::wstring dll = dll_of(install(L"stable", L"120.0.2210.91"));
    // The loader loads the same module: its exports steer and report it.
    StandIn stand_in(dll);
    ASSERT_TRUE(stand_in);
    const std::wstring user_data = L"C:\\users\\root\\AppData\\Roaming\\tidora\\WebView2";

    // The call is accepted but its completion reports a failure, so the error must travel through
    // the callback and not through the returned status.
    stand_in.configure(S_OK, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    Outcome failed;
    ASSERT_TRUE(start(dll, user_data, failed));
    EXPECT_EQ(failed.calls, 0) << "never completed inside the call";
    ASSERT_TRUE(pump_until([&] { return failed.calls > 0; }));
    EXPECT_EQ(failed.calls, 1);
    EXPECT_EQ(failed.result, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(failed.environment);
    // The reference is to the module's own record, so these checks must come before the next start
    // changes it.
    const Recorded& recorded = *stand_in.recorded();
    EXPECT_EQ(recorded.calls, 1);
    EXPECT_TRUE(recorded.reserved);
    EXPECT_EQ(recorded.runtime_type, 0);
    EXPECT_TRUE(recorded.options_null);
    EXPECT_EQ(std::wstring(recorded.user_data), user_data);

    stand_in.configure(S_OK, S_OK);
    Outcome created;
    ASSERT_TRUE(start(dll, user_data, created));
    EXPECT_EQ(created.calls, 0);
    ASSERT_TRUE(pump_until([&] { return created.calls > 0; }));
    EXPECT_EQ(created.result, S_OK);
    ASSERT_TRUE(created.environment);
    // Only the environment counts here: the finished completion must not have left any other
    // object alive.
    EXPECT_EQ(stand_in.live(), 1);
    created.environment.reset();
    EXPECT_EQ(stand_in.live(), 0) << "the loader's reference was the last";

    // This time the call itself fails, so the error must come back in the status and the callback
    // must stay silent.
    stand_in.configure(E_ACCESSDENIED, S_OK);
    Outcome refused;
    auto status = start(dll, user_data, refused);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("the WebView2 runtime refused to start"), std::string::npos) << status.error();
    // pump_until would have to wait out its whole minute to show that nothing comes. Draining is
    // enough, because a wrongly posted completion would already be in the queue.
    drain_posted();
    EXPECT_EQ(refused.calls, 0) << "a refused call never completes";
    // The configured E_ACCESSDENIED is not a refusal in this sense; the count covers only breaches
    // of the thread rule.
    EXPECT_EQ(stand_in.refusals(), 0);
}

// The real runtime's rule, kept by the stand-in: an STA thread only, and
// every object only from the thread that created its environment.
TEST_F(FakeRuntimes, TheStandInRefusesCallsFromOutsideTheCreatingSta)
{
    std::wstring dll = dll_of(install(L"stable", L"120.0.2210.91"));
    StandIn stand_in(dll);
    ASSERT_TRUE(stand_in);
    // Both results are set to succeed, so any failure below comes from the thread rule alone.
    stand_in.configure(S_OK, S_OK);

    struct
    {
        const char* name;
        bool initialise;
        // Read only when initialise is true; the 0 in the first case has no effect.
        DWORD model;
        HRESULT refusal;
    } cases[] = {
        {"no apartment", false, 0, CO_E_NOTINITIALIZED},
        {"multithreaded apartment", true, COINIT_MULTITHREADED, RPC_E_WRONG_THREAD},
    };
    for (const auto& c : cases)
    {
        Status status = success();
        // A new thread has no COM state of its own, so each case starts without an apartment. The
        // status is checked after join, back on the thread that runs the test.
        std::thread([&] {
            // The optional lets one lambda serve both cases: without emplace the thread never
            // enters an apartment.
            std::optional<win32::ComApartment> com;
            if (c.initialise)
                com.emplace(c.model);
            // This may die with the thread because a refused call never completes.
            Outcome never;
            status = start(dll, L"C:\\x", never);
        }).join();
        ASSERT_FALSE(status) << c.name;
        char code[16];
        // The loader's text has the code as eight upper-case digits, for example 0x8001010E for
        // RPC_E_WRONG_THREAD. Ten characters and the NUL fit the buffer.
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(c.refusal));
        EXPECT_NE(status.error().find(code), std::string::npos) << c.name << ": " << status.error();
    }
    EXPECT_EQ(stand_in.refusals(), 2);

    // The test's own thread enters its apartment only now, for the part that needs a real
    // environment.
    const win32::ComApartment com(COINIT_APARTMENTTHREADED);
    Outcome created;
    ASSERT_TRUE(start(dll, L"C:\\x", created));
    ASSERT_TRUE(pump_until([&] { return created.calls > 0; }));
    ASSERT_TRUE(created.environment);
    HRESULT elsewhere = S_OK;
    std::thread([&] {
        // The other thread has the right kind of apartment, so only its not being the creator can
        // cause the refusal.
        const win32::ComApartment other(COINIT_APARTMENTTHREADED);
        ICoreWebView2WebResourceResponse* response = nullptr;
        ICoreWebView2Environment* env = created.environment.get();
        elsewhere = env->vtbl->CreateWebResourceResponse(env, nullptr, 404, L"Not Found", L"", &response);
    }).join();
    EXPECT_EQ(elsewhere, RPC_E_WRONG_THREAD) << "another STA thread";
    EXPECT_EQ(stand_in.refusals(), 3);
    // The release happens on the creating thread, as the rule demands; the count of 0 also shows
    // that the refused call left no response behind.
    created.environment.reset();
    EXPECT_EQ(stand_in.live(), 0);
}

TEST_F(FakeRuntimes, LoadFailuresAreReported)
{
    // Neither failure may reach the completion, so both callbacks fail the test if they run.
    auto missing = create_environment((folder_ / L"none.dll").wstring(), L"C:\\x", [](auto, auto) { FAIL(); });
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("failed to load ")) << missing.error();
    // kernel32.dll exists and loads but lacks the entry point, which separates this error from a
    // failed load.
    auto no_entry = create_environment(L"C:\\windows\\system32\\kernel32.dll", L"C:\\x", [](auto, auto) { FAIL(); });
    ASSERT_FALSE(no_entry);
    EXPECT_NE(no_entry.error().find("has no CreateWebViewEnvironmentWithOptionsInternal"), std::string::npos)
        << no_entry.error();
}

// The dialog of process `pid` titled "Tidora", once it exists.
HWND wait_for_message_box(DWORD pid)
{
    // The callback for EnumWindows is a plain function without captures, so the wanted process and
    // the result travel through its LPARAM in this struct.
    struct Search
    {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    // 600 tries with 50 ms between them wait about 30 seconds before null is returned.
    for (int i = 0; i < 600 && !search.found; ++i)
    {
        EnumWindows(
            [](HWND hwnd, LPARAM p) -> BOOL {
                auto* s = reinterpret_cast<Search*>(p);
                DWORD owner = 0;
                wchar_t cls[64] = {}, title[64] = {};
                GetWindowThreadProcessId(hwnd, &owner);
                GetClassNameW(hwnd, cls, 64);
                GetWindowTextW(hwnd, title, 64);
                // All three must match: #32770 is the system's dialog class, shared by every
                // program, so the process and the title narrow it down.
                if (owner == s->pid && std::wstring_view(cls) == L"#32770" && std::wstring_view(title) == L"Tidora")
                {
                    s->found = hwnd;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (!search.found)
            std::this_thread::sleep_for(50ms);
    }
    return search.found;
}

std::wstring dialog_text(HWND dialog)
{
    std::wstring text;
    // Walks the direct children only. Static controls without text, such as one that holds an
    // icon, add nothing, and a text is cut at 511 characters.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    {
        wchar_t cls[32] = {}, buffer[512] = {};
        GetClassNameW(child, cls, 32);
        // Window class names are not case-sensitive, hence the comparison that ignores case.
        if (_wcsicmp(cls, L"Static") == 0 && GetWindowTextW(child, buffer, 512))
            text += buffer;
    }
    return text;
}

TEST(WebView2Host, MissingRuntimeShowsAMessageAndEndsWithAnErrorCode)
{
    fs::path exe;
    // Climbs from the test's folder towards the root and stops at the nearest folder that holds
    // the program.
    for (fs::path dir = own_folder(); !dir.empty() && exe.empty(); dir = dir.parent_path())
    {
        if (fs::exists(dir / TIDORA_EXE))
            exe = dir / TIDORA_EXE;
        // The parent of a root folder is the root itself, so without this break the loop would
        // never end.
        if (dir == dir.parent_path())
            break;
    }
    ASSERT_FALSE(exe.empty());
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    // The quotes keep a path with spaces in one piece. CreateProcessW may write to the command
    // line, so it gets the string's own buffer and not a literal.
    std::wstring command = L"\"" + exe.wstring() + L"\"";
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    win32::UniqueHandle process(pi.hProcess), thread(pi.hThread);

    HWND box = wait_for_message_box(pi.dwProcessId);
    // The process is ended before the assertion leaves the test; otherwise it would keep running
    // after a failure.
    if (!box)
        TerminateProcess(process.get(), 99);
    ASSERT_NE(box, nullptr) << "no message box";
    std::wstring text = dialog_text(box);
    EXPECT_NE(text.find(L"WebView2 运行时"), std::wstring::npos) << text::utf16_to_utf8(text);
    // Does what pressing OK does. Posting returns at once and does not wait for the other process.
    PostMessageW(box, WM_COMMAND, IDOK, 0);

    ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 1u);
}
} // namespace
