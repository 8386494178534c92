// The autostart value in the current user's Run key.
#include "win32/win32.h"

namespace tidora::win32
{
namespace
{
constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t VALUE_NAME[] = L"Tidora";

std::string registry_error_text(LONG status)
{
    // Registry calls leave no COM error info; drop any stale one so the text
    // is the system's message for this code.
    SetErrorInfo(0, nullptr);
    return hresult_text(hresult_from_registry(status));
}
} // namespace

bool get_autostart()
{
    UniqueHkey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return false;
    // Existence alone counts; type and content are not looked at.
    return RegQueryValueExW(key.get(), VALUE_NAME, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

Result<bool> set_autostart(bool enabled, const std::function<Result<std::wstring>()>& executable_path)
{
    UniqueHkey key;
    LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_WRITE, key.put());
    if (status != ERROR_SUCCESS)
        return fail(text::format("打开注册表启动项失败: {}", {registry_error_text(status)}));
    if (!enabled)
    {
        RegDeleteValueW(key.get(), VALUE_NAME); // already missing is fine
        return false;
    }
    Result<std::wstring> path = executable_path();
    if (!path)
        return fail(text::format("获取程序路径失败: {}", {path.error()}));
    std::wstring data = L"\"" + *path + L"\"";
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    status = RegSetValueExW(key.get(), VALUE_NAME, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (status != ERROR_SUCCESS)
        return fail(text::format("写入开机启动项失败: {}", {registry_error_text(status)}));
    return true;
}

Result<std::wstring> executable_path()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;)
    {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return fail(last_error_text());
        if (n < buffer.size())
        {
            buffer.resize(n);
            // As text: an unpaired surrogate becomes U+FFFD.
            return *text::utf8_to_wide(text::utf16_to_utf8(buffer));
        }
        buffer.resize(buffer.size() * 2);
    }
}
} // namespace tidora::win32
