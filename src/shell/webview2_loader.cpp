/*
 * Finds an installed WebView2 runtime through the registry and starts it in this process by
 * calling an export of its DLL. The search reads a folder for each channel and root, checks the
 * version in the folder's name and hands back the first DLL path that exists. That path then goes
 * to create_environment, which loads it and passes in a completion handler. The outcome arrives
 * either as a returned failure or through the completion, not both.
 */
#include "shell/webview2.h"

#include <array>
#include <memory>

namespace tidora::webview2
{
namespace
{
constexpr std::array<unsigned, 4> MINIMUM_VERSION = {86, 0, 616, 0};

std::wstring read_string_value(HKEY root, const std::wstring& subkey, const wchar_t* name)
{
    win32::UniqueHkey key;
    // The WOW64 flag selects the 32-bit registry view, which a 64-bit process would not get by
    // default.
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, key.put()) != ERROR_SUCCESS)
        return {};
    DWORD bytes = 0;
    if (RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS || bytes == 0)
        return {};
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
        return {};
    // The size counts bytes and includes the terminator: a four-letter value comes back as 10
    // bytes, so 5 characters, and the loop below drops the last.
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0')
        value.pop_back();
    return value;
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
    // Channel order outranks root order, and the first usable hit wins even if a later one has a
    // higher version.
    for (std::wstring_view channel : CHANNELS)
        for (HKEY root : search.roots)
        {
            std::wstring folder = read_string_value(root, search.client_state + std::wstring(channel), L"EBWebView");
            if (folder.empty() || !version_supported(last_component(folder)))
                continue;
            while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
                folder.pop_back();
            std::wstring dll = folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
            // A registry entry can outlive its files, so a missing DLL moves the search on to the
            // next candidate.
            DWORD attributes = GetFileAttributesW(dll.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return dll;
        }
    return fail(std::string(RUNTIME_NOT_FOUND));
}

Status create_environment(const std::wstring& dll, const std::wstring& user_data_folder, EnvironmentCompleted done)
{
    // Never freed: the runtime's threads run code of it for the process's life.
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return fail(text::format("failed to load {}: {}", {win32::to_utf8(dll), win32::last_error_text()}));
    auto entry = reinterpret_cast<CreateEnvironmentInternal>(
        reinterpret_cast<void*>(GetProcAddress(module, CREATE_ENVIRONMENT_EXPORT)));
    if (!entry)
        return fail(text::format("{} has no {}: {}",
                                 {win32::to_utf8(dll), CREATE_ENVIRONMENT_EXPORT, win32::last_error_text()}));

    // Once the call has failed, a late completion is not reported twice.
    auto state = std::make_shared<std::pair<bool, EnvironmentCompleted>>(false, std::move(done));
    auto* handler = Callback<HRESULT, IUnknown*>::make(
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
            // Moving the callback out lets it and its captures go when this call ends, even if the
            // handler lives on.
            auto report = std::move(state->second);
            report(result, std::move(environment));
            return S_OK;
        });
    HRESULT hr = entry(true, 0 /* installed runtime */, user_data_folder.c_str(), nullptr, handler);
    handler->vtbl->unknown.Release(handler); // the runtime keeps its own reference
    // If the completion already ran, its report stands and success is returned despite the failed
    // call.
    if (FAILED(hr) && !state->first)
    {
        state->first = true;
        return fail(text::format("the WebView2 runtime refused to start: {}", {win32::hresult_text(hr)}));
    }
    return success();
}

// Takes over the string: it is freed here, so the caller must not use the pointer again. Null
// gives an empty text.
std::string take_string(LPWSTR text)
{
    if (!text)
        return {};
    std::string utf8 = win32::to_utf8(text);
    CoTaskMemFree(text);
    return utf8;
}
} // namespace tidora::webview2
