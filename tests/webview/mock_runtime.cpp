// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll: records
// how the loader called it and completes as the test asks, with an error or
// with a minimal environment that answers only QueryInterface.
#include <windows.h>

#include <atomic>

#include "mock_runtime.h"
#include "shell/webview2_abi.h"

namespace
{
using namespace tidora::webview2;

using tidora::mock_runtime::Recorded;

// Filled by the exported entry point and cleared by mock_set_mode. A pointer from mock_recorded
// refers to this object, so it shows later calls too.
Recorded recorded{};
int mode = 0;
void* pending = nullptr; // a handler kept for mock_complete

// The vtable pointer must be the first member: COM callers take the object's address as the
// interface pointer and read the table from there.
struct FakeEnvironment
{
    const EnvironmentVtbl* vtbl;
    std::atomic<LONG> refs;
};

HRESULT STDMETHODCALLTYPE env_query(void* self, REFIID iid, void** out)
{
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2Environment))
    {
        // Both accepted ids yield the same pointer with one more reference, which the caller has
        // to release.
        ++static_cast<FakeEnvironment*>(self)->refs;
        *out = self;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE env_add_ref(void* self)
{
    return static_cast<ULONG>(++static_cast<FakeEnvironment*>(self)->refs);
}
ULONG STDMETHODCALLTYPE env_release(void* self)
{
    // Reaching zero frees nothing, because the object is a static; the count is there for
    // mock_environment_refs to report.
    return static_cast<ULONG>(--static_cast<FakeEnvironment*>(self)->refs);
}
HRESULT STDMETHODCALLTYPE not_implemented_controller(void*, HWND, void*)
{
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE not_implemented_response(void*, IStream*, int, LPCWSTR, LPCWSTR,
                                                   ICoreWebView2WebResourceResponse**)
{
    return E_NOTIMPL;
}
// The null entries must not be called by the loader.
const EnvironmentVtbl ENVIRONMENT_VTBL = {{env_query, env_add_ref, env_release},
                                          not_implemented_controller,
                                          not_implemented_response,
                                          nullptr,
                                          nullptr,
                                          nullptr};
// Starts at 0 instead of the usual 1, so the reported count is just what the receiver still holds.
FakeEnvironment environment{&ENVIRONMENT_VTBL, 0};

using Invoke = HRESULT(STDMETHODCALLTYPE*)(void* self, HRESULT result, void* environment);

void complete(void* handler, bool succeed)
{
    auto* slots = *static_cast<void* const* const*>(handler);
    // Slots 0 to 2 are QueryInterface, AddRef and Release, so slot 3 is Invoke. The environment is
    // passed without an added reference; a handler that keeps it must add one.
    auto invoke = reinterpret_cast<Invoke>(slots[3]);
    if (succeed)
        invoke(handler, S_OK, &environment);
    else
        invoke(handler, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
}

void release(void* handler)
{
    auto* slots = *static_cast<void* const* const*>(handler);
    reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(void*)>(slots[2])(handler);
}
void add_ref(void* handler)
{
    auto* slots = *static_cast<void* const* const*>(handler);
    reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(void*)>(slots[1])(handler);
}
} // namespace

extern "C" __declspec(dllexport) void mock_set_mode(int new_mode)
{
    mode = new_mode;
    recorded = Recorded{};
}

extern "C" __declspec(dllexport) const Recorded* mock_recorded()
{
    return &recorded;
}

extern "C" __declspec(dllexport) LONG mock_environment_refs()
{
    return environment.refs;
}

extern "C" __declspec(dllexport) void mock_complete(bool succeed)
{
    if (!pending)
        return;
    // The handler is invoked before the release, which may destroy it. The reference given back is
    // the one taken when the handler was stored.
    complete(pending, succeed);
    release(pending);
    pending = nullptr;
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool reserved, int runtime_type, PCWSTR user_data, IUnknown* options,
                                                void* handler)
{
    // Recorded before the mode is looked at, so calls that fail count too.
    ++recorded.calls;
    recorded.reserved = reserved;
    recorded.runtime_type = runtime_type;
    recorded.options_null = options == nullptr;
    // Cuts a long path to fit and terminates it; a null path is recorded as empty.
    lstrcpynW(recorded.user_data, user_data ? user_data : L"", MAX_PATH);
    switch (mode)
    {
    case 0:
        complete(handler, false);
        return S_OK;
    case 1:
        complete(handler, true);
        return S_OK;
    case 2:
        return E_ACCESSDENIED;
    default:
        // The caller may drop its own reference once this call returns, so the kept handler needs
        // another.
        add_ref(handler);
        pending = handler;
        return S_OK;
    }
}
