#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
// Tidora.exe is built next to the build tree's root; tests run from their own folder.
std::wstring exe_path()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir = self;
    for (int up = 0; up < 3; ++up)
    {
        dir = dir.substr(0, dir.find_last_of(L"\\/"));
        std::wstring candidate = dir + L"\\" + TIDORA_EXE;
        if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES)
            return candidate;
    }
    return {};
}

DWORD run_to_end(const std::wstring& exe, DWORD timeout_ms)
{
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + exe + L"\"";
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 0xFFFFFFFF;
    DWORD code = 0xFFFFFFFE;
    if (WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}
} // namespace

TEST(Executable, RunsUnderWine)
{
    std::wstring exe = exe_path();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(run_to_end(exe, 30000), 0u);
}
