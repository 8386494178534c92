// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, written
// from the published interface tables (IIDs and slot numbers) and not from
// the product's declarations, so an IID or slot the host gets wrong shows
// here. It keeps the real runtime's contract and refuses what it refuses:
// every call from the STA thread that created the environment, completions
// and events only from that thread's message loop, never inside a call; the
// page and every file its entry page names fetched through
// WebResourceRequested; real reference counts, reported when the process
// ends. What it saw goes to a log beside the DLL (stand_in_runtime.h).
//
// What the stand-in's parts share: the contract every call keeps, the object
// registry and the interfaces that cross parts. The parts: stand_in_contract.cpp
// (the apartment and thread checks, the message-loop tasks, reference counts),
// stand_in_environment.cpp (the environment, the controller and the export the
// loader calls), stand_in_webview.cpp (the web view with its settings, resource
// requests and messages), stand_in_navigation.cpp (navigation and loading a
// page) and stand_in_runtime.cpp (the session script, the log and the exports
// for tests).
#pragma once

#include <windows.h>

#include <objbase.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "stand_in_runtime.h"

namespace tidora::stand_in
{
using nlohmann::json;

// ---------------------------------------------------------------------------
// Text and the log (stand_in_runtime.cpp)

std::string utf8(std::wstring_view text);
std::wstring wide(std::string_view text);
// A string the caller frees with CoTaskMemFree.
HRESULT co_string(std::wstring_view text, LPWSTR* out);
std::string hex(HRESULT hr);
// The variable's value, or null when it is not set.
json background_variable();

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

State& state();
const std::wstring& folder();
void log(json record);
void load_session();

// ---------------------------------------------------------------------------
// IIDs, from their published text

IID iid(const wchar_t* text);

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

const Iids& iids();

// ---------------------------------------------------------------------------
// The contract (stand_in_contract.cpp)

// The apartment rule: STA only, and only the creating thread (0: any STA).
HRESULT refusal(DWORD owner) noexcept;
HRESULT check(DWORD owner, const char* kind, const char* call) noexcept;

// The creating thread's message loop: the pump window of this thread, and a
// task for that loop.
HWND pump_of_this_thread();
void later(HWND pump, std::function<void()> task);

// The host's objects: IUnknown at slots 0-2, Invoke at slot 3.

inline void** slots_of(void* object)
{
    return *static_cast<void***>(object);
}

void foreign_add_ref(void* object);
void foreign_release(void* object);
// A handler that does not answer its own IID is the host's fault; the real
// runtime's behaviour then is not defined, so it is logged and still used.
void expect_handler(void* handler, const IID& id, const char* what);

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

inline constexpr const char* KIND_NAMES[] = {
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
        return stand_in::check(thread, KIND_NAMES[kind], call);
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

std::vector<IID> interfaces_of(Kind kind);
HRESULT STDMETHODCALLTYPE query(void* self, REFIID id, void** out) noexcept;
ULONG STDMETHODCALLTYPE add_ref(void* self) noexcept;
ULONG STDMETHODCALLTYPE release(void* self) noexcept;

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

inline void keep(Object* o)
{
    ++o->refs;
}
inline void drop(Object* o)
{
    if (o && --o->refs == 0)
        o->destroy(o);
}

// ---------------------------------------------------------------------------
// Settings: booleans at get 2n+3 / put 2n+4; slots 21 and 22 are the user
// agent, a text.

inline constexpr const char* SETTING_NAMES[] = {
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
inline constexpr std::size_t SETTING_COUNT = std::size(SETTING_NAMES);

struct Settings : Object
{
    // The runtime's defaults: everything on but password autosave.
    BOOL values[SETTING_COUNT] = {TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, TRUE};

    explicit Settings(DWORD thread) : Object(vtable(), SETTINGS, thread)
    {
    }

    template <int N> static HRESULT STDMETHODCALLTYPE get(void* self, BOOL* value) noexcept;
    template <int N> static HRESULT STDMETHODCALLTYPE put(void* self, BOOL value) noexcept;
    json snapshot() const;
    template <std::size_t N> static void fill_one(void** slots);
    template <std::size_t... N> static void fill(void** slots, std::index_sequence<N...>);
    static void* const* vtable();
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
                                                     LPCWSTR headers, void** out) noexcept;
    static HRESULT STDMETHODCALLTYPE get_version(void* self, LPWSTR* out) noexcept;
    static void* const* vtable();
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
    Environment* environment = nullptr;      // held
    Settings* settings = nullptr;            // held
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
    void release_handlers();

    HRESULT guard(const char* call) const;

    static const IID& handler_iid(Event event);
    static constexpr const char* EVENT_NAMES[] = {"NavigationStarting", "WebMessageReceived", "NewWindowRequested",
                                                  "WebResourceRequested"};

    template <int E> static HRESULT STDMETHODCALLTYPE add(void* self, void* handler, std::int64_t* token) noexcept;
    template <int E> static HRESULT STDMETHODCALLTYPE remove(void* self, std::int64_t token) noexcept;

    // Each handler in turn, each with a reference of its own for the call.
    void raise(Event event, Object* args);

    static HRESULT STDMETHODCALLTYPE get_settings(void* self, void** out) noexcept;
    static HRESULT STDMETHODCALLTYPE get_source(void* self, LPWSTR* out) noexcept;
    static HRESULT STDMETHODCALLTYPE navigate(void* self, LPCWSTR uri) noexcept;
    static HRESULT STDMETHODCALLTYPE post_json(void* self, LPCWSTR text) noexcept;
    static HRESULT STDMETHODCALLTYPE add_filter(void* self, LPCWSTR uri, int context) noexcept;
    static void* const* vtable();

    bool setting(const char* name) const;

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
    HRESULT guard(const char* call) const;
    static HRESULT STDMETHODCALLTYPE get_visible(void* self, BOOL* out) noexcept;
    static HRESULT STDMETHODCALLTYPE put_visible(void* self, BOOL value) noexcept;
    static HRESULT STDMETHODCALLTYPE get_bounds(void* self, RECT* out) noexcept;
    static HRESULT STDMETHODCALLTYPE put_bounds(void* self, RECT value) noexcept;
    static HRESULT STDMETHODCALLTYPE move_focus(void* self, int reason) noexcept;
    static HRESULT STDMETHODCALLTYPE get_parent(void* self, HWND* out) noexcept;
    static HRESULT STDMETHODCALLTYPE parent_moved(void* self) noexcept;
    static HRESULT STDMETHODCALLTYPE close(void* self) noexcept;
    static HRESULT STDMETHODCALLTYPE get_webview(void* self, void** out) noexcept;
    static HRESULT STDMETHODCALLTYPE get_background(void* self, Color* out) noexcept;
    static HRESULT STDMETHODCALLTYPE put_background(void* self, Color value) noexcept;
    static HRESULT STDMETHODCALLTYPE get_drop(void* self, BOOL* out) noexcept;
    static HRESULT STDMETHODCALLTYPE put_drop(void* self, BOOL value) noexcept;
    static void* const* vtable();
    json snapshot() const;
};

// ---------------------------------------------------------------------------
// Loading pages (stand_in_navigation.cpp)

// A reference of the document at `base`, as the browser resolves it.
std::wstring resolve(const std::wstring& base, const std::wstring& ref);

inline constexpr int CONTEXT_DOCUMENT = 1;
inline constexpr int CONTEXT_STYLESHEET = 2;
inline constexpr int CONTEXT_SCRIPT = 6;
inline constexpr int CONTEXT_FETCH = 8;
} // namespace tidora::stand_in
