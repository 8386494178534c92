/*
 * Creates shortcuts with win32::create_shortcut and reads them back through the shell's own link
 * object, so what is compared is what the shell sees. Link files go into a temporary folder that
 * lives as long as the case. The last case looks at COM instead: it calls create_shortcut on
 * threads in different COM states and checks that each state is the same afterwards.
 */
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

namespace
{
using namespace tidora;
namespace fs = std::filesystem;

// A temporary folder removed with its contents on destruction. The process id separates parallel
// runs and the counter separates folders within one run, for example an ending of -0 and then -1.
class ShortcutFolder
{
  public:
    ShortcutFolder()
    {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, base);
        path_ = fs::path(base) /
                (L"tidora-link-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter_++));
        fs::create_directories(path_);
    }
    ~ShortcutFolder()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const
    {
        return path_;
    }

  private:
    static inline int counter_ = 0;
    fs::path path_;
};

// Target and working folder of a link file, read back through the shell.
std::pair<std::wstring, std::wstring> read_link(const fs::path& link)
{
    // Declared first so that it is destroyed last: the COM pointers below must be released before
    // the apartment closes.
    win32::ComApartment com;
    win32::ComPtr<IShellLinkW> shell_link;
    EXPECT_HRESULT_SUCCEEDED(
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shell_link.put_void()));
    win32::ComPtr<IPersistFile> file;
    EXPECT_HRESULT_SUCCEEDED(shell_link.query(file));
    // A link that can't be loaded gives two empty strings, which then fail the caller's
    // comparison.
    if (!file || FAILED(file->Load(link.c_str(), STGM_READ)))
        return {};
    wchar_t target[MAX_PATH] = L"";
    wchar_t folder[MAX_PATH] = L"";
    // SLGP_RAWPATH asks for the path as stored, without expanding environment variables.
    EXPECT_HRESULT_SUCCEEDED(shell_link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH));
    EXPECT_HRESULT_SUCCEEDED(shell_link->GetWorkingDirectory(folder, MAX_PATH));
    return {target, folder};
}

// The thread's apartment; APTTYPE_CURRENT (-1) when COM is not initialised.
int apartment_type()
{
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    return CoGetApartmentType(&type, &qualifier) == S_OK ? static_cast<int>(type) : -1;
}

TEST(Shortcut, LinksAFileWithItsWorkingFolder)
{
    const ShortcutFolder folder;
    const fs::path target = folder.path() / L"report.docx";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is linked.
    std::ofstream(target) << "r";
    const fs::path link = folder.path() / L"report.lnk";
    const Status written = win32::create_shortcut(target.wstring(), link.wstring(), folder.path().wstring());
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(read_link(link), std::make_pair(target.wstring(), folder.path().wstring()));
}

TEST(Shortcut, LinksADriveRootWithoutWorkingFolder)
{
    const ShortcutFolder folder;
    const fs::path link = folder.path() / L"C.lnk";
    // An empty working folder is valid input and must read back as empty.
    ASSERT_TRUE(win32::create_shortcut(L"C:\\", link.wstring(), L"").ok());
    EXPECT_EQ(read_link(link), std::make_pair(std::wstring(L"C:\\"), std::wstring()));
}

TEST(Shortcut, SaveIntoAMissingFolderFailsWithTheComText)
{
    const ShortcutFolder folder;
    // The folder "missing" is never created, so the failure comes only when the link is saved.
    const fs::path link = folder.path() / L"missing" / L"x.lnk";
    const Status written = win32::create_shortcut(L"C:\\windows", link.wstring(), L"C:\\");
    ASSERT_FALSE(written.ok());
    const std::string prefix = "IPersistFile::Save failed: ";
    ASSERT_EQ(written.error().rfind(prefix, 0), 0u) << written.error();
    // "<description> (0x8007XXXX)" or the code alone.
    const std::string rest = written.error().substr(prefix.size());
    ASSERT_GE(rest.size(), 10u);
    // With a description the text ends in "0x8007XXXX)", 11 characters, of which the first 10 are
    // the code.
    const std::string code = rest.back() == ')' ? rest.substr(rest.size() - 11, 10) : rest;
    EXPECT_EQ(code.substr(0, 2), "0x") << rest;
    // Starts after "0x" and accepts upper-case hex digits only.
    EXPECT_EQ(code.find_first_not_of("0123456789ABCDEF", 2), std::string::npos) << rest;
    EXPECT_FALSE(fs::exists(link));
}

// Each case on a fresh thread: COM state is per thread.
TEST(Shortcut, LeavesTheThreadsComStateAsFound)
{
    const ShortcutFolder folder;
    struct Case
    {
        const char* name;
        bool initialise;
        DWORD model;
        int type; // the apartment before and after the call
    } cases[] = {
        {"uninitialised", false, 0, -1},
        {"apartment", true, COINIT_APARTMENTTHREADED, APTTYPE_MAINSTA},
        {"multithreaded", true, COINIT_MULTITHREADED, APTTYPE_MTA},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path link = folder.path() / (L"case" + std::to_wstring(n++) + L".lnk");
        int before = 0;
        int after = 0;
        int after_own_uninit = 0;
        bool written = false;
        // Joined before the next case starts, so no apartment from one case is alive during
        // another.
        std::thread([&] {
            // E_FAIL stands for "not initialised here", so the CoUninitialize below is skipped and
            // the calls stay balanced.
            const HRESULT init = c.initialise ? CoInitializeEx(nullptr, c.model) : E_FAIL;
            before = apartment_type();
            written = win32::create_shortcut(L"C:\\windows", link.wstring(), L"C:\\").ok();
            after = apartment_type();
            if (SUCCEEDED(init))
                CoUninitialize();
            // Only the thread's own initialisation was undone, so -1 shows that create_shortcut
            // left no extra one behind.
            after_own_uninit = apartment_type();
        }).join();
        EXPECT_TRUE(written);
        // The first thread to enter the apartment model is the main STA.
        if (c.type == APTTYPE_MAINSTA)
            EXPECT_TRUE(before == APTTYPE_MAINSTA || before == APTTYPE_STA) << before;
        else
            EXPECT_EQ(before, c.type);
        EXPECT_EQ(after, before);
        EXPECT_EQ(after_own_uninit, -1);
        EXPECT_TRUE(fs::exists(link));
    }
}
} // namespace
