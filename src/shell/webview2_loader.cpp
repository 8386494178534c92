#include "shell/webview2.h"

#include <shlwapi.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <memory>

namespace tidora::webview2
{
namespace
{
constexpr std::array<unsigned, 4> MINIMUM_VERSION = {86, 0, 616, 0};

std::wstring read_string_value(HKEY root, const std::wstring& subkey, const wchar_t* name, REGSAM view = 0)
{
    win32::UniqueHkey key;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | view, key.put()) != ERROR_SUCCESS)
        return {};
    DWORD bytes = 0;
    if (RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS || bytes == 0)
        return {};
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
        return {};
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0')
        value.pop_back();
    return value;
}

std::wstring environment_value(const wchar_t* name)
{
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

// The running executable's file name: the app id the policies are keyed by.
std::wstring executable_name()
{
    auto path = win32::executable_path();
    if (!path)
        return {};
    return path->substr(path->find_last_of(L"\\/") + 1);
}

// The variable when set; else the policy of this app, then of every app
// ("*"), in each root in turn.
std::wstring override_value(const RuntimeSearch& search, const wchar_t* variable, const wchar_t* policy,
                            const std::wstring& app)
{
    if (std::wstring value = environment_value(variable); !value.empty())
        return value;
    for (HKEY root : search.roots)
        for (const std::wstring& name : {app, std::wstring(L"*")})
            if (!name.empty())
                if (std::wstring value = read_string_value(root, search.policies + policy, name.c_str());
                    !value.empty())
                    return value;
    return {};
}

// The DLL below an install or fixed-version folder, when it is there.
std::wstring dll_in(std::wstring folder)
{
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    std::wstring dll = folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    DWORD attributes = GetFileAttributesW(dll.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return dll;
}

Result<std::wstring> fixed_version_dll(std::wstring folder)
{
    std::wstring lowered = folder;
    for (wchar_t& c : lowered)
        c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
    if (lowered.find(L"\\edge\\application\\") != std::wstring::npos)
        return fail(text::format("{}: {}", {text::utf16_to_utf8(folder), win32::os_error_text(ERROR_NOT_SUPPORTED)}));
    if (PathIsRelativeW(folder.c_str()))
        if (auto exe = win32::executable_path())
            folder = exe->substr(0, exe->find_last_of(L"\\/") + 1) + folder;
    if (std::wstring dll = dll_in(folder); !dll.empty())
        return dll;
    return fail(text::format("no WebView2 runtime in {}", {text::utf16_to_utf8(folder)}));
}

std::wstring_view last_component(std::wstring_view folder) noexcept
{
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.remove_suffix(1);
    std::size_t cut = folder.find_last_of(L"\\/");
    return cut == std::wstring_view::npos ? folder : folder.substr(cut + 1);
}
} // namespace

bool version_supported(std::wstring_view version) noexcept
{
    std::array<unsigned, 4> parts{};
    std::size_t count = 0;
    while (count < parts.size())
    {
        std::size_t dot = version.find(L'.');
        std::wstring_view part = version.substr(0, dot);
        // Six digits at most keep the value at 999999 or below, so it cannot overflow. The empty
        // test rejects "86..1" and a trailing dot.
        if (part.empty() || part.size() > 6)
            return false;
        unsigned value = 0;
        for (wchar_t c : part)
        {
            if (c < L'0' || c > L'9')
                return false;
            value = value * 10 + static_cast<unsigned>(c - L'0');
        }
        parts[count++] = value;
        if (dot == std::wstring_view::npos)
            break;
        version.remove_prefix(dot + 1);
        if (count == parts.size())
            return false; // a fifth part
    }
    if (count != parts.size())
        return false;
    return parts >= MINIMUM_VERSION;
}

Result<std::wstring> find_runtime_dll(const RuntimeSearch& search)
{
    std::wstring app = search.app_id.empty() ? executable_name() : search.app_id;
    if (std::wstring folder =
            override_value(search, L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder", app);
        !folder.empty())
        return fixed_version_dll(std::move(folder));

    std::vector<std::wstring_view> channels(std::begin(CHANNELS), std::end(CHANNELS));
    if (override_value(search, L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"ReleaseChannelPreference", app) == L"1")
        std::reverse(channels.begin(), channels.end());
    for (std::wstring_view channel : channels)
        for (HKEY root : search.roots)
        {
            std::wstring folder =
                read_string_value(root, search.client_state + std::wstring(channel), L"EBWebView", KEY_WOW64_32KEY);
            if (folder.empty() || !version_supported(last_component(folder)))
                continue;
            if (std::wstring dll = dll_in(folder); !dll.empty())
                return dll;
        }
    return fail(std::string(RUNTIME_NOT_FOUND));
}

Status create_environment(const std::wstring& dll, const std::wstring& user_data_folder, EnvironmentCompleted done)
{
    // Never freed: the runtime's threads run code of it for the process's life.
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return fail(text::format("failed to load {}: {}", {text::utf16_to_utf8(dll), win32::last_error_text()}));
    auto entry = reinterpret_cast<CreateEnvironmentInternal>(
        reinterpret_cast<void*>(GetProcAddress(module, CREATE_ENVIRONMENT_EXPORT)));
    if (!entry)
        return fail(text::format("{} has no {}: {}",
                                 {text::utf16_to_utf8(dll), CREATE_ENVIRONMENT_EXPORT, win32::last_error_text()}));

    // Once the call has failed, a late completion is not reported twice.
    auto state = std::make_shared<std::pair<bool, EnvironmentCompleted>>(false, std::move(done));
    auto handler = Callback<HRESULT, IUnknown*>::make(
        IID_EnvironmentCompletedHandler, [state](HRESULT result, IUnknown* created) -> HRESULT {
            if (state->first)
                return S_OK;
            state->first = true;
            win32::ComPtr<ICoreWebView2Environment> environment;
            if (SUCCEEDED(result))
            {
                if (!created)
                    result = E_POINTER;
                else
                    result = created->QueryInterface(IID_ICoreWebView2Environment, environment.put_void());
            }
            auto report = std::move(state->second);
            report(result, std::move(environment));
            return S_OK;
        });
    HRESULT hr = entry(true, 0 /* installed runtime */, user_data_folder.c_str(), nullptr, handler.get());
    handler.reset(); // the runtime keeps its own reference
    if (FAILED(hr) && !state->first)
    {
        state->first = true;
        return fail(text::format("the WebView2 runtime refused to start: {}", {win32::hresult_text(hr)}));
    }
    return success();
}

std::string take_string(LPWSTR text)
{
    win32::CoTaskMem<wchar_t> owned;
    *owned.put() = text;
    return text ? text::utf16_to_utf8(text) : std::string();
}
} // namespace tidora::webview2
