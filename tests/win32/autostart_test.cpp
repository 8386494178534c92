/*
 * Checks how autostart is switched on, off and read back through the "Tidora" value of the user's
 * Run key, and what executable_path returns. Each Autostart case first redirects HKEY_CURRENT_USER
 * to a scratch key, so the functions under test and the helpers here both work there. The raw
 * bytes are read separately from get_autostart, which makes the quotes, the type and the NUL
 * visible. Cases pass in a function that yields a fixed path or an error in place of the real one.
 */
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tidora;
using namespace tidora::win32;

namespace
{
constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct RawValue
{
    // Starts as not found, so a missing Run key reads the same as a missing value.
    LONG status = ERROR_FILE_NOT_FOUND;
    DWORD type = 0;
    std::vector<BYTE> data;
};

RawValue read_value()
{
    RawValue v;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return v;
    DWORD size = 0;
    // The first query only learns the type and size; the second fetches the bytes into a buffer of
    // that size.
    v.status = RegQueryValueExW(key, L"Tidora", nullptr, &v.type, nullptr, &size);
    if (v.status == ERROR_SUCCESS)
    {
        v.data.resize(size);
        RegQueryValueExW(key, L"Tidora", nullptr, &v.type, v.data.data(), &size);
    }
    RegCloseKey(key);
    return v;
}

// Test processes run at the same time in one prefix: each case sees a scratch
// key of its own as HKEY_CURRENT_USER, so none races another over the Run key.
class Autostart : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        scratch_ = L"Software\\TidoraAutostartTest\\" + std::to_wstring(GetCurrentProcessId());
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, scratch_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, key), ERROR_SUCCESS);
        // The override keeps its own reference to the key, so this handle can be closed.
        RegCloseKey(key);
        // Besides deleting the value, this creates the Run key in the empty scratch key, which a
        // case needs when it opens the key itself.
        remove();
    }
    void TearDown() override
    {
        // The redirection must end first: scratch_ is relative to the real root, and would
        // otherwise be looked up below the scratch key.
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, scratch_.c_str());
    }
    std::wstring scratch_;
    static void remove()
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
            ERROR_SUCCESS)
        {
            RegDeleteValueW(key, L"Tidora");
            RegCloseKey(key);
        }
    }
    static auto path(std::wstring p)
    {
        return [p] { return Result<std::wstring>(p); };
    }
};
} // namespace

TEST_F(Autostart, WritesTheQuotedPathWithItsNul)
{
    Result<bool> on = set_autostart(true, path(L"C:\\Apps\\panel.exe"));
    ASSERT_TRUE(on.ok()) << on.error();
    EXPECT_TRUE(*on);
    RawValue v = read_value();
    ASSERT_EQ(v.status, ERROR_SUCCESS);
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ));
    // The size is in bytes: (19 + 1) * 2 = 40, with the two quotes among the 19.
    ASSERT_EQ(v.data.size(), 40u); // 19 characters and the NUL
    std::wstring stored(reinterpret_cast<const wchar_t*>(v.data.data()), 19);
    EXPECT_EQ(stored, L"\"C:\\Apps\\panel.exe\"");
    EXPECT_EQ(reinterpret_cast<const wchar_t*>(v.data.data())[19], L'\0');
    EXPECT_TRUE(get_autostart());
}

TEST_F(Autostart, OnTwiceLeavesOneValueAndOffTwiceIsFine)
{
    ASSERT_TRUE(*set_autostart(true, path(L"C:\\面板\\启动.exe")));
    ASSERT_TRUE(*set_autostart(true, path(L"C:\\面板\\启动.exe")));
    RawValue v = read_value();
    std::wstring stored(reinterpret_cast<const wchar_t*>(v.data.data()));
    EXPECT_EQ(stored, L"\"C:\\面板\\启动.exe\"");

    Result<bool> off = set_autostart(false, path(L"unused"));
    ASSERT_TRUE(off.ok());
    EXPECT_FALSE(*off);
    EXPECT_FALSE(get_autostart());
    off = set_autostart(false, path(L"unused"));
    ASSERT_TRUE(off.ok());
    EXPECT_FALSE(*off);
}

TEST_F(Autostart, AValueOfAnotherTypeCountsAsOn)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    // Whether autostart is on depends on the value being there, not on its type or content.
    DWORD number = 7;
    RegSetValueExW(key, L"Tidora", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);
    EXPECT_TRUE(get_autostart());
}

TEST_F(Autostart, APathFailureWritesNothing)
{
    Result<bool> r = set_autostart(true, [] { return Result<std::wstring>(fail("boom (os error 5)")); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "获取程序路径失败: boom (os error 5)");
    EXPECT_FALSE(get_autostart());
}

TEST(ExecutablePath, IsThisTestsOwnExe)
{
    Result<std::wstring> p = executable_path();
    ASSERT_TRUE(p.ok());
    EXPECT_NE(p->find(L"win32_test.exe"), std::wstring::npos);
}
