// The runtime's contract, kept on every call: the apartment and thread a call
// may come from, the message loop that completions and events come through,
// and real reference counts on our objects and on the host's.
#include "stand_in_internal.h"

namespace tidora::stand_in
{
IID iid(const wchar_t* text)
{
    IID id{};
    IIDFromString(text, &id);
    return id;
}

const Iids& iids()
{
    static const Iids* ids = new Iids; // never freed: still read while the process ends
    return *ids;
}

// ---------------------------------------------------------------------------
// The apartment rule: STA only, and only the creating thread (0: any STA).

HRESULT refusal(DWORD owner) noexcept
{
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(CoGetApartmentType(&type, &qualifier)))
        return CO_E_NOTINITIALIZED;
    // A thread that never initialised COM counts as the implicit MTA once
    // the process has an MTA: still not initialised.
    if (type == APTTYPE_MTA && qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA)
        return CO_E_NOTINITIALIZED;
    if (type != APTTYPE_STA && type != APTTYPE_MAINSTA)
        return RPC_E_WRONG_THREAD;
    if (owner && GetCurrentThreadId() != owner)
        return RPC_E_WRONG_THREAD;
    return S_OK;
}

HRESULT check(DWORD owner, const char* kind, const char* call) noexcept
{
    HRESULT hr = refusal(owner);
    if (FAILED(hr))
    {
        ++state().refusals;
        try
        {
            log({{"kind", "refused"}, {"call", std::string(kind) + "::" + call}, {"hr", hex(hr)}});
        }
        catch (...)
        {
        }
    }
    return hr;
}

// ---------------------------------------------------------------------------
// Tasks for the creating thread's message loop

namespace
{
constexpr UINT WM_STAND_IN_TASK = WM_APP + 0x5EA;

LRESULT CALLBACK pump_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept
{
    if (msg != WM_STAND_IN_TASK)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    auto* task = reinterpret_cast<std::function<void()>*>(lparam);
    try
    {
        (*task)();
    }
    catch (const std::exception& e)
    {
        log({{"kind", "violation"}, {"what", std::string("stand-in task failed: ") + e.what()}});
    }
    delete task;
    return 0;
}
} // namespace

HWND pump_of_this_thread()
{
    State& s = state();
    DWORD thread = GetCurrentThreadId();
    if (auto found = s.pumps.find(thread); found != s.pumps.end())
        return found->second;
    HINSTANCE instance = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&pump_proc), &instance);
    WNDCLASSW cls{};
    cls.lpfnWndProc = pump_proc;
    cls.hInstance = instance;
    cls.lpszClassName = L"TidoraStandInRuntime";
    RegisterClassW(&cls); // fails harmlessly once registered
    HWND pump = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (pump)
        s.pumps[thread] = pump;
    return pump;
}

void later(HWND pump, std::function<void()> task)
{
    auto* owned = new std::function<void()>(std::move(task));
    if (!PostMessageW(pump, WM_STAND_IN_TASK, 0, reinterpret_cast<LPARAM>(owned)))
        delete owned;
}

// ---------------------------------------------------------------------------
// The host's objects: IUnknown at slots 0-2, Invoke at slot 3.

void foreign_add_ref(void* object)
{
    reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(void*)>(slots_of(object)[1])(object);
    ++state().held;
}

void foreign_release(void* object)
{
    reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(void*)>(slots_of(object)[2])(object);
    --state().held;
}

// A handler that does not answer its own IID is the host's fault; the real
// runtime's behaviour then is not defined, so it is logged and still used.
void expect_handler(void* handler, const IID& id, const char* what)
{
    void* same = nullptr;
    auto query = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(void*, REFIID, void**)>(slots_of(handler)[0]);
    if (FAILED(query(handler, id, &same)) || !same)
    {
        log({{"kind", "bad-handler"}, {"handler", what}});
        return;
    }
    reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(void*)>(slots_of(same)[2])(same);
}

std::vector<IID> interfaces_of(Kind kind)
{
    const Iids& i = iids();
    switch (kind)
    {
    case ENVIRONMENT:
        return {i.environment};
    case CONTROLLER:
        return {i.controller, i.controller2, i.controller4};
    case WEBVIEW:
        return {i.webview};
    case SETTINGS:
        return {i.settings, i.settings2, i.settings3, i.settings4};
    case RESOURCE_ARGS:
        return {i.resource_args};
    case REQUEST:
        return {i.request};
    case RESPONSE:
        return {i.response};
    case MESSAGE_ARGS:
        return {i.message_args, i.message_args2};
    case COLLECTION:
        return {i.collection};
    case FILE_OBJECT:
        return {i.file};
    case NAVIGATION_ARGS:
        return {i.navigation_args};
    case NEW_WINDOW_ARGS:
        return {i.new_window_args};
    }
    return {};
}

HRESULT STDMETHODCALLTYPE query(void* self, REFIID id, void** out) noexcept
{
    auto* o = static_cast<Object*>(self);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (HRESULT hr = o->check("QueryInterface"); FAILED(hr))
        return hr;
    if (IsEqualIID(id, IID_IUnknown))
    {
        ++o->refs;
        *out = self;
        return S_OK;
    }
    for (const IID& known : interfaces_of(o->kind))
        if (IsEqualIID(id, known))
        {
            ++o->refs;
            *out = self;
            return S_OK;
        }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE add_ref(void* self) noexcept
{
    auto* o = static_cast<Object*>(self);
    o->check("AddRef");
    return static_cast<ULONG>(++o->refs);
}

ULONG STDMETHODCALLTYPE release(void* self) noexcept
{
    auto* o = static_cast<Object*>(self);
    o->check("Release");
    LONG left = --o->refs;
    if (left == 0)
        o->destroy(o);
    else if (left < 0)
        log({{"kind", "violation"}, {"what", std::string("released too often: ") + KIND_NAMES[o->kind]}});
    return static_cast<ULONG>(left);
}
} // namespace tidora::stand_in
