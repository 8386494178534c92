// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, written
// from the published interface tables (IIDs and slot numbers) and not from
// the product's declarations, so an IID or slot the host gets wrong shows
// here. It keeps the real runtime's contract and refuses what it refuses:
// every call from the STA thread that created the environment, completions
// and events only from that thread's message loop, never inside a call; the
// page and every file its entry page names fetched through
// WebResourceRequested; real reference counts, reported when the process
// ends. What it saw goes to a log beside the DLL (stand_in_runtime.h).
#include <windows.h>

#include <objbase.h>

#include <cstdint>
#include <cwctype>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "stand_in_runtime.h"

namespace
{
using nlohmann::json;
using tidora::stand_in::Recorded;

// ---------------------------------------------------------------------------
// Text

std::string utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide(std::string_view text)
{
    if (text.empty())
        return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// A string the caller frees with CoTaskMemFree.
HRESULT co_string(std::wstring_view text, LPWSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!*out)
        return E_OUTOFMEMORY;
    text.copy(*out, text.size());
    (*out)[text.size()] = L'\0';
    return S_OK;
}

std::string hex(HRESULT hr)
{
    char text[16];
    wsprintfA(text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The variable's value, or null when it is not set.
json background_variable()
{
    wchar_t value[64];
    DWORD size = GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", value, 64);
    if (size == 0 || size >= 64)
        return nullptr;
    return utf8(value);
}

// ---------------------------------------------------------------------------
// IIDs, from their published text

IID iid(const wchar_t* text)
{
    IID id{};
    IIDFromString(text, &id);
    return id;
}

struct Iids
{
    IID environment = iid(L"{B96D755E-0319-4E92-A296-23436F46A1FC}");
    IID controller = iid(L"{4D00C0D1-9434-4EB6-8078-8697A560334F}");
    IID controller2 = iid(L"{C979903E-D4CA-4228-92EB-47EE3FA96EAB}");
    IID controller4 = iid(L"{97D418D5-A426-4E49-A151-E1A10F327D9E}");
    IID webview = iid(L"{76ECEACB-0462-4D94-AC83-423A6793775E}");
    IID settings = iid(L"{E562E4F0-D7FA-43AC-8D71-C05150499F00}");
    IID settings2 = iid(L"{EE9A0F68-F46C-4E32-AC23-EF8CAC224D2A}");
    IID settings3 = iid(L"{FDB5AB74-AF33-4854-84F0-0A631DEB5EBA}");
    IID settings4 = iid(L"{CB56846C-4168-4D53-B04F-03B6D6796FF2}");
    IID resource_args = iid(L"{453E667F-12C7-49D4-BE6D-DDBE7956F57A}");
    IID request = iid(L"{97055CD4-512C-4264-8B5F-E3F446CEA6A5}");
    IID response = iid(L"{AAFCC94F-FA27-48FD-97DF-830EF75AAEC9}");
    IID message_args = iid(L"{0F99A40C-E962-4207-9E92-E3D542EFF849}");
    IID message_args2 = iid(L"{06FC7AB7-C90C-4297-9389-33CA01CF6D5E}");
    IID collection = iid(L"{0F36FD87-4F69-4415-98DA-888F89FB9A33}");
    IID file = iid(L"{F2C19559-6BC1-4583-A757-90021BE9AFEC}");
    IID navigation_args = iid(L"{5B495469-E119-438A-9B18-7604F25F2E49}");
    IID new_window_args = iid(L"{34ACB11C-FC37-4418-9132-F9C21D1EAFB9}");
    // Handlers the host implements.
    IID environment_completed = iid(L"{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}");
    IID controller_completed = iid(L"{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}");
    IID navigation_starting = iid(L"{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}");
    IID message_received = iid(L"{57213F19-00E6-49FA-8E07-898EA01ECBD2}");
    IID new_window_requested = iid(L"{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}");
    IID resource_requested = iid(L"{AB00B74C-15F1-4646-80E8-E76341D25D71}");
};

const Iids& iids()
{
    static const Iids* ids = new Iids; // never freed: still read while the process ends
    return *ids;
}

// ---------------------------------------------------------------------------
// State, log and the page session

struct State
{
    Recorded recorded{};
    HRESULT call_result = S_OK;
    HRESULT completion_result = S_OK;
    LONG live = 0;
    LONG refusals = 0;
    LONG held = 0; // references we hold to the host's objects
    std::map<std::string, LONG> live_by_kind;
    std::map<DWORD, HWND> pumps;
    std::wstring folder;
    HANDLE log = INVALID_HANDLE_VALUE;
    int bodies = 0;
    // The page's steps, once its document has loaded.
    json steps = json::array();
    std::size_t next_step = 0;
    bool session_started = false;
    json waiting_for; // {"id": n} or {"event": name}, null when not waiting
};

State& state()
{
    static State* s = new State; // never freed: the end record is written as the process ends
    return *s;
}

std::wstring module_folder()
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&module_folder), &self);
    wchar_t path[MAX_PATH];
    DWORD size = GetModuleFileNameW(self, path, MAX_PATH);
    std::wstring folder(path, size);
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

const std::wstring& folder()
{
    State& s = state();
    if (s.folder.empty())
        s.folder = module_folder();
    return s.folder;
}

void log(json record)
{
    State& s = state();
    if (s.log == INVALID_HANDLE_VALUE)
    {
        folder();
        s.log = CreateFileW((s.folder + L"\\" + tidora::stand_in::LOG_FILE).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (s.log == INVALID_HANDLE_VALUE)
            return;
    }
    std::string line = record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    DWORD written = 0;
    WriteFile(s.log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void load_session()
{
    State& s = state();
    HANDLE file = CreateFileW((folder() + L"\\" + tidora::stand_in::SESSION_FILE).c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        text.append(buffer, got);
    CloseHandle(file);
    json steps = json::parse(text, nullptr, false);
    if (steps.is_array())
        s.steps = std::move(steps);
    else
        log({{"kind", "violation"}, {"what", "the session file is not a JSON array"}});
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

void** slots_of(void* object)
{
    return *static_cast<void***>(object);
}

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

template <class... A> HRESULT invoke(void* handler, A... args)
{
    return reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(void*, A...)>(slots_of(handler)[3])(handler, args...);
}

// ---------------------------------------------------------------------------
// Our objects: one vtable per kind, every slot filled; a slot the host
// should never call logs itself and answers E_NOTIMPL.

enum Kind
{
    ENVIRONMENT,
    CONTROLLER,
    WEBVIEW,
    SETTINGS,
    RESOURCE_ARGS,
    REQUEST,
    RESPONSE,
    MESSAGE_ARGS,
    COLLECTION,
    FILE_OBJECT,
    NAVIGATION_ARGS,
    NEW_WINDOW_ARGS,
};

constexpr const char* KIND_NAMES[] = {
    "ICoreWebView2Environment",
    "ICoreWebView2Controller",
    "ICoreWebView2",
    "ICoreWebView2Settings",
    "ICoreWebView2WebResourceRequestedEventArgs",
    "ICoreWebView2WebResourceRequest",
    "ICoreWebView2WebResourceResponse",
    "ICoreWebView2WebMessageReceivedEventArgs",
    "ICoreWebView2ObjectCollectionView",
    "ICoreWebView2File",
    "ICoreWebView2NavigationStartingEventArgs",
    "ICoreWebView2NewWindowRequestedEventArgs",
};

struct Object
{
    void* const* vtbl; // first: what an interface pointer points to
    Kind kind;
    DWORD thread;
    LONG refs = 1;
    void (*destroy)(Object*) = nullptr;

    Object(void* const* table, Kind k, DWORD owner) : vtbl(table), kind(k), thread(owner)
    {
        ++state().live;
        ++state().live_by_kind[KIND_NAMES[k]];
    }
    ~Object()
    {
        --state().live;
        --state().live_by_kind[KIND_NAMES[kind]];
    }
    HRESULT check(const char* call) const noexcept
    {
        return ::check(thread, KIND_NAMES[kind], call);
    }
};

// A getter's common end: the call's refusal, or the value.
template <class V, class W> HRESULT give(HRESULT allowed, V* out, W value)
{
    if (FAILED(allowed))
        return allowed;
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

template <class T> T* self_of(void* p)
{
    return static_cast<T*>(static_cast<Object*>(p));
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

template <int K, int S> HRESULT STDMETHODCALLTYPE unexpected(void* self) noexcept
{
    static_cast<Object*>(self)->check("slot");
    log({{"kind", "unexpected"}, {"interface", KIND_NAMES[K]}, {"slot", S}});
    return E_NOTIMPL;
}

template <int K, std::size_t... S> std::vector<void*> stub_table(std::index_sequence<S...>)
{
    return {reinterpret_cast<void*>(&unexpected<K, static_cast<int>(S)>)...};
}

// A vtable of `N` slots for kind K: IUnknown, then the given slots.
template <int K, std::size_t N> void* const* table(std::initializer_list<std::pair<int, void*>> implemented)
{
    auto* slots = new std::vector<void*>(stub_table<K>(std::make_index_sequence<N>()));
    (*slots)[0] = reinterpret_cast<void*>(&query);
    (*slots)[1] = reinterpret_cast<void*>(&add_ref);
    (*slots)[2] = reinterpret_cast<void*>(&release);
    for (auto [slot, fn] : implemented)
        (*slots)[static_cast<std::size_t>(slot)] = fn;
    return slots->data();
}

template <class F> void* fn(F* f)
{
    return reinterpret_cast<void*>(f);
}

template <class T> T* make(DWORD thread)
{
    auto* object = new T(thread);
    object->destroy = [](Object* o) { delete static_cast<T*>(o); };
    return object;
}

// Our own object's pointer taken from the host: it must be one of ours.
template <class T> T* ours(void* p, Kind kind)
{
    if (!p)
        return nullptr;
    auto* o = static_cast<Object*>(p);
    return o->vtbl == T::vtable() && o->kind == kind ? static_cast<T*>(o) : nullptr;
}

void keep(Object* o)
{
    ++o->refs;
}
void drop(Object* o)
{
    if (o && --o->refs == 0)
        o->destroy(o);
}

// ---------------------------------------------------------------------------
// Settings: booleans at get 2n+3 / put 2n+4; slots 21 and 22 are the user
// agent, a text.

constexpr const char* SETTING_NAMES[] = {
    "IsScriptEnabled",
    "IsWebMessageEnabled",
    "AreDefaultScriptDialogsEnabled",
    "IsStatusBarEnabled",
    "AreDevToolsEnabled",
    "AreDefaultContextMenusEnabled",
    "AreHostObjectsAllowed",
    "IsZoomControlEnabled",
    "IsBuiltInErrorPageEnabled",
    nullptr, // UserAgent
    "AreBrowserAcceleratorKeysEnabled",
    "IsPasswordAutosaveEnabled",
    "IsGeneralAutofillEnabled",
};
constexpr std::size_t SETTING_COUNT = std::size(SETTING_NAMES);

struct Settings : Object
{
    // The runtime's defaults: everything on but password autosave.
    BOOL values[SETTING_COUNT] = {TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, TRUE};

    explicit Settings(DWORD thread) : Object(vtable(), SETTINGS, thread)
    {
    }

    template <int N> static HRESULT STDMETHODCALLTYPE get(void* self, BOOL* value) noexcept
    {
        auto* s = self_of<Settings>(self);
        return give(s->check(SETTING_NAMES[N]), value, s->values[N]);
    }
    template <int N> static HRESULT STDMETHODCALLTYPE put(void* self, BOOL value) noexcept
    {
        auto* s = self_of<Settings>(self);
        if (HRESULT hr = s->check(SETTING_NAMES[N]); FAILED(hr))
            return hr;
        s->values[N] = value ? TRUE : FALSE;
        return S_OK;
    }
    json snapshot() const
    {
        json out = json::object();
        for (std::size_t n = 0; n < SETTING_COUNT; ++n)
            if (SETTING_NAMES[n])
                out[SETTING_NAMES[n]] = values[n] != FALSE;
        return out;
    }
    template <std::size_t N> static void fill_one(void** slots)
    {
        if (SETTING_NAMES[N] == nullptr)
            return;
        slots[2 * N + 3] = fn(&get<static_cast<int>(N)>);
        slots[2 * N + 4] = fn(&put<static_cast<int>(N)>);
    }
    template <std::size_t... N> static void fill(void** slots, std::index_sequence<N...>)
    {
        (fill_one<N>(slots), ...);
    }
    static void* const* vtable()
    {
        static void* const* t = [] {
            auto* slots = const_cast<void**>(table<SETTINGS, 29>({}));
            fill(slots, std::make_index_sequence<SETTING_COUNT>());
            return static_cast<void* const*>(slots);
        }();
        return t;
    }
};

// ---------------------------------------------------------------------------
// Web resources

struct Request : Object
{
    std::wstring uri;
    std::wstring method = L"GET";

    explicit Request(DWORD thread) : Object(vtable(), REQUEST, thread)
    {
    }
    static HRESULT STDMETHODCALLTYPE get_uri(void* self, LPWSTR* out) noexcept
    {
        auto* r = self_of<Request>(self);
        if (HRESULT hr = r->check("get_Uri"); FAILED(hr))
            return hr;
        return co_string(r->uri, out);
    }
    static HRESULT STDMETHODCALLTYPE get_method(void* self, LPWSTR* out) noexcept
    {
        auto* r = self_of<Request>(self);
        if (HRESULT hr = r->check("get_Method"); FAILED(hr))
            return hr;
        return co_string(r->method, out);
    }
    static HRESULT STDMETHODCALLTYPE get_content(void* self, IStream** out) noexcept
    {
        auto* r = self_of<Request>(self);
        if (HRESULT hr = r->check("get_Content"); FAILED(hr))
            return hr;
        if (!out)
            return E_POINTER;
        *out = nullptr; // a GET has no body
        return S_OK;
    }
    static void* const* vtable()
    {
        static void* const* t = table<REQUEST, 10>({{3, fn(&get_uri)}, {5, fn(&get_method)}, {7, fn(&get_content)}});
        return t;
    }
};

struct Response : Object
{
    IStream* content = nullptr;
    int status = 0;
    std::wstring reason, headers;

    explicit Response(DWORD thread) : Object(vtable(), RESPONSE, thread)
    {
    }
    ~Response()
    {
        if (content)
            foreign_release(content);
    }
    static HRESULT STDMETHODCALLTYPE get_content(void* self, IStream** out) noexcept
    {
        auto* r = self_of<Response>(self);
        if (HRESULT hr = r->check("get_Content"); FAILED(hr))
            return hr;
        if (!out)
            return E_POINTER;
        *out = r->content;
        if (r->content)
            r->content->AddRef();
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE get_status(void* self, int* out) noexcept
    {
        auto* r = self_of<Response>(self);
        return give(r->check("get_StatusCode"), out, r->status);
    }
    static void* const* vtable()
    {
        static void* const* t = table<RESPONSE, 10>({{3, fn(&get_content)}, {6, fn(&get_status)}});
        return t;
    }
    std::string content_type() const
    {
        for (std::size_t start = 0; start < headers.size();)
        {
            std::size_t end = headers.find_first_of(L"\r\n", start);
            std::wstring line = headers.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
            start = end == std::wstring::npos ? headers.size() : end + 1;
            std::size_t colon = line.find(L':');
            if (colon == std::wstring::npos)
                continue;
            std::wstring name = line.substr(0, colon);
            for (wchar_t& c : name)
                c = static_cast<wchar_t>(std::towlower(c));
            if (name == L"content-type")
            {
                std::wstring value = line.substr(colon + 1);
                while (!value.empty() && value.front() == L' ')
                    value.erase(0, 1);
                return utf8(value);
            }
        }
        return {};
    }
};

struct ResourceArgs : Object
{
    Request* request = nullptr;
    Response* response = nullptr;
    int context = 0;

    explicit ResourceArgs(DWORD thread) : Object(vtable(), RESOURCE_ARGS, thread)
    {
    }
    ~ResourceArgs()
    {
        drop(request);
        drop(response);
    }
    static HRESULT STDMETHODCALLTYPE get_request(void* self, void** out) noexcept
    {
        auto* a = self_of<ResourceArgs>(self);
        if (HRESULT hr = a->check("get_Request"); FAILED(hr))
            return hr;
        if (!out)
            return E_POINTER;
        keep(a->request);
        *out = a->request;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE put_response(void* self, void* given) noexcept
    {
        auto* a = self_of<ResourceArgs>(self);
        if (HRESULT hr = a->check("put_Response"); FAILED(hr))
            return hr;
        Response* response = ours<Response>(given, RESPONSE);
        if (!response)
            return E_INVALIDARG; // not made by this runtime's CreateWebResourceResponse
        keep(response);
        drop(a->response);
        a->response = response;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE get_context(void* self, int* out) noexcept
    {
        auto* a = self_of<ResourceArgs>(self);
        return give(a->check("get_ResourceContext"), out, a->context);
    }
    static void* const* vtable()
    {
        static void* const* t =
            table<RESOURCE_ARGS, 8>({{3, fn(&get_request)}, {5, fn(&put_response)}, {7, fn(&get_context)}});
        return t;
    }
};

// ---------------------------------------------------------------------------
// Web messages and their files

struct FileObject : Object
{
    std::wstring path;
    explicit FileObject(DWORD thread) : Object(vtable(), FILE_OBJECT, thread)
    {
    }
    static HRESULT STDMETHODCALLTYPE get_path(void* self, LPWSTR* out) noexcept
    {
        auto* f = self_of<FileObject>(self);
        if (HRESULT hr = f->check("get_Path"); FAILED(hr))
            return hr;
        return co_string(f->path, out);
    }
    static void* const* vtable()
    {
        static void* const* t = table<FILE_OBJECT, 4>({{3, fn(&get_path)}});
        return t;
    }
};

struct Collection : Object
{
    std::vector<FileObject*> items;
    explicit Collection(DWORD thread) : Object(vtable(), COLLECTION, thread)
    {
    }
    ~Collection()
    {
        for (FileObject* item : items)
            drop(item);
    }
    static HRESULT STDMETHODCALLTYPE get_count(void* self, UINT32* out) noexcept
    {
        auto* c = self_of<Collection>(self);
        return give(c->check("get_Count"), out, static_cast<UINT32>(c->items.size()));
    }
    static HRESULT STDMETHODCALLTYPE get_value(void* self, UINT32 index, void** out) noexcept
    {
        auto* c = self_of<Collection>(self);
        if (HRESULT hr = c->check("GetValueAtIndex"); FAILED(hr))
            return hr;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= c->items.size())
            return E_INVALIDARG;
        keep(c->items[index]);
        *out = c->items[index];
        return S_OK;
    }
    static void* const* vtable()
    {
        static void* const* t = table<COLLECTION, 5>({{3, fn(&get_count)}, {4, fn(&get_value)}});
        return t;
    }
};

struct MessageArgs : Object
{
    std::wstring source;
    json message;
    std::vector<std::wstring> files;

    explicit MessageArgs(DWORD thread) : Object(vtable(), MESSAGE_ARGS, thread)
    {
    }
    static HRESULT STDMETHODCALLTYPE get_source(void* self, LPWSTR* out) noexcept
    {
        auto* a = self_of<MessageArgs>(self);
        if (HRESULT hr = a->check("get_Source"); FAILED(hr))
            return hr;
        return co_string(a->source, out);
    }
    static HRESULT STDMETHODCALLTYPE get_json(void* self, LPWSTR* out) noexcept
    {
        auto* a = self_of<MessageArgs>(self);
        if (HRESULT hr = a->check("get_WebMessageAsJson"); FAILED(hr))
            return hr;
        return co_string(wide(a->message.dump(-1, ' ', false, json::error_handler_t::replace)), out);
    }
    static HRESULT STDMETHODCALLTYPE try_string(void* self, LPWSTR* out) noexcept
    {
        auto* a = self_of<MessageArgs>(self);
        if (HRESULT hr = a->check("TryGetWebMessageAsString"); FAILED(hr))
            return hr;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!a->message.is_string())
            return E_INVALIDARG;
        return co_string(wide(a->message.get<std::string>()), out);
    }
    static HRESULT STDMETHODCALLTYPE get_objects(void* self, void** out) noexcept
    {
        auto* a = self_of<MessageArgs>(self);
        if (HRESULT hr = a->check("get_AdditionalObjects"); FAILED(hr))
            return hr;
        if (!out)
            return E_POINTER;
        auto* collection = make<Collection>(a->thread);
        for (const std::wstring& path : a->files)
        {
            auto* file = make<FileObject>(a->thread);
            file->path = path;
            collection->items.push_back(file);
        }
        *out = collection;
        return S_OK;
    }
    static void* const* vtable()
    {
        static void* const* t = table<MESSAGE_ARGS, 7>(
            {{3, fn(&get_source)}, {4, fn(&get_json)}, {5, fn(&try_string)}, {6, fn(&get_objects)}});
        return t;
    }
};

// ---------------------------------------------------------------------------
// Navigation and new windows

struct NavigationArgs : Object
{
    std::wstring uri;
    BOOL user_initiated = FALSE;
    BOOL cancel = FALSE;
    UINT64 id = 0;

    explicit NavigationArgs(DWORD thread) : Object(vtable(), NAVIGATION_ARGS, thread)
    {
    }
    static HRESULT STDMETHODCALLTYPE get_uri(void* self, LPWSTR* out) noexcept
    {
        auto* a = self_of<NavigationArgs>(self);
        if (HRESULT hr = a->check("get_Uri"); FAILED(hr))
            return hr;
        return co_string(a->uri, out);
    }
    static HRESULT STDMETHODCALLTYPE get_user(void* self, BOOL* out) noexcept
    {
        auto* a = self_of<NavigationArgs>(self);
        return give(a->check("get_IsUserInitiated"), out, a->user_initiated);
    }
    static HRESULT STDMETHODCALLTYPE get_redirected(void* self, BOOL* out) noexcept
    {
        auto* a = self_of<NavigationArgs>(self);
        return give(a->check("get_IsRedirected"), out, FALSE);
    }
    static HRESULT STDMETHODCALLTYPE get_cancel(void* self, BOOL* out) noexcept
    {
        auto* a = self_of<NavigationArgs>(self);
        return give(a->check("get_Cancel"), out, a->cancel);
    }
    static HRESULT STDMETHODCALLTYPE put_cancel(void* self, BOOL value) noexcept
    {
        auto* a = self_of<NavigationArgs>(self);
        if (HRESULT hr = a->check("put_Cancel"); FAILED(hr))
            return hr;
        a->cancel = value ? TRUE : FALSE;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE get_id(void* self, UINT64* out) noexcept
    {
        auto* a = self_of<NavigationArgs>(self);
        return give(a->check("get_NavigationId"), out, a->id);
    }
    static void* const* vtable()
    {
        static void* const* t = table<NAVIGATION_ARGS, 10>({{3, fn(&get_uri)},
                                                           {4, fn(&get_user)},
                                                           {5, fn(&get_redirected)},
                                                           {7, fn(&get_cancel)},
                                                           {8, fn(&put_cancel)},
                                                           {9, fn(&get_id)}});
        return t;
    }
};

struct NewWindowArgs : Object
{
    std::wstring uri;
    BOOL handled = FALSE;
    void* new_window = nullptr; // an ICoreWebView2 the host offers

    explicit NewWindowArgs(DWORD thread) : Object(vtable(), NEW_WINDOW_ARGS, thread)
    {
    }
    ~NewWindowArgs()
    {
        if (new_window)
            foreign_release(new_window);
    }
    static HRESULT STDMETHODCALLTYPE get_uri(void* self, LPWSTR* out) noexcept
    {
        auto* a = self_of<NewWindowArgs>(self);
        if (HRESULT hr = a->check("get_Uri"); FAILED(hr))
            return hr;
        return co_string(a->uri, out);
    }
    static HRESULT STDMETHODCALLTYPE put_new_window(void* self, void* view) noexcept
    {
        auto* a = self_of<NewWindowArgs>(self);
        if (HRESULT hr = a->check("put_NewWindow"); FAILED(hr))
            return hr;
        if (view)
            foreign_add_ref(view);
        if (a->new_window)
            foreign_release(a->new_window);
        a->new_window = view;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE put_handled(void* self, BOOL value) noexcept
    {
        auto* a = self_of<NewWindowArgs>(self);
        if (HRESULT hr = a->check("put_Handled"); FAILED(hr))
            return hr;
        a->handled = value ? TRUE : FALSE;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE get_handled(void* self, BOOL* out) noexcept
    {
        auto* a = self_of<NewWindowArgs>(self);
        return give(a->check("get_Handled"), out, a->handled);
    }
    static HRESULT STDMETHODCALLTYPE get_user(void* self, BOOL* out) noexcept
    {
        auto* a = self_of<NewWindowArgs>(self);
        return give(a->check("get_IsUserInitiated"), out, TRUE);
    }
    static void* const* vtable()
    {
        static void* const* t = table<NEW_WINDOW_ARGS, 11>({{3, fn(&get_uri)},
                                                           {4, fn(&put_new_window)},
                                                           {6, fn(&put_handled)},
                                                           {7, fn(&get_handled)},
                                                           {8, fn(&get_user)}});
        return t;
    }
};

// ---------------------------------------------------------------------------
// Environment, controller, web view

struct Environment : Object
{
    HWND pump = nullptr;
    explicit Environment(DWORD thread) : Object(vtable(), ENVIRONMENT, thread)
    {
    }
    static HRESULT STDMETHODCALLTYPE create_controller(void* self, HWND parent, void* handler) noexcept;
    static HRESULT STDMETHODCALLTYPE create_response(void* self, IStream* content, int status, LPCWSTR reason,
                                                     LPCWSTR headers, void** out) noexcept
    {
        auto* e = self_of<Environment>(self);
        if (HRESULT hr = e->check("CreateWebResourceResponse"); FAILED(hr))
            return hr;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (status < 100 || status > 999)
            return E_INVALIDARG;
        auto* response = make<Response>(e->thread);
        if (content)
            foreign_add_ref(content);
        response->content = content;
        response->status = status;
        response->reason = reason ? reason : L"";
        response->headers = headers ? headers : L"";
        *out = response;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE get_version(void* self, LPWSTR* out) noexcept
    {
        auto* e = self_of<Environment>(self);
        if (HRESULT hr = e->check("get_BrowserVersionString"); FAILED(hr))
            return hr;
        return co_string(L"120.0.2210.91", out);
    }
    static void* const* vtable()
    {
        static void* const* t = table<ENVIRONMENT, 8>(
            {{3, fn(&create_controller)}, {4, fn(&create_response)}, {5, fn(&get_version)}});
        return t;
    }
};

// The events the host subscribes to: add at `slot`, remove at `slot + 1`.
enum Event
{
    NAVIGATION_STARTING,
    WEB_MESSAGE_RECEIVED,
    NEW_WINDOW_REQUESTED,
    WEB_RESOURCE_REQUESTED,
    EVENT_COUNT
};

struct Handler
{
    std::int64_t token;
    void* handler;
};

struct Filter
{
    std::wstring uri;
    int context;
};

struct WebView : Object
{
    Environment* environment = nullptr; // held
    Settings* settings = nullptr;       // held
    struct Controller* controller = nullptr; // not held: the controller holds us
    std::vector<Handler> handlers[EVENT_COUNT];
    std::int64_t next_token = 1;
    std::vector<Filter> filters;
    std::wstring source;
    bool loaded = false;
    bool closed = false;
    UINT64 next_navigation = 1;

    explicit WebView(DWORD thread) : Object(vtable(), WEBVIEW, thread)
    {
    }
    ~WebView()
    {
        release_handlers();
        drop(settings);
        drop(environment);
    }
    void release_handlers()
    {
        for (auto& list : handlers)
        {
            for (Handler& h : list)
                foreign_release(h.handler);
            list.clear();
        }
    }

    HRESULT guard(const char* call) const
    {
        if (HRESULT hr = check(call); FAILED(hr))
            return hr;
        if (closed)
        {
            log({{"kind", "after-close"}, {"call", std::string("ICoreWebView2::") + call}});
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        return S_OK;
    }

    static const IID& handler_iid(Event event)
    {
        const Iids& i = iids();
        switch (event)
        {
        case NAVIGATION_STARTING:
            return i.navigation_starting;
        case WEB_MESSAGE_RECEIVED:
            return i.message_received;
        case NEW_WINDOW_REQUESTED:
            return i.new_window_requested;
        default:
            return i.resource_requested;
        }
    }
    static constexpr const char* EVENT_NAMES[] = {"NavigationStarting", "WebMessageReceived", "NewWindowRequested",
                                                  "WebResourceRequested"};

    template <int E> static HRESULT STDMETHODCALLTYPE add(void* self, void* handler, std::int64_t* token) noexcept
    {
        auto* v = self_of<WebView>(self);
        if (HRESULT hr = v->guard(EVENT_NAMES[E]); FAILED(hr))
            return hr;
        if (!handler || !token)
            return E_POINTER;
        expect_handler(handler, handler_iid(static_cast<Event>(E)), EVENT_NAMES[E]);
        foreign_add_ref(handler);
        *token = v->next_token++;
        v->handlers[E].push_back({*token, handler});
        return S_OK;
    }
    template <int E> static HRESULT STDMETHODCALLTYPE remove(void* self, std::int64_t token) noexcept
    {
        auto* v = self_of<WebView>(self);
        if (HRESULT hr = v->check(EVENT_NAMES[E]); FAILED(hr))
            return hr;
        auto& list = v->handlers[E];
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->token == token)
            {
                foreign_release(it->handler);
                list.erase(it);
                break;
            }
        return S_OK;
    }

    // Each handler in turn, each with a reference of its own for the call.
    void raise(Event event, Object* args)
    {
        std::vector<Handler> current = handlers[event];
        for (Handler& h : current)
            foreign_add_ref(h.handler);
        for (Handler& h : current)
        {
            invoke(h.handler, static_cast<void*>(this), static_cast<void*>(args));
            foreign_release(h.handler);
        }
    }

    static HRESULT STDMETHODCALLTYPE get_settings(void* self, void** out) noexcept
    {
        auto* v = self_of<WebView>(self);
        if (HRESULT hr = v->guard("get_Settings"); FAILED(hr))
            return hr;
        if (!out)
            return E_POINTER;
        keep(v->settings);
        *out = v->settings;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE get_source(void* self, LPWSTR* out) noexcept
    {
        auto* v = self_of<WebView>(self);
        if (HRESULT hr = v->guard("get_Source"); FAILED(hr))
            return hr;
        return co_string(v->source, out);
    }
    static HRESULT STDMETHODCALLTYPE navigate(void* self, LPCWSTR uri) noexcept;
    static HRESULT STDMETHODCALLTYPE post_json(void* self, LPCWSTR text) noexcept;
    static HRESULT STDMETHODCALLTYPE add_filter(void* self, LPCWSTR uri, int context) noexcept
    {
        auto* v = self_of<WebView>(self);
        if (HRESULT hr = v->guard("AddWebResourceRequestedFilter"); FAILED(hr))
            return hr;
        if (!uri || context < 0 || context > 16)
            return E_INVALIDARG;
        v->filters.push_back({uri, context});
        log({{"kind", "filter"}, {"uri", utf8(uri)}, {"context", context}});
        return S_OK;
    }
    static void* const* vtable()
    {
        static void* const* t = table<WEBVIEW, 61>({
            {3, fn(&get_settings)},
            {4, fn(&get_source)},
            {5, fn(&navigate)},
            {7, fn(&add<NAVIGATION_STARTING>)},
            {8, fn(&remove<NAVIGATION_STARTING>)},
            {32, fn(&post_json)},
            {34, fn(&add<WEB_MESSAGE_RECEIVED>)},
            {35, fn(&remove<WEB_MESSAGE_RECEIVED>)},
            {44, fn(&add<NEW_WINDOW_REQUESTED>)},
            {45, fn(&remove<NEW_WINDOW_REQUESTED>)},
            {55, fn(&add<WEB_RESOURCE_REQUESTED>)},
            {56, fn(&remove<WEB_RESOURCE_REQUESTED>)},
            {57, fn(&add_filter)},
        });
        return t;
    }

    bool setting(const char* name) const
    {
        for (std::size_t n = 0; n < SETTING_COUNT; ++n)
            if (SETTING_NAMES[n] && std::string_view(SETTING_NAMES[n]) == name)
                return settings->values[n] != FALSE;
        return false;
    }

    void load(const std::wstring& uri, bool user_initiated);
    std::optional<std::string> fetch(const std::wstring& uri, int context, bool* html);
    void run_next_step();
    void deliver_message(const json& message, const std::vector<std::wstring>& files);
};

struct Color
{
    BYTE A, R, G, B;
};

struct Controller : Object
{
    Environment* environment = nullptr; // held
    WebView* view = nullptr;            // held
    HWND parent = nullptr;
    BOOL visible = TRUE;
    RECT bounds{};
    Color background{255, 255, 255, 255};
    BOOL external_drop = TRUE;
    bool closed = false;

    explicit Controller(DWORD thread) : Object(vtable(), CONTROLLER, thread)
    {
    }
    ~Controller()
    {
        // The last reference closes the browser as Close does.
        if (!closed)
        {
            view->closed = true;
            view->release_handlers();
        }
        view->controller = nullptr;
        drop(view);
        drop(environment);
    }
    HRESULT guard(const char* call) const
    {
        if (HRESULT hr = check(call); FAILED(hr))
            return hr;
        if (closed)
        {
            log({{"kind", "after-close"}, {"call", std::string("ICoreWebView2Controller::") + call}});
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE get_visible(void* self, BOOL* out) noexcept
    {
        auto* c = self_of<Controller>(self);
        return give(c->guard("get_IsVisible"), out, c->visible);
    }
    static HRESULT STDMETHODCALLTYPE put_visible(void* self, BOOL value) noexcept
    {
        auto* c = self_of<Controller>(self);
        if (HRESULT hr = c->guard("put_IsVisible"); FAILED(hr))
            return hr;
        c->visible = value ? TRUE : FALSE;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE get_bounds(void* self, RECT* out) noexcept
    {
        auto* c = self_of<Controller>(self);
        return give(c->guard("get_Bounds"), out, c->bounds);
    }
    static HRESULT STDMETHODCALLTYPE put_bounds(void* self, RECT value) noexcept
    {
        auto* c = self_of<Controller>(self);
        if (HRESULT hr = c->guard("put_Bounds"); FAILED(hr))
            return hr;
        c->bounds = value;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE move_focus(void* self, int reason) noexcept
    {
        auto* c = self_of<Controller>(self);
        if (HRESULT hr = c->guard("MoveFocus"); FAILED(hr))
            return hr;
        if (reason < 0 || reason > 2)
            return E_INVALIDARG;
        log({{"kind", "focus"}, {"reason", reason}});
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE get_parent(void* self, HWND* out) noexcept
    {
        auto* c = self_of<Controller>(self);
        return give(c->guard("get_ParentWindow"), out, c->parent);
    }
    static HRESULT STDMETHODCALLTYPE parent_moved(void* self) noexcept
    {
        auto* c = self_of<Controller>(self);
        return c->guard("NotifyParentWindowPositionChanged");
    }
    static HRESULT STDMETHODCALLTYPE close(void* self) noexcept
    {
        auto* c = self_of<Controller>(self);
        if (HRESULT hr = c->guard("Close"); FAILED(hr))
            return hr;
        // The browser goes: no more events, and the handlers are let go.
        c->closed = true;
        c->view->closed = true;
        c->view->release_handlers();
        log({{"kind", "closed"}});
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE get_webview(void* self, void** out) noexcept
    {
        auto* c = self_of<Controller>(self);
        if (HRESULT hr = c->guard("get_CoreWebView2"); FAILED(hr))
            return hr;
        if (!out)
            return E_POINTER;
        keep(c->view);
        *out = c->view;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE get_background(void* self, Color* out) noexcept
    {
        auto* c = self_of<Controller>(self);
        return give(c->guard("get_DefaultBackgroundColor"), out, c->background);
    }
    static HRESULT STDMETHODCALLTYPE put_background(void* self, Color value) noexcept
    {
        auto* c = self_of<Controller>(self);
        if (HRESULT hr = c->guard("put_DefaultBackgroundColor"); FAILED(hr))
            return hr;
        if (value.A != 0 && value.A != 255)
            return E_INVALIDARG; // no semi-transparent backgrounds
        c->background = value;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE get_drop(void* self, BOOL* out) noexcept
    {
        auto* c = self_of<Controller>(self);
        return give(c->guard("get_AllowExternalDrop"), out, c->external_drop);
    }
    static HRESULT STDMETHODCALLTYPE put_drop(void* self, BOOL value) noexcept
    {
        auto* c = self_of<Controller>(self);
        if (HRESULT hr = c->guard("put_AllowExternalDrop"); FAILED(hr))
            return hr;
        c->external_drop = value ? TRUE : FALSE;
        return S_OK;
    }
    static void* const* vtable()
    {
        static void* const* t = table<CONTROLLER, 38>({
            {3, fn(&get_visible)},
            {4, fn(&put_visible)},
            {5, fn(&get_bounds)},
            {6, fn(&put_bounds)},
            {12, fn(&move_focus)},
            {21, fn(&get_parent)},
            {23, fn(&parent_moved)},
            {24, fn(&close)},
            {25, fn(&get_webview)},
            {26, fn(&get_background)},
            {27, fn(&put_background)},
            {36, fn(&get_drop)},
            {37, fn(&put_drop)},
        });
        return t;
    }
    json snapshot() const
    {
        return {{"visible", visible != FALSE},
                {"bounds", {bounds.left, bounds.top, bounds.right, bounds.bottom}},
                {"background", {background.A, background.R, background.G, background.B}},
                {"external_drop", external_drop != FALSE},
                {"settings", view->settings->snapshot()}};
    }
};

// "AARRGGBB" (hex) as the initial background; "0" is transparent. Anything
// else leaves the default, opaque white.
Color initial_background(const json& variable)
{
    Color white{255, 255, 255, 255};
    if (!variable.is_string())
        return white;
    std::string text = variable.get<std::string>();
    if (text.empty() || text.size() > 8)
        return white;
    std::uint32_t value = 0;
    for (char c : text)
    {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return white;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return Color{static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 8),
                 static_cast<BYTE>(value)};
}

HRESULT STDMETHODCALLTYPE Environment::create_controller(void* self, HWND parent, void* handler) noexcept
{
    auto* e = self_of<Environment>(self);
    if (HRESULT hr = e->check("CreateCoreWebView2Controller"); FAILED(hr))
        return hr;
    if (!handler)
        return E_POINTER;
    if (!IsWindow(parent))
        return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    expect_handler(handler, iids().controller_completed, "CreateCoreWebView2ControllerCompletedHandler");
    log({{"kind", "create-controller"}, {"background_variable", background_variable()}});
    keep(e);
    foreign_add_ref(handler);
    later(e->pump, [e, parent, handler] {
        json variable = background_variable();
        auto* controller = make<Controller>(e->thread);
        keep(e);
        controller->environment = e;
        controller->parent = parent;
        controller->background = initial_background(variable);
        auto* view = make<WebView>(e->thread);
        keep(e);
        view->environment = e;
        view->settings = make<Settings>(e->thread);
        view->controller = controller;
        controller->view = view;
        log({{"kind", "controller"}, {"background_variable", variable}});
        invoke(handler, S_OK, static_cast<void*>(controller));
        log({{"kind", "controller-ready"}, {"background_variable", background_variable()}});
        drop(controller);
        foreign_release(handler);
        drop(e);
    });
    return S_OK;
}

// ---------------------------------------------------------------------------
// Loading pages

bool glob_match(std::wstring_view pattern, std::wstring_view text)
{
    if (pattern.empty())
        return text.empty();
    if (pattern.front() == L'*')
    {
        for (std::size_t skip = 0; skip <= text.size(); ++skip)
            if (glob_match(pattern.substr(1), text.substr(skip)))
                return true;
        return false;
    }
    return !text.empty() && std::towlower(pattern.front()) == std::towlower(text.front()) &&
           glob_match(pattern.substr(1), text.substr(1));
}

std::wstring origin_of(const std::wstring& uri)
{
    std::size_t scheme = uri.find(L"://");
    if (scheme == std::wstring::npos)
        return {};
    std::size_t path = uri.find(L'/', scheme + 3);
    return uri.substr(0, path);
}

// A reference of the document at `base`, as the browser resolves it.
std::wstring resolve(const std::wstring& base, const std::wstring& ref)
{
    if (ref.find(L"://") != std::wstring::npos)
        return ref;
    if (ref.starts_with(L"//"))
        return base.substr(0, base.find(L"://") + 1) + ref;
    if (ref.starts_with(L"/"))
        return origin_of(base) + ref;
    return base.substr(0, base.find_last_of(L'/') + 1) + ref;
}

constexpr int CONTEXT_DOCUMENT = 1;
constexpr int CONTEXT_STYLESHEET = 2;
constexpr int CONTEXT_SCRIPT = 6;
constexpr int CONTEXT_FETCH = 8;

// Asks the host for `uri` the way the browser does; the body, or none when
// the host left the request to the network.
std::optional<std::string> WebView::fetch(const std::wstring& uri, int context, bool* html)
{
    bool filtered = false;
    for (const Filter& f : filters)
        filtered = filtered || ((f.context == 0 || f.context == context) && glob_match(f.uri, uri));
    if (!filtered)
    {
        log({{"kind", "network"}, {"uri", utf8(uri)}});
        return std::nullopt;
    }
    auto* args = make<ResourceArgs>(thread);
    args->request = make<Request>(thread);
    args->request->uri = uri;
    args->context = context;
    raise(WEB_RESOURCE_REQUESTED, args);
    Response* response = args->response;
    if (response)
        keep(response);
    drop(args);
    if (!response)
    {
        log({{"kind", "network"}, {"uri", utf8(uri)}, {"unanswered", true}});
        return std::nullopt;
    }
    std::string body;
    if (response->content)
    {
        char buffer[4096];
        ULONG got = 0;
        while (SUCCEEDED(response->content->Read(buffer, sizeof buffer, &got)) && got)
            body.append(buffer, got);
    }
    State& s = state();
    std::wstring name = L"body-" + std::to_wstring(++s.bodies) + L".bin";
    HANDLE file = CreateFileW((folder() + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
    {
        DWORD written = 0;
        WriteFile(file, body.data(), static_cast<DWORD>(body.size()), &written, nullptr);
        CloseHandle(file);
    }
    std::string type = response->content_type();
    log({{"kind", "resource"},
         {"uri", utf8(uri)},
         {"context", context},
         {"status", response->status},
         {"reason", utf8(response->reason)},
         {"content_type", type},
         {"body", utf8(name)},
         {"size", body.size()}});
    if (html)
        *html = response->status == 200 && type.starts_with("text/html");
    drop(response);
    return body;
}

void WebView::load(const std::wstring& uri, bool user_initiated)
{
    if (closed)
        return;
    auto* args = make<NavigationArgs>(thread);
    args->uri = uri;
    args->user_initiated = user_initiated ? TRUE : FALSE;
    args->id = next_navigation++;
    raise(NAVIGATION_STARTING, args);
    bool cancelled = args->cancel != FALSE;
    drop(args);
    log({{"kind", "navigation"}, {"uri", utf8(uri)}, {"user_initiated", user_initiated}, {"cancelled", cancelled}});
    if (cancelled || closed)
        return;
    source = uri;
    loaded = false;
    if (controller)
        log({{"kind", "state"}, {"controller", controller->snapshot()}});
    bool html = false;
    std::optional<std::string> document = fetch(uri, CONTEXT_DOCUMENT, &html);
    if (!document || !html)
        return;
    // The entry page's scripts and stylesheets, in document order.
    static const std::regex tag(R"(<(script|link)\b([^>]*)>)", std::regex::icase);
    static const std::regex src(R"(\bsrc\s*=\s*"([^"]*)\")", std::regex::icase);
    static const std::regex href(R"(\bhref\s*=\s*"([^"]*)\")", std::regex::icase);
    static const std::regex stylesheet(R"(\brel\s*=\s*"stylesheet\")", std::regex::icase);
    for (std::sregex_iterator it(document->begin(), document->end(), tag), end; it != end; ++it)
    {
        std::string name = (*it)[1].str();
        std::string attributes = (*it)[2].str();
        std::smatch ref;
        if ((name == "script" || name == "SCRIPT") && std::regex_search(attributes, ref, src))
            fetch(resolve(uri, wide(ref[1].str())), CONTEXT_SCRIPT, nullptr);
        else if ((name == "link" || name == "LINK") && std::regex_search(attributes, stylesheet) &&
                 std::regex_search(attributes, ref, href))
            fetch(resolve(uri, wide(ref[1].str())), CONTEXT_STYLESHEET, nullptr);
    }
    loaded = true;
    log({{"kind", "loaded"}, {"uri", utf8(uri)}});
    State& s = state();
    if (!s.session_started)
    {
        s.session_started = true;
        load_session();
        run_next_step();
    }
}

HRESULT STDMETHODCALLTYPE WebView::navigate(void* self, LPCWSTR uri) noexcept
{
    auto* v = self_of<WebView>(self);
    if (HRESULT hr = v->guard("Navigate"); FAILED(hr))
        return hr;
    if (!uri)
        return E_INVALIDARG;
    std::wstring target = uri;
    if (!target.starts_with(L"http://") && !target.starts_with(L"https://") && target != L"about:blank")
        return E_INVALIDARG;
    log({{"kind", "navigate"}, {"uri", utf8(target)}});
    keep(v);
    later(v->environment->pump, [v, target] {
        v->load(target, false);
        drop(v);
    });
    return S_OK;
}

void WebView::deliver_message(const json& message, const std::vector<std::wstring>& files)
{
    if (!setting("IsWebMessageEnabled"))
    {
        log({{"kind", "message-not-delivered"}, {"message", message}});
        return;
    }
    auto* args = make<MessageArgs>(thread);
    args->source = source;
    args->message = message;
    args->files = files;
    json paths = json::array();
    for (const std::wstring& f : files)
        paths.push_back(utf8(f));
    log({{"kind", "message"}, {"message", message}, {"files", paths}});
    raise(WEB_MESSAGE_RECEIVED, args);
    drop(args);
}

// One step of the session; the next follows from the loop, at once or when
// the answer or event it waits for has been posted.
void WebView::run_next_step()
{
    State& s = state();
    if (closed || s.next_step >= s.steps.size())
        return;
    const json step = s.steps[s.next_step++];
    auto next = [this] {
        keep(this);
        later(environment->pump, [this] {
            run_next_step();
            drop(this);
        });
    };
    if (step.contains("post"))
    {
        std::vector<std::wstring> files;
        for (const json& f : step.value("files", json::array()))
            files.push_back(wide(f.get<std::string>()));
        const json& message = step["post"];
        if (message.is_object() && message.contains("id") && message.contains("cmd"))
            s.waiting_for = {{"id", message["id"]}};
        else if (step.contains("wait_event"))
            s.waiting_for = {{"event", step["wait_event"]}};
        // The host may answer inside the handler: the answer then already
        // scheduled the next step.
        bool waits = !s.waiting_for.is_null();
        deliver_message(message, files);
        if (!waits)
            next();
    }
    else if (step.contains("navigate"))
    {
        load(wide(step["navigate"].get<std::string>()), true);
        next();
    }
    else if (step.contains("new_window"))
    {
        auto* args = make<NewWindowArgs>(thread);
        args->uri = wide(step["new_window"].get<std::string>());
        raise(NEW_WINDOW_REQUESTED, args);
        bool opened = !args->handled && !args->new_window;
        log({{"kind", "new-window"}, {"uri", utf8(args->uri)}, {"handled", args->handled != FALSE}, {"opened", opened}});
        drop(args);
        next();
    }
    else if (step.contains("fetch"))
    {
        fetch(resolve(source, wide(step["fetch"].get<std::string>())), CONTEXT_FETCH, nullptr);
        next();
    }
    else
    {
        log({{"kind", "violation"}, {"what", "unknown session step"}, {"step", step}});
        next();
    }
}

HRESULT STDMETHODCALLTYPE WebView::post_json(void* self, LPCWSTR text) noexcept
{
    auto* v = self_of<WebView>(self);
    if (HRESULT hr = v->guard("PostWebMessageAsJson"); FAILED(hr))
        return hr;
    if (!text)
        return E_INVALIDARG;
    json message = json::parse(utf8(text), nullptr, false);
    if (message.is_discarded())
    {
        log({{"kind", "violation"}, {"what", "PostWebMessageAsJson with text that is not JSON"}, {"text", utf8(text)}});
        return E_INVALIDARG;
    }
    if (!v->loaded || !v->setting("IsWebMessageEnabled"))
    {
        log({{"kind", "posted"}, {"message", message}, {"dropped", true}}); // no page to receive it
        return S_OK;
    }
    log({{"kind", "posted"}, {"message", message}});
    State& s = state();
    const json& wanted = s.waiting_for;
    bool answered = wanted.is_object() && message.is_object() &&
                    ((wanted.contains("id") && message.contains("id") && message["id"] == wanted["id"] &&
                      (message.contains("ok") || message.contains("err"))) ||
                     (wanted.contains("event") && message.value("event", json()) == wanted["event"]));
    if (answered)
    {
        s.waiting_for = nullptr;
        keep(v);
        later(v->environment->pump, [v] {
            v->run_next_step();
            drop(v);
        });
    }
    return S_OK;
}
} // namespace

// ---------------------------------------------------------------------------
// Exports

extern "C" __declspec(dllexport) void stand_in_configure(HRESULT call, HRESULT completion)
{
    state().call_result = call;
    state().completion_result = completion;
    state().recorded = Recorded{};
}

extern "C" __declspec(dllexport) const Recorded* stand_in_recorded()
{
    return &state().recorded;
}

extern "C" __declspec(dllexport) LONG stand_in_live_objects()
{
    return state().live;
}

extern "C" __declspec(dllexport) LONG stand_in_refusals()
{
    return state().refusals;
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool reserved, int runtime_type, PCWSTR user_data, IUnknown* options,
                                                void* handler)
{
    State& s = state();
    ++s.recorded.calls;
    s.recorded.reserved = reserved;
    s.recorded.runtime_type = runtime_type;
    s.recorded.options_null = options == nullptr;
    lstrcpynW(s.recorded.user_data, user_data ? user_data : L"", MAX_PATH);
    try
    {
        if (HRESULT hr = check(0, "EmbeddedBrowserWebView", "CreateWebViewEnvironmentWithOptionsInternal"); FAILED(hr))
            return hr;
        if (!handler)
            return E_POINTER;
        if (FAILED(s.call_result))
            return s.call_result;
        HWND pump = pump_of_this_thread();
        if (!pump)
            return HRESULT_FROM_WIN32(GetLastError());
        expect_handler(handler, iids().environment_completed, "CreateCoreWebView2EnvironmentCompletedHandler");
        log({{"kind", "create-environment"},
             {"user_data", utf8(s.recorded.user_data)},
             {"background_variable", background_variable()}});
        foreign_add_ref(handler);
        DWORD thread = GetCurrentThreadId();
        HRESULT completion = s.completion_result;
        later(pump, [handler, thread, pump, completion] {
            Environment* environment = nullptr;
            if (SUCCEEDED(completion))
            {
                environment = make<Environment>(thread);
                environment->pump = pump;
            }
            invoke(handler, completion, static_cast<void*>(environment));
            drop(environment);
            foreign_release(handler);
        });
        return S_OK;
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    // What is still alive as the process ends: each object of ours and each
    // reference we hold to the host's.
    if (reason == DLL_PROCESS_DETACH && state().log != INVALID_HANDLE_VALUE)
    {
        try
        {
            State& s = state();
            json by_kind = json::object();
            for (auto& [kind, count] : s.live_by_kind)
                if (count)
                    by_kind[kind] = count;
            log({{"kind", "end"},
                 {"live", s.live},
                 {"live_by_kind", by_kind},
                 {"held", s.held},
                 {"refusals", s.refusals},
                 {"background_variable", background_variable()}});
        }
        catch (...)
        {
        }
    }
    return TRUE;
}
