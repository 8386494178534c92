// Finding and starting the WebView2 runtime without its loader DLL, and the
// small COM callback objects the host hands to the runtime. Used by the
// WebView2 host and its tests; main thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/webview2_abi.h"
#include "text/text.h"
#include "win32/win32.h"

namespace tidora::webview2
{
inline constexpr std::string_view RUNTIME_NOT_FOUND = "the WebView2 runtime is not installed";

// Where to look. A fixed-version runtime folder comes first: the variable
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, else the policy value named after the
// app (this executable's file name, then "*") under `policies` +
// "BrowserExecutableFolder" in each root in turn. Otherwise each channel's
// client-state key below `client_state`, in every root in turn; the variable
// WEBVIEW2_RELEASE_CHANNEL_PREFERENCE or the policy "ReleaseChannelPreference"
// set to 1 searches Canary first. The product looks in HKLM, then HKCU.
struct RuntimeSearch
{
    std::vector<HKEY> roots{HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
    std::wstring client_state = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
    std::wstring policies = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";
    std::wstring app_id; // empty: this executable's file name
};

// The channels' client GUIDs, most stable first: Stable, Beta, Dev, Canary.
inline constexpr std::wstring_view CHANNELS[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};

// A runtime version ("131.0.2903.146") that we can use: 86.0.616.0 or newer.
bool version_supported(std::wstring_view version) noexcept;

// The runtime's EmbeddedBrowserWebView.dll: in the fixed-version folder when
// one is set (relative to this executable's folder when relative; a folder
// inside an installed browser's "\Edge\Application\" is refused, as the
// platform's loader does), else of the first channel whose value "EBWebView"
// names an install folder of a supported version (its last component) that
// holds the DLL. RUNTIME_NOT_FOUND when there is none.
Result<std::wstring> find_runtime_dll(const RuntimeSearch& search = {});

using EnvironmentCompleted = std::function<void(HRESULT result, win32::ComPtr<ICoreWebView2Environment> environment)>;

// Loads the DLL (it stays loaded) and asks it for an environment with an
// explicit user-data folder. `done` runs once, when the runtime completes
// (the real one does so from this thread's message loop), with the result
// queried for ICoreWebView2Environment. Fails, without calling `done`, when
// the DLL, its entry point or the call itself fails.
Status create_environment(const std::wstring& dll, const std::wstring& user_data_folder, EnvironmentCompleted done);

// A COM object with one Invoke(A...) slot after IUnknown: the shape of every
// WebView2 completion and event handler. Created with one reference.
template <class... A> struct Callback
{
    struct Vtbl
    {
        UnknownSlots unknown;
        HRESULT(STDMETHODCALLTYPE* Invoke)(void* self, A... args);
    };

    const Vtbl* vtbl;
    std::atomic<ULONG> refs;
    const IID* iid;
    std::function<HRESULT(A...)>* invoke;

    // Our one reference; the runtime takes its own while it keeps the handler.
    static win32::ComPtr<Callback> make(const IID& iid, std::function<HRESULT(A...)> fn)
    {
        win32::ComPtr<Callback> owned;
        *owned.put() = new Callback{&VTBL, 1, &iid, new std::function<HRESULT(A...)>(std::move(fn))};
        return owned;
    }
    ULONG Release() noexcept
    {
        return vtbl->unknown.Release(this);
    }

  private:
    static HRESULT STDMETHODCALLTYPE query(void* self, REFIID iid, void** out) noexcept
    {
        auto* c = static_cast<Callback*>(self);
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, *c->iid))
        {
            add_ref(self);
            *out = self;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    static ULONG STDMETHODCALLTYPE add_ref(void* self) noexcept
    {
        return ++static_cast<Callback*>(self)->refs;
    }
    static ULONG STDMETHODCALLTYPE release(void* self) noexcept
    {
        auto* c = static_cast<Callback*>(self);
        ULONG left = --c->refs;
        if (left == 0)
        {
            delete c->invoke;
            delete c;
        }
        return left;
    }
    static HRESULT STDMETHODCALLTYPE call(void* self, A... args) noexcept
    {
        try
        {
            return (*static_cast<Callback*>(self)->invoke)(args...);
        }
        catch (...)
        {
            return E_FAIL;
        }
    }
    static constexpr Vtbl VTBL{{query, add_ref, release}, call};
};

// Takes a reference of its own to an interface the runtime lent us.
template <class T> win32::ComPtr<T> keep(T* p) noexcept
{
    win32::ComPtr<T> owned;
    if (p)
    {
        p->AddRef();
        *owned.put() = p;
    }
    return owned;
}

template <class T, class U> HRESULT query(const win32::ComPtr<U>& from, const IID& iid, win32::ComPtr<T>& to) noexcept
{
    return from ? from->QueryInterface(iid, to.put_void()) : E_POINTER;
}

// An LPWSTR the runtime returned, as UTF-8; freed here.
std::string take_string(LPWSTR text);
} // namespace tidora::webview2
